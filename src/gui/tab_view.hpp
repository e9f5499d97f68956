#pragma once
// A tab view: a strip of tab buttons over the page of the selected tab, tabs known by
// their names in the order they were added. The strip, the selected and the other tabs
// take their colours (and pointer-over colours) from the palette; the first tab added is
// selected until another is. UI thread only.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QFrame>

#include "gui/style.hpp"

class QButtonGroup;
class QPushButton;
class QStackedWidget;

namespace quillmont::gui {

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
    // The page of a tab; std::invalid_argument for a name it does not have.
    QWidget* tab(std::string_view name) const;
    const std::vector<std::string>& names() const { return names_; }
    QPushButton* button(std::string_view name) const;
    // Places `widget` between the strip and the pages, across the view's width, in the order
    // of the calls: it stays whatever tab is selected, and takes no room while hidden.
    void add_under_strip(QWidget* widget);

private:
    std::size_t index_of(std::string_view name) const;

    Style style_;
    QFrame* strip_;
    QButtonGroup* buttons_;
    QStackedWidget* pages_;
    std::vector<std::string> names_;
};

}  // namespace quillmont::gui
