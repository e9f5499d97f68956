#include "platform/process_info.hpp"

#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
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
    if (!(statm >> size_pages >> resident_pages)) throw std::runtime_error("could not read /proc/self/statm");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) throw std::runtime_error("could not read the page size");
    return resident_pages * static_cast<std::uint64_t>(page);
}

std::uint64_t peak_resident_memory_bytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) throw std::runtime_error("could not read the process usage");
    // Linux counts ru_maxrss in kilobytes, and updates it lazily: it can lag behind the
    // resident size read just now, which is then the peak.
    return std::max(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u, resident_memory_bytes());
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

double process_cpu_seconds() {
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0)
        throw std::runtime_error("could not read the process CPU time");
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_is_running(std::uint64_t pid) {
    // 0 and values beyond pid_t would address process groups or wrap to negative ids.
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;  // it exists, but belongs to another user
}

}  // namespace quillmont::platform
