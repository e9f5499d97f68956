// Windows branch: only Windows headers and our own interface.
#include "platform/file_system.hpp"

#include <windows.h>

namespace quillmont::platform {

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    ec.clear();
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        ec = std::make_error_code(std::errc::file_exists);
    else
        ec.assign(static_cast<int>(error), std::system_category());
    return false;
}

}  // namespace quillmont::platform
