#include "gui/main_window.hpp"

#include <utility>

#include <QApplication>

#include "config.hpp"

namespace quillmont::gui {

VuzizoControllerApp::VuzizoControllerApp(AppOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      settings_manager_(options_.settings_manager ? *options_.settings_manager : SettingsManager()),
      settings_(settings_manager_.load()),
      secret_store_(options_.secret_store ? *options_.secret_store : SecretStore()) {
    setWindowTitle(QString::fromUtf8(APP_NAME));
    Logger& logger = get_logger();
    event_queue_ = std::make_shared<EventQueue>(GUI_EVENT_QUEUE_MAX);
    log_queue_ = std::make_shared<LogQueue>(GUI_LOG_QUEUE_MAX);
    attach_gui_queue(logger, log_queue_);
    logger.info(Category{"normal"}, "application started");
}

VuzizoControllerApp::~VuzizoControllerApp() = default;

namespace {

// Qt wants argc/argv that outlive the application object.
QApplication& application() {
    static int argc = 1;
    static char name[] = "quillmont";
    static char* argv[] = {name, nullptr};
    static QApplication* app = nullptr;
    if (app == nullptr) {
        app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr) app = new QApplication(argc, argv);
    }
    return *app;
}

}  // namespace

void run_app() {
    QApplication& app = application();
    auto window = std::make_unique<VuzizoControllerApp>();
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
    QCoreApplication::sendPostedEvents();
    window.reset();
}

}  // namespace quillmont::gui
