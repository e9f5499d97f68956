/*
 * Pins the geometry and texts that graph_scene derives from a list of samples, without drawing
 * anything. The newest samples within the scale window set the vertical range, which is widened by
 * a margin; every sample is then mapped through that range and spread over the full width. The
 * scene holds three grid rows, the points, and three texts in the fixed order top, bottom, latest,
 * which the tests index directly. Options or samples that would spoil the range throw
 * std::invalid_argument.
 */
#include "desktop/graph_scene.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::desktop {
namespace {

constexpr PixelSize CANVAS{1000, 145};

// Moves the samples to the front and gives the other options defaults, so each test names only
// what it varies. Note that the argument order differs from graph_scene's.
GraphScene scene_of(const std::vector<double>& samples, double min_padding = 1.0, int digits = 1,
                    std::string_view unit = "C", int scale_window = 180, PixelSize canvas = CANVAS) {
    return graph_scene(samples, scale_window, min_padding, digits, unit, canvas);
}

TEST(GraphScene, FewerThanTwoSamplesGiveTheGridOnly) {
    // One sample cannot make a line, so it is treated like none: not even its value is written.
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
    // Width and height are raised to 320 and 120 independently: 319 by 500 becomes 320 by 500. The
    // last case, just above both limits, is left as it is.
    for (const Case& c : {Case{{1, 1}, 320, 120}, Case{{0, 0}, 320, 120}, Case{{319, 500}, 320, 500},
                          Case{{640, 119}, 640, 120}, Case{{321, 121}, 321, 121}}) {
        const GraphScene scene = scene_of({60.0, 80.0}, 1.0, 1, "C", 180, c.canvas);
        EXPECT_EQ(scene.width, c.width) << c.canvas.width;
        EXPECT_EQ(scene.height, c.height) << c.canvas.height;
        // The integer division matches the truncated middle row: for a height of 121 both give 60,
        // not 60.5.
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
    // The margin is the larger of 8 % of the range and the minimum padding, added at both ends. In
    // the fan case 8 % of 15 is 1.2, so the padding of 2.0 wins and 40..55 becomes 38..57.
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
        // The size is asserted first because indexing a shorter list below would be undefined
        // behaviour.
        ASSERT_EQ(scene.texts.size(), 3u);
        EXPECT_EQ(scene.texts[0].text, c.top);
        EXPECT_EQ(scene.texts[1].text, c.bottom);
        EXPECT_EQ(scene.texts[2].text, c.latest);
    }
}

// On the 1000 by 145 canvas the texts sit 8 in from the sides and 10 from the top and bottom, so
// the lower one is at 145 - 10 = 135. Each anchor names the corner of the text that lies on its
// position, which makes the text grow into the canvas.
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
    // Scale 58.4..81.6 on a height of 145: min at y = 137, max at y = 8.
    const GraphScene scene = scene_of({60.0, 80.0, 70.0});
    ASSERT_EQ(scene.points.size(), 3u);
    // The height less an inset of 8 at the top and 8 at the bottom.
    const double plot = 145.0 - 16.0;
    EXPECT_DOUBLE_EQ(scene.points[0].x, 0.0);
    EXPECT_DOUBLE_EQ(scene.points[1].x, 500.0);
    EXPECT_DOUBLE_EQ(scene.points[2].x, 1000.0);
    // y grows downwards, so the value's share of the range is subtracted from the height. 23.2 is
    // the range 81.6 - 58.4, and 60.0 lies 1.6 above its lower end.
    EXPECT_DOUBLE_EQ(scene.points[0].y, 145.0 - (60.0 - 58.4) / 23.2 * plot - 8.0);
    EXPECT_DOUBLE_EQ(scene.points[1].y, 145.0 - (80.0 - 58.4) / 23.2 * plot - 8.0);
    EXPECT_NEAR(scene.points[2].y, 145.0 / 2, 1e-9);

    // Equal samples would give a range of zero to divide by. The padding widens it to 68..72
    // first, which puts the flat line in the middle, at 145 / 2.
    const GraphScene flat = scene_of({70.0, 70.0});
    EXPECT_NEAR(flat.points[0].y, 72.5, 1e-9);
    EXPECT_NEAR(flat.points[1].y, 72.5, 1e-9);
    EXPECT_DOUBLE_EQ(flat.points[1].x, 1000.0);
}

TEST(GraphScene, FullRingSpreadsOverTheWidthWhileTheNewestWindowSetsTheScale) {
    // 240 samples: a spike of 95 among the oldest 60, the newest 180 between 60 and 70.
    std::vector<double> samples;
    // The remainder runs through 0 to 10 again and again, so the newest 180 samples hold both 60
    // and 70.
    for (int i = 0; i < 240; ++i) samples.push_back(60.0 + (i % 11));
    // Indices 20 and 50 are older than the newest 180, which begin at index 60, so neither value
    // may affect the scale.
    samples[20] = 95.0;
    samples[50] = 30.0;
    const GraphScene scene = scene_of(samples);
    ASSERT_EQ(scene.points.size(), 240u);
    EXPECT_DOUBLE_EQ(scene.points[0].x, 0.0);
    EXPECT_DOUBLE_EQ(scene.points[1].x, 1000.0 / 239.0);
    EXPECT_DOUBLE_EQ(scene.points[239].x, 1000.0);
    // 60..70 with a margin of max(0.8, 1.0): the spike lies far above the canvas, the dip below.
    EXPECT_EQ(scene.texts[0].text, "71.0");
    EXPECT_EQ(scene.texts[1].text, "59.0");
    // Points outside the scale are not clamped; they keep their true place beyond the canvas edge,
    // so the line leaves and re-enters at the right slope.
    EXPECT_LT(scene.points[20].y, 0.0);
    EXPECT_GT(scene.points[50].y, 145.0);
    for (std::size_t i = 60; i < samples.size(); ++i) {
        EXPECT_GE(scene.points[i].y, 8.0 - 1e-9) << i;
        EXPECT_LE(scene.points[i].y, 137.0 + 1e-9) << i;
    }

    // A window larger than the samples takes them all; the spike then sets the top.
    const GraphScene all = scene_of(samples, 1.0, 1, "C", 300);
    // Now all samples count: the range 30..95 spans 65, 8 % of that is 5.2, and the ends become
    // 100.2 and 24.8.
    EXPECT_EQ(all.texts[0].text, "100.2");
    EXPECT_EQ(all.texts[1].text, "24.8");
}

TEST(GraphScene, RejectsOptionsThatWouldBreakTheScale) {
    const std::vector<double> ok{60.0, 80.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(graph_scene(ok, 0, 1.0, 1, "C", CANVAS), std::invalid_argument);
    // The padding must be above zero, as it is all that separates the ends of the scale when the
    // samples are equal.
    EXPECT_THROW(graph_scene(ok, 180, 0.0, 1, "C", CANVAS), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, -1.0, 1, "C", CANVAS), std::invalid_argument);
    // Every comparison with NaN is false, so a test for "zero or less" alone would let it through.
    EXPECT_THROW(graph_scene(ok, 180, nan, 1, "C", CANVAS), std::invalid_argument);
    EXPECT_THROW(graph_scene(ok, 180, 1.0, -1, "C", CANVAS), std::invalid_argument);
    for (const double bad : {nan, inf, -inf}) {
        // The bad sample is in the middle, so checking only the first or the latest value would
        // miss it.
        const std::vector<double> samples{60.0, bad, 80.0};
        EXPECT_THROW(graph_scene(samples, 180, 1.0, 1, "C", CANVAS), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace quillmont::desktop
