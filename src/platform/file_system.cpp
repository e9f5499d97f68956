#include "platform/file_system.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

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

// The writer's process id in a temporary's name, or 0 when the name is not one of ours.
std::uint64_t writer_of(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(TEMPORARY_SUFFIX)) return 0;
    name.remove_prefix(prefix.size());
    std::uint64_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return 0;
    return pid;
}

}  // namespace

fs::path temporary_path(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = std::random_device{}();
    char hex[16];
    const auto hex_end = std::to_chars(hex, hex + sizeof hex, seed & 0xFFFFFFu, 16).ptr;
    return folder_of(target) / (temporary_prefix(target) + std::to_string(current_process_id()) + "-" +
                                std::to_string(counter.fetch_add(1)) + "-" + std::string(hex, hex_end) +
                                std::string(TEMPORARY_SUFFIX));
}

void remove_orphaned_temporaries(const fs::path& target) {
    const std::string prefix = temporary_prefix(target);
    const std::uint64_t self = current_process_id();
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::uint64_t writer = writer_of(it->path().filename().string(), prefix);
        if (writer == 0 || writer == self || process_is_running(writer)) continue;
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::regular) fs::remove(it->path(), ignored);
    }
}

}  // namespace quillmont::platform
