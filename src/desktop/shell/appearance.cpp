/*
 * Measures colour contrast to choose selection and focus colours, looks up palettes and size
 * profiles by name, and converts between geometry texts and pixel numbers. The colour choices all
 * rest on contrast_ratio, which works on the luminance of two colours. bounded_window_geometry
 * reads a size with parse_geometry_size, fits it to the screen and writes a full geometry text,
 * the form that parse_window_geometry reads. The two readers differ: the first trims blanks around
 * its numbers, the second accepts none. No state is kept between calls.
 */
#include "desktop/shell/appearance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont::desktop {

namespace {

// The smallest window the layout still works in, and what it keeps clear of the screen's
// right and bottom edges (the task bar).
constexpr int MIN_WINDOW_WIDTH = 640;
constexpr int MIN_WINDOW_HEIGHT = 520;
constexpr int RIGHT_CLEARANCE = 8;
constexpr int BOTTOM_CLEARANCE = 40;

int parse_geometry_number(std::string_view part) {
    const std::string text = trim(part);
    // parse_integer takes a leading "+" but no "-"; a negative size reads the same way.
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // Refuses "-+5": with the dash already cut off, parse_integer would accept the remaining "+5".
    const bool plain = !digits.empty() && (digits.front() != '+' || !negative);
    const auto value = plain ? parse_integer(digits) : std::nullopt;
    // The limit leaves room for either sign in a 32-bit int, so the cast below keeps the value.
    if (!value || *value > 1'000'000'000) throw std::invalid_argument("geometry size must be whole numbers");
    return static_cast<int>(negative ? -*value : *value);
}

}  // namespace

double relative_luminance(Rgb color) {
    auto channel = [](int value) {
        const double c = std::clamp(value, 0, 255) / 255.0;
        // Undoes the sRGB curve, which is linear near black and a power above it, so that the
        // weights below add up amounts of light. They sum to 1, which gives white a luminance of
        // 1.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red) + 0.7152 * channel(color.green) + 0.0722 * channel(color.blue);
}

double contrast_ratio(Rgb a, Rgb b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // The larger luminance goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero for black and sets the top of the range: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TextOnFill selection_colors(const Palette& p) {
    const Rgb accent = rgb_from_led_hex(p.accent);
    const double on_text = contrast_ratio(accent, rgb_from_led_hex(p.text));
    const double on_root = contrast_ratio(accent, rgb_from_led_hex(p.root));
    if (std::max(on_text, on_root) >= READABLE_TEXT_CONTRAST) return {p.accent, on_text >= on_root ? p.text : p.root};
    return {p.secondary_hover, p.text};
}

std::array<std::string_view, 8> focus_surfaces(const Palette& p) {
    return {p.root, p.header, p.sidebar, p.main, p.panel, p.card, p.tile, p.secondary};
}

std::string_view focus_color(const Palette& p) {
    const auto surfaces = focus_surfaces(p);
    auto least_contrast = [&](std::string_view color) {
        // Starts at the highest possible ratio, so the first surface with less contrast replaces
        // it.
        double least = 21.0;
        for (std::string_view surface : surfaces)
            least = std::min(least, contrast_ratio(rgb_from_led_hex(color), rgb_from_led_hex(surface)));
        return least;
    };
    std::string_view best = p.text;
    double best_contrast = least_contrast(best);
    for (std::string_view candidate : {p.muted, p.accent_hover, p.accent}) {
        const double contrast = least_contrast(candidate);
        // Strictly greater, so on a tie the earlier candidate stays, beginning with the text
        // colour.
        if (contrast > best_contrast) {
            best = candidate;
            best_contrast = contrast;
        }
    }
    return best;
}

std::array<std::pair<std::string_view, std::string_view>, PALETTE_KEY_COUNT> palette_entries(const Palette& p) {
    // Names and members are paired by hand. A new palette colour needs a pair here and a higher
    // PALETTE_KEY_COUNT; with too few pairs the array would end in empty entries.
    return {{{"root", p.root},
             {"header", p.header},
             {"sidebar", p.sidebar},
             {"main", p.main},
             {"panel", p.panel},
             {"card", p.card},
             {"tile", p.tile},
             {"tile_border", p.tile_border},
             {"canvas", p.canvas},
             {"grid", p.grid},
             {"muted", p.muted},
             {"text", p.text},
             {"dim", p.dim},
             {"accent", p.accent},
             {"accent_hover", p.accent_hover},
             {"secondary", p.secondary},
             {"secondary_hover", p.secondary_hover},
             {"success", p.success},
             {"warning", p.warning},
             {"error", p.error},
             {"command", p.command},
             {"debug", p.debug},
             {"temp", p.temp},
             {"fan", p.fan},
             {"hash", p.hash}}};
}

std::string_view palette_color(const Palette& p, std::string_view key) {
    // The array is a temporary, but the returned view refers to the characters behind the
    // palette's own view, so it outlasts the loop.
    for (const auto& [name, color] : palette_entries(p))
        if (name == key) return color;
    return {};
}

const Palette& resolve_theme(std::string_view name) {
    for (const auto& [theme, palette] : THEME_PALETTES)
        if (theme == name) return palette;
    // The fallback is the table's first row, not a lookup of DEFAULT_THEME, so reordering the
    // table changes it.
    return THEME_PALETTES.front().second;
}

const SizeProfile& resolve_ui_size_profile(std::string_view name) {
    for (const auto& [size, profile] : UI_SIZE_PROFILES)
        if (size == name) return profile;
    return UI_SIZE_PROFILES.front().second;
}

PixelSize parse_geometry_size(std::string_view geometry) {
    const std::size_t x = geometry.find_first_of("xX");
    if (x == std::string_view::npos) throw std::invalid_argument("geometry size must be width x height");
    return {parse_geometry_number(geometry.substr(0, x)), parse_geometry_number(geometry.substr(x + 1))};
}

WindowGeometry bounded_window_geometry(std::string_view requested_geometry, PixelSize requested_minsize,
                                       PixelSize screen_size) {
    const PixelSize requested = parse_geometry_size(requested_geometry);
    // For "1320x780" with minimum 1120 x 640 on a 1366 x 768 screen, the limits are 1318 and 680,
    // and the result is "1318x680+24+24".
    const int max_width = std::max(MIN_WINDOW_WIDTH, screen_size.width - 2 * WINDOW_EDGE_PAD_X);
    const int max_height = std::max(MIN_WINDOW_HEIGHT, screen_size.height - WINDOW_RESERVED_HEIGHT);
    // The minimum is cut to the limit first; otherwise it could push the size past the limit two
    // lines down, where it wins over the request.
    const int min_width = std::min(requested_minsize.width, max_width);
    const int min_height = std::min(requested_minsize.height, max_height);
    const int width = std::max(min_width, std::min(requested.width, max_width));
    const int height = std::max(min_height, std::min(requested.height, max_height));
    // A 640 pixel window on a 600 pixel screen gives 600 - 640 - 8 = -48 here; the outer max puts
    // it at 0, so its left edge stays visible.
    const int x = std::max(0, std::min(WINDOW_EDGE_PAD_X, screen_size.width - width - RIGHT_CLEARANCE));
    const int y = std::max(0, std::min(WINDOW_EDGE_PAD_Y, screen_size.height - height - BOTTOM_CLEARANCE));
    return {fmt::format("{}x{}+{}+{}", width, height, x, y), {min_width, min_height}};
}

}  // namespace quillmont::desktop

namespace quillmont::desktop {

namespace {

// A whole decimal number at the front of `text`, optionally signed; moves past it.
std::optional<int> take_int(std::string_view& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(begin, end, value);
    // A number too large for int also ends here, and `text` is left where it was.
    if (r.ec != std::errc() || r.ptr == begin) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - begin));
    return value;
}

// "+N", "+-N" or "-N".
std::optional<int> take_offset(std::string_view& text) {
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
    // Only the plus is dropped. A minus stays for take_int to read as the sign, so "+-8" and "-8"
    // both give -8, while "++8" fails.
    if (text.front() == '+') text.remove_prefix(1);
    return take_int(text);
}

}  // namespace

WindowPlacement parse_window_geometry(std::string_view geometry) {
    std::string_view rest = geometry;
    const std::optional<int> width = take_int(rest);
    if (!width || rest.empty() || (rest.front() != 'x' && rest.front() != 'X'))
        throw std::invalid_argument("window geometry must be WxH+X+Y");
    rest.remove_prefix(1);
    const std::optional<int> height = take_int(rest);
    // Each step runs only if the one before it succeeded, so a value in `y` proves that height and
    // `x` are set too. "1320x780+24+-8" gives 1320, 780, 24 and -8.
    const std::optional<int> x = height ? take_offset(rest) : std::nullopt;
    const std::optional<int> y = x ? take_offset(rest) : std::nullopt;
    if (!y || !rest.empty() || *width < 0 || *height < 0)
        throw std::invalid_argument("window geometry must be WxH+X+Y");
    return {*width, *height, *x, *y};
}

}  // namespace quillmont::desktop
