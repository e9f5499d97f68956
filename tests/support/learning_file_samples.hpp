#pragma once
// What a learning file on disk holds, as the learning tests compare it with the polls made.

#include <filesystem>
#include <optional>

#include "common/json_file.hpp"
#include "support/test_paths.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

namespace quillmont::test {

// The samples of the fan profiles in the learning file at `path`; nothing when there is no
// file.
inline std::optional<int> learning_samples_in(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    int total = 0;
    for (const auto& [fan, profile] : LearningState::from_mapping(*parse_json(read_text(path))).profiles)
        total += profile.samples;
    return total;
}

}  // namespace quillmont::test
