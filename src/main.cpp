// Entry point: folders, the one-copy lock, environment and log first, then the chosen mode.
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/errors.hpp"
#include "gui/main_window.hpp"
#include "startup.hpp"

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
    // Lives until the program ends: the lock is this copy's for the whole run.
    const ProgramStart start = start_program(smoke_test || gui_smoke_test);
    if (start.already_running) {
        if (!smoke_test) gui::show_already_running(argc, argv, *start.already_running);
        return 0;
    }
    if (smoke_test) return 0;
    if (gui_smoke_test) {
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
