// The program's window as its entry point runs it, after the first thing a person does with
// it: Connect, to the miner its settings name. Once the miner's state reached the window it
// changes one setting (which only a later save writes) and says "connected" on standard
// output, so a test can stop the process from outside while it polls.
#include <cstdio>
#include <exception>
#include <string>

#include <QApplication>

#include "common/errors.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/style.hpp"

namespace {

// What the test finds in the settings file after the stop.
constexpr const char* EDITED_FAN_STEP = "3%";

int run(int argc, char** argv) {
    using namespace quillmont;
    ensure_directories();
    load_environment();
    setup_logging();
    QApplication app(argc, argv);
    gui::install_application_style(app);
    gui::VuzizoControllerApp window;
    desktop::FormVars& form = window.context().vars;
    bool said = false;
    form.status_var.trace([&](const std::string& state) {
        if (said || state != "Connected") return;
        said = true;
        form.fan_step_var.set(EDITED_FAN_STEP);
        std::puts("connected");
        std::fflush(stdout);
    });
    window.session().connect_miner();
    return gui::run_window(window);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "%s\n", quillmont::describe_exception(std::current_exception()).c_str());
        return 1;
    }
}
