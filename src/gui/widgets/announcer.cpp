#include "gui/widgets/announcer.hpp"

#include <utility>

#include <QTimer>

#include "desktop/shell/failure_log.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

Announcer::Announcer(QWidget* host) : QObject(host), host_(host) { setObjectName(QStringLiteral("announcer")); }

void Announcer::announce(std::string text, std::string_view key) {
    queue_.add(std::move(text), key);
    if (queue_.empty() || reading_pending_) return;
    reading_pending_ = true;
    // A zero-delay timer runs once the event loop has done what this pass brought.
    QTimer::singleShot(0, this, [this] {
        try {
            read_out();
        } catch (...) {
            desktop::log_current_failure("announcement");
        }
    });
}

void Announcer::read_out() {
    reading_pending_ = false;
    const std::string text = queue_.take();
    if (text.empty() || !host_) return;
    hide_shown();
    auto* notification = new QWidget(host_);
    notification->setObjectName(QStringLiteral("announcement"));
    read_with_role(notification, QAccessible::Notification);
    notification->setAccessibleName(qt_text(text));
    notification->setFocusPolicy(Qt::NoFocus);
    notification->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Out of any layout, a pixel in the corner of its parent that paints nothing.
    notification->setGeometry(0, 0, 1, 1);
    // A reader reads a notification as it appears.
    notification->show();
    notifications_.emplace_back(notification);
    while (notifications_.size() > KEPT) {
        delete notifications_.front().data();
        notifications_.pop_front();
    }
    // Read out, it goes from view in the next pass: the reader has its text already.
    QTimer::singleShot(0, notification, [notification] { notification->hide(); });
}

void Announcer::hide_shown() {
    for (const QPointer<QWidget>& shown : notifications_)
        if (shown) shown->hide();
}

}  // namespace quillmont::gui
