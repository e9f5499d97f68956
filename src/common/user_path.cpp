/*
 * Expands a leading tilde through the home folder named in the environment, then makes the path
 * absolute and resolves its links.
 */
#include "common/user_path.hpp"

#include <cstdlib>
#include <optional>

namespace quillmont {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_folder() {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home);
}

bool is_separator(fs::path::value_type c) {
#ifdef _WIN32
    return c == L'/' || c == L'\\';
#else
    return c == '/';
#endif
}

}  // namespace

fs::path expand_user(const fs::path& path) {
    const fs::path::string_type& text = path.native();
    // Only "~" or "~/x" passes; "~name" is returned untouched.
    if (text.empty() || text[0] != fs::path::value_type('~') || (text.size() > 1 && !is_separator(text[1])))
        return path;
    const std::optional<fs::path> home = home_folder();
    if (!home) return path;
    // All separators after the tilde are skipped, because appending a path that begins with one
    // would replace the home folder instead of extending it.
    std::size_t rest = 1;
    while (rest < text.size() && is_separator(text[rest])) ++rest;
    if (rest == text.size()) return *home;
    return *home / fs::path(text.substr(rest));
}

fs::path resolve_user_path(const fs::path& path) { return fs::weakly_canonical(fs::absolute(expand_user(path))); }

}  // namespace quillmont
