#pragma once
// What the owner is told when a file cannot be read or written: the file they know (the
// settings, secrets or learning file, never the temporary a writer made beside it) and the
// system's reason ("No space left on device", "Read-only file system"), without a C++ type
// name or the decoration a library puts around its error text. Any thread.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmont {

// The reason of a failed file operation in the system's words: the text of a system or
// file-system error's code (not the library's "filesystem error: ... [path]" around it),
// a refused file's own reason, "not enough memory" for a failed allocation, any other
// error's message.
std::string file_error_reason(const std::exception& error);

// "<file name>: <reason>", as in "config.json: Read-only file system": `file` is the file the
// owner knows, whichever file the failing step touched.
std::string file_error_text(const std::filesystem::path& file, const std::exception& error);

// What the owner is told of a file whose content is damaged, moved aside to `backup` or, when
// that failed, left for the reason `move_error`: "<kind> file <path> could not be used
// (<reason>); it was moved to <backup> and <then>", or "<kind> file <path> could not be used
// (<reason>) nor moved aside (<move error>); <then>".
std::string damaged_file_text(std::string_view kind, const std::filesystem::path& path, std::string_view reason,
                              const std::optional<std::filesystem::path>& backup, const std::error_code& move_error,
                              std::string_view then);

}  // namespace quillmont
