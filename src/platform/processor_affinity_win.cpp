// Windows branch: only Windows headers and our own interface. The processors of the
// process's own processor group, as its affinity mask numbers them.
#include "platform/processor_affinity.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace quillmont::platform {

namespace {

constexpr int MASK_BITS = std::numeric_limits<DWORD_PTR>::digits;

}  // namespace

std::vector<int> allowed_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return {};
    std::vector<int> out;
    for (int cpu = 0; cpu < MASK_BITS; ++cpu)
        if (process & (DWORD_PTR{1} << cpu)) out.push_back(cpu);
    return out;
}

bool keep_current_thread_on(const std::vector<int>& processors) noexcept {
    try {
        if (processors.empty()) return false;
        const std::vector<int> allowed = allowed_processors();
        DWORD_PTR mask = 0;
        for (const int cpu : processors) {
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) return false;
            mask |= DWORD_PTR{1} << cpu;
        }
        return SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
    } catch (...) {
        return false;  // out of memory for the list: the thread stays where it is
    }
}

}  // namespace quillmont::platform
