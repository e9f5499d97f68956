// Windows branch: only Windows headers and our own interface.
#include "platform/file_system.hpp"

#include <string>

#include <windows.h>

namespace quillmont::platform {

namespace {

// The Windows code goes into system_category unchanged, so a caller can still read the native
// error from the exception.
[[noreturn]] void fail_read(const std::filesystem::path& path, DWORD error) {
    throw std::filesystem::filesystem_error("could not read file", path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

}  // namespace

// A missing file gives nullopt and other failures throw. The size limit is applied twice: to the
// size reported at opening, then to the bytes really read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Tested before `ec`, since status() may set an error for a missing path too.
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (ec) throw std::filesystem::filesystem_error("could not read file", path, ec);
    require_readable_kind(path, status.type(), 0, max_bytes);
    // Sharing everything lets other programs go on writing, renaming or deleting the file while it
    // is read.
    const HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The file can vanish between status() and this open; that still counts as missing, not as
        // a failure.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        fail_read(path, error);
    }
    // Owns the handle from here on, so each throw below closes it. INVALID_HANDLE_VALUE must be
    // ruled out first: it is not null, and the closer would run on it.
    const std::unique_ptr<void, HandleCloser> handle(raw);
    // A device name (CON, NUL, a pipe) opens as something other than a disk file.
    if (GetFileType(raw) != FILE_TYPE_DISK)
        require_readable_kind(path, std::filesystem::file_type::character, 0, max_bytes);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(raw, &size)) fail_read(path, GetLastError());
    require_readable_kind(path, std::filesystem::file_type::regular, static_cast<std::uintmax_t>(size.QuadPart),
                          max_bytes);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(raw, buffer, sizeof buffer, &n, nullptr)) fail_read(path, GetLastError());
        // A successful read of no bytes is the end of the file.
        if (n == 0) break;
        bytes.append(buffer, n);
        // The file may have grown since its size was taken, because writers are let in.
        if (bytes.size() > max_bytes)
            require_readable_kind(path, std::filesystem::file_type::regular, bytes.size(), max_bytes);
    }
    return bytes;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    // Both codes become the portable file_exists, so callers need not know Windows codes to
    // recognise a taken name.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        ec = std::make_error_code(std::errc::file_exists);
    else
        ec.assign(static_cast<int>(error), std::system_category());
    return false;
}

}  // namespace quillmont::platform
