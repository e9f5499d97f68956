#include "platform/file_system.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "platform/process_info.hpp"

namespace quillmont::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

fs::path folder_of(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// ".<file name>." : what every temporary of `target` starts with.
std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + "."; }

// A random tag per process, in every temporary it names: a process that happens to get the
// id of an earlier one (after a restart, in a container) still tells its own temporaries
// from those the earlier one left.
// A writer on a detached thread may reach it while the process ends, so it is built on the
// heap and never freed (common/'s NoDestructor sits above this layer).
const std::string& process_tag() {
    static const std::string* tag = new std::string([] {
        char hex[16];
        const auto end = std::to_chars(hex, hex + sizeof hex, std::random_device{}() & 0xFFFFFFu, 16).ptr;
        return std::string(hex, end);
    }());
    return *tag;
}

struct Writer {
    std::uint64_t pid = 0;
    std::string_view tag;  // empty in names without one
};

// The writer named in a temporary's name ("<prefix><pid>-<counter>[-<tag>].tmp"), or none
// when the name is not one of ours.
std::optional<Writer> writer_of(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(TEMPORARY_SUFFIX)) return std::nullopt;
    name.remove_prefix(prefix.size());
    name.remove_suffix(TEMPORARY_SUFFIX.size());
    Writer writer;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), writer.pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-' ||
        writer.pid == 0)
        return std::nullopt;
    const std::string_view rest = name.substr(static_cast<std::size_t>(end - name.data()) + 1);
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) writer.tag = rest.substr(dash + 1);
    return writer;
}

// Whether the temporary named by `writer` was left by a writer that no longer runs.
bool is_orphaned(const Writer& writer) {
    const std::uint64_t self = current_process_id();
    return writer.pid == self ? writer.tag != process_tag() : !process_is_running(writer.pid);
}

void remove_if_orphaned(const fs::directory_entry& entry, std::string_view prefix) {
    // The writer's tag points into the name: keep the name alive while it is looked at.
    const std::string name = entry.path().filename().string();
    const std::optional<Writer> writer = writer_of(name, prefix);
    if (!writer || !is_orphaned(*writer)) return;
    std::error_code ignored;
    if (entry.symlink_status(ignored).type() == fs::file_type::regular) fs::remove(entry.path(), ignored);
}

// The folders this process has cleared of orphaned temporaries, and the process they were
// cleared by (a child made by fork() inherits the set but is not that process).
struct SweptFolders {
    std::mutex mutex;
    std::uint64_t process = 0;   // guarded by mutex
    std::set<fs::path> folders;  // guarded by mutex
};

SweptFolders& swept_folders() {
    // Never destroyed, as process_tag: a thread saving at exit still finds it.
    static SweptFolders* swept = new SweptFolders();
    return *swept;
}

}  // namespace

void FileSystem::create_directories(const fs::path& folder) const { fs::create_directories(folder); }

bool FileSystem::rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) const {
    return platform::rename_no_replace(from, to, ec);
}

std::optional<std::string> FileSystem::read_regular_file(const fs::path& path, std::uintmax_t max_bytes) const {
    return platform::read_regular_file(path, max_bytes);
}

void FileSystem::remove_orphaned_temporaries_in(const fs::path& folder) const {
    platform::remove_orphaned_temporaries_in(folder);
}

const std::shared_ptr<const FileSystem>& real_file_system() {
    // Never destroyed, as process_tag.
    static const std::shared_ptr<const FileSystem>* instance =
        new std::shared_ptr<const FileSystem>(std::make_shared<const FileSystem>());
    return *instance;
}

RefusedFileError::RefusedFileError(fs::path path, std::string reason)
    : std::runtime_error(path.string() + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

void require_readable_kind(const fs::path& path, fs::file_type type, std::uintmax_t size, std::uintmax_t max_bytes) {
    const char* kind = nullptr;
    switch (type) {
        case fs::file_type::regular: break;
        case fs::file_type::directory: kind = "a folder"; break;
        case fs::file_type::fifo: kind = "a FIFO"; break;
        case fs::file_type::character: kind = "a character device"; break;
        case fs::file_type::block: kind = "a block device"; break;
        case fs::file_type::socket: kind = "a socket"; break;
        case fs::file_type::symlink: kind = "a symbolic link"; break;
        default: kind = "of an unknown kind"; break;
    }
    if (kind != nullptr) throw RefusedFileError(path, std::string("not a regular file (") + kind + ")");
    if (size > max_bytes) {
        constexpr std::uintmax_t MIB = std::uintmax_t{1} << 20;
        const std::string limit =
            max_bytes % MIB == 0 ? std::to_string(max_bytes / MIB) + " MiB" : std::to_string(max_bytes) + " bytes";
        throw RefusedFileError(path, "larger than " + limit);
    }
}

fs::path temporary_path(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    return folder_of(target) /
           (temporary_prefix(target) + std::to_string(current_process_id()) + "-" +
            std::to_string(counter.fetch_add(1)) + "-" + process_tag() + std::string(TEMPORARY_SUFFIX));
}

void remove_orphaned_temporaries(const fs::path& target) {
    const std::string prefix = temporary_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec))
        remove_if_orphaned(*it, prefix);
}

void remove_orphaned_temporaries_in(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        // ".<file name>.<writer>.tmp": the file name is everything up to the last "." before
        // the writer, which holds no "." itself.
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') || !name.ends_with(TEMPORARY_SUFFIX)) continue;
        const std::size_t dot = name.rfind('.', name.size() - TEMPORARY_SUFFIX.size() - 1);
        if (dot == std::string::npos || dot < 2) continue;
        remove_if_orphaned(*it, std::string_view(name).substr(0, dot + 1));
    }
}

namespace {

struct BeingWritten {
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// The temporaries this process's writers have open; never destroyed, since a writer may
// still drop its entry while the process ends.
struct WritingRegistry {
    std::mutex mutex;
    std::uint64_t next_id = 1;                                    // guarded by mutex
    std::vector<std::pair<std::uint64_t, BeingWritten>> entries;  // guarded by mutex
};

WritingRegistry& writing_registry() {
    static WritingRegistry* registry = new WritingRegistry();
    return *registry;
}

}  // namespace

TemporaryBeingWritten::TemporaryBeingWritten(fs::path temporary, fs::path target) {
    WritingRegistry& registry = writing_registry();
    std::scoped_lock lock(registry.mutex);
    id_ = registry.next_id++;
    registry.entries.emplace_back(id_, BeingWritten{std::move(temporary), std::move(target)});
}

TemporaryBeingWritten::~TemporaryBeingWritten() {
    WritingRegistry& registry = writing_registry();
    std::scoped_lock lock(registry.mutex);
    std::erase_if(registry.entries, [&](const auto& entry) { return entry.first == id_; });
}

std::vector<fs::path> remove_temporaries_being_written() {
    std::vector<BeingWritten> writing;
    {
        WritingRegistry& registry = writing_registry();
        std::scoped_lock lock(registry.mutex);
        for (const auto& entry : registry.entries) writing.push_back(entry.second);
    }
    std::vector<fs::path> cut_short;
    for (const BeingWritten& file : writing) {
        std::error_code ignored;
        // A temporary that is gone has replaced its target by now: that save did complete.
        if (fs::remove(file.temporary, ignored)) cut_short.push_back(file.target);
    }
    return cut_short;
}

void remove_orphaned_temporaries_once(const fs::path& folder, const FileSystem& file_system) {
    std::error_code ec;
    fs::path key = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
    if (ec) key = folder.lexically_normal();
    if (!key.empty() && !key.has_filename()) key = key.parent_path();  // "dir/" and "dir" are one folder
    SweptFolders& swept = swept_folders();
    {
        std::scoped_lock lock(swept.mutex);
        const std::uint64_t self = current_process_id();
        if (swept.process != self) {
            swept.process = self;
            swept.folders.clear();
        }
        if (!swept.folders.insert(key).second) return;
    }
    // Outside the lock: a second writer of the same folder does not wait for the listing,
    // its own temporaries are never taken for orphans.
    file_system.remove_orphaned_temporaries_in(folder);
}

}  // namespace quillmont::platform
