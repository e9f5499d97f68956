/*
 * Sets up the main window and the two ways of running it. Construction loads the settings first,
 * because the size profile, the palette and the style made from them depend on those settings, and
 * then sets up the queues and variables. run_app and run_gui_smoke_test both get the one
 * QApplication from application() before they create a window.
 */
#include "gui/main_window.hpp"

#include <utility>

#include <QApplication>

#include "config.hpp"
#include "desktop/window_constants.hpp"
#include "gui/dashboard.hpp"
#include "gui/qt_dialogs.hpp"
#include "gui/qt_scheduler.hpp"
#include "gui/qt_ui_dispatcher.hpp"

namespace quillmont::gui {

// Members initialise in the order the class declares them, and later ones read earlier ones:
// options_ comes first, settings_ needs settings_manager_, and style_ needs both colors_ and
// size_profile_. Keep that order when adding a member.
VuzizoControllerApp::VuzizoControllerApp(AppOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      settings_manager_(options_.settings_manager ? *options_.settings_manager : SettingsManager()),
      settings_(settings_manager_.load()),
      // Resolved before any widget exists, so every widget is built at the profile's scale.
      size_profile_(&desktop::resolve_ui_size_profile(settings_.ui_size)),
      secret_store_(options_.secret_store ? *options_.secret_store : SecretStore()),
      colors_(&desktop::resolve_theme(settings_.ui_theme)),
      applied_theme_(settings_.ui_theme),
      applied_ui_size_(settings_.ui_size),
      style_(Style::of(*colors_, *size_profile_)),
      clock_(options_.clock ? options_.clock : system_clock_instance()),
      scheduler_(options_.scheduler ? options_.scheduler : std::make_shared<QtScheduler>()),
      dispatcher_(options_.dispatcher ? options_.dispatcher : std::make_shared<QtUiDispatcher>(this)),
      dialogs_(options_.dialogs ? options_.dialogs : std::make_shared<QtDialogs>(this)) {
    setWindowTitle(QString::fromUtf8(APP_NAME));
    apply_style(*this, style_);
    Logger& logger = get_logger();
    event_queue_ = std::make_shared<EventQueue>(desktop::GUI_EVENT_QUEUE_MAX);
    log_queue_ = std::make_shared<LogQueue>(desktop::GUI_LOG_QUEUE_MAX);
    // Attached before the first line is logged, so that "application started" can reach the
    // window's queue too.
    attach_gui_queue(logger, log_queue_);
    make_variables();
    logger.info(Category{"normal"}, "application started");
}

// This body runs before any member is destroyed. A dispatcher passed in through the options is
// closed as well.
VuzizoControllerApp::~VuzizoControllerApp() {
    // Workers may still hold the dispatcher: from here on their calls find no window.
    dispatcher_->close();
}

void VuzizoControllerApp::make_variables() {
    dashboard_vars_ = std::make_unique<desktop::DashboardVars>();
}

ScrollableFrame* VuzizoControllerApp::build_dashboard(QWidget* parent, std::span<const desktop::DashboardItem> items,
                                                      int columns, std::optional<int> height, bool compact) {
    // The gui:: qualifier selects the free function; the bare name would find this member instead.
    // make_variables must have run, as dashboard_vars_ is dereferenced.
    return gui::build_dashboard(parent, items, columns, height, compact, *dashboard_vars_, style_);
}

namespace {

// Qt wants argc/argv that outlive the application object.
QApplication& application() {
    static int argc = 1;
    static char name[] = "quillmont";
    static char* argv[] = {name, nullptr};
    static QApplication* app = nullptr;
    if (app == nullptr) {
        // An application object that already exists is reused as it is, without installing the
        // style on it.
        app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr) {
            app = new QApplication(argc, argv);
            install_application_style(*app);
        }
    }
    return *app;
}

}  // namespace

void run_app() {
    QApplication& app = application();
    auto window = std::make_unique<VuzizoControllerApp>();
    // The unique_ptr owns the window, so Qt must not delete it on close as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    app.exec();
}

void run_gui_smoke_test() {
    application();
    AppOptions options;
    options.notifications_enabled = false;
    auto window = std::make_unique<VuzizoControllerApp>(options);
    window->ensurePolished();
    // Delivers the events already posted without entering the event loop.
    QCoreApplication::sendPostedEvents();
    window.reset();
}

}  // namespace quillmont::gui
