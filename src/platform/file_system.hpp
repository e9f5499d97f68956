#pragma once
// The file-system steps that every rewritten file shares: temporary names that tell which
// process wrote them, the removal of temporaries whose writer is gone, a move that never
// replaces an existing file, the reading of a file that must be a regular one and, on POSIX
// systems, a descriptor closed on every path, a write loop and a folder sync. The calls that
// change the disk go through FileSystem, so tests can make them fail. Stateless; any thread
// may call these.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace quillmont::platform {

// The most the settings, secrets and .env readers take: no file of theirs comes near it, and
// a reader never holds more than this in memory, whatever lies at its path.
inline constexpr std::uintmax_t MAX_CONFIG_FILE_BYTES = std::uintmax_t{16} << 20;

// The calls by which the system's writers change the disk (and the settings file is read), behind one interface so that tests
// can make them fail the way a read-only folder or a full disk does (tests run as root, whom
// permissions never stop). The real one only forwards to the system.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // std::filesystem::create_directories; throws std::filesystem::filesystem_error.
    virtual void create_directories(const std::filesystem::path& folder) const;
    // The free rename_no_replace below.
    virtual bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                   std::error_code& ec) const;
    // The free remove_orphaned_temporaries_in below: one pass over the folder's entries.
    virtual void remove_orphaned_temporaries_in(const std::filesystem::path& folder) const;
    // The free read_regular_file below, so that tests can make a file's reads fail.
    virtual std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                                         std::uintmax_t max_bytes) const;
#ifndef _WIN32
    // open(2) of a file to write; -1 with errno set when it fails.
    virtual int open(const std::filesystem::path& file, int flags, mode_t mode) const;
    // write(2): the number of bytes written, or -1 with errno set.
    virtual ssize_t write(int fd, const char* data, std::size_t size) const;
    // The free sync_folder below.
    virtual void sync_folder(const std::filesystem::path& folder) const;
#endif
};

// The system's own file system; the same object at every call, never destroyed.
const std::shared_ptr<const FileSystem>& real_file_system();

// A file a reader would not open: not a regular file (a FIFO would block it, a device would
// flood it), or larger than that reader ever takes. Nothing was read.
class RefusedFileError : public std::runtime_error {
public:
    RefusedFileError(std::filesystem::path path, std::string reason);
    const std::filesystem::path& path() const { return path_; }
    // "not a regular file (a FIFO)", "larger than 16 MiB".
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path path_;
    std::string reason_;
};

// The whole content of the regular file at `path` (a symbolic link to one is followed), or
// nullopt when nothing is there. Anything but a regular file is never opened for reading:
// the kind is checked before the file is opened (without blocking) and again on the opened
// file. Throws RefusedFileError for another kind of file or one larger than `max_bytes`, and
// std::filesystem::filesystem_error when the system fails to read it.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Throws RefusedFileError unless a file of this kind and size is one a reader of at most
// `max_bytes` takes; the platforms' readers share the rule and its reasons.
void require_readable_kind(const std::filesystem::path& path, std::filesystem::file_type type, std::uintmax_t size,
                           std::uintmax_t max_bytes);

// A fresh name in the folder of `target` for a writer of it:
// ".<file name>.<process id>-<counter>-<process tag>.tmp", the tag a random hex number drawn
// once per process. Unique per process and call.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Removes the temporaries of `target` (as temporary_path names them) whose writing process
// no longer runs: another process id that is not running, or this process's id with another
// tag (an earlier process that had the same id). Those of a running process, this one
// included, are left alone. Failures are ignored: a leftover is tried again at the next save.
void remove_orphaned_temporaries(const std::filesystem::path& target);

// The same for the temporaries of every file in `folder`, in one pass over its entries.
void remove_orphaned_temporaries_in(const std::filesystem::path& folder);

// Runs fs.remove_orphaned_temporaries_in(folder) unless this process already did for that
// folder: temporaries are only left by writers that died, and those died before this
// process started or are cleared by the next one, so one pass per process and folder is
// enough and a writer that saves every second does not list its folder every second.
// A child made by fork() is a process of its own and starts with no folder done.
void remove_orphaned_temporaries_once(const std::filesystem::path& folder, const FileSystem& fs);

// A temporary this process is writing now, from its creation until it has replaced its target
// or gone: the end of the process removes those whose writers it could not wait for
// (remove_temporaries_being_written), so a save cut short by the end leaves nothing behind.
// Made and dropped by the writer's thread; the registry itself may be used from any thread.
class TemporaryBeingWritten {
public:
    TemporaryBeingWritten(std::filesystem::path temporary, std::filesystem::path target);
    ~TemporaryBeingWritten();
    TemporaryBeingWritten(const TemporaryBeingWritten&) = delete;
    TemporaryBeingWritten& operator=(const TemporaryBeingWritten&) = delete;

private:
    std::uint64_t id_;
};

// Removes every temporary still being written by this process and returns the targets whose
// temporary was removed: those saves will not complete (their rename finds nothing). For the
// very end of the process, once it has waited as long as it may.
std::vector<std::filesystem::path> remove_temporaries_being_written();

// Moves `from` to `to` unless something already exists at `to`. False (with `ec` set, to
// std::errc::file_exists when the name is taken) when nothing was moved.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

#ifndef _WIN32
// An open descriptor, closed when the object goes away.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes now; 0, or -1 with errno set by close (a late write error on some systems).
    int close();

private:
    int fd_;
};

// Writes every byte, retrying short writes and interruptions; throws std::system_error
// with the system's error.
void write_all(const FileDescriptor& fd, std::string_view bytes, const FileSystem& fs = *real_file_system());

// The regular file at `path` opened for reading, as read_regular_file opens it (the size is
// checked against `max_bytes` on the opened file); nullopt when nothing is there. Throws as
// read_regular_file does.
std::optional<FileDescriptor> open_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Flushes the folder entry of a rename or link to disk; a failure is ignored, the data
// itself is already safe.
void sync_folder(const std::filesystem::path& folder);
#endif

}  // namespace quillmont::platform
