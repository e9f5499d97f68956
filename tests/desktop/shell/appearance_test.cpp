/*
 * Holds palettes, size profiles, window geometry and colour choices against values written out
 * here. The two tables are split into cells by rows_of and compared as text, with profile_cell
 * bringing a profile's numbers into the table's notation. The geometry tests go from parsing a
 * size, through fitting a window to a screen, to reading the fitted text back. The colour tests
 * first settle luminance and contrast, then use that contrast to judge the selection and focus
 * colours of the themes.
 */
#include "desktop/shell/appearance.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace quillmont::desktop {
namespace {

// The palettes as the design table gives them: one row per key, one column per theme in
// menu order. Walking it checks every cell and the key order of the palette.
constexpr const char* PALETTE_TABLE = R"(
root #070a0f #050814 #120609 #050b0c #0d0907 #061018
header #0b1118 #08112a #1f0a10 #071414 #15100c #081722
sidebar #0f151d #0b1632 #220c13 #0b1818 #18120e #0b1a25
main #080b10 #060a18 #14070b #060d10 #0f0b08 #071119
panel #0f1620 #0f1b3b #251017 #0d1b1c #1b1410 #0e1e2a
card #151d28 #14244c #311720 #102426 #231a14 #142838
tile #192331 #182d60 #3b1c27 #133036 #2a211a #183446
tile_border #263244 #284784 #633243 #1f4a4f #4a3426 #24506a
canvas #101722 #0a1530 #1d0b11 #0c191d #18120e #0e1c27
grid #263140 #243d70 #4b2834 #1d373c #3a2a22 #243c4d
muted #b6c4d4 #c2d3ff #f0b7c5 #b8d7d3 #d7b79e #c2d9e5
text #e7edf5 #edf3ff #fff1f5 #e4fbf5 #fff2e8 #edf9ff
dim #7f8b9a #8799c2 #b88b98 #799691 #9f8878 #7fa0af
accent #2f81f7 #3b82f6 #e11d48 #00b8a9 #d9823b #4cc9f0
accent_hover #4a93ff #60a5fa #fb4566 #23d8c9 #f09a54 #73d8f7
secondary #313a46 #263b70 #583043 #244044 #403126 #294151
secondary_hover #414b58 #345190 #703a50 #31555a #543f31 #365568
success #35d07f #3ddc97 #53e88f #7bf36a #4bd18d #80ed99
warning #ffb84d #ffd166 #ffd166 #ffd166 #ffc857 #ffdd57
error #ff5a52 #ff5d73 #ff6b6b #ff4d6d #ff5d5d #ff6b6b
command #64d2ff #72e4ff #66d9ef #5ee7ff #56cfe1 #90dbf4
debug #8e96a3 #94a3b8 #b09aa2 #8aa0a6 #a89486 #92a9b7
temp #ff9f0a #ffd166 #ffb000 #ffd166 #ffb000 #ffdd57
fan #0a84ff #72e4ff #66d9ef #5ee7ff #56cfe1 #90dbf4
hash #30d158 #3ddc97 #53e88f #7bf36a #4bd18d #80ed99
)";

// The size profiles as the design table gives them; minsize as "w,h".
constexpr const char* PROFILE_TABLE = R"(
widget_scale 0.88 1.0 1.12
geometry 1320x780 1460x880 1580x940
minsize 1120,640 1240,720 1320,780
sidebar_width 470 510 550
sidebar_left_gutter 12 14 16
sidebar_tab_pad 8 10 10
form_label_width 116 124 132
form_label_wrap 112 120 128
form_value_min_width 180 204 220
option_width 180 204 220
overview_dashboard_height 118 138 152
overview_dashboard_columns 6 6 6
detail_dashboard_columns 5 4 4
tile_pad 4 6 7
tile_label_font 9 10 11
tile_value_font 12 14 15
tile_wrap 132 178 205
tile_min_height 50 58 64
header_font 21 24 26
graph_height 118 145 160
log_height 130 180 210
)";

// Splits a table into one vector of cells per line. Lines without cells are dropped, such as the
// empty one right after the opening of the raw string, so the number of rows equals the number of
// keys.
std::vector<std::vector<std::string>> rows_of(const char* table) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (auto cells = split_whitespace(line); !cells.empty()) rows.push_back(std::move(cells));
    return rows;
}

// A profile's value by key, as the table writes it.
std::string profile_cell(const SizeProfile& p, const std::string& key) {
    // A stream prints 1.0 as "1", so ".0" is put back to match the table, while 0.88 and 1.12 pass
    // unchanged.
    if (key == "widget_scale") {
        std::ostringstream out;
        out << p.widget_scale;
        const std::string text = out.str();
        return text.find('.') == std::string::npos ? text + ".0" : text;
    }
    if (key == "geometry") return std::string(p.geometry);
    // Joined by a comma without a space, because the table is split at whitespace and "1120,640"
    // has to stay one cell.
    if (key == "minsize") return std::to_string(p.minsize.width) + "," + std::to_string(p.minsize.height);
    // A new numeric field needs an entry here as well as a row in the table; with the row alone
    // the lookup ends in the fallback text below.
    const std::vector<std::pair<std::string, int>> numbers{
        {"sidebar_width", p.sidebar_width},
        {"sidebar_left_gutter", p.sidebar_left_gutter},
        {"sidebar_tab_pad", p.sidebar_tab_pad},
        {"form_label_width", p.form_label_width},
        {"form_label_wrap", p.form_label_wrap},
        {"form_value_min_width", p.form_value_min_width},
        {"option_width", p.option_width},
        {"overview_dashboard_height", p.overview_dashboard_height},
        {"overview_dashboard_columns", p.overview_dashboard_columns},
        {"detail_dashboard_columns", p.detail_dashboard_columns},
        {"tile_pad", p.tile_pad},
        {"tile_label_font", p.tile_label_font},
        {"tile_value_font", p.tile_value_font},
        {"tile_wrap", p.tile_wrap},
        {"tile_min_height", p.tile_min_height},
        {"header_font", p.header_font},
        {"graph_height", p.graph_height},
        {"log_height", p.log_height},
    };
    for (const auto& [name, value] : numbers)
        if (name == key) return std::to_string(value);
    // No table cell holds this text, so a misspelt or unlisted key fails the comparison.
    return "<no such key>";
}

TEST(Appearance, PalettesEqualTheTableCellForCell) {
    const auto rows = rows_of(PALETTE_TABLE);
    // These are assertions because the loops index by these sizes: a mismatch has to end the test
    // before anything is read past an end.
    ASSERT_EQ(rows.size(), PALETTE_KEY_COUNT);
    ASSERT_EQ(THEME_PALETTES.size(), THEME_NAMES.size());
    for (std::size_t theme = 0; theme < THEME_NAMES.size(); ++theme) {
        EXPECT_EQ(THEME_PALETTES[theme].first, THEME_NAMES[theme]);
        const auto entries = palette_entries(THEME_PALETTES[theme].second);
        for (std::size_t key = 0; key < rows.size(); ++key) {
            SCOPED_TRACE(std::string(THEME_NAMES[theme]) + " " + rows[key][0]);
            // Entries are matched by position, so a palette with the right colours in another key
            // order fails here.
            EXPECT_EQ(entries[key].first, rows[key][0]);
            // Cell 0 is the key, hence the + 1: the theme at index 0 is read from cell 1.
            EXPECT_EQ(entries[key].second, rows[key][theme + 1]);
            // The lookup by key has to agree with the walk by position.
            EXPECT_EQ(palette_color(THEME_PALETTES[theme].second, rows[key][0]), rows[key][theme + 1]);
        }
    }
    // An unknown key gives an empty text, not an exception.
    EXPECT_EQ(palette_color(resolve_theme("Graphite"), "no_such_key"), "");
}

TEST(Appearance, SizeProfilesEqualTheTableCellForCell) {
    // The order matters: name i belongs to profile i and to column i + 1 of the table.
    const std::vector<std::string> names{"Compact", "Comfortable", "Large"};
    ASSERT_EQ(UI_SIZE_PROFILES.size(), names.size());
    for (const auto& row : rows_of(PROFILE_TABLE)) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i] + " " + row[0]);
            EXPECT_EQ(UI_SIZE_PROFILES[i].first, names[i]);
            EXPECT_EQ(profile_cell(UI_SIZE_PROFILES[i].second, row[0]), row[i + 1]);
        }
    }
    // Without this count the loop above would pass on a table that had lost rows or was empty.
    EXPECT_EQ(rows_of(PROFILE_TABLE).size(), 21u);
}

TEST(Appearance, LookupsTakeTheExactNameElseTheDefault) {
    // Addresses are compared, so the lookup must return the table's own entry and not an equal
    // copy. The loop binds by reference for the same reason.
    for (const auto& [name, palette] : THEME_PALETTES) EXPECT_EQ(&resolve_theme(name), &palette);
    const Palette* graphite = &THEME_PALETTES[0].second;
    // Case and spaces count in a name: "arctic" and " Arctic" both miss and fall back to the first
    // theme.
    for (const char* name : {"arctic", "", " Arctic", "Arctic ", "Solarized"})
        EXPECT_EQ(&resolve_theme(name), graphite) << name;

    for (const auto& [name, profile] : UI_SIZE_PROFILES) EXPECT_EQ(&resolve_ui_size_profile(name), &profile);
    const SizeProfile* compact = &UI_SIZE_PROFILES[0].second;
    for (const char* name : {"large", " Large", "", "Huge"}) EXPECT_EQ(&resolve_ui_size_profile(name), compact) << name;
}

TEST(Appearance, ParseGeometrySizeReadsWholeNumbersAroundTheFirstX) {
    // Spaces around the numbers, a sign and either case of the x are accepted. Negative sizes get
    // through as well, so a result from here is not yet a usable window size.
    EXPECT_EQ(parse_geometry_size("1320x780"), (PixelSize{1320, 780}));
    EXPECT_EQ(parse_geometry_size("1320X780"), (PixelSize{1320, 780}));
    EXPECT_EQ(parse_geometry_size(" 1320 x 780 "), (PixelSize{1320, 780}));
    EXPECT_EQ(parse_geometry_size("+1320x-780"), (PixelSize{1320, -780}));
    // The split is at the first x, so "1x2x3" leaves "2x3", which is no whole number. A position
    // suffix, a space inside a number and a value too large for an int are refused too.
    for (const char* bad :
         {"1320x780+10+20", "1320", "x780", "1320x", "", "13 20x780", "1320.0x780", "1x2x3", "-+1x2", "99999999999x1"})
        EXPECT_THROW(parse_geometry_size(bad), std::invalid_argument) << bad;
}

// The expected geometry is a full text, size then position; the expected minimum is a size of its
// own, as a small screen can push it below the profile's.
struct BoundCase {
    const char* profile;
    PixelSize screen;
    const char* geometry;
    PixelSize minimum;
};

// The rows follow from the screen less 48 across and 88 down, with 640x520 as the floor. On
// 1366x768 that leaves 1318x680, which cuts Large's 1580x940. On 640x480 it would leave 592x392,
// so the floor wins and the window is larger than the screen.
TEST(Appearance, BoundedWindowGeometryKeepsFloorsAndClearances) {
    // The minimum is the profile's, capped at the fitted size: Comfortable's 1240x720 becomes
    // 1240x680 on 1366x768. The position is 24 each way unless space runs short: 660 - 640 - 8
    // gives x 12, and 570 - 520 - 40 gives y 10. It never goes below 0, as the 640x480 rows show.
    const std::vector<BoundCase> cases{
        {"Compact", {1920, 1080}, "1320x780+24+24", {1120, 640}},
        {"Comfortable", {1920, 1080}, "1460x880+24+24", {1240, 720}},
        {"Large", {1920, 1080}, "1580x940+24+24", {1320, 780}},
        {"Compact", {1440, 900}, "1320x780+24+24", {1120, 640}},
        {"Comfortable", {1440, 900}, "1392x812+24+24", {1240, 720}},
        {"Large", {1440, 900}, "1392x812+24+24", {1320, 780}},
        {"Compact", {1366, 768}, "1318x680+24+24", {1120, 640}},
        {"Comfortable", {1366, 768}, "1318x680+24+24", {1240, 680}},
        {"Large", {1366, 768}, "1318x680+24+24", {1318, 680}},
        {"Compact", {1280, 720}, "1232x632+24+24", {1120, 632}},
        {"Compact", {1024, 600}, "976x520+24+24", {976, 520}},
        {"Large", {1024, 600}, "976x520+24+24", {976, 520}},
        {"Compact", {800, 600}, "752x520+24+24", {752, 520}},
        {"Large", {800, 600}, "752x520+24+24", {752, 520}},
        {"Compact", {640, 480}, "640x520+0+0", {640, 520}},
        {"Comfortable", {640, 480}, "640x520+0+0", {640, 520}},
        // The clearances move the window toward the corner before the floors are reached.
        {"Compact", {660, 600}, "640x520+12+24", {640, 520}},
        {"Compact", {800, 570}, "752x520+24+10", {752, 520}},
    };
    for (const BoundCase& c : cases) {
        const SizeProfile& p = resolve_ui_size_profile(c.profile);
        const WindowGeometry g = bounded_window_geometry(p.geometry, p.minsize, c.screen);
        SCOPED_TRACE(std::string(c.profile) + " " + std::to_string(c.screen.width) + "x" +
                     std::to_string(c.screen.height));
        EXPECT_EQ(g.geometry, c.geometry);
        EXPECT_EQ(g.minimum, c.minimum);
    }
    // Unreadable geometry text ends in an exception here too, with no default size put in its
    // place.
    EXPECT_THROW(bounded_window_geometry("1320", {1, 1}, {1920, 1080}), std::invalid_argument);
}

TEST(WindowGeometryText, ReadsWhatTheBoundedGeometryWrites) {
    EXPECT_EQ(parse_window_geometry("1320x780+24+24"), (WindowPlacement{1320, 780, 24, 24}));
    EXPECT_EQ(parse_window_geometry("976X520+0+0"), (WindowPlacement{976, 520, 0, 0}));
    // A negative offset may follow a plus sign or stand with its minus alone: "+-8" is x -8 and
    // "-12" is y -12.
    EXPECT_EQ(parse_window_geometry("800x600+-8-12"), (WindowPlacement{800, 600, -8, -12}));
    const WindowGeometry bounded = bounded_window_geometry("1580x940", {1320, 780}, {1366, 768});
    // Closes the loop between writer and reader: 1366 - 48 = 1318 and 768 - 88 = 680, both at 24.
    EXPECT_EQ(parse_window_geometry(bounded.geometry), (WindowPlacement{1318, 680, 24, 24}));
    // Stricter than parse_geometry_size: both offsets are required, and a trailing space or a
    // negative width is refused.
    for (const char* bad : {"", "1320x780", "1320x780+24", "1320x780+24+24 ", "x780+1+1", "1320x+1+1", "-5x780+0+0",
                            "1320x780+a+1", "1320*780+1+1"})
        EXPECT_THROW(parse_window_geometry(bad), std::invalid_argument) << bad;
}

TEST(ColourContrast, FollowsTheWcagDefinition) {
    EXPECT_DOUBLE_EQ(relative_luminance({0, 0, 0}), 0.0);
    // The weights of the three channels add up to 1, so full white reaches exactly 1.0.
    EXPECT_DOUBLE_EQ(relative_luminance({255, 255, 255}), 1.0);
    // Green weighs most, blue least.
    EXPECT_GT(relative_luminance({0, 255, 0}), relative_luminance({255, 0, 0}));
    EXPECT_GT(relative_luminance({255, 0, 0}), relative_luminance({0, 0, 255}));
    struct Case {
        Rgb a;
        Rgb b;
        double ratio;
    };
    // The ratio is (lighter + 0.05) / (darker + 0.05), so black and white give 1.05 / 0.05 = 21
    // and two equal colours give 1. The two greys lie on either side of 4.5.
    for (const Case& c : {Case{{0, 0, 0}, {255, 255, 255}, 21.0}, Case{{18, 52, 86}, {18, 52, 86}, 1.0},
                          // The grey that just misses the readable contrast on white.
                          Case{{119, 119, 119}, {255, 255, 255}, 4.478}, Case{{118, 118, 118}, {255, 255, 255}, 4.542},
                          // Light text on Qt's light grey, as unthemed dialogs showed it.
                          Case{{0xe7, 0xed, 0xf5}, {0xef, 0xef, 0xef}, 1.024}}) {
        // The expected ratios are rounded to three decimals, hence the tolerance.
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.001);
        // The order of the arguments must not matter, so callers need not know which colour is the
        // lighter.
        EXPECT_DOUBLE_EQ(contrast_ratio(c.a, c.b), contrast_ratio(c.b, c.a));
    }
}

TEST(SelectionColours, KeepTheAccentWhereATextColourReadsOnIt) {
    struct Case {
        std::string_view theme;
        std::string_view fill;
        std::string_view text;
    };
    // Crimson's accent sits between its text and its darkest colour, and reads under neither.
    for (const Case& c : {Case{"Graphite", "#2f81f7", "#070a0f"}, Case{"Cobalt", "#3b82f6", "#050814"},
                          Case{"Crimson", "#703a50", "#fff1f5"}, Case{"Circuit", "#00b8a9", "#050b0c"},
                          Case{"Copper", "#d9823b", "#0d0907"}, Case{"Arctic", "#4cc9f0", "#061018"}}) {
        const TextOnFill selection = selection_colors(resolve_theme(c.theme));
        EXPECT_EQ(selection, (TextOnFill{c.fill, c.text})) << c.theme;
        // Measured apart from the table above, so that a palette change copied into both places
        // still has to stay readable.
        EXPECT_GE(contrast_ratio(rgb_from_led_hex(selection.fill), rgb_from_led_hex(selection.text)),
                  READABLE_TEXT_CONTRAST)
            << c.theme;
    }
}

TEST(FocusColour, HoldsTheIndicatorContrastOverEverySurfaceOfEveryTheme) {
    for (const auto& [theme, palette] : THEME_PALETTES) {
        const std::string_view focus = focus_color(palette);
        // The six dark themes ring the focus in their text colour.
        EXPECT_EQ(focus, palette.text) << theme;
        // Each surface is measured by itself; a good average over all of them could hide one where
        // the focus ring is lost.
        for (std::string_view surface : focus_surfaces(palette))
            EXPECT_GE(contrast_ratio(rgb_from_led_hex(focus), rgb_from_led_hex(surface)), FOCUS_INDICATOR_CONTRAST)
                << theme << " over " << surface;
    }
    // Every surface a control sits on is among them.
    const Palette& graphite = resolve_theme("Graphite");
    const auto surfaces = focus_surfaces(graphite);
    // Colours are looked up by key, and these eight differ from each other in Graphite, so a
    // surface left out of the list cannot be covered by another of the same colour.
    for (std::string_view key : {"root", "header", "sidebar", "main", "panel", "card", "tile", "secondary"})
        EXPECT_NE(std::find(surfaces.begin(), surfaces.end(), palette_color(graphite, key)), surfaces.end()) << key;
}

TEST(FocusColour, TakesTheCandidateThatReadsBestOverTheSurfaces) {
    // A light theme: its dark text reads over its light surfaces.
    Palette light = resolve_theme("Graphite");
    // Works on a copy of the palette, which leaves the shared theme table as it is for the other
    // tests.
    light.root = light.header = light.sidebar = light.main = light.panel = light.card = light.tile = "#f4f6f8";
    light.secondary = "#dde3ea";
    light.text = "#1a1f26";
    EXPECT_EQ(focus_color(light), light.text);
    // A text colour as light as the surfaces would vanish: the accent that reads best wins.
    light.text = "#fafbfc";
    // The muted colour and the accent are pale as well, so accent_hover is the one dark colour
    // among those changed here.
    light.muted = "#c8ced6";
    light.accent = "#9db8f0";
    light.accent_hover = "#4b2fc0";
    EXPECT_EQ(focus_color(light), light.accent_hover);
    // Now the accent is the darker of the two and wins, which shows that contrast decides and not
    // a fixed order of candidates.
    light.accent = "#2a1580";
    EXPECT_EQ(focus_color(light), light.accent);
}

}  // namespace
}  // namespace quillmont::desktop
