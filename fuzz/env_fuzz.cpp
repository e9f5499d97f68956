// The .env reader on arbitrary bytes: it never fails, every statement it keeps has a name,
// the line numbers of the statements it drops lie in the text and rise, and the process
// environment changes values only, never which statements are read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "env_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillmont::fuzz::exercise_env_reader(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
