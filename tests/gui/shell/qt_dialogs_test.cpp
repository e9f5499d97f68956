// The window's dialogs in every theme: Qt's own dialogs as the window opens them, drawn
// offscreen (shown, not run) and read on their pixels. Every text a dialog shows must stand
// at least 4.5:1 against what it is drawn on, the warnings Qt opens from a file dialog by
// itself included.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "desktop/shell/appearance.hpp"
#include "desktop/shell/window_constants.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/shell/qt_dialogs.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/window_fixture.hpp"
#include "support/manual_scheduler.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using test::TextContrast;

constexpr const char* POOL_QUESTION_TITLE = "Apply Pool Slot";
constexpr const char* POOL_QUESTION =
    "Changing pool settings can redirect mining rewards. Quillmont OS applies supported pool changes live without "
    "restarting mining. Continue?";
constexpr const char* ALREADY_RUNNING = "Quillmont Controller is already running from /opt/quillmont";
constexpr const char* IMAGE_TITLE = "Choose Vuzizo KDIMG";
constexpr const char* PACKAGE_FOLDER_TITLE = "Choose Flash Package Folder";
// Fewer drawn pixels than this is no text at all.
constexpr int LEAST_TEXT_PIXELS = 8;

// One text of a dialog as it was drawn.
struct DrawnText {
    std::string what;
    TextContrast contrast;
};

QRect area_in(QWidget& dialog, const QWidget& widget, int inset) {
    return QRect(widget.mapTo(&dialog, QPoint(0, 0)), widget.size()).adjusted(inset, inset, -inset, -inset);
}

// Every text the dialog shows, read on one drawing of it: its labels, its buttons, line
// edits and menus that hold a text (inside their frames), and its lists that hold rows.
std::vector<DrawnText> drawn_texts(QWidget& dialog) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage image = dialog.grab().toImage();
    std::vector<DrawnText> out;
    auto add = [&](const QString& what, const QWidget& widget, int inset) {
        out.push_back({what.toStdString(), test::text_contrast(image, area_in(dialog, widget, inset))});
    };
    // Each row on its own: a selected row draws its text on the selection colour.
    auto add_rows = [&](const QAbstractItemView& list) {
        const QAbstractItemModel* model = list.model();
        if (!model) return;
        const QPoint origin = list.viewport()->mapTo(&dialog, QPoint());
        for (int row = 0; row < model->rowCount(list.rootIndex()); ++row) {
            const QModelIndex first = model->index(row, 0, list.rootIndex());
            QRect area;
            for (int column = 0; column < model->columnCount(list.rootIndex()); ++column)
                area |= list.visualRect(model->index(row, column, list.rootIndex()));
            area &= list.viewport()->rect();
            if (area.isEmpty()) continue;
            const bool selected = list.selectionModel() && list.selectionModel()->isSelected(first);
            out.push_back({(selected ? "selected row \"" : "row \"") + first.data().toString().toStdString() +
                               "\" of " + list.objectName().toStdString(),
                           test::text_contrast(image, area.translated(origin))});
        }
    };
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (widget->window() != &dialog || !widget->isVisibleTo(&dialog)) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->text().isEmpty()) add("label \"" + label->text() + "\"", *label, 0);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (!button->text().isEmpty()) add("button \"" + button->text() + "\"", *button, 4);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (!edit->text().isEmpty()) add("field \"" + edit->text() + "\"", *edit, 3);
        } else if (auto* menu = qobject_cast<QComboBox*>(widget)) {
            if (!menu->isEditable() && !menu->currentText().isEmpty())
                add("menu \"" + menu->currentText() + "\"", *menu, 3);
        } else if (auto* header = qobject_cast<QHeaderView*>(widget)) {
            add("header of " + header->parentWidget()->objectName(), *header, 2);
        } else if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
            add_rows(*list);
        }
    }
    return out;
}

void expect_readable(const std::vector<DrawnText>& texts, const std::string& dialog) {
    EXPECT_FALSE(texts.empty()) << dialog;
    for (const DrawnText& t : texts) {
        const std::string background = t.contrast.background.name().toStdString();
        SCOPED_TRACE(dialog + ": " + t.what +
                     (t.contrast.text_pixels > 0
                          ? ", text " + t.contrast.text.name().toStdString() + " on " + background
                          : ", nothing stands out from " + background));
        EXPECT_GE(t.contrast.text_pixels, LEAST_TEXT_PIXELS);
        EXPECT_GE(t.contrast.ratio, desktop::READABLE_TEXT_CONTRAST);
    }
}

// Shows the dialog as the window would (without running its loop), saves its screenshot and
// reads its texts; closes it again.
std::vector<DrawnText> draw(QWidget& dialog, const std::string& screenshot) {
    dialog.show();
    test::save_screenshot(dialog, screenshot);
    std::vector<DrawnText> texts = drawn_texts(dialog);
    dialog.close();
    return texts;
}

// The file dialog's list of the folder's entries, once it holds `entry`: the list fills from
// a thread of Qt's. Its row of `entry` is clicked, so the list shows a selection.
void select_listed(QFileDialog& dialog, const QString& entry) {
    QAbstractItemView* shown = nullptr;
    QModelIndex row;
    const bool listed = test::process_events_until([&] {
        for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>()) {
            if (!list->isVisibleTo(&dialog) || list->objectName() == "sidebar" || !list->model()) continue;
            for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i) {
                const QModelIndex index = list->model()->index(i, 0, list->rootIndex());
                if (index.data().toString() != entry) continue;
                shown = list;
                row = index;
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(listed) << "the file dialog did not list " << entry.toStdString();
    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, shown->visualRect(row).center());
    EXPECT_TRUE(shown->selectionModel()->isSelected(shown->currentIndex()));
}

// Types a name that is not there into the dialog's name field and presses Enter: the dialog
// answers with a warning box of its own, parented to it, which it runs modally. The box is
// read and closed from inside that run.
std::vector<DrawnText> draw_own_warning(QFileDialog& dialog, const std::string& screenshot, const QString& words) {
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    EXPECT_NE(field, nullptr);
    if (!field) return {};
    std::vector<DrawnText> texts;
    QString shown;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QMessageBox* box : dialog.findChildren<QMessageBox*>()) {
            if (!box->isVisible()) continue;
            watch.stop();
            shown = box->text();
            try {
                test::save_screenshot(*box, screenshot);
                texts = drawn_texts(*box);
            } catch (...) {
                ADD_FAILURE() << "the warning could not be drawn";
            }
            box->done(QMessageBox::Ok);
            return;
        }
    });
    watch.start();
    QTest::keyClicks(field, "no-such-entry");
    QTest::keyClick(field, Qt::Key_Return);
    watch.stop();
    EXPECT_TRUE(shown.contains(words)) << "the dialog's own warning: \"" << shown.toStdString() << "\"";
    return texts;
}

// A folder for the file dialogs to list: a subfolder and a firmware image.
void fill_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "flash-ready");
    test::write_text(folder / "custom.kdimg", "image");
}

// Every dialog the window opens, parented to it as it parents them, read in its theme.
void expect_dialogs_readable(VuzizoControllerApp& window, const std::filesystem::path& folder,
                             const std::string& theme) {
    const std::string folder_text = folder.string();
    const std::string prefix = "dialog-" + theme + "-";
    expect_readable(draw(*make_question_box(&window, POOL_QUESTION_TITLE, POOL_QUESTION), prefix + "question"),
                    theme + " question");
    expect_readable(draw(*make_message_box(&window, APP_NAME, ALREADY_RUNNING), prefix + "information"),
                    theme + " information");
    QMessageBox error(QMessageBox::Critical, "Firmware", "The package folder could not be written.", QMessageBox::Ok,
                      &window);
    expect_readable(draw(error, prefix + "error"), theme + " error");

    const std::unique_ptr<QFileDialog> file_chooser =
        make_open_file_dialog(&window, IMAGE_TITLE, folder_text,
                              {{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"}, {"All files", "*.*"}});
    // Before a file is chosen, its Open button is disabled.
    expect_readable(draw(*file_chooser, prefix + "file-chooser-unchosen"), theme + " file chooser, nothing chosen");
    file_chooser->show();
    expect_readable(draw_own_warning(*file_chooser, prefix + "file-not-found", "File not found."),
                    theme + " file chooser's warning");
    select_listed(*file_chooser, "custom.kdimg");
    expect_readable(draw(*file_chooser, prefix + "file-chooser"), theme + " file chooser");

    const std::unique_ptr<QFileDialog> folder_chooser = make_folder_dialog(&window, PACKAGE_FOLDER_TITLE, folder_text);
    folder_chooser->show();
    expect_readable(draw_own_warning(*folder_chooser, prefix + "directory-not-found", "Directory not found."),
                    theme + " folder chooser's warning");
    select_listed(*folder_chooser, "flash-ready");
    expect_readable(draw(*folder_chooser, prefix + "folder-chooser"), theme + " folder chooser");
}

// Answers the next dialog that runs modally, once it shows, from inside its run.
class NextDialog {
public:
    explicit NextDialog(std::function<void(QWidget&)> answer) : answer_(std::move(answer)) {
        watch_.setInterval(10);
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible()) return;
            watch_.stop();
            answered_ = true;
            answer_(*dialog);
        });
        watch_.start();
    }
    bool answered() const { return answered_; }

private:
    std::function<void(QWidget&)> answer_;
    QTimer watch_;
    bool answered_ = false;
};

void click_button(QWidget& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text().remove('&') != text) continue;
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    qobject_cast<QDialog*>(&dialog)->reject();
}

// Types the name and presses the button that takes it (not Enter, which the name field's
// completion list may take).
void type_name(QWidget& dialog, const QString& name, const QString& button) {
    auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (!field) {
        ADD_FAILURE() << "no name field";
        qobject_cast<QDialog*>(&dialog)->reject();
        return;
    }
    QTest::keyClicks(field, name);
    click_button(dialog, button);
}

TEST(QtDialogs, GiveWhatTheirDialogsAreAnswered) {
    test::TempDir dir;
    fill_folder(dir / "images");
    const std::string folder = (dir / "images").string();
    QWidget parent;
    QtDialogs dialogs(&parent);
    {
        NextDialog next([](QWidget& box) {
            EXPECT_EQ(qobject_cast<QMessageBox*>(&box)->text().toStdString(), POOL_QUESTION);
            click_button(box, "Yes");
        });
        EXPECT_TRUE(dialogs.ask_yes_no(POOL_QUESTION_TITLE, POOL_QUESTION));
        EXPECT_TRUE(next.answered());
    }
    {
        NextDialog next([](QWidget& box) { click_button(box, "No"); });
        EXPECT_FALSE(dialogs.ask_yes_no(POOL_QUESTION_TITLE, POOL_QUESTION));
    }
    {
        NextDialog next([](QWidget& chooser) { type_name(chooser, "custom.kdimg", "Open"); });
        EXPECT_EQ(dialogs.open_file(IMAGE_TITLE, folder, {{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"}}),
                  (dir / "images" / "custom.kdimg").string());
    }
    {
        NextDialog next([](QWidget& chooser) { type_name(chooser, "flash-ready", "Choose"); });
        EXPECT_EQ(dialogs.choose_folder(PACKAGE_FOLDER_TITLE, folder), (dir / "images" / "flash-ready").string());
    }
    for (const bool file : {true, false}) {
        NextDialog next([](QWidget& chooser) { click_button(chooser, "Cancel"); });
        EXPECT_EQ(file ? dialogs.open_file(IMAGE_TITLE, folder, {})
                       : dialogs.choose_folder(PACKAGE_FOLDER_TITLE, folder),
                  "");
        EXPECT_TRUE(next.answered());
    }
}

TEST(TextContrastOnPixels, ReadsTheGlyphsAgainstTheMostFrequentColour) {
    struct Case {
        const char* name;
        QColor background;
        QColor text;
        double least;
        double most;
    };
    for (const Case& c : {Case{"dark on light", QColor("#efefef"), QColor("#000000"), 15.0, 19.0},
                          Case{"light on dark", QColor("#080b10"), QColor("#e7edf5"), 14.0, 17.0},
                          // The fault this reads: the theme's text on Qt's own light grey.
                          Case{"light on light", QColor("#efefef"), QColor("#e7edf5"), 1.0, 1.0}}) {
        SCOPED_TRACE(c.name);
        QImage image(120, 40, QImage::Format_RGB32);
        image.fill(c.background);
        {
            QPainter painter(&image);
            painter.setPen(c.text);
            QFont font = painter.font();
            font.setPixelSize(16);
            painter.setFont(font);
            painter.drawText(image.rect(), Qt::AlignCenter, "Continue?");
        }
        const TextContrast read = test::text_contrast(image, image.rect());
        EXPECT_EQ(read.background, c.background);
        EXPECT_GE(read.ratio, c.least);
        EXPECT_LE(read.ratio, c.most);
        if (c.least > 1.0) {
            EXPECT_GE(read.text_pixels, 40);
        } else {
            EXPECT_EQ(read.text_pixels, 0);
        }
    }
    // A few stray pixels are not the text.
    QImage image(100, 20, QImage::Format_RGB32);
    image.fill(QColor("#101722"));
    for (int x = 0; x < 40; ++x) image.setPixelColor(x, 10, QColor("#263140"));
    image.setPixelColor(90, 5, QColor("#ffffff"));
    const TextContrast read = test::text_contrast(image, image.rect());
    EXPECT_LT(read.ratio, 1.5);
    EXPECT_EQ(read.text, QColor("#263140"));
}

// The window opens in one theme and is switched through the others from its UI Theme menu;
// after each switch every dialog it opens reads in the new theme.
TEST(WindowDialogs, ReadInEveryThemeTheWindowOpensOrSwitchesTo) {
    test::TempDir dir;
    fill_folder(dir / "images");
    std::filesystem::create_directories(dir / "config");
    const std::string first = "Crimson";
    test::write_text(dir / "config" / "config.json", R"({"ui_theme": ")" + first + R"("})");
    AppOptions options = quiet_options(dir);
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    options.clock = clock;
    options.scheduler = scheduler;
    VuzizoControllerApp window(std::move(options));
    window.show();
    build_every_page(window);
    ASSERT_EQ(window.applied_theme(), first);
    expect_dialogs_readable(window, dir / "images", first);

    for (std::size_t index = 0; index < desktop::THEME_NAMES.size(); ++index) {
        const std::string theme(desktop::THEME_NAMES[index]);
        if (theme == first) continue;
        auto* card = window.findChild<Card*>("app_settings_card");
        ASSERT_NE(card, nullptr);
        auto* menu = qobject_cast<OptionMenu*>(grid_widget_at(card->grid(), 1, 1));
        ASSERT_NE(menu, nullptr);
        menu->choose(index);
        scheduler->advance(std::chrono::milliseconds(150));
        ASSERT_EQ(window.applied_theme(), theme);
        expect_dialogs_readable(window, dir / "images", theme);
    }
}

}  // namespace
}  // namespace quillmont::gui
