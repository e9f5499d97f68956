#include "gui/widgets/tab_view.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/shell/failure_log.hpp"
#include "foundation/logger.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int TAB_FONT = 12;
constexpr int TAB_HEIGHT = 28;
constexpr int STRIP_PAD = 3;
constexpr int PAGE_GAP = 6;
// Seven tabs share the sidebar's width: the labels keep little room around them.
constexpr int TAB_PAD = 5;

// The pages of a tab view asking for the sizes of the page shown only: a stack asks for the
// largest of all its pages, which measures every label of every hidden page before the
// window's first frame and again whenever one of them changes. A view gets its size from
// the window's layout in any case, so only the shown page's needs count.
class CurrentPageStack final : public QStackedWidget {
public:
    explicit CurrentPageStack(QWidget* parent) : QStackedWidget(parent) {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override {
        const QWidget* page = currentWidget();
        return page != nullptr ? page->sizeHint() : QSize();
    }
    QSize minimumSizeHint() const override {
        const QWidget* page = currentWidget();
        return page != nullptr ? page->minimumSizeHint() : QSize();
    }
};

QString tab_sheet(const Style& style) {
    const desktop::Palette& c = style.colors();
    const QColor selected = qt_color(c.accent);
    const QColor other = qt_color(c.secondary);
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: none; border-radius: %3px;"
               " padding: 0 %4px; }"
               " QPushButton:hover { background-color: %5; }"
               " QPushButton:checked { background-color: %6; color: %7; }"
               " QPushButton:checked:hover { background-color: %8; }")
        .arg(other.name(), readable_text(other, c).name())
        .arg(style.px(6))
        .arg(style.px(TAB_PAD))
        .arg(qt_color(c.secondary_hover).name(), selected.name(), readable_text(selected, c).name(),
             qt_color(c.accent_hover).name());
}

}  // namespace

TabStrip::TabStrip(QWidget* parent) : QFrame(parent) { install_accessibility(); }

TabButton::TabButton(QWidget* parent, std::string_view name) : QPushButton(qt_text(name), parent) {
    install_accessibility();
    setCheckable(true);
    // A reader keeps its tab list's selection up to date from the tab's state.
    connect(this, &QPushButton::toggled, this, [this] {
        if (!QAccessible::isActive()) return;
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void TabButton::keyPressEvent(QKeyEvent* event) {
    if (press_on_enter(*this, *event)) return;
    QPushButton::keyPressEvent(event);
}

void TabButton::keyReleaseEvent(QKeyEvent* event) {
    const bool down = isDown();
    if (press_on_enter(*this, *event)) {
        if (down && !event->isAutoRepeat()) emit entered();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

TabView::TabView(QWidget* parent, const Style& style, std::string_view background, int radius)
    : QFrame(parent),
      style_(style),
      strip_(new TabStrip(this)),
      buttons_(new QButtonGroup(this)),
      pages_(new CurrentPageStack(this)) {
    setObjectName("tab_view");
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QFrame#tab_view { background-color: %1; border: none; border-radius: %2px; }")
                      .arg(qt_color(background).name())
                      .arg(style.px(radius)));
    strip_->setObjectName("tab_strip");
    strip_->setAttribute(Qt::WA_StyledBackground, true);
    strip_->setStyleSheet(
        QStringLiteral("QFrame#tab_strip { background-color: %1; border: none; border-radius: %2px; }")
            .arg(qt_color(style.colors().card).name())
            .arg(style.px(CORNER_RADIUS)));
    auto* strip_row = new QHBoxLayout(strip_);
    const int pad = style.px(STRIP_PAD);
    strip_row->setContentsMargins(pad, pad, pad, pad);
    strip_row->setSpacing(pad);
    buttons_->setExclusive(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(style.px(PAGE_GAP));
    // The strip sits centred over the page, as wide as its tabs.
    column->addWidget(strip_, 0, Qt::AlignHCenter);
    column->addWidget(pages_, 1);
    connect(buttons_, &QButtonGroup::idClicked, this, [this](int index) {
        // A click is a Qt callback: a page that fails to fill stays empty, and says why.
        try {
            select(index);
        } catch (const std::exception& error) {
            get_logger().error(Category{CATEGORY_ERROR}, "tab page failed to build: %s", error.what());
        } catch (...) {
            get_logger().error(Category{CATEGORY_ERROR}, "tab page failed to build");
        }
    });
}

QWidget* TabView::add(std::string_view name) {
    for (const std::string& known : names_)
        if (known == name) throw std::invalid_argument("tab already exists: " + std::string(name));
    const std::string object(name);
    auto* button = new TabButton(strip_, name);
    button->setObjectName(QString::fromStdString("tab_" + object));
    button->setFont(ui_font(style_, TAB_FONT));
    button->setFixedHeight(style_.px(TAB_HEIGHT));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(tab_sheet(style_));
    strip_->layout()->addWidget(button);
    buttons_->addButton(button, static_cast<int>(names_.size()));
    connect(button, &TabButton::entered, this, [this, object] {
        // A key's handler is a Qt callback: a failing answer is told, and goes no further.
        try {
            if (answer_return_) answer_return_(object);
        } catch (...) {
            desktop::log_current_failure("tab answer");
        }
    });

    auto* page = new QWidget(pages_);
    page->setObjectName(QString::fromStdString("page_" + object));
    pages_->addWidget(page);
    names_.push_back(object);
    pending_fills_.emplace_back();
    if (names_.size() == 1) button->setChecked(true);
    return page;
}

std::size_t TabView::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    throw std::invalid_argument("no such tab: " + std::string(name));
}

void TabView::set(std::string_view name) {
    const int index = static_cast<int>(index_of(name));
    buttons_->button(index)->setChecked(true);
    select(index);
}

void TabView::select(int index) {
    // Filled before the stack shows it, so the page's widgets appear in the same pass.
    fill(static_cast<std::size_t>(index));
    pages_->setCurrentIndex(index);
}

void TabView::fill(std::size_t index) {
    if (!pending_fills_[index]) return;
    // Taken first: a filling that asks for its own page must not run twice.
    const std::function<void(QWidget*)> filling = std::exchange(pending_fills_[index], nullptr);
    QWidget* page = pages_->widget(static_cast<int>(index));
    filling(page);
    follow_strip_in_tab_order(page);
}

void TabView::follow_strip_in_tab_order(QWidget* page) {
    // Widgets made now come last in the window's Tab order, after everything built before
    // them; the page's controls go back to where the page shows: after the whole strip and
    // what stands under it, before what follows the view. After the whole strip, not after
    // the tab that takes Tab now: Qt keeps only the focused tab of the group a Tab stop and
    // moves that with the focus (the arrows open the next tab before they focus it), and Tab
    // from whichever tab has it passes the others on its way to the page.
    auto in_chain = [](const QWidget* widget) {
        return widget->focusPolicy() != Qt::NoFocus && widget->focusProxy() == nullptr;
    };
    auto takes_tab = [&](const QWidget* widget) { return in_chain(widget) && (widget->focusPolicy() & Qt::TabFocus); };
    QWidget* before = nullptr;
    std::vector<QWidget*> controls;
    QWidget* const start = window();
    QWidget* widget = start;
    do {
        if (isAncestorOf(widget)) {
            if (page->isAncestorOf(widget)) {
                if (takes_tab(widget)) controls.push_back(widget);
            } else if (!pages_->isAncestorOf(widget) && in_chain(widget)) {
                before = widget;
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != nullptr && widget != start);
    for (QWidget* control : controls) {
        if (before != nullptr) setTabOrder(before, control);
        before = control;
    }
}

void TabView::fill_when_selected(std::string_view name, std::function<void(QWidget*)> fill_page) {
    const std::size_t index = index_of(name);
    pending_fills_[index] = std::move(fill_page);
    if (pages_->currentIndex() == static_cast<int>(index)) fill(index);
}

bool TabView::filled(std::string_view name) const { return !pending_fills_[index_of(name)]; }

std::string TabView::get() const {
    const int index = pages_->currentIndex();
    if (index < 0) return {};
    return names_[static_cast<std::size_t>(index)];
}

QWidget* TabView::tab(std::string_view name) {
    const std::size_t index = index_of(name);
    fill(index);
    return pages_->widget(static_cast<int>(index));
}

void TabView::answer_return_with(std::function<void(std::string_view)> answer) { answer_return_ = std::move(answer); }

void TabView::add_under_strip(QWidget* widget) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(column->indexOf(pages_), widget);
}

QPushButton* TabView::button(std::string_view name) const {
    return qobject_cast<QPushButton*>(buttons_->button(static_cast<int>(index_of(name))));
}

}  // namespace quillmont::gui
