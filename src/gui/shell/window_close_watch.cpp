#include "gui/shell/window_close_watch.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#if defined(QUILLMONT_HAVE_XCB)
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

#include "desktop/shell/failure_log.hpp"
#include "gui/shell/main_window.hpp"
#include "platform/termination_signals.hpp"

namespace quillmont::gui {

namespace {

// The watch whose window a process exit would end unclosed, and the thread it lives on.
// Read by the exit handler, which may run on any thread: never destroyed.
std::atomic<WindowCloseWatch*> watched_at_exit{nullptr};
std::atomic<std::thread::id> ui_thread;

}  // namespace

void WindowCloseWatch::on_process_exit() {
    WindowCloseWatch* watch = watched_at_exit.load();
    // Only on the window's own thread: from another one the window is not ours to touch.
    if (watch == nullptr || std::this_thread::get_id() != ui_thread) return;
    // Set by the watch on the UI thread and cleared when it goes, so the window is there.
    VuzizoControllerApp* window = watch->window_.data();
    if (window == nullptr || window->closed()) return;
#if defined(QUILLMONT_HAVE_XCB)
    if (watch->x_connection_ != nullptr && xcb_connection_has_error(watch->x_connection_) != 0) {
        window->stop_without_display(STOP_CAUSE_DISPLAY_LOST);
        return;
    }
#endif
    window->stop_without_display(STOP_CAUSE_EXIT);
}

WindowCloseWatch::WindowCloseWatch(VuzizoControllerApp& window, std::optional<int> stop_requests)
    : QObject(&window), window_(&window), stop_requests_(stop_requests) {
#if defined(QUILLMONT_HAVE_XCB) && QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        x_connection_ = x11->connection();
#endif
    // Qt's X11 layer ends the process with exit() when its connection to the X server
    // breaks: the window's close cannot run, but an exit handler still can, on this thread,
    // while the window and its services are all there.
    static const bool exit_handler_installed = std::atexit(&WindowCloseWatch::on_process_exit) == 0;
    (void)exit_handler_installed;
    ui_thread = std::this_thread::get_id();
    watched_at_exit.store(this);
    if (stop_requests_) {
        stop_notifier_ = new QSocketNotifier(static_cast<qintptr>(*stop_requests_), QSocketNotifier::Read, this);
        connect(stop_notifier_, &QSocketNotifier::activated, this, [this] { stop_requested(); });
    }
    // An event loop told to exit (a session's end among others) closes no window by itself.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (window_) window_->note_stop_cause(std::string(STOP_CAUSE_QUIT));
        close_window();
    });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowCloseWatch::~WindowCloseWatch() {
    WindowCloseWatch* self = this;
    watched_at_exit.compare_exchange_strong(self, nullptr);
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

void WindowCloseWatch::stop_requested() {
    // Every request waiting is taken: one close answers them all.
    if (stop_requests_) {
        if (const std::optional<int> signal_number = platform::take_termination_signal(*stop_requests_);
            signal_number && window_)
            window_->note_stop_cause(platform::termination_signal_name(*signal_number));
    }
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
