// Settings files of any content: building a record either succeeds or fails with the
// settings validation error, and a record that builds survives its own dump unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_file.hpp"
#include "foundation/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto values = quillmont::parse_json(text);
    if (!values) return 0;
    try {
        const quillmont::AppSettings settings = quillmont::AppSettings::model_validate(*values);
        quillmont::AppSettings expected = settings;
        expected.miner_admin_password.clear();
        const quillmont::Json dump = settings.model_dump();
        if (quillmont::AppSettings::model_validate(quillmont::parse_json(quillmont::json_text(dump)).value()) !=
            expected)
            std::abort();
        (void)quillmont::to_string(settings);
    } catch (const quillmont::ValidationError&) {
    }
    return 0;
}
