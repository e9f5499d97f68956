/*
 * Drives a logo badge on a hand-advanced scheduler to check which candidate file it takes its
 * frames from, how long it holds each one and what it shows when no candidate decodes. Each test
 * writes files into a temporary folder, builds the badge, then advances the scheduler and reads
 * the shown frame and the number of pending timers. The files have to exist before the badge is
 * built, because its frames are read straight after construction. Time moves only through
 * advance(), so the millisecond limits are exact.
 */
#include "gui/shell/orvix_logo_badge.hpp"

#include <fstream>
#include <memory>

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "foundation/config.hpp"
#include "gui/gui_support.hpp"
#include "support/gif_builder.hpp"
#include "support/manual_scheduler.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

// Binary mode keeps the bytes as built, with no newline translation. The stream closes on return,
// so the file is complete before a badge reads it.
void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A badge on the manual scheduler, with the candidate files of a temporary folder.
class LogoBadge : public ::testing::Test {
protected:
    LogoBadge()
        : clock_(std::make_shared<ManualClock>()), scheduler_(std::make_shared<desktop::ManualScheduler>(clock_)) {}

    // The order is the precedence: the GIF wins over both PNGs. The paths need not exist, and a
    // test writes just the ones it wants.
    std::vector<std::filesystem::path> candidates() const {
        return {dir_ / "orvix-logo-animated.gif", dir_ / "orvix-logo.png", dir_ / "logo.png"};
    }
    // With no parent widget, the returned pointer is the badge's sole owner, so a test can destroy
    // it at a chosen moment.
    std::unique_ptr<OrvixLogoBadge> make(int size = 56) {
        return std::make_unique<OrvixLogoBadge>(nullptr, desktop::resolve_theme("Graphite"), size, scheduler_,
                                                candidates());
    }
    // The colour in the middle of the shown frame.
    static QRgb shown_colour(const OrvixLogoBadge& badge) {
        // Needs a badge that has frames: with the initials shown_frame() is empty and must not be
        // dereferenced.
        const QImage& frame = badge.logo_frames().at(*badge.shown_frame());
        return frame.pixel(frame.width() / 2, frame.height() / 2);
    }

    test::TempDir dir_;
    // Declared before scheduler_, because members are initialised in declaration order and the
    // scheduler is built from this clock.
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<desktop::ManualScheduler> scheduler_;
};

TEST_F(LogoBadge, AnimatedLogoPlaysEachFrameForItsDelayAndLoops) {
    // none, 0, below 60, above 1000, and 100 ms.
    write_bytes(dir_ / "orvix-logo-animated.gif",
                test::build_gif(8, 8, {{0, std::nullopt}, {1, 0}, {2, 2}, {3, 500}, {0, 10}}));
    test::write_text(dir_ / "logo.png", "not used: the GIF comes first");
    auto badge = make();
    // Fatal on a mismatch, since the steps below dereference the shown frame.
    ASSERT_EQ(badge->logo_frames().size(), 5u);
    // GIF delays count hundredths of a second: 2 is 20 ms and is raised to 60, 500 is 5000 ms and
    // is cut to 1000, 10 is 100 ms and stays. A missing or zero delay becomes 120.
    EXPECT_EQ(badge->frame_delays(), (std::vector<int>{120, 120, 60, 1000, 100}));
    for (const QImage& frame : badge->logo_frames()) EXPECT_EQ(frame.size(), QSize(56, 56));
    EXPECT_EQ(badge->canvas_size(), 56);

    // Construction ran the first tick: frame 0 for its delay.
    EXPECT_TRUE(badge->running());
    EXPECT_EQ(*badge->shown_frame(), 0u);
    EXPECT_EQ(shown_colour(*badge), test::GIF_COLORS[0]);
    const std::vector<int> delays = badge->frame_delays();
    // One lap takes 120 + 120 + 60 + 1000 + 100 = 1400 ms. The second lap shows that frame 4 wraps
    // to frame 0 and that the delays hold again.
    for (int lap = 0; lap < 2; ++lap) {
        for (std::size_t k = 0; k < delays.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(*badge->shown_frame(), k);
            scheduler_->advance(std::chrono::milliseconds(delays[k] - 1));
            EXPECT_EQ(*badge->shown_frame(), k);  // not a millisecond early
            scheduler_->advance(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(*badge->shown_frame(), 0u);
    EXPECT_EQ(shown_colour(*badge), test::GIF_COLORS[0]);
    // Ten ticks have run, yet one timer is pending: a tick schedules a single successor.
    EXPECT_EQ(scheduler_->pending(), 1u);
}

TEST_F(LogoBadge, ShowAndHideStartAndStopWithoutASecondTimer) {
    write_bytes(dir_ / "orvix-logo-animated.gif", test::build_gif(4, 4, {{0, 10}, {1, 20}, {2, 30}}));
    auto badge = make();
    badge->show();  // the map while running starts nothing new
    EXPECT_EQ(scheduler_->pending(), 1u);
    badge->start();
    EXPECT_EQ(scheduler_->pending(), 1u);
    scheduler_->advance(std::chrono::milliseconds(100));  // frame 1 now
    EXPECT_EQ(*badge->shown_frame(), 1u);
    badge->hide();
    EXPECT_FALSE(badge->running());
    EXPECT_EQ(scheduler_->pending(), 0u);
    // Far longer than the 600 ms loop, so a timer that survived hide() would have moved the frame.
    scheduler_->advance(std::chrono::seconds(5));
    EXPECT_EQ(*badge->shown_frame(), 1u);
    badge->show();  // goes on with the frame after the last one shown
    EXPECT_EQ(*badge->shown_frame(), 2u);
    EXPECT_EQ(scheduler_->pending(), 1u);
    // The scheduler outlives the badge, so the badge has to cancel its pending tick when it is
    // destroyed.
    badge.reset();
    EXPECT_EQ(scheduler_->pending(), 0u);
}

TEST_F(LogoBadge, StillLogoIsOneFrameShownAgainEvery120Ms) {
    QImage wide(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) wide.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    ASSERT_TRUE(wide.save(QString::fromStdString((dir_ / "logo.png").string())));
    auto badge = make(62);
    ASSERT_EQ(badge->logo_frames().size(), 1u);
    EXPECT_EQ(badge->frame_delays(), std::vector<int>{120});
    // Stretched to the square, not letter-boxed.
    const QImage& frame = badge->logo_frames()[0];
    EXPECT_EQ(frame.size(), QSize(62, 62));
    // Letter-boxed, the 40x20 picture would be 31 rows high in the 62 square, leaving about 15
    // bare rows above and below. Rows 1 and 60 hold the picture's colours only when it is
    // stretched.
    EXPECT_EQ(frame.pixel(3, 1), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(58, 60), qRgb(0, 0, 255));
    scheduler_->advance(std::chrono::milliseconds(119));
    EXPECT_EQ(scheduler_->pending(), 1u);
    scheduler_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(*badge->shown_frame(), 0u);
    EXPECT_EQ(scheduler_->pending(), 1u);
}

TEST_F(LogoBadge, WithoutAUsableLogoItShowsTheInitials) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
    };
    const auto gif = test::build_gif(4, 4, {{0, 10}, {1, 10}, {2, 10}});
    for (const Case& c : {
             Case{"no asset", [](const std::filesystem::path&) {}},
             Case{"not an image",
                  [](const std::filesystem::path& d) { test::write_text(d / "orvix-logo.png", "hello"); }},
             Case{"GIF cut midway",
                  [&](const std::filesystem::path& d) {
                      // Two thirds of the bytes keep a valid GIF start but lose the end. The badge
                      // must then drop the whole file, not play the frames that came before the
                      // cut.
                      write_bytes(d / "orvix-logo-animated.gif",
                                  std::vector<unsigned char>(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(
                                                                                            gif.size() * 2 / 3)));
                  }},
             Case{"a folder of that name",
                  [](const std::filesystem::path& d) { std::filesystem::create_directories(d / "logo.png"); }},
         }) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so a file left by the last case could decide the next. This
        // removes the folder itself too, hence the create that follows.
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        c.write(dir_.path());
        // In place before the badge is built, so that messages from its construction are caught.
        test::ScopedLogCapture log;
        auto badge = make(46);
        EXPECT_TRUE(log.messages().empty());  // nothing is logged
        EXPECT_TRUE(badge->logo_frames().empty());
        EXPECT_FALSE(badge->shown_frame());
        EXPECT_EQ(badge->initials_color(), QColor("#e7edf5"));    // Graphite's "text"
        EXPECT_EQ(badge->background_color(), QColor("#0b1118"));  // its "header"
        EXPECT_EQ(badge->initials_font().pointSize(), 15);
        EXPECT_TRUE(badge->initials_font().bold());
        EXPECT_EQ(badge->size(), QSize(46, 46));
        // It still ticks, every 500 ms.
        scheduler_->advance(std::chrono::milliseconds(499));
        EXPECT_EQ(scheduler_->pending(), 1u);
        scheduler_->advance(std::chrono::milliseconds(1));
        EXPECT_EQ(scheduler_->pending(), 1u);
    }
}

TEST_F(LogoBadge, ScreenshotsWithLogoAndInitials) {
    QWidget row;
    row.setStyleSheet("background: #0b1118;");
    auto* with_logo =
        new OrvixLogoBadge(&row, desktop::resolve_theme("Graphite"), 56, scheduler_,
                           {resource_path("assets/logo.png"), QUILLMONT_SOURCE_DIR "/../assets/logo.png"});
    // Nothing was written to the temporary folder, so this badge falls back to the initials. The
    // row owns both badges as their parent and destroys them.
    auto* initials = new OrvixLogoBadge(&row, desktop::resolve_theme("Graphite"), 56, scheduler_, candidates());
    with_logo->move(8, 8);
    initials->move(72, 8);
    // Two 56-pixel badges with 8-pixel gaps: 8 + 56 + 8 = 72 is the second badge's x and the row's
    // height, and 72 + 56 + 8 = 136 its width.
    row.resize(136, 72);
    EXPECT_FALSE(with_logo->logo_frames().empty());
    test::save_screenshot(row, "logo_badge");
}

}  // namespace
}  // namespace quillmont::gui
