// Windows branch: only Windows headers and our own interface.
#include "platform/process_info.hpp"

#include <windows.h>
#include <psapi.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillmont::platform {

// A path that does not fit is cut short and reported as filling the buffer, so only a length below
// the buffer size proves it complete. Otherwise the buffer doubles, from 260 characters to 520,
// then 1040, and the call is repeated.
std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw std::runtime_error("could not read the executable path");
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::weakly_canonical(std::filesystem::path(buffer));
}

namespace {

PROCESS_MEMORY_COUNTERS memory_counters() {
    PROCESS_MEMORY_COUNTERS counters{};
    // The structure must state its own size before the call.
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        throw std::runtime_error("could not read the process memory");
    return counters;
}

}  // namespace

std::uint64_t resident_memory_bytes() { return static_cast<std::uint64_t>(memory_counters().WorkingSetSize); }

std::uint64_t peak_resident_memory_bytes() { return static_cast<std::uint64_t>(memory_counters().PeakWorkingSetSize); }

// Adds kernel and user time over all threads; the creation and exit times are fetched only because
// the call demands them. For example, 5,000,000 kernel and 10,000,000 user ticks give 1.5 seconds.
double process_cpu_seconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        throw std::runtime_error("could not read the process CPU time");
    // FILETIME counts 100-nanosecond ticks.
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

bool process_is_running(std::uint64_t pid) {
    // Ids are 32 bits wide here. Without this test the cast below would turn 0x100000004 into 4
    // and ask about another process.
    if (pid == 0 || pid > 0xFFFFFFFFull) return false;
    struct HandleCloser {
        void operator()(HANDLE handle) const { CloseHandle(handle); }
    };
    const std::unique_ptr<void, HandleCloser> process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    // OpenProcess reports failure as null. Denied access still proves that the process exists;
    // other errors count as not running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return true;
    // An ended process can still be opened while somebody holds a handle to it, so the exit code
    // has to decide.
    return code == STILL_ACTIVE;
}

void release_free_memory() noexcept {
    // The Windows heap gives its free pages back by itself.
}

}  // namespace quillmont::platform
