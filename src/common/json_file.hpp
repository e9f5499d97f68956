#pragma once
// JSON files and atomic replacement. Every file the system rewrites goes through
// write_file_atomic: the bytes go to a temporary file with a unique name in the same
// folder, are flushed to disk and renamed over the target, so a crash or a full disk
// never leaves a half-written file. Callers may use these from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json.hpp"
#include "platform/file_system.hpp"

namespace quillmont {

struct JsonTextOptions {
    int indent = 2;
    bool ensure_ascii = false;  // escape every non-ASCII character as \uXXXX
    bool trailing_newline = true;
};

// The text of a JSON value as the system writes its files. Invalid UTF-8 in strings is
// replaced by U+FFFD instead of failing.
std::string json_text(const Json& value, const JsonTextOptions& options = {});
// The compact one-line form ({"a":1,"b":[1,2]}).
std::string json_compact(const Json& value);

// Takes text piece by piece as a writer produces it.
using TextSink = std::function<void(std::string_view)>;

// Writes JSON text straight from values, without a tree, laid out exactly as json_text lays
// out the same values: the same number forms, the same escaping, two-space indentation, "{}"
// and "[]" for empty containers. The text is handed to the sink in pieces of about
// `piece_size` bytes, so a big file never stands whole in memory. Used by one thread.
class JsonTextWriter {
public:
    explicit JsonTextWriter(TextSink sink, std::size_t piece_size = 32 * 1024);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member of the open object.
    void key(std::string_view name);

    void value(std::nullptr_t);
    void value(bool b);
    void value(int i) { value(static_cast<std::int64_t>(i)); }
    void value(std::int64_t i);
    void value(double x);  // a real that is not finite is written as null
    void value(std::string_view text);
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const char* text) { value(std::string_view(text)); }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            value(nullptr);
    }
    // A value given as the text json_compact wrote for it, laid out where it now stands. In
    // `compact`, the byte i + 1 (below 0x20) may stand for names[i]: a member name in quotes
    // with its colon, as `"from_fan":`. Compact JSON text never holds such a byte raw.
    void compact_value(std::string_view compact, std::span<const std::string_view> names = {});

    // Ends the text with its line feed and hands the rest to the sink.
    void finish();

private:
    void begin_value();
    void newline(std::size_t level);
    void hand_over_if_full();

    TextSink sink_;
    std::size_t piece_size_;
    std::string buffer_;
    std::vector<bool> has_members_;  // one per open container
    bool after_key_ = false;
};

// What a replacement waits for before it returns. The data always reaches the disk before
// the rename, so a power cut leaves the old or the new file, never a part of one; the sync
// of the folder after the rename makes the new name itself survive a power cut.
enum class FolderSync {
    after_rename,  // settings, secrets, keys: what was saved stays saved
    skip,          // files rewritten every few seconds, where losing the last save is harmless
};

// Writes `bytes` to `path` atomically; on Linux the file gets `mode` (e.g. 0600) when given.
// Creates missing parent folders when `create_parents` is set. Temporaries left in the folder
// by writers that no longer run are removed at the first write of this process into it. Throws
// std::filesystem::filesystem_error on failure; the old file then stays as it was and no
// temporary file is left behind. Folders and the temporary file are made through `fs`.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<std::filesystem::perms> mode = std::nullopt, bool create_parents = false,
                       const platform::FileSystem& fs = *platform::real_file_system(),
                       FolderSync folder_sync = FolderSync::after_rename);

// As write_file_atomic, with the bytes handed over piece by piece by `produce` to the sink it
// is given. Whatever `produce` throws leaves the old file as it was and no temporary behind.
void write_file_atomic_streamed(const std::filesystem::path& path, const std::function<void(const TextSink&)>& produce,
                                std::optional<std::filesystem::perms> mode = std::nullopt, bool create_parents = false,
                                const platform::FileSystem& fs = *platform::real_file_system(),
                                FolderSync folder_sync = FolderSync::after_rename);

void write_json_file(const std::filesystem::path& path, const Json& value, const JsonTextOptions& options = {},
                     std::optional<std::filesystem::perms> mode = std::nullopt, bool create_parents = false,
                     const platform::FileSystem& fs = *platform::real_file_system(),
                     FolderSync folder_sync = FolderSync::after_rename);

// The whole file as bytes; nullopt when it does not exist. Other failures throw
// std::filesystem::filesystem_error.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Where a loader moves a file it cannot use: the last extension replaced by ".invalid.json"
// ("config.json" -> "config.invalid.json", "learning" -> "learning.invalid.json"); with a
// `number`, ".invalid.<number>.json" ("config.invalid.1.json").
std::filesystem::path invalid_file_path(const std::filesystem::path& path, unsigned number = 0);

// Moves a file a loader cannot use to the first free name of invalid_file_path (no number,
// then 1, 2, ...), never replacing an earlier backup. The backup's path, or nullopt with
// `ec` set when the file could not be moved.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path, std::error_code& ec,
                                                const platform::FileSystem& fs = *platform::real_file_system());

// Parses JSON text; nullopt when it is not valid JSON. Nesting deeper than `max_depth`
// counts as invalid.
std::optional<Json> parse_json(std::string_view text, std::size_t max_depth = 256);
// Why a file whose text parse_json refused could not be used, in the owner's words.
inline constexpr std::string_view NOT_JSON_REASON = "not valid JSON";

}  // namespace quillmont
