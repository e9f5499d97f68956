#include "gui/shell/window_close_watch.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#if defined(QUILLMONT_HAVE_XCB)
#include <xcb/xcb.h>
#endif

#include "desktop/shell/failure_log.hpp"
#include "gui/shell/main_window.hpp"
#include "platform/termination_signals.hpp"

namespace quillmont::gui {

WindowCloseWatch::WindowCloseWatch(VuzizoControllerApp& window, std::optional<int> stop_requests)
    : QObject(&window), window_(&window), stop_requests_(stop_requests) {
    if (stop_requests_) {
        stop_notifier_ = new QSocketNotifier(static_cast<qintptr>(*stop_requests_), QSocketNotifier::Read, this);
        connect(stop_notifier_, &QSocketNotifier::activated, this, [this] { stop_requested(); });
    }
    // An event loop told to exit (a session's end among others) closes no window by itself.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { close_window(); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCloseWatch::~WindowCloseWatch() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void WindowCloseWatch::stop_requested() {
    // Every request waiting is taken: one close answers them all.
    if (stop_requests_) platform::take_termination_signal(*stop_requests_);
    close_window();
}

bool WindowCloseWatch::nativeEventFilter(const QByteArray& event_type, [[maybe_unused]] void* message,
                                         [[maybe_unused]] qintptr* result) {
#if defined(QUILLMONT_HAVE_XCB)
    if (event_type != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    // A native window Qt replaced has another id by now; only the one the window still
    // stands on counts.
    if (window_->internalWinId() == 0 || destroyed->window != window_->internalWinId()) return false;
    // Not in the middle of Qt's own event handling: the close runs from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { close_window(); }, Qt::QueuedConnection);
#else
    (void)event_type;
#endif
    return false;
}

void WindowCloseWatch::close_window() noexcept {
    try {
        if (window_ && !window_->closed()) window_->close();
    } catch (...) {
        desktop::log_current_failure("window close");
    }
}

}  // namespace quillmont::gui
