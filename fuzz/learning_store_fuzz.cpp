// The learning file reader on arbitrary bytes: it must either refuse the content or
// give a state that the writer turns back into the same state.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    const auto written = parse_json(json_text(state.to_jsonable()));
    if (!written) std::abort();
    if (!(LearningState::from_mapping(*written) == state)) std::abort();
    return 0;
}
