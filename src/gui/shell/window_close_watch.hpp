#pragma once
// Runs the main window's own close (save, stop the service, notify, log) however the window
// is asked to go from outside, not only by its close button: a termination signal of the
// process (through the descriptor the platform layer writes), the X server destroying the
// window (a window manager's or another client's destroy, a desktop logout), or the event
// loop ending without a close. Once the window has closed, the event loop ends and the
// program with it. Where the process ends under the open window instead (Qt's X11 layer
// calls exit() when the X server's connection breaks), an exit handler stops it without
// the display. UI thread only; one per window, made by the program's run loop.

#include <optional>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
#if defined(QUILLMONT_HAVE_XCB)
struct xcb_connection_t;
#endif

namespace quillmont::gui {

class VuzizoControllerApp;

class WindowCloseWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    // `stop_requests`: a descriptor that becomes readable when the process is asked to stop
    // (platform::watch_termination_signals), or none.
    WindowCloseWatch(VuzizoControllerApp& window, std::optional<int> stop_requests);
    ~WindowCloseWatch() override;
    WindowCloseWatch(const WindowCloseWatch&) = delete;
    WindowCloseWatch& operator=(const WindowCloseWatch&) = delete;

    // Sees the window system's events before Qt does; acts on the destruction of the
    // window's own native window and lets every event through.
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

private:
    // The process's exit handler: the window the latest watch watches, if still open, is
    // stopped without its display.
    static void on_process_exit();
    void stop_requested();
    // The window's close, unless it has run already; never throws.
    void close_window() noexcept;

    QPointer<VuzizoControllerApp> window_;
    QSocketNotifier* stop_notifier_ = nullptr;
    std::optional<int> stop_requests_;
#if defined(QUILLMONT_HAVE_XCB)
    // The X server's connection the window is on; null on another platform.
    xcb_connection_t* x_connection_ = nullptr;
#endif
};

}  // namespace quillmont::gui
