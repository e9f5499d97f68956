#include "platform/processor_affinity.hpp"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>

namespace quillmont::platform {

#if defined(__linux__)

std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::pthread_getaffinity_np(::pthread_self(), sizeof set, &set) != 0) return {};
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    return out;
}

bool keep_current_thread_on(const std::vector<int>& processors) noexcept {
    try {
        if (processors.empty()) return false;
        const std::vector<int> allowed = allowed_processors();
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : processors) {
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) return false;
            CPU_SET(cpu, &set);
        }
        return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
    } catch (...) {
        return false;  // out of memory for the list: the thread stays where it is
    }
}

#else

// Other POSIX systems (macOS among them) keep no per-thread processor sets.
std::vector<int> allowed_processors() { return {}; }

bool keep_current_thread_on(const std::vector<int>&) noexcept { return false; }

#endif

}  // namespace quillmont::platform
