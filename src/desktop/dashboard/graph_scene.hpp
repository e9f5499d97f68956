#pragma once
// The picture of one metric graph, computed apart from any widget: the canvas size, the
// three grid rows, the polyline through the samples and the three value texts, each with
// its position, anchor and palette key. The curve runs from the right of the scale texts
// to the right edge and below the newest value's text, so no sample is drawn under a
// text. Canvas pixels, y grows downwards;
// what falls outside the canvas is left for the painter to clip. A pure function: any
// thread.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/appearance.hpp"

namespace quillmont::desktop {

// The smallest canvas a graph is drawn on; a canvas not yet laid out is drawn at this size.
inline constexpr int GRAPH_MIN_WIDTH = 320;
inline constexpr int GRAPH_MIN_HEIGHT = 120;

// The box in pixels of a text drawn at `point_size`, as the painter will draw it.
struct TextExtent {
    double width = 0.0;
    double height = 0.0;
};
using GraphTextMeasure = std::function<TextExtent(std::string_view text, int point_size)>;

// The corner of a text's box that sits on its position.
enum class TextAnchor { north_west, south_west, north_east };

struct GraphPoint {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

struct GraphText {
    GraphPoint position;
    TextAnchor anchor = TextAnchor::north_west;
    std::string text;
    std::string_view palette_key;  // "dim" or "text"
    int point_size = 8;
};

struct GraphScene {
    int width = GRAPH_MIN_WIDTH;
    int height = GRAPH_MIN_HEIGHT;
    std::array<int, 3> grid_rows{};  // full-width lines in the palette's "grid" colour
    double plot_left = 0.0;          // x of the oldest point: right of the scale texts
    double plot_top = 8.0;           // y of the scale's top: below the newest value's text
    double plot_bottom = 112.0;      // y of the scale's bottom
    std::vector<GraphPoint> points;  // oldest first; empty with fewer than two samples
    std::vector<GraphText> texts;    // scale top, scale bottom, latest value; or none
    double scale_min = 0.0;          // the vertical scale after its margins
    double scale_max = 0.0;
};

// The newest sample's text as the graph shows it ("73.0 C"); "--" without a sample.
std::string graph_latest_text(std::span<const double> samples, int value_digits, std::string_view unit);

// The scene of `samples` (oldest first) on a canvas of `canvas` pixels: the newest
// `scale_window` samples set the vertical scale, widened by 8 % of its span and at least
// `min_padding` on each side and mapped from 8 pixels above the bottom edge up to just
// below the newest value's text; every sample becomes a point, evenly spread from the
// right of the wider scale text to the right edge. `measure` sizes the texts.
// Throws std::invalid_argument for a scale window below 1, a `min_padding` that is not a
// positive finite number, negative `value_digits`, or a sample that is not finite.
GraphScene graph_scene(std::span<const double> samples, int scale_window, double min_padding, int value_digits,
                       std::string_view unit, PixelSize canvas, const GraphTextMeasure& measure);

}  // namespace quillmont::desktop
