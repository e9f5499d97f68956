#include "common/json_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "common/numbers.hpp"
#include "platform/file_system.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

// A text that JSON writes as it is between its quotes: plain ASCII without a quote, a
// backslash or a control character. Most keys and texts of the system's files are such
// texts; the others go through the library, which escapes them and replaces invalid UTF-8.
bool writes_verbatim(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    });
}

void write_string(std::string_view text, std::string& out, bool ensure_ascii) {
    if (writes_verbatim(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    out += Json(text).dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
}

template <class Integer>
void write_integer(Integer value, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// nlohmann's own number writer does not always give the shortest digits that read back;
// this writer prints reals through format_real and leaves the rest to the library.
void write_value(const Json& value, std::string& out, int indent, int depth, bool ensure_ascii) {
    const auto newline = [&](int level) {
        if (indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
    };
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                write_string(it.key(), out, ensure_ascii);
                out += indent < 0 ? ":" : ": ";
                write_value(it.value(), out, indent, depth + 1, ensure_ascii);
            }
            newline(depth);
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                write_value(item, out, indent, depth + 1, ensure_ascii);
            }
            newline(depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::number_float: {
            const double x = value.get<double>();
            if (std::isfinite(x))
                append_real(out, x);
            else
                out += "null";
            return;
        }
        case Json::value_t::number_integer: write_integer(value.get<std::int64_t>(), out); return;
        case Json::value_t::number_unsigned: write_integer(value.get<std::uint64_t>(), out); return;
        case Json::value_t::string: write_string(value.get_ref<const std::string&>(), out, ensure_ascii); return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        default: out += value.dump(-1, ' ', ensure_ascii, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string json_text(const Json& value, const JsonTextOptions& options) {
    std::string text;
    write_value(value, text, options.indent, 0, options.ensure_ascii);
    if (options.trailing_newline) text.push_back('\n');
    return text;
}

std::string json_compact(const Json& value) {
    std::string text;
    write_value(value, text, -1, 0, false);
    return text;
}

JsonTextWriter::JsonTextWriter(TextSink sink, std::size_t piece_size)
    : sink_(std::move(sink)), piece_size_(piece_size) {
    buffer_.reserve(piece_size_ + 256);
}

void JsonTextWriter::newline(std::size_t level) {
    buffer_.push_back('\n');
    buffer_.append(2 * level, ' ');
}

void JsonTextWriter::hand_over_if_full() {
    if (buffer_.size() < piece_size_) return;
    sink_(buffer_);
    buffer_.clear();
}

// Before a value: the separator and the line of a list element; a member's value follows
// its name on the same line.
void JsonTextWriter::begin_value() {
    hand_over_if_full();
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) buffer_.push_back(',');
    has_members_.back() = true;
    newline(has_members_.size());
}

void JsonTextWriter::key(std::string_view name) {
    begin_value();
    write_string(name, buffer_, false);
    buffer_ += ": ";
    after_key_ = true;
}

void JsonTextWriter::begin_object() {
    begin_value();
    buffer_.push_back('{');
    has_members_.push_back(false);
}

void JsonTextWriter::begin_array() {
    begin_value();
    buffer_.push_back('[');
    has_members_.push_back(false);
}

void JsonTextWriter::end_object() {
    const bool any = has_members_.back();
    has_members_.pop_back();
    if (any) newline(has_members_.size());
    buffer_.push_back('}');
}

void JsonTextWriter::end_array() {
    const bool any = has_members_.back();
    has_members_.pop_back();
    if (any) newline(has_members_.size());
    buffer_.push_back(']');
}

void JsonTextWriter::value(std::nullptr_t) {
    begin_value();
    buffer_ += "null";
}

void JsonTextWriter::value(bool b) {
    begin_value();
    buffer_ += b ? "true" : "false";
}

void JsonTextWriter::value(std::int64_t i) {
    begin_value();
    write_integer(i, buffer_);
}

void JsonTextWriter::value(double x) {
    begin_value();
    if (std::isfinite(x))
        append_real(buffer_, x);
    else
        buffer_ += "null";
}

void JsonTextWriter::value(std::string_view text) {
    begin_value();
    write_string(text, buffer_, false);
}

namespace {

// The bytes of a compact text that its layout handles one by one: the structural characters,
// the quote that opens a string and the bytes that stand for member names. The rest is copied
// in runs.
constexpr std::array<bool, 256> LAID_OUT_BYTES = [] {
    std::array<bool, 256> laid_out{};
    for (const char c : std::string_view("{}[],:\"")) laid_out[static_cast<unsigned char>(c)] = true;
    for (std::size_t byte = 1; byte < 0x20; ++byte) laid_out[byte] = true;
    return laid_out;
}();

// Where a compact text is laid out first: plain stores into an array on the stack, which go
// on to the writer's buffer whenever the next one might not fit.
class LayoutStage {
public:
    explicit LayoutStage(std::string& out) : out_(out) {}
    LayoutStage(const LayoutStage&) = delete;
    LayoutStage& operator=(const LayoutStage&) = delete;

    std::size_t size() const { return static_cast<std::size_t>(at_ - data_.data()); }
    void flush() {
        out_.append(data_.data(), size());
        at_ = data_.data();
    }
    void put(char c) {
        room(1);
        *at_++ = c;
    }
    void put(std::string_view text) {
        if (text.size() > data_.size()) {
            flush();
            out_.append(text);
            return;
        }
        room(text.size());
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // A line break and the indentation of `level`.
    void line(std::size_t level) {
        put('\n');
        for (std::size_t blanks = 2 * level; blanks > 0;) {
            const std::size_t n = std::min(blanks, BLANKS.size());
            put(BLANKS.substr(0, n));
            blanks -= n;
        }
    }

private:
    static constexpr std::string_view BLANKS = "                                                                ";
    void room(std::size_t n) {
        if (static_cast<std::size_t>(data_.data() + data_.size() - at_) < n) flush();
    }

    std::string& out_;
    std::array<char, 4096> data_;
    char* at_ = data_.data();
};

}  // namespace

void JsonTextWriter::compact_value(std::string_view compact, std::span<const std::string_view> names) {
    begin_value();
    // The compact text has no blank outside its strings: each structural character outside
    // a string gets the line breaks and blanks the indented layout puts around it.
    std::size_t level = has_members_.size();
    LayoutStage out(buffer_);
    std::size_t i = 0;
    const std::size_t size = compact.size();
    while (i < size) {
        std::size_t end = i;
        while (end < size && !LAID_OUT_BYTES[static_cast<unsigned char>(compact[end])]) ++end;
        if (end != i) {
            out.put(compact.substr(i, end - i));
            i = end;
            continue;
        }
        const char c = compact[i++];
        switch (c) {
            case '"': {
                // Copied to its closing quote; an escaped character never closes it.
                end = i;
                while (end < size && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
                end = std::min(end + 1, size);
                out.put('"');
                out.put(compact.substr(i, end - i));
                i = end;
                break;
            }
            case '{':
            case '[':
                out.put(c);
                if (i < size && (compact[i] == '}' || compact[i] == ']'))
                    out.put(compact[i++]);
                else
                    out.line(++level);
                break;
            case '}':
            case ']':
                out.line(--level);
                out.put(c);
                break;
            case ',':
                out.put(',');
                out.line(level);
                break;
            case ':': out.put(std::string_view(": ")); break;
            default: {
                const auto name = static_cast<std::size_t>(static_cast<unsigned char>(c)) - 1;
                if (name < names.size() && names[name].ends_with(':')) {
                    out.put(names[name].substr(0, names[name].size() - 1));
                    out.put(std::string_view(": "));
                } else {
                    out.put(c);
                }
            }
        }
        if (buffer_.size() + out.size() >= piece_size_) {
            out.flush();
            hand_over_if_full();
        }
    }
    out.flush();
}

void JsonTextWriter::finish() {
    buffer_.push_back('\n');
    sink_(buffer_);
    buffer_.clear();
}

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Removes the temporary unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile(fs::path path, const fs::path& target) : path_(std::move(path)), being_written_(path_, target) {}
    ~TemporaryFile() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    // Until this writer is done with it, the end of the process may remove it.
    platform::TemporaryBeingWritten being_written_;
    bool kept_ = false;
};

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view bytes, std::optional<fs::perms> mode, bool create_parents,
                       const platform::FileSystem& file_system, FolderSync folder_sync) {
    write_file_atomic_streamed(
        path, [bytes](const TextSink& sink) { sink(bytes); }, mode, create_parents, file_system, folder_sync);
}

void write_file_atomic_streamed(const fs::path& path, const std::function<void(const TextSink&)>& produce,
                                std::optional<fs::perms> mode, bool create_parents,
                                const platform::FileSystem& file_system, FolderSync folder_sync) {
    const fs::path target = path.parent_path().empty() ? fs::path(".") / path : path;
    if (create_parents) file_system.create_directories(target.parent_path());
    // Writers killed in the middle of a save leave their temporaries behind; the first save
    // of a process into the folder clears them (never those of a writer still running).
    platform::remove_orphaned_temporaries_once(target.parent_path(), file_system);
#ifndef _WIN32
    const mode_t file_mode = mode ? static_cast<mode_t>(*mode) : 0666;
    TemporaryFile temp(platform::temporary_path(target), path);
    {
        platform::FileDescriptor fd(file_system.open(temp.path(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode));
        if (!fd.is_open()) {
            temp.keep();  // nothing of ours was created
            fail("could not create temporary file", temp.path(), errno);
        }
        if (mode && ::fchmod(fd.get(), static_cast<mode_t>(*mode)) != 0) fail("could not set file mode", path, errno);
        produce([&](std::string_view bytes) {
            try {
                platform::write_all(fd, bytes, file_system);
            } catch (const std::system_error& error) {
                fail("could not write file", path, error.code().value());
            }
        });
        if (::fsync(fd.get()) != 0) fail("could not flush file", path, errno);
        if (fd.close() != 0) fail("could not close file", path, errno);
    }
    if (::rename(temp.path().c_str(), path.c_str()) != 0) fail("could not replace file", path, errno);
    temp.keep();
    if (folder_sync == FolderSync::after_rename) file_system.sync_folder(target.parent_path());
#else
    (void)mode;
    (void)folder_sync;
    TemporaryFile temp(platform::temporary_path(target), path);
    {
        std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
        if (!out) fail("could not create temporary file", temp.path(), EIO);
        produce([&](std::string_view bytes) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
        out.flush();
        if (!out) fail("could not write file", path, EIO);
    }
    std::error_code ec;
    fs::rename(temp.path(), path, ec);
    if (ec) throw fs::filesystem_error("could not replace file", path, ec);
    temp.keep();
#endif
}

void write_json_file(const fs::path& path, const Json& value, const JsonTextOptions& options,
                     std::optional<fs::perms> mode, bool create_parents, const platform::FileSystem& file_system,
                     FolderSync folder_sync) {
    write_file_atomic(path, json_text(value, options), mode, create_parents, file_system, folder_sync);
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("could not read file", path, ec);
    if (!fs::exists(status)) return std::nullopt;
    if (fs::is_directory(status)) fail("could not read file", path, EISDIR);
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("could not open file", path, errno ? errno : EIO);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("could not read file", path, EIO);
    return bytes;
}

fs::path invalid_file_path(const fs::path& path, unsigned number) {
    fs::path moved = path;
    moved.replace_extension(number == 0 ? std::string(".invalid.json") : fmt::format(".invalid.{}.json", number));
    return moved;
}

std::optional<fs::path> move_aside(const fs::path& path, std::error_code& ec, const platform::FileSystem& file_system) {
    // Several loaders may find the same bad file at once: a move never replaces a backup,
    // it takes the next free number instead.
    constexpr unsigned MAX_BACKUPS = 1000;
    for (unsigned number = 0; number < MAX_BACKUPS; ++number) {
        const fs::path backup = invalid_file_path(path, number);
        if (file_system.rename_no_replace(path, backup, ec)) return backup;
        if (ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Json> parse_json(std::string_view text, std::size_t max_depth) {
    // JSON text never holds a raw NUL (not even inside strings), and the parser would take
    // one for the end of the input and accept whatever came before it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    bool too_deep = false;
    Json::parser_callback_t guard = [&](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            if (++depth > max_depth) too_deep = true;
        } else if (event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end) {
            if (depth > 0) --depth;
        }
        return !too_deep;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/true);
        if (too_deep || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace quillmont
