#include "desktop/graph_scene.hpp"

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
constexpr int SCALE_FONT_POINTS = 8;
constexpr int LATEST_FONT_POINTS = 9;

std::string fixed(double x, int digits) { return fmt::format("{:.{}f}", x, digits); }

}  // namespace

GraphScene graph_scene(std::span<const double> samples, int scale_window, double min_padding, int value_digits,
                       std::string_view unit, PixelSize canvas) {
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

    const double x_step = width / static_cast<double>(std::max<std::size_t>(1, samples.size() - 1));
    const double span = max_value - min_value;
    scene.points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double y = height - (samples[i] - min_value) / span * (height - 2 * PLOT_INSET) - PLOT_INSET;
        scene.points.push_back({static_cast<double>(i) * x_step, y});
    }

    const double latest = samples.back();
    scene.texts.push_back({{TEXT_INSET_X, TEXT_INSET_Y}, TextAnchor::north_west, fixed(max_value, value_digits),
                           "dim", SCALE_FONT_POINTS});
    scene.texts.push_back({{TEXT_INSET_X, height - TEXT_INSET_Y}, TextAnchor::south_west,
                           fixed(min_value, value_digits), "dim", SCALE_FONT_POINTS});
    scene.texts.push_back({{width - TEXT_INSET_X, TEXT_INSET_Y}, TextAnchor::north_east,
                           fmt::format("{} {}", fixed(latest, value_digits), unit), "text", LATEST_FONT_POINTS});
    return scene;
}

}  // namespace quillmont::desktop
