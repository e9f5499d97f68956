#pragma once
// The picture of one metric graph, computed apart from any widget: the canvas size, the
// three grid rows, the polyline through the samples and the three value texts, each with
// its position, anchor and palette key. Canvas pixels, y grows downwards; what falls
// outside the canvas is left for the painter to clip. A pure function: any thread.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/appearance.hpp"

namespace quillmont::desktop {

// The smallest canvas a graph is drawn on; a canvas not yet laid out is drawn at this size.
inline constexpr int GRAPH_MIN_WIDTH = 320;
inline constexpr int GRAPH_MIN_HEIGHT = 120;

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
    std::vector<GraphPoint> points;  // oldest first; empty with fewer than two samples
    std::vector<GraphText> texts;    // scale top, scale bottom, latest value; or none
    double scale_min = 0.0;          // the vertical scale after its margins
    double scale_max = 0.0;
};

// The scene of `samples` (oldest first) on a canvas of `canvas` pixels: the newest
// `scale_window` samples set the vertical scale, widened by 8 % of its span and at least
// `min_padding` on each side; every sample becomes a point across the whole width.
// Throws std::invalid_argument for a scale window below 1, a `min_padding` that is not a
// positive finite number, negative `value_digits`, or a sample that is not finite.
GraphScene graph_scene(std::span<const double> samples, int scale_window, double min_padding, int value_digits,
                       std::string_view unit, PixelSize canvas);

}  // namespace quillmont::desktop
