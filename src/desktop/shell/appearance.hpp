#pragma once
// The window's appearance tables: six colour palettes, three size profiles, and the pure
// functions that pick one by name and fit the profile's window size to a screen. Plain
// constant data and pure functions: safe from any thread.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/presets.hpp"

namespace quillmont::desktop {

// One colour theme: every key is a colour text of "#" and six lower-case hex digits.
struct Palette {
    std::string_view root;
    std::string_view header;
    std::string_view sidebar;
    std::string_view main;
    std::string_view panel;
    std::string_view card;
    std::string_view tile;
    std::string_view tile_border;
    std::string_view canvas;
    std::string_view grid;
    std::string_view muted;
    std::string_view text;
    std::string_view dim;
    std::string_view accent;
    std::string_view accent_hover;
    std::string_view secondary;
    std::string_view secondary_hover;
    std::string_view success;
    std::string_view warning;
    std::string_view error;
    std::string_view command;
    std::string_view debug;
    std::string_view temp;
    std::string_view fan;
    std::string_view hash;
};

inline constexpr std::size_t PALETTE_KEY_COUNT = 25;
// The palette's keys with their colours, in key order; for lookups by key name.
std::array<std::pair<std::string_view, std::string_view>, PALETTE_KEY_COUNT> palette_entries(const Palette& p);
// The colour of a key given by name; empty for a name that is no palette key.
std::string_view palette_color(const Palette& p, std::string_view key);

// Relative luminance of a colour, 0 for black to 1 for white, and the contrast ratio of two
// colours, 1 (the same) to 21 (black on white), as the WCAG define them.
double relative_luminance(Rgb color);
double contrast_ratio(Rgb a, Rgb b);
// The least contrast at which text of the usual sizes reads.
inline constexpr double READABLE_TEXT_CONTRAST = 4.5;

// A fill and the colour of text drawn on it, both palette colours.
struct TextOnFill {
    std::string_view fill;
    std::string_view text;
    friend bool operator==(const TextOnFill&, const TextOnFill&) = default;
};
// How selected rows and selected text look: the theme's accent under whichever of its text
// and darkest colour reads better there; where neither reads (the accent too close to the
// middle), the lighter secondary colour under the text colour.
TextOnFill selection_colors(const Palette& p);

// The least contrast a focus indicator keeps against what it covers: a person who cannot
// see the focus cannot use the keyboard.
inline constexpr double FOCUS_INDICATOR_CONTRAST = 3.0;
// What a focus ring is drawn over: the window's backgrounds, its panels, cards and tiles,
// and the secondary fill of an option menu's entry under the ring of the current entry.
std::array<std::string_view, 8> focus_surfaces(const Palette& p);
// The colour of the focus ring: of the theme's text, muted and accent colours (the text's
// where it ties), the one whose least contrast against every focus surface is the greatest.
std::string_view focus_color(const Palette& p);

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// One size profile. Sizes are in units of the themed widget layer (pixels before
// `widget_scale`); the window's geometry and minimum size are plain pixels.
struct SizeProfile {
    double widget_scale;
    std::string_view geometry;
    PixelSize minsize;
    int sidebar_width;
    int sidebar_left_gutter;
    int sidebar_tab_pad;
    int form_label_width;
    int form_label_wrap;
    int form_value_min_width;
    int option_width;
    int overview_dashboard_height;
    int overview_dashboard_columns;
    int detail_dashboard_columns;
    int tile_pad;
    int tile_label_font;
    int tile_value_font;
    int tile_wrap;
    int tile_min_height;
    int header_font;
    int graph_height;
    int log_height;
};

inline constexpr std::array<std::string_view, 6> THEME_NAMES{"Graphite", "Cobalt", "Crimson",
                                                             "Circuit",  "Copper", "Arctic"};
inline constexpr std::string_view DEFAULT_THEME = "Graphite";
inline constexpr std::string_view DEFAULT_UI_SIZE = "Compact";

// Columns in the menu order of THEME_NAMES.
inline constexpr std::array<std::pair<std::string_view, Palette>, 6> THEME_PALETTES{{
    {"Graphite", {"#070a0f", "#0b1118", "#0f151d", "#080b10", "#0f1620", "#151d28", "#192331", "#263244", "#101722",
                  "#263140", "#b6c4d4", "#e7edf5", "#7f8b9a", "#2f81f7", "#4a93ff", "#313a46", "#414b58", "#35d07f",
                  "#ffb84d", "#ff5a52", "#64d2ff", "#8e96a3", "#ff9f0a", "#0a84ff", "#30d158"}},
    {"Cobalt", {"#050814", "#08112a", "#0b1632", "#060a18", "#0f1b3b", "#14244c", "#182d60", "#284784", "#0a1530",
                "#243d70", "#c2d3ff", "#edf3ff", "#8799c2", "#3b82f6", "#60a5fa", "#263b70", "#345190", "#3ddc97",
                "#ffd166", "#ff5d73", "#72e4ff", "#94a3b8", "#ffd166", "#72e4ff", "#3ddc97"}},
    {"Crimson", {"#120609", "#1f0a10", "#220c13", "#14070b", "#251017", "#311720", "#3b1c27", "#633243", "#1d0b11",
                 "#4b2834", "#f0b7c5", "#fff1f5", "#b88b98", "#e11d48", "#fb4566", "#583043", "#703a50", "#53e88f",
                 "#ffd166", "#ff6b6b", "#66d9ef", "#b09aa2", "#ffb000", "#66d9ef", "#53e88f"}},
    {"Circuit", {"#050b0c", "#071414", "#0b1818", "#060d10", "#0d1b1c", "#102426", "#133036", "#1f4a4f", "#0c191d",
                 "#1d373c", "#b8d7d3", "#e4fbf5", "#799691", "#00b8a9", "#23d8c9", "#244044", "#31555a", "#7bf36a",
                 "#ffd166", "#ff4d6d", "#5ee7ff", "#8aa0a6", "#ffd166", "#5ee7ff", "#7bf36a"}},
    {"Copper", {"#0d0907", "#15100c", "#18120e", "#0f0b08", "#1b1410", "#231a14", "#2a211a", "#4a3426", "#18120e",
                "#3a2a22", "#d7b79e", "#fff2e8", "#9f8878", "#d9823b", "#f09a54", "#403126", "#543f31", "#4bd18d",
                "#ffc857", "#ff5d5d", "#56cfe1", "#a89486", "#ffb000", "#56cfe1", "#4bd18d"}},
    {"Arctic", {"#061018", "#081722", "#0b1a25", "#071119", "#0e1e2a", "#142838", "#183446", "#24506a", "#0e1c27",
                "#243c4d", "#c2d9e5", "#edf9ff", "#7fa0af", "#4cc9f0", "#73d8f7", "#294151", "#365568", "#80ed99",
                "#ffdd57", "#ff6b6b", "#90dbf4", "#92a9b7", "#ffdd57", "#90dbf4", "#80ed99"}},
}};

// Names and order as UI_SIZE_CHOICES.
inline constexpr std::array<std::pair<std::string_view, SizeProfile>, 3> UI_SIZE_PROFILES{{
    {"Compact",
     {0.88, "1320x780", {1120, 640}, 470, 12, 8, 116, 112, 180, 180, 118, 6, 5, 4, 9, 12, 132, 50, 21, 118, 130}},
    {"Comfortable",
     {1.0, "1460x880", {1240, 720}, 510, 14, 10, 124, 120, 204, 204, 138, 6, 4, 6, 10, 14, 178, 58, 24, 145, 180}},
    {"Large",
     {1.12, "1580x940", {1320, 780}, 550, 16, 10, 132, 128, 220, 220, 152, 6, 4, 7, 11, 15, 205, 64, 26, 160, 210}},
}};

// Where the window opens and how much of the screen it leaves free, in pixels.
inline constexpr int WINDOW_EDGE_PAD_X = 24;
inline constexpr int WINDOW_EDGE_PAD_Y = 24;
inline constexpr int WINDOW_RESERVED_HEIGHT = 88;

// The palette of that exact theme name (case and blanks count), else the "Graphite" one.
// The table's own entry: it lives for the process.
const Palette& resolve_theme(std::string_view name);
// The profile of that exact name (case and blanks count), else the "Compact" one.
const SizeProfile& resolve_ui_size_profile(std::string_view name);

// Reads a size text such as "1320x780": split at the first "x" or "X", each side a whole
// decimal number, optionally signed, blanks around it ignored. Throws std::invalid_argument.
PixelSize parse_geometry_size(std::string_view geometry);

struct WindowGeometry {
    std::string geometry;  // "WxH+X+Y"
    PixelSize minimum;
};
// Reads a geometry text "WxH+X+Y" (decimal, offsets may be negative as "+-8" or "-8").
// Throws std::invalid_argument for any other text.
struct WindowPlacement {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};
WindowPlacement parse_window_geometry(std::string_view geometry);

// Fits a requested size and minimum size to a screen and places the window near the
// top-left corner; the result never asks for less than 640 x 520.
WindowGeometry bounded_window_geometry(std::string_view requested_geometry, PixelSize requested_minsize,
                                       PixelSize screen_size);

}  // namespace quillmont::desktop
