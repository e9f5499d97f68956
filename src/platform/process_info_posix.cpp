#include "platform/process_info.hpp"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quillmont::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("could not read the executable path: " + ec.message());
    return std::filesystem::weakly_canonical(path);
}

std::uint64_t resident_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size_pages = 0, resident_pages = 0;
    if (!(statm >> size_pages >> resident_pages))
        throw std::runtime_error("could not read /proc/self/statm");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) throw std::runtime_error("could not read the page size");
    return resident_pages * static_cast<std::uint64_t>(page);
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_is_running(std::uint64_t pid) {
    // 0 and values beyond pid_t would address process groups or wrap to negative ids.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;  // it exists, but belongs to another user
}

}  // namespace quillmont::platform
