// The learning file reader on arbitrary bytes: it must either refuse the content or
// give a state that the writer turns back into the same state, and the writer's text must
// be the text of the state's tree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_file.hpp"
#include "tuning/adaptive_controller/learning_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmont;
    const auto parsed = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_object()) return 0;
    LearningState state;
    try {
        state = LearningState::from_mapping(*parsed);
    } catch (const LearningFileError&) {
        return 0;
    }
    const std::string tree_text = json_text(state.to_jsonable());
    std::string text;
    state.write_text([&](std::string_view piece) { text.append(piece); });
    if (text != tree_text) std::abort();
    const auto written = parse_json(text);
    if (!written) std::abort();
    if (!(LearningState::from_mapping(*written) == state)) std::abort();
    return 0;
}
