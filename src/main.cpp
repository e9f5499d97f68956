// Entry point: folders, the one-copy lock, environment and log first, then the chosen mode.
#include <cstdio>
#include <cstring>
#include <exception>

#include <QtGlobal>

#include "common/errors.hpp"
#include "desktop/shell/display_start.hpp"
#include "foundation/startup.hpp"
#include "gui/shell/main_window.hpp"

namespace {

bool has_argument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

int run(int argc, char** argv) {
    using namespace quillmont;
    const bool smoke_test = has_argument(argc, argv, "--smoke-test");
    const bool gui_smoke_test = !smoke_test && has_argument(argc, argv, "--gui-smoke-test");
    // The lock is this copy's until its window has gone (or the program ends).
    ProgramStart start = start_program(smoke_test || gui_smoke_test);
    if (smoke_test) return 0;
    // After the .env file, which may name the display or the platform.
    switch (desktop::choose_display_start(desktop::current_display_facts(argc, argv), gui_smoke_test)) {
        case desktop::DisplayStart::NoDisplay:
            // A second copy has said so on standard error already; there is no desktop for its dialog.
            if (start.already_running) return 0;
            std::fprintf(stderr, "%.*s\n", static_cast<int>(desktop::NO_DISPLAY_MESSAGE.size()),
                         desktop::NO_DISPLAY_MESSAGE.data());
            return 1;
        case desktop::DisplayStart::Offscreen:
            qputenv(desktop::QT_PLATFORM_VARIABLE, desktop::OFFSCREEN_PLATFORM);
            break;
        case desktop::DisplayStart::AsConfigured: break;
    }
    if (start.already_running) {
        gui::show_already_running(argc, argv, *start.already_running);
        return 0;
    }
    if (gui_smoke_test) {
        gui::run_gui_smoke_test(argc, argv);
        return 0;
    }
    // A copy started once the window has gone runs, while this one ends its bounded close.
    gui::run_app(argc, argv, [&start] { start.lock.reset(); });
    return 0;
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
