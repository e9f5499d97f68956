#include "gui/widgets/announcer.hpp"

#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("announcer"));
    read_with_role(this, QAccessible::Notification);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Out of any layout, a pixel in the corner of its parent that paints nothing.
    setGeometry(0, 0, 1, 1);
    // Until its first text: a window that opens reads no empty notification.
    hide();
}

void Announcer::announce(std::string_view text) {
    setAccessibleName(qt_text(text));
    // A reader reads a notification as it appears.
    hide();
    show();
}

}  // namespace quillmont::gui
