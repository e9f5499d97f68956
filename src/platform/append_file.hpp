#pragma once
// A file that records are appended to, each one whole or not at all: a write the system
// refuses halfway (a full disk) is taken back, so no cut record stays at the file's end for
// the next one to be glued to. The log file is written this way. One writer at a time: the
// caller serialises the calls on one object.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"

namespace quillmont::platform {

// What became of one append.
struct AppendResult {
    std::error_code error;  // empty: every byte is in the file
    // A failed append left part of its bytes at the file's end that could not be taken back
    // (another writer appended after them): whatever is written next has to start a new line.
    bool cut_left = false;
};

class AppendFile {
public:
    // Opens `path` for appending, creating it when missing; throws
    // std::filesystem::filesystem_error with the system's reason when it cannot. Writes go
    // through `fs` (on POSIX systems), so tests can fill the disk.
    explicit AppendFile(const std::filesystem::path& path, std::shared_ptr<const FileSystem> fs = real_file_system());
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends every byte of `bytes` at the file's end, or none of them.
    AppendResult append(std::string_view bytes);

private:
    std::shared_ptr<const FileSystem> fs_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace quillmont::platform
