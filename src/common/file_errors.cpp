/*
 * Words file failures for people, choosing the reason by the dynamic type of the error and putting
 * the file's name or path before it.
 */
#include "common/file_errors.hpp"

#include <new>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_system.hpp"

namespace quillmont {

std::string file_error_reason(const std::exception& error) {
    // File-system errors derive from std::system_error and are caught here too. A zero code means
    // success and would make a misleading reason, so such an error falls through to its own
    // message.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error); system != nullptr && system->code())
        return system->code().message();
    if (const auto* refused = dynamic_cast<const platform::RefusedFileError*>(&error)) return refused->reason();
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
    return error.what();
}

std::string file_error_text(const std::filesystem::path& file, const std::exception& error) {
    const std::filesystem::path name = file.filename();
    // A path ending in a separator has no file name, so the whole path is shown.
    return (name.empty() ? file.string() : name.string()) + ": " + file_error_reason(error);
}

std::string damaged_file_text(std::string_view kind, const std::filesystem::path& path, std::string_view reason,
                              const std::optional<std::filesystem::path>& backup, const std::error_code& move_error,
                              std::string_view then) {
    // `move_error` is read only when there is no backup.
    if (backup)
        return fmt::format("{} file {} could not be used ({}); it was moved to {} and {}", kind, path.string(), reason,
                           backup->string(), then);
    return fmt::format("{} file {} could not be used ({}) nor moved aside ({}); {}", kind, path.string(), reason,
                       move_error.message(), then);
}

}  // namespace quillmont
