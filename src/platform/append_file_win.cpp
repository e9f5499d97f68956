// Windows branch: only Windows headers and our own interface.
#include "platform/append_file.hpp"

#include <utility>

#include <windows.h>

namespace quillmont::platform {

AppendFile::AppendFile(const std::filesystem::path& path, std::shared_ptr<const FileSystem> fs) : fs_(std::move(fs)) {
    // Others may read, append to and rename the file while it is open, as they may a file
    // opened by the C library.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error("could not open file", path,
                                                std::error_code(static_cast<int>(GetLastError()),
                                                                std::system_category()));
    handle_ = handle;
}

AppendFile::~AppendFile() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

AppendResult AppendFile::append(std::string_view bytes) {
    const HANDLE handle = static_cast<HANDLE>(handle_);
    LARGE_INTEGER before{};
    const LARGE_INTEGER zero{};
    if (!GetFileSizeEx(handle, &before) || !SetFilePointerEx(handle, zero, nullptr, FILE_END))
        return {std::error_code(static_cast<int>(GetLastError()), std::system_category()), false};
    std::size_t written = 0;
    std::error_code error;
    while (written < bytes.size()) {
        DWORD n = 0;
        const std::size_t left = bytes.size() - written;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        if (!WriteFile(handle, bytes.data() + written, chunk, &n, nullptr)) {
            error.assign(static_cast<int>(GetLastError()), std::system_category());
            break;
        }
        if (n == 0) {
            error = std::make_error_code(std::errc::io_error);
            break;
        }
        written += n;
    }
    if (!error || written == 0) return {error, false};
    // Take back what went in, unless another writer appended after it: its bytes stay.
    LARGE_INTEGER after{};
    const bool only_ours =
        GetFileSizeEx(handle, &after) && after.QuadPart == before.QuadPart + static_cast<LONGLONG>(written);
    if (only_ours && SetFilePointerEx(handle, before, nullptr, FILE_BEGIN) && SetEndOfFile(handle))
        return {error, false};
    return {error, true};
}

}  // namespace quillmont::platform
