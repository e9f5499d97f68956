#pragma once
// Paths a user typed: a leading "~" for the home folder, then the absolute form with every
// link resolved, as the firmware tools name their inputs and outputs. Reads the environment
// and the file system only; any thread may call these.

#include <filesystem>

namespace quillmont {

// "~" alone or followed by a separator becomes the user's home folder ($HOME, on Windows
// %USERPROFILE%); any other path, and every path when no home folder is known, stays as it is.
std::filesystem::path expand_user(const std::filesystem::path& path);

// expand_user, then absolute with links resolved as far as the path exists; the missing
// rest is kept, normalised. A missing file is no error.
std::filesystem::path resolve_user_path(const std::filesystem::path& path);

}  // namespace quillmont
