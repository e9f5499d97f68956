#include "desktop/dashboard/graph_scene.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace quillmont::desktop {

namespace {

constexpr std::array<double, 3> GRID_FRACTIONS{0.25, 0.5, 0.75};
constexpr double SCALE_MARGIN_SHARE = 0.08;
// Room between the scale's ends and the canvas's top and bottom edges.
constexpr double PLOT_INSET = 8.0;
constexpr double TEXT_INSET_X = 8.0;
constexpr double TEXT_INSET_Y = 10.0;
// Room between the scale texts and the curve's first point, and between the newest
// value's text and the scale's top.
constexpr double SCALE_TEXT_GAP = 6.0;
constexpr double LATEST_TEXT_GAP = 4.0;
constexpr int SCALE_FONT_POINTS = 8;
constexpr int LATEST_FONT_POINTS = 9;

std::string fixed(double x, int digits) { return fmt::format("{:.{}f}", x, digits); }

}  // namespace

std::string graph_latest_text(std::span<const double> samples, int value_digits, std::string_view unit) {
    if (samples.empty()) return "--";
    return fmt::format("{} {}", fixed(samples.back(), value_digits), unit);
}

GraphScene graph_scene(std::span<const double> samples, int scale_window, double min_padding, int value_digits,
                       std::string_view unit, PixelSize canvas, const GraphTextMeasure& measure) {
    if (scale_window < 1) throw std::invalid_argument(fmt::format("graph scale window below 1: {}", scale_window));
    if (!std::isfinite(min_padding) || min_padding <= 0.0)
        throw std::invalid_argument(fmt::format("graph padding must be above 0: {}", min_padding));
    if (value_digits < 0) throw std::invalid_argument(fmt::format("negative graph digits: {}", value_digits));
    if (!std::all_of(samples.begin(), samples.end(), [](double v) { return std::isfinite(v); }))
        throw std::invalid_argument("graph samples must be finite");

    GraphScene scene;
    scene.width = std::max(canvas.width, GRAPH_MIN_WIDTH);
    scene.height = std::max(canvas.height, GRAPH_MIN_HEIGHT);
    const double width = scene.width;
    const double height = scene.height;
    for (std::size_t i = 0; i < GRID_FRACTIONS.size(); ++i)
        scene.grid_rows[i] = static_cast<int>(std::trunc(height * GRID_FRACTIONS[i]));
    if (samples.size() < 2) return scene;

    const std::size_t window = std::min(samples.size(), static_cast<std::size_t>(scale_window));
    const auto [low, high] = std::minmax_element(samples.end() - static_cast<std::ptrdiff_t>(window), samples.end());
    double min_value = *low;
    double max_value = *high;
    if (min_value == max_value) {
        min_value -= min_padding;
        max_value += min_padding;
    }
    const double margin = std::max((max_value - min_value) * SCALE_MARGIN_SHARE, min_padding);
    min_value -= margin;
    max_value += margin;
    scene.scale_min = min_value;
    scene.scale_max = max_value;

    const std::string top = fixed(max_value, value_digits);
    const std::string bottom = fixed(min_value, value_digits);
    const std::string newest = graph_latest_text(samples, value_digits, unit);
    // A measure that fails gives no room, never a curve off the canvas.
    const auto extent = [&](const std::string& text, int points) {
        const TextExtent e = measure(text, points);
        const auto sane = [](double v) { return std::isfinite(v) ? std::max(0.0, v) : 0.0; };
        return TextExtent{sane(e.width), sane(e.height)};
    };
    const double scale_text_width =
        std::max(extent(top, SCALE_FONT_POINTS).width, extent(bottom, SCALE_FONT_POINTS).width);
    // The curve starts right of the scale texts and tops out below the newest value's text,
    // so neither its oldest nor its newest points lie under a text; it keeps at least half
    // the canvas either way, whatever the texts measure.
    scene.plot_left = std::min(TEXT_INSET_X + scale_text_width + SCALE_TEXT_GAP, width / 2);
    scene.plot_bottom = height - PLOT_INSET;
    scene.plot_top =
        std::clamp(TEXT_INSET_Y + extent(newest, LATEST_FONT_POINTS).height + LATEST_TEXT_GAP, PLOT_INSET, height / 2);

    const double x_step = (width - scene.plot_left) / static_cast<double>(std::max<std::size_t>(1, samples.size() - 1));
    const double span = max_value - min_value;
    const double plot_height = scene.plot_bottom - scene.plot_top;
    scene.points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double y = scene.plot_bottom - (samples[i] - min_value) / span * plot_height;
        scene.points.push_back({scene.plot_left + static_cast<double>(i) * x_step, y});
    }

    scene.texts.push_back({{TEXT_INSET_X, TEXT_INSET_Y}, TextAnchor::north_west, top, "dim", SCALE_FONT_POINTS});
    scene.texts.push_back(
        {{TEXT_INSET_X, height - TEXT_INSET_Y}, TextAnchor::south_west, bottom, "dim", SCALE_FONT_POINTS});
    scene.texts.push_back(
        {{width - TEXT_INSET_X, TEXT_INSET_Y}, TextAnchor::north_east, newest, "text", LATEST_FONT_POINTS});
    return scene;
}

}  // namespace quillmont::desktop
