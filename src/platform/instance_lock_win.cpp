// Windows branch: only Windows headers and our own interface.
#include "platform/instance_lock.hpp"

#include <string>

#include <windows.h>

namespace quillmont::platform {

namespace {

constexpr const wchar_t* LOCK_FILE_NAME = L".instance.lock";

std::string describe(DWORD error) { return "system error " + std::to_string(error); }

}  // namespace

InstanceLockAttempt InstanceLock::try_acquire(const std::filesystem::path& folder) {
    InstanceLockAttempt attempt;
    const std::filesystem::path file = folder / LOCK_FILE_NAME;
    // OPEN_ALWAYS creates the file or opens the one left behind, so its mere presence means
    // nothing; the lock on it counts. With full sharing a second copy can open it too and learns
    // of the first from LockFileEx.
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        attempt.failure = "could not open " + file.string() + ": " + describe(GetLastError());
        return attempt;
    }
    // The zeroed offset and the length of 1 lock the first byte only. Windows allows a lock past
    // the end of a file, so an empty file will do.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Kept before CloseHandle, which may overwrite the last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        if (error == ERROR_LOCK_VIOLATION)
            attempt.held_elsewhere = true;
        else
            attempt.failure = "could not lock " + file.string() + ": " + describe(error);
        return attempt;
    }
    // The temporary hands its handle over in the move and is left with NO_HANDLE, so its
    // destructor closes nothing.
    attempt.lock.emplace(InstanceLock(reinterpret_cast<std::intptr_t>(handle)));
    return attempt;
}

InstanceLock::~InstanceLock() {
    // Closing the handle releases the lock.
    if (handle_ != NO_HANDLE) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace quillmont::platform
