#pragma once
// One input of the .env reader's fuzz target, shared with the test that replays its seeds:
// arbitrary bytes are read as a .env file twice, once with an empty process environment and
// once with every name set, and the results are checked against each other. A broken
// invariant throws std::logic_error; any other escape is a finding too.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/config.hpp"

namespace quillmont::fuzz {

inline void require_env(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

inline void exercise_env_reader(std::string_view bytes) {
    // Lines as the reader counts them: LF, CR LF and CR each end one.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) ++lines;
    }
    const auto read = [&](bool every_name_set, std::vector<std::size_t>& warned) {
        return parse_env_text(
            bytes,
            [&](const std::string& name) -> std::optional<std::string> {
                if (!every_name_set) return std::nullopt;
                return "<" + name + ">";
            },
            [&](std::size_t line) { warned.push_back(line); });
    };
    std::vector<std::size_t> warned_empty, warned_set;
    const std::vector<EnvAssignment> empty = read(false, warned_empty);
    const std::vector<EnvAssignment> set = read(true, warned_set);

    // Expansions change values only: the statements found and dropped stay the same.
    require_env(warned_empty == warned_set, "the environment changed which statements were dropped");
    require_env(empty.size() == set.size(), "the environment changed the number of statements");
    for (std::size_t i = 0; i < empty.size(); ++i) {
        require_env(!empty[i].name.empty(), "a statement without a name");
        require_env(empty[i].name == set[i].name, "the environment changed a name");
        require_env(empty[i].value.has_value() == set[i].value.has_value(),
                    "the environment changed a value's presence");
    }
    for (std::size_t i = 0; i < warned_empty.size(); ++i) {
        require_env(warned_empty[i] >= 1 && warned_empty[i] <= lines, "a dropped statement on no line of the text");
        require_env(i == 0 || warned_empty[i] > warned_empty[i - 1], "dropped statements out of order");
    }
}

}  // namespace quillmont::fuzz
