// The main window as the program opens it (the application style, then the window with
// default settings), with its settings and secrets in the folder given as the first
// argument and notifications off, from its start to its first painted frame, reported as
// first_frame.hpp says.

#include <exception>
#include <filesystem>

#include <QApplication>

#include "first_frame.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/style.hpp"

int main(int argc, char** argv) {
    quillmont::bench::report_step("main");
    if (argc < 2) return 1;
    try {
        const std::filesystem::path dir = argv[1];
        QApplication app(argc, argv);
        quillmont::bench::report_step("application");
        quillmont::gui::install_application_style(app);
        quillmont::bench::report_step("style");
        quillmont::gui::AppOptions options;
        options.notifications_enabled = false;
        options.settings_manager = quillmont::SettingsManager(dir / "config" / "config.json");
        options.secret_store = quillmont::SecretStore(dir / "config" / "secrets.json");
        quillmont::gui::VuzizoControllerApp window(std::move(options));
        quillmont::bench::report_step("window");
        quillmont::bench::show_first_frame(window);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
