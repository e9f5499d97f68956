// Entry point: folders, environment and log first, then the chosen mode.
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/errors.hpp"
#include "config.hpp"
#include "gui/main_window.hpp"
#include "logger.hpp"

namespace {

bool has_argument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

int run(int argc, char** argv) {
    using namespace quillmont;
    ensure_directories();
    load_environment();
    setup_logging();
    log_system_snapshot();
    if (has_argument(argc, argv, "--smoke-test")) return 0;
    if (has_argument(argc, argv, "--gui-smoke-test")) {
        gui::run_gui_smoke_test(argc, argv);
        return 0;
    }
    gui::run_app(argc, argv);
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
