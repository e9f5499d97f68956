// Every preset converter that takes text, on arbitrary bytes: readers may only throw
// std::invalid_argument, everything else must return, and the results keep their forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "common/base64.hpp"
#include "common/text.hpp"
#include "foundation/presets.hpp"

using namespace quillmont;

namespace {

// Aborts instead of throwing, so a failed check ends the run even where NDEBUG would remove an
// assert.
void check(bool condition) {
    if (!condition) std::abort();
}

// Only upper-case digits count: "#1A2B3C" passes, "#1a2b3c" and "#FFF" do not. The size test comes
// first, so an empty text is never indexed.
bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each reader has its own try block, so one that refuses the text does not keep the next from
    // seeing it.
    try {
        first_number(text);
    } catch (const std::invalid_argument&) {
    }
    try {
        first_int(text);
    } catch (const std::invalid_argument&) {
    }
    try {
        const auto hour = parse_hour_choice(text);
        (void)hour;
    } catch (const std::invalid_argument&) {
    }
    // From here on nothing is caught, so an exception of any type ends the run.
    csv_prefix(text);
    csv_choice(text, AUTOTUNE_SWEEP_CHOICES);
    check(LED_RGB.contains(normalize_led_color(text)) || normalize_led_color(text) == "Custom");
    check(LED_EFFECT_VALUES.contains(normalize_led_effect(text)));
    normalize_ui_size(text);
    normalize_pool_command_style(text);
    normalize_pool_mode(text);
    check(is_hex_colour(normalize_led_hex(text)));
    const int hue = hue_from_led_hex(text);
    // The range is half open: a hue of 360 has to come back as 0.
    check(hue >= 0 && hue < 360);
    check(is_hex_colour(resolve_led_hex(text, text)));
    check(is_valid_utf8(title_case(text)));
    check(is_valid_utf8(quoted_form(text)));
    // Text that does not decode is skipped. Bytes are compared, not text, so an input spelled
    // differently from the encoder's output still passes.
    if (const auto bytes = base64_decode(text)) check(base64_decode(base64_encode(*bytes)) == bytes);
    return 0;
}
