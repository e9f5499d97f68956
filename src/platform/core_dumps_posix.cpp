// POSIX branch: only system headers and our own interface.
#include "platform/core_dumps.hpp"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace quillmont::platform {

std::string keep_out_of_crash_dumps() {
    std::string failures;
    // Reads errno, so it must run straight after the call that failed.
    const auto failed = [&failures](const char* step) {
        if (!failures.empty()) failures += "; ";
        failures += std::string(step) + ": " + std::strerror(errno);
    };
    // Soft and hard limit alike, so an unprivileged process cannot raise it again.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) failed("core file limit");
#if defined(__linux__)
    // Needed besides the limit: Linux does not apply that to dumps piped to a handler program.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) failed("non-dumpable");
#endif
    return failures;
}

}  // namespace quillmont::platform
