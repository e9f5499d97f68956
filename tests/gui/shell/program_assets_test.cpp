// The program's own images in assets/ (drawn by scripts/render-assets.sh): they decode as
// the window reads them, and the window shows them.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include "desktop/shell/logo_frames.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/shell/orvix_logo_badge.hpp"
#include "gui/window_fixture.hpp"
#include "support/manual_scheduler.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

namespace fs = std::filesystem;

// The parent of the source directory, worked out once on the first call; assets/ is looked up
// beside the sources.
const fs::path& repository() {
    static const fs::path root = fs::path(QUILLMONT_SOURCE_DIR).parent_path();
    return root;
}

QString asset(const char* name) { return QString::fromStdString((repository() / "assets" / name).string()); }

// A mark on a transparent square: clear corners, an opaque middle.
void expect_mark(const QImage& image) {
    // A fatal failure returns from this helper alone; the calling test carries on.
    ASSERT_FALSE(image.isNull());
    // One known format for the alpha reads. A picture without an alpha channel becomes fully
    // opaque here and fails at the corners.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(argb.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(argb.pixel(argb.width() - 1, argb.height() - 1)), 0);
    EXPECT_EQ(qAlpha(argb.pixel(argb.width() / 2, argb.height() / 2)), 255);
}

TEST(ProgramAssets, TheIconHoldsEverySizeFrom16To256) {
    QImageReader reader(asset("icon.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    // A set, so the order of the entries in the file does not matter; an unexpected size fails the
    // comparison just as a lacking one does.
    std::set<int> sizes;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        // Selects the entry that the following read() decodes.
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        SCOPED_TRACE(i);
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        expect_mark(image);
        sizes.insert(image.width());
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 128, 256}));
    const QImage png(asset("icon.png"));
    EXPECT_EQ(png.size(), QSize(256, 256));
    expect_mark(png);
}

TEST(ProgramAssets, TheAnimatedLogoComesFirstAndAnimatesAtTheBadgesSize) {
    std::vector<fs::path> candidates;
    for (std::string_view candidate : desktop::LOGO_CANDIDATES) candidates.push_back(repository() / candidate);
    // Makes sure the preferred candidate exists, so that the frames below are not taken from a
    // later one.
    ASSERT_TRUE(fs::is_regular_file(candidates.front()));
    const LogoFrames logo = load_logo_frames(candidates, 56);
    ASSERT_EQ(logo.frames.size(), 24u);
    for (const int delay : logo.delays) EXPECT_EQ(delay, 70);
    // The modulo pairs frame 23 with frame 0, so the seam of the loop has to show a change as
    // well.
    for (std::size_t i = 0; i < logo.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logo.frames[i].size(), QSize(56, 56));
        expect_mark(logo.frames[i]);
        // Every frame moves the light on.
        EXPECT_NE(logo.frames[i], logo.frames[(i + 1) % logo.frames.size()]);
    }

    // A sheet of every icon size and every badge frame on each theme's header, to look at.
    QImageReader reader(asset("icon.ico"));
    std::vector<QImage> icons;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) icons.push_back(reader.read());
    // 528 by 560 pixels: eight columns of 64 plus a margin, then four rows of 64 for the frames
    // and a 256-pixel band for the icons. The 24 frames fill three of those rows.
    QImage canvas(16 + 8 * 64, 16 + 4 * 64 + 16 + 256 + 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(qt_color(desktop::resolve_theme("Graphite").header));
    {
        // The inner block ends the painter before the canvas is saved.
        QPainter p(&canvas);
        for (std::size_t i = 0; i < logo.frames.size(); ++i)
            p.drawImage(16 + static_cast<int>(i % 8) * 64, 16 + static_cast<int>(i / 8) * 64, logo.frames[i]);
        int x = 16;
        for (const QImage& icon : icons) {
            p.drawImage(x, 16 + 4 * 64 + 16, icon);
            // Each icon moves x on by its own width plus an 8-pixel gap, so a 16-pixel icon at 16
            // puts the next at 40. Drawing stops once x passes 528 - 64 = 464.
            x += std::min(icon.width(), 256) + 8;
            if (x > canvas.width() - 64) break;
        }
    }
    const fs::path dir = QUILLMONT_SCREENSHOT_DIR;
    fs::create_directories(dir);
    EXPECT_TRUE(canvas.save(QString::fromStdString((dir / "program-assets.png").string()), "PNG"));
}

TEST(ProgramAssets, TheWindowTakesItsIconAndItsRunningBadgeFromThem) {
    test::TempDir dir;
    AppOptions options = quiet_options(dir);
    auto clock = std::make_shared<ManualClock>();
    auto scheduler = std::make_shared<desktop::ManualScheduler>(clock);
    // The window gets the same clock the scheduler was built on, so both agree on the time. The
    // local scheduler pointer stays usable after the options are moved into the window.
    options.clock = clock;
    options.scheduler = scheduler;
    // Points the window at the repository, where the real assets/ folder lies.
    options.resource_root = repository();
    VuzizoControllerApp window(std::move(options));
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));

    window.show();
    // Delivers the events that showing the window queued before the badge is looked at.
    QCoreApplication::processEvents();
    auto* badge = window.findChild<OrvixLogoBadge*>();
    ASSERT_NE(badge, nullptr);
    ASSERT_EQ(badge->logo_frames().size(), 24u);
    EXPECT_TRUE(badge->running());
    // Remembered rather than taken to be 0, as the check is about change alone. The logo holds
    // each frame for 70 ms, so the advance below is exactly one step, which among 24 frames cannot
    // land on the same one.
    const std::optional<std::size_t> first = badge->shown_frame();
    scheduler->advance(std::chrono::milliseconds(70));
    EXPECT_NE(badge->shown_frame(), first);
    test::save_screenshot(*window.findChild<QWidget*>("header"), "header-with-logo");
}

}  // namespace
}  // namespace quillmont::gui
