#include "desktop/dashboard/graph_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

constexpr PixelSize CANVAS{1000, 145};

// Five pixels a character and 11 high, whatever the size: "81.6" is 20 wide, so the curve
// starts at 8 + 20 + 6 = 34, and its scale tops out at 10 + 11 + 4 = 25, under the newest
// value's text.
TextExtent five_per_character(std::string_view text, int /*point_size*/) {
    return {5.0 * static_cast<double>(text.size()), 11.0};
}

GraphScene scene_of(const std::vector<double>& samples, double min_padding = 1.0, int digits = 1,
                    std::string_view unit = "C", int scale_window = 180, PixelSize canvas = CANVAS) {
    return graph_scene(samples, scale_window, min_padding, digits, unit, canvas, five_per_character);
}

TEST(GraphScene, FewerThanTwoSamplesGiveTheGridOnly) {
    for (const std::vector<double>& samples : {std::vector<double>{}, std::vector<double>{71.3}}) {
        const GraphScene scene = scene_of(samples);
        EXPECT_EQ(scene.width, 1000);
        EXPECT_EQ(scene.height, 145);
        // int(145 * 0.25) = 36, int(72.5) = 72, int(108.75) = 108: truncated, not rounded.
        EXPECT_EQ(scene.grid_rows, (std::array<int, 3>{36, 72, 108}));
        EXPECT_TRUE(scene.points.empty());
        EXPECT_TRUE(scene.texts.empty());
    }
}

TEST(GraphScene, CanvasNotYetLaidOutIsDrawnAtTheMinimumSize) {
    struct Case {
        PixelSize canvas;
        int width;
        int height;
    };
    for (const Case& c : {Case{{1, 1}, 320, 120}, Case{{0, 0}, 320, 120}, Case{{319, 500}, 320, 500},
                          Case{{640, 119}, 640, 120}, Case{{321, 121}, 321, 121}}) {
        const GraphScene scene = scene_of({60.0, 80.0}, 1.0, 1, "C", 180, c.canvas);
        EXPECT_EQ(scene.width, c.width) << c.canvas.width;
        EXPECT_EQ(scene.height, c.height) << c.canvas.height;
        EXPECT_EQ(scene.grid_rows[1], c.height / 2);
        // The newest point and the latest value's text follow the drawn width, not the canvas.
        EXPECT_DOUBLE_EQ(scene.points.back().x, c.width);
        EXPECT_DOUBLE_EQ(scene.texts[2].position.x, c.width - 8.0);
        EXPECT_DOUBLE_EQ(scene.texts[1].position.y, c.height - 10.0);
    }
}

struct ScaleCase {
    const char* name;
    std::vector<double> samples;
    double min_padding;
    int digits;
    const char* unit;
    const char* top;
    const char* bottom;
    const char* latest;
};

TEST(GraphScene, ScaleTextsShowTheWidenedEndsWithTheGraphsDigits) {
    const std::vector<ScaleCase> cases = {
        // Equal extremes widen by the padding first (69..71), then the margin's floor of
        // 1.0 beats 8 % of 2.0.
        {"constant", {70.0, 70.0, 70.0}, 1.0, 1, "C", "72.0", "68.0", "70.0 C"},
        // 8 % of 20 = 1.6 beats the floor.
        {"margin above floor", {60.0, 80.0}, 1.0, 1, "C", "81.6", "58.4", "80.0 C"},
        // 8 % of 0.02 = 0.0016 loses to the floor of 0.005.
        {"hashrate floor", {0.100, 0.120}, 0.005, 3, "TH/s", "0.125", "0.095", "0.120 TH/s"},
        {"fan", {40.0, 55.0, 50.0}, 2.0, 1, "%", "57.0", "38.0", "50.0 %"},
        // The latest value is the newest sample, not the largest; zero is a value.
        {"falls to zero", {12.0, 0.0}, 1.0, 1, "C", "13.0", "-1.0", "0.0 C"},
        {"no decimals", {60.4, 80.6}, 1.0, 0, "W", "82", "59", "81 W"},
        // A value that rounds to zero keeps its sign, as fixed notation writes it.
        {"negative zero", {-0.04, -0.04}, 0.001, 1, "C", "-0.0", "-0.0", "-0.0 C"},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphScene scene = scene_of(c.samples, c.min_padding, c.digits, c.unit);
        ASSERT_EQ(scene.texts.size(), 3u);
        EXPECT_EQ(scene.texts[0].text, c.top);
        EXPECT_EQ(scene.texts[1].text, c.bottom);
        EXPECT_EQ(scene.texts[2].text, c.latest);
    }
}

TEST(GraphScene, TextsSitInTheirCornersWithTheirColoursAndSizes) {
    const GraphScene scene = scene_of({60.0, 80.0});
    ASSERT_EQ(scene.texts.size(), 3u);
    EXPECT_EQ(scene.texts[0].position, (GraphPoint{8.0, 10.0}));
    EXPECT_EQ(scene.texts[0].anchor, TextAnchor::north_west);
    EXPECT_EQ(scene.texts[0].palette_key, "dim");
    EXPECT_EQ(scene.texts[0].point_size, 8);
    EXPECT_EQ(scene.texts[1].position, (GraphPoint{8.0, 135.0}));
    EXPECT_EQ(scene.texts[1].anchor, TextAnchor::south_west);
    EXPECT_EQ(scene.texts[1].palette_key, "dim");
    EXPECT_EQ(scene.texts[1].point_size, 8);
    EXPECT_EQ(scene.texts[2].position, (GraphPoint{992.0, 10.0}));
    EXPECT_EQ(scene.texts[2].anchor, TextAnchor::north_east);
    EXPECT_EQ(scene.texts[2].palette_key, "text");
    EXPECT_EQ(scene.texts[2].point_size, 9);
}

TEST(GraphScene, PointsMapTheScaleOntoTheCanvasInsideItsInsets) {
    // Scale 58.4..81.6 on a height of 145: min at y = 137, max at y = 25.
    const GraphScene scene = scene_of({60.0, 80.0, 70.0});
    ASSERT_EQ(scene.points.size(), 3u);
    const double plot = 137.0 - 25.0;
    EXPECT_DOUBLE_EQ(scene.plot_top, 25.0);
    EXPECT_DOUBLE_EQ(scene.plot_bottom, 137.0);
    EXPECT_DOUBLE_EQ(scene.plot_left, 34.0);
    EXPECT_DOUBLE_EQ(scene.points[0].x, 34.0);
    EXPECT_DOUBLE_EQ(scene.points[1].x, 517.0);
    EXPECT_DOUBLE_EQ(scene.points[2].x, 1000.0);
    EXPECT_DOUBLE_EQ(scene.points[0].y, 137.0 - (60.0 - 58.4) / 23.2 * plot);
    EXPECT_DOUBLE_EQ(scene.points[1].y, 137.0 - (80.0 - 58.4) / 23.2 * plot);
    EXPECT_NEAR(scene.points[2].y, (25.0 + 137.0) / 2, 1e-9);  // 70 is the scale's middle

    const GraphScene flat = scene_of({70.0, 70.0});
    EXPECT_NEAR(flat.points[0].y, 81.0, 1e-9);
    EXPECT_NEAR(flat.points[1].y, 81.0, 1e-9);
    EXPECT_DOUBLE_EQ(flat.points[1].x, 1000.0);
}

// The box a text takes as the measure sizes it.
struct Box {
    double left, top, right, bottom;
};
Box box_of(const GraphText& text) {
    const auto [w, h] = five_per_character(text.text, text.point_size);
    switch (text.anchor) {
        case TextAnchor::north_west:
            return {text.position.x, text.position.y, text.position.x + w, text.position.y + h};
        case TextAnchor::south_west:
            return {text.position.x, text.position.y - h, text.position.x + w, text.position.y};
        case TextAnchor::north_east:
            return {text.position.x - w, text.position.y, text.position.x, text.position.y + h};
    }
    return {};
}

TEST(GraphScene, NoPointLiesUnderAText) {
    struct Case {
        const char* why;
        std::vector<double> samples;
        double min_padding;
        int digits;
    };
    // First samples at the bottom and at the top of the scale, where the texts sit.
    const std::vector<Case> cases{
        {"starts at the minimum", {60.0, 80.0, 70.0, 75.0}, 1.0, 1},
        {"starts at the maximum", {80.0, 60.0, 70.0}, 1.0, 1},
        {"ends at the maximum", {60.0, 70.0, 80.0}, 1.0, 1},
        {"hashrate with three decimals", {0.100, 0.120, 0.110}, 0.005, 3},
        {"wide numbers", {-12345.5, 98765.25}, 1.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const GraphScene scene = scene_of(c.samples, c.min_padding, c.digits);
        ASSERT_EQ(scene.texts.size(), 3u);
        // Right of the scale texts, and of the newest value's text either left or below.
        for (std::size_t t = 0; t < 2; ++t) {
            const Box box = box_of(scene.texts[t]);
            for (const GraphPoint& point : scene.points) EXPECT_GT(point.x, box.right) << scene.texts[t].text;
        }
        const Box latest = box_of(scene.texts[2]);
        for (const GraphPoint& point : scene.points)
            EXPECT_TRUE(point.x < latest.left || point.y > latest.bottom) << point.x << ", " << point.y;
        EXPECT_DOUBLE_EQ(scene.points.front().x, scene.plot_left);
        EXPECT_DOUBLE_EQ(scene.points.back().x, 1000.0);
    }
    // The wider of the two texts decides: "98765.25" against "-12345.50"'s nine characters.
    const GraphScene wide = scene_of({-12345.5, 98765.25}, 1.0, 2);
    EXPECT_DOUBLE_EQ(wide.plot_left,
                     8.0 + 5.0 * static_cast<double>(std::max(wide.texts[0].text.size(), wide.texts[1].text.size())) +
                         6.0);
}

TEST(GraphScene, TheTextsAreMeasuredAtTheirSizesAndNeverTakeMoreThanHalfTheCanvas) {
    std::vector<std::pair<std::string, int>> asked;
    const GraphScene scene =
        graph_scene(std::vector<double>{60.0, 80.0}, 180, 1.0, 1, "C", CANVAS, [&](std::string_view text, int points) {
            asked.emplace_back(std::string(text), points);
            return TextExtent{20.0, 12.0};
        });
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"58.4", 8}, {"80.0 C", 9}, {"81.6", 8}}));
    EXPECT_DOUBLE_EQ(scene.plot_left, 34.0);
    EXPECT_DOUBLE_EQ(scene.plot_top, 26.0);
    // A measure gone wild still leaves the curve half the canvas, and a useless one no room.
    const auto huge = graph_scene(std::vector<double>{60.0, 80.0}, 180, 1.0, 1, "C", CANVAS, [](std::string_view, int) {
        return TextExtent{5000.0, 5000.0};
    });
    EXPECT_DOUBLE_EQ(huge.plot_left, 500.0);
    EXPECT_DOUBLE_EQ(huge.plot_top, 72.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto broken =
        graph_scene(std::vector<double>{60.0, 80.0}, 180, 1.0, 1, "C", CANVAS, [nan](std::string_view, int) {
            return TextExtent{nan, -3.0};
        });
    EXPECT_DOUBLE_EQ(broken.plot_left, 14.0);
    EXPECT_DOUBLE_EQ(broken.plot_top, 14.0);
}

TEST(GraphScene, FullRingSpreadsOverTheWidthWhileTheNewestWindowSetsTheScale) {
    // 240 samples: a spike of 95 among the oldest 60, the newest 180 between 60 and 70.
    std::vector<double> samples;
    for (int i = 0; i < 240; ++i) samples.push_back(60.0 + (i % 11));
    samples[20] = 95.0;
    samples[50] = 30.0;
    const GraphScene scene = scene_of(samples);
    ASSERT_EQ(scene.points.size(), 240u);
    EXPECT_DOUBLE_EQ(scene.points[0].x, 34.0);
    EXPECT_DOUBLE_EQ(scene.points[1].x, 34.0 + 966.0 / 239.0);
    EXPECT_DOUBLE_EQ(scene.points[239].x, 1000.0);
    // 60..70 with a margin of max(0.8, 1.0): the spike lies far above the canvas, the dip below.
    EXPECT_EQ(scene.texts[0].text, "71.0");
    EXPECT_EQ(scene.texts[1].text, "59.0");
    EXPECT_LT(scene.points[20].y, 0.0);
    EXPECT_GT(scene.points[50].y, 145.0);
    for (std::size_t i = 60; i < samples.size(); ++i) {
        EXPECT_GE(scene.points[i].y, 25.0 - 1e-9) << i;
        EXPECT_LE(scene.points[i].y, 137.0 + 1e-9) << i;
    }

    // A window larger than the samples takes them all; the spike then sets the top.
    const GraphScene all = scene_of(samples, 1.0, 1, "C", 300);
    EXPECT_EQ(all.texts[0].text, "100.2");
    EXPECT_EQ(all.texts[1].text, "24.8");
}

TEST(GraphScene, RejectsOptionsThatWouldBreakTheScale) {
    const std::vector<double> ok{60.0, 80.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(graph_scene(ok, 0, 1.0, 1, "C", CANVAS, five_per_character), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, 0.0, 1, "C", CANVAS, five_per_character), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, -1.0, 1, "C", CANVAS, five_per_character), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, nan, 1, "C", CANVAS, five_per_character), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, 1.0, -1, "C", CANVAS, five_per_character), std::invalid_argument);
    for (const double bad : {nan, inf, -inf}) {
        const std::vector<double> samples{60.0, bad, 80.0};
        EXPECT_THROW(graph_scene(samples, 180, 1.0, 1, "C", CANVAS, five_per_character), std::invalid_argument) << bad;
    }
}

TEST(GraphScene, TheLatestTextIsTheNewestSampleWithTheGraphsDigitsAndUnit) {
    struct Case {
        std::vector<double> samples;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {{}, 1, "--"},
        {{70.0, 73.04}, 1, "73.0 C"},
        {{3.5}, 2, "3.50 C"},
        {{12.6}, 0, "13 C"},
    };
    for (const Case& c : cases) EXPECT_EQ(graph_latest_text(c.samples, c.digits, "C"), c.text);
}

}  // namespace
}  // namespace quillmont::desktop
