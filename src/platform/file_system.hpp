#pragma once
// The file-system steps that every rewritten file shares: temporary names that tell which
// process wrote them, the removal of temporaries whose writer is gone, a move that never
// replaces an existing file and, on POSIX systems, a descriptor closed on every path, a
// write loop and a folder sync. Stateless; any thread may call these.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quillmont::platform {

// A fresh name in the folder of `target` for a writer of it:
// ".<file name>.<process id>-<counter>-<process tag>.tmp", the tag a random hex number drawn
// once per process. Unique per process and call.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Removes the temporaries of `target` (as temporary_path names them) whose writing process
// no longer runs: another process id that is not running, or this process's id with another
// tag (an earlier process that had the same id). Those of a running process, this one
// included, are left alone. Failures are ignored: a leftover is tried again at the next save.
void remove_orphaned_temporaries(const std::filesystem::path& target);

// Moves `from` to `to` unless something already exists at `to`. False (with `ec` set, to
// std::errc::file_exists when the name is taken) when nothing was moved.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& ec);

#ifndef _WIN32
// An open descriptor, closed when the object goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes now; 0, or -1 with errno set by close (a late write error on some systems).
    int close();

private:
    int fd_;
};

// Writes every byte, retrying short writes and interruptions; throws std::system_error
// with the system's error.
void write_all(const FileDescriptor& fd, std::string_view bytes);

// Flushes the folder entry of a rename or link to disk; a failure is ignored, the data
// itself is already safe.
void sync_folder(const std::filesystem::path& folder);
#endif

}  // namespace quillmont::platform
