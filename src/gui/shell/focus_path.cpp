/*
 * Records where a widget stands as a chain of steps from the root down, then follows that chain in
 * another tree to find the counterpart and focus it. Recording and lookup both count siblings
 * through kin, so an index means the same in both trees. The path holds copied names and numbers,
 * no widget pointers, so it outlives the tree it came from.
 */
#include "gui/shell/focus_path.hpp"

#include <algorithm>

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

namespace quillmont::gui {

namespace {

bool same_kind(const QWidget* widget, const FocusPath::Step& step) {
    return widget->metaObject()->className() == step.class_name && widget->objectName() == step.object_name;
}

// The children of `parent` that are widgets of the step's class and name, in their order.
std::vector<QWidget*> kin(const QWidget* parent, const FocusPath::Step& step) {
    std::vector<QWidget*> out;
    for (QObject* child : parent->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && same_kind(widget, step))
            out.push_back(widget);
    return out;
}

}  // namespace

FocusPath path_below(const QWidget* root, const QWidget* widget) {
    FocusPath path;
    // A widget is not its own ancestor, so passing the root itself also gives an empty path.
    if (root == nullptr || widget == nullptr || !root->isAncestorOf(widget)) return path;
    for (const QWidget* at = widget; at != root; at = at->parentWidget()) {
        FocusPath::Step step{QString::fromLatin1(at->metaObject()->className()), at->objectName(), 0};
        // The step carries the widget's own names, so the widget is in this list and the find
        // succeeds. The third unnamed QFrame under one parent gets index 2, whatever other kinds
        // stand between.
        const std::vector<QWidget*> siblings = kin(at->parentWidget(), step);
        step.index = static_cast<int>(std::find(siblings.begin(), siblings.end(), at) - siblings.begin());
        path.steps.push_back(step);
    }
    std::reverse(path.steps.begin(), path.steps.end());
    return path;
}

QWidget* widget_at(QWidget* root, const FocusPath& path) {
    // An empty path would otherwise end at the root and hand it the focus.
    if (root == nullptr || path.steps.empty()) return nullptr;
    QWidget* at = root;
    for (const FocusPath::Step& step : path.steps) {
        const std::vector<QWidget*> siblings = kin(at, step);
        // Index 2 with only two matching siblings left gives null, not a neighbour.
        if (step.index < 0 || step.index >= static_cast<int>(siblings.size())) return nullptr;
        at = siblings[static_cast<std::size_t>(step.index)];
    }
    return at;
}

bool restore_focus(QWidget* root, const FocusPath& path) {
    QWidget* control = widget_at(root, path);
    if (control == nullptr || control->focusPolicy() == Qt::NoFocus || !control->isEnabled()) return false;
    control->setFocus(Qt::OtherFocusReason);
    // Once the new tree is laid out, the control's panel scrolls to show it.
    QTimer::singleShot(0, control, [control = QPointer<QWidget>(control)] {
        if (!control) return;
        // The nearest scroll area around the control is the only one scrolled.
        for (QWidget* up = control->parentWidget(); up != nullptr; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up);
                area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(control)) {
                area->ensureWidgetVisible(control);
                return;
            }
    });
    return true;
}

}  // namespace quillmont::gui
