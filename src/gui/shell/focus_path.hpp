#pragma once
// Where a widget stands in a tree that is built again the same way: per level from the root
// down, the class and object name of the widget on the way and its place among its siblings
// of the same class and name. The same path then finds the control built in its place, so
// the focus can go back to it. UI thread only.

#include <vector>

#include <QString>

class QWidget;

namespace quillmont::gui {

struct FocusPath {
    struct Step {
        QString class_name;
        QString object_name;
        int index = 0;
    };
    // Empty for no widget.
    std::vector<Step> steps;
};

// The path of `widget` below `root`; empty when it is not a descendant of `root`.
FocusPath path_below(const QWidget* root, const QWidget* widget);
// The widget at `path` below `root`, or null when the tree has none there.
QWidget* widget_at(QWidget* root, const FocusPath& path);

// Gives the focus back to the widget at `path` below `root` when there is one that can take
// it, and scrolls it into view; false when there is none.
bool restore_focus(QWidget* root, const FocusPath& path);

}  // namespace quillmont::gui
