#include "gui/pages/help_page.hpp"

#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/shell/help_topics.hpp"
#include "gui/gui_support.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {
namespace {

Style style_for(std::string_view size) {
    return Style::of(desktop::resolve_theme("Graphite"), desktop::resolve_ui_size_profile(size));
}

template <class T = QLabel>
T* label(QWidget* tab, const char* prefix, std::size_t index) {
    return tab->findChild<T*>(QString::fromLatin1(prefix) + QString::number(index));
}

TEST(HelpTab, TenTopicCardsInOrderWithTheirTexts) {
    const Style style = style_for("Comfortable");
    std::unique_ptr<ScrollableFrame> tab(HelpPage(style).build(nullptr));
    for (std::size_t i = 0; i < desktop::HELP_TOPICS.size(); ++i) {
        SCOPED_TRACE(i);
        QLabel* title = label(tab.get(), "help_title_", i);
        auto* body = label<HelpText>(tab.get(), "help_body_", i);
        ASSERT_NE(title, nullptr);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(title->text().toStdString(), desktop::HELP_TOPICS[i].title);
        EXPECT_EQ(body->toPlainText().toStdString(), desktop::HELP_TOPICS[i].body);
        // Read, not edited: a Tab stop named by its topic, its text the topic's body.
        EXPECT_TRUE(body->isReadOnly());
        EXPECT_TRUE(body->focusPolicy() & Qt::TabFocus);
        EXPECT_EQ(body->accessibleName().toStdString(), desktop::HELP_TOPICS[i].title);
        EXPECT_EQ(body->wrap_length(), style.px(436));
        auto* card = tab->findChild<QWidget*>(QString("help_card_%1").arg(i));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(grid_widget_at(tab->grid(), static_cast<int>(i), 0), card);
    }
    EXPECT_EQ(label(tab.get(), "help_title_", 10), nullptr);
}

TEST(HelpTab, ResizingTheFrameRewrapsEveryBodyWithAFloor) {
    for (const char* profile : {"Compact", "Large"}) {
        SCOPED_TRACE(profile);
        const Style style = style_for(profile);
        std::unique_ptr<ScrollableFrame> tab(HelpPage(style).build(nullptr));
        for (const auto& [width, wrap] : {std::pair{300, 260}, std::pair{800, 744}}) {
            QResizeEvent resize(QSize(width, 400), tab->size());
            QCoreApplication::sendEvent(tab.get(), &resize);
            for (std::size_t i = 0; i < desktop::HELP_TOPICS.size(); ++i)
                EXPECT_EQ(label<HelpText>(tab.get(), "help_body_", i)->wrap_length(), style.px(wrap)) << width;
        }
    }
}

TEST(HelpTab, ScreenshotsInCompactAndLarge) {
    for (const char* profile : {"Compact", "Large"}) {
        const Style style = style_for(profile);
        QWidget host;
        apply_style(host, style);
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(style.px(8), style.px(12), style.px(8), style.px(12));
        layout->addWidget(HelpPage(style).build(&host));
        host.resize(style.px(470), 1040);
        host.show();
        QCoreApplication::processEvents();
        // Every body keeps its whole text on screen: wrapped lines, none cut at the side.
        for (std::size_t i = 0; i < desktop::HELP_TOPICS.size(); ++i) {
            auto* body = label<HelpText>(&host, "help_body_", i);
            EXPECT_LE(body->geometry().right(), body->parentWidget()->width());
            EXPECT_GE(body->height(), body->heightForWidth(body->width()))
                << body->width() << " hint " << body->sizeHint().width() << "x" << body->sizeHint().height() << " card "
                << body->parentWidget()->width() << " prof " << profile;
        }
        test::save_screenshot(host, std::string("help-tab-") + profile);
    }
}

}  // namespace
}  // namespace quillmont::gui
