#pragma once
// A tab view: a strip of tab buttons over the page of the selected tab, tabs known by
// their names in the order they were added. The strip, the selected and the other tabs
// take their colours (and pointer-over colours) from the palette; the first tab added is
// selected until another is. A page may be filled on its first selection instead of at
// once, so that a window opens without building (and styling) what it does not show.
// UI thread only.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QFrame>
#include <QPushButton>

#include "gui/widgets/style.hpp"

class QButtonGroup;
class QStackedWidget;

namespace quillmont::gui {

// The strip of a tab view, and one of its tab buttons: a screen reader takes them for a
// page-tab list and its page tabs, the tab of the page shown selected. Return and keypad
// Enter select a tab, as Space and a click do.
class TabStrip final : public QFrame {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent);
};

class TabButton final : public QPushButton {
    Q_OBJECT
public:
    TabButton(QWidget* parent, std::string_view name);

signals:
    // Return or keypad Enter selected the tab (after the click it makes).
    void entered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

class TabView final : public QFrame {
    Q_OBJECT
public:
    // `radius` in units rounds the view's corners; `background` is its palette colour.
    TabView(QWidget* parent, const Style& style, std::string_view background, int radius);

    // Adds a tab at the end and returns its page, a plain widget without layout. Object
    // names: "tab_<name>" for the button, "page_<name>" for the page. A name given twice
    // throws std::invalid_argument.
    QWidget* add(std::string_view name);
    // Selects the tab of that exact name; std::invalid_argument for a name it does not have.
    void set(std::string_view name);
    // The selected tab's name; empty while there is no tab.
    std::string get() const;
    // The page of a tab, filled first when its filling was deferred and has not run;
    // std::invalid_argument for a name it does not have.
    QWidget* tab(std::string_view name);
    // Defers filling the page of a tab until the tab is first selected (by set or a click)
    // or its page is asked for with tab(); `fill_page` runs once, while the page is hidden,
    // so its widgets are shown and styled with the page. The selected tab is filled at once.
    // std::invalid_argument for a name it does not have.
    void fill_when_selected(std::string_view name, std::function<void(QWidget*)> fill_page);
    // Whether the page of a tab has been filled, or never had its filling deferred.
    bool filled(std::string_view name) const;
    const std::vector<std::string>& names() const { return names_; }
    QPushButton* button(std::string_view name) const;
    // Places `widget` between the strip and the pages, across the view's width, in the order
    // of the calls: it stays whatever tab is selected, and takes no room while hidden.
    void add_under_strip(QWidget* widget);
    // Called with a tab's name when Return or keypad Enter selects it: a screen reader says
    // nothing of the selection of a tab that has the focus already, so the view's owner
    // says which page shows. Space is answered by the reader itself ("selected").
    void answer_return_with(std::function<void(std::string_view)> answer);

private:
    std::size_t index_of(std::string_view name) const;
    // Runs the deferred filling of the page at `index`, if any.
    void fill(std::size_t index);
    // Puts the page's controls after the strip in the Tab order.
    void follow_strip_in_tab_order(QWidget* page);
    void select(int index);

    Style style_;
    TabStrip* strip_;
    QButtonGroup* buttons_;
    QStackedWidget* pages_;
    std::vector<std::string> names_;
    // Per tab, in the order of names_: the filling still to run, or empty.
    std::vector<std::function<void(QWidget*)>> pending_fills_;
    std::function<void(std::string_view)> answer_return_;
};

}  // namespace quillmont::gui
