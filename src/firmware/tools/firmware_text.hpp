#pragma once
// Small text pieces the firmware reports, the release gate and the flash packages share.
// Pure; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont {

// The items with `separator` between them.
inline std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) text += separator;
        text += items[k];
    }
    return text;
}

// A path as UTF-8 text, in its own form (as the caller gave it, native separators).
inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The text, or "--" when it is empty.
inline std::string or_dashes(const std::string& text) { return text.empty() ? "--" : text; }

}  // namespace quillmont
