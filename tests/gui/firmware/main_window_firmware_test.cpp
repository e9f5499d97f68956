/*
 * Exercises the firmware card of the main window from button press to visible result. A test sets
 * image paths in the form variables, queues dialog answers, presses a button and reads back the
 * status, the report, the log and the recorded dialog calls. Inspection finishes within the press;
 * comparison and packing run on background workers whose results wait in a manual dispatcher until
 * the test runs them. Expected reports often come from calling the firmware tools directly on the
 * same files. The last test uses Qt's own event loop and a latch that holds the workers.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "desktop/firmware/firmware_page_texts.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/window_constants.hpp"
#include "firmware/flasher/flash_package.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_reader.hpp"
#include "gui/cards/firmware_tools_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/button_rows.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window_fixture.hpp"
#include "kdimg_builder.hpp"
#include "support/manual_scheduler.hpp"
#include "support/manual_ui_dispatcher.hpp"
#include "support/recording_dialogs.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using namespace std::chrono_literals;

// A Nano 3S image: boot loader, app and root file system; `app` and `rootfs` pick the contents
// that a comparison sees changed.
kb::ImageSpec nano3s_image(const std::string& app = "application v1", const std::string& rootfs = "root fs") {
    kb::ImageSpec spec;
    // With the default arguments this is the reference side of a comparison. Changing `app` alone
    // keeps a candidate at low risk, while changing `rootfs` makes it high.
    spec.partitions = {kb::partition("uboot_a", 0x0, "boot loader"), kb::partition("app", 0x100000, app),
                       kb::partition("rootfs", 0x200000, rootfs)};
    return spec;
}

// A log record reduced to what the page promises: level, category and text.
struct Logged {
    LogLevel level;
    std::string category;
    std::string message;
    // Compares all three fields, which lets whole vectors of records be checked in one EXPECT_EQ.
    friend bool operator==(const Logged&, const Logged&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Logged;
// without it a failed comparison would print raw bytes.
void PrintTo(const Logged& l, std::ostream* os) {
    *os << level_name(l.level) << "/" << l.category << ": " << l.message;
}

// The window of these tests: dialogs answered by the test, worker results run when the test
// says, timers on the manual clock.
class FirmwareWindow : public ::testing::Test {
protected:
    // options() reads dir_, dispatcher_ and dialogs_, which works because window_ is declared
    // after them and is therefore initialised last.
    FirmwareWindow() : window_(std::make_unique<VuzizoControllerApp>(options())) { build_every_page(*window_); }
    ~FirmwareWindow() override {
        // No worker may still write into the temporary folder when it goes.
        EXPECT_TRUE(desktop::wait_for_background_workers(60s));
    }

    // Writes the settings file before a window is built from the result. Each call makes a new
    // clock and scheduler, but hands over the fixture's current dispatcher and dialogs, so the
    // test can steer the window through those two members. A test that replaces dispatcher_ must
    // do so before calling this.
    AppOptions options(const std::string& theme = "Graphite") {
        fs::create_directories(dir_ / "config");
        test::write_text(dir_ / "config" / "config.json", "{\"ui_theme\": \"" + theme + "\"}");
        AppOptions o = quiet_options(dir_);
        auto clock = std::make_shared<ManualClock>();
        o.clock = clock;
        o.scheduler = std::make_shared<desktop::ManualScheduler>(clock);
        o.dispatcher = dispatcher_;
        o.dialogs = dialogs_;
        return o;
    }

    VuzizoControllerApp& w() { return *window_; }
    desktop::TextVar& image_var() { return w().context().vars.firmware_image_var; }
    desktop::TextVar& stock_var() { return w().context().vars.stock_firmware_image_var; }
    std::string status() { return w().context().vars.firmware_status_var.get(); }
    std::string report() {
        // The box pointer is empty while no card exists. The marker text then makes a comparison
        // fail with a readable message instead of a crash.
        TextBox* box = w().context().state.firmware_report_box;
        return box == nullptr ? "<no box>" : box->text();
    }
    Card* firmware_card() { return w().findChild<Card*>("firmware_card"); }
    // The click runs its handler before it returns, so immediate results can be checked on the
    // next line and dialog answers must be queued beforehand. A failed ASSERT leaves this helper
    // but not the calling test.
    void press(const char* button) {
        auto* found = firmware_card()->findChild<Button*>(button);
        ASSERT_NE(found, nullptr) << button;
        found->click();
    }
    // Waits for the one result of the worker just started and shows it.
    void show_worker_result() {
        // First waits until a result is queued, then until the workers have ended, and only then
        // runs the queue. In that order the count of 1 is final: no worker is left that could add
        // a second result.
        ASSERT_TRUE(dispatcher_->wait_for_pending(60s));
        ASSERT_TRUE(desktop::wait_for_background_workers(60s));
        EXPECT_EQ(dispatcher_->run_pending(), 1u);
    }
    // The ending of the name decides the form: a name in .gz gets the same image bytes compressed,
    // any other name gets them as they are.
    fs::path image(const std::string& name, const kb::ImageSpec& spec) const {
        const fs::path path = dir_ / name;
        const std::string bytes = kb::build_image(spec);
        kb::write_file(path, name.ends_with(".gz") ? kb::gzip(bytes) : bytes);
        return path;
    }
    std::vector<Logged> logged(const test::ScopedLogCapture& log) const {
        std::vector<Logged> out;
        // A record without a category becomes an empty string, which differs from the "normal" and
        // "warning" the tests expect.
        for (const LogRecord& r : log.records()) out.push_back({r.level, r.category.value_or(""), r.message});
        return out;
    }
    std::vector<std::string> dialog_kinds() const {
        std::vector<std::string> kinds;
        for (const auto& call : dialogs_->calls) kinds.push_back(call.kind);
        return kinds;
    }
    // Packs through the button with `folder` as the dialog's answer and shows the result.
    void pack(const char* button, const fs::path& folder, bool confirm = false) {
        // Both answers have to be in place before the press, since the dialogs are asked during
        // the click. `confirm` is for the restore button, which asks its Yes/No question before
        // the folder.
        dialogs_->folder_answers.push_back(folder.string());
        if (confirm) dialogs_->yes_no_answers.push_back(true);
        press(button);
        show_worker_result();
    }

    // Members are destroyed from the bottom up, so the window goes first and the folder with its
    // files last.
    test::TempDir dir_;
    std::shared_ptr<desktop::ManualUiDispatcher> dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>(60s);
    std::shared_ptr<desktop::RecordingDialogs> dialogs_ = std::make_shared<desktop::RecordingDialogs>();
    // Some tests replace the window; they reset it first and give the next one a new dispatcher.
    std::unique_ptr<VuzizoControllerApp> window_;
};

TEST_F(FirmwareWindow, CardRowsButtonsAndReadOnlyReportBox) {
    Card* card = firmware_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Firmware Tools");
    // Looks into column 0 of the card's grid. Row 1 is the status, 2 the custom image, 3 its
    // buttons, 4 the stock heading, 5 the stock image, 6 its buttons and 7 the report box.
    auto at = [&](int row) { return grid_widget_at(card->grid(), row, 0); };
    EXPECT_EQ(qobject_cast<QLabel*>(at(1))->text(), "Read-only");
    EXPECT_EQ(qobject_cast<QLabel*>(at(2))->text(), "No image selected");
    EXPECT_EQ(qobject_cast<QLabel*>(at(4))->text(), "Stock Restore Image");
    EXPECT_EQ(qobject_cast<QLabel*>(at(5))->text(), "No stock image selected");
    // The labels follow their variables.
    image_var().set("/images/custom.kdimg");
    EXPECT_EQ(qobject_cast<QLabel*>(at(2))->text(), "/images/custom.kdimg");

    const std::vector<std::vector<std::string>> frames{{"Choose KDIMG", "Inspect Image", "Prepare Flash"},
                                                       {"Official Firmware", "Choose Stock", "Compare Stock",
                                                        "Prepare Restore"}};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto* frame = at(f == 0 ? 3 : 6);
        ASSERT_NE(frame, nullptr);
        // A plain Qt layout would pass the text checks but not this cast; the button strips need
        // this type to break into two rows when space is short.
        auto* layout = dynamic_cast<ButtonRowsLayout*>(frame->layout());
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->count(), static_cast<int>(frames[f].size()));
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            auto* button = qobject_cast<Button*>(layout->itemAt(static_cast<int>(i))->widget());
            ASSERT_NE(button, nullptr) << frames[f][i];
            EXPECT_EQ(button->text().toStdString(), frames[f][i]);
        }
    }
    const desktop::Palette& c = w().context().style.colors();
    const auto sheet = [&](const char* name) { return card->findChild<Button*>(name)->styleSheet(); };
    EXPECT_TRUE(sheet("inspect_firmware_button").contains(qt_color(c.accent).name()));
    EXPECT_TRUE(sheet("compare_stock_button").contains(qt_color(c.accent_hover).name()));
    EXPECT_TRUE(sheet("choose_stock_button").contains(qt_color(c.secondary).name()));
    // These two reds are checked as literal values, whereas the colours of the other buttons come
    // from the theme's palette.
    EXPECT_TRUE(sheet("prepare_restore_button").contains("#9f3333"));
    EXPECT_TRUE(sheet("prepare_restore_button").contains("#b84646"));

    auto* box = qobject_cast<TextBox*>(at(7));
    ASSERT_NE(box, nullptr);
    // The box in the grid and the one in the shared state must be the same object, as reports are
    // written and read through the state's pointer.
    EXPECT_EQ(box, w().context().state.firmware_report_box.data());
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->height(), w().context().style.px(330));
    EXPECT_TRUE(box->styleSheet().contains(qt_color(c.tile_border).name()));
    EXPECT_EQ(report(), "Select a Vuzizo K230 .kdimg or .kdimg.gz image to inspect or prepare.");
    // The page's own sentences wrap at the box's width; a report keeps its columns.
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    image_var().set(image("wrapped.kdimg", nano3s_image()).string());
    press("inspect_firmware_button");
    // No worker result has to be shown first: the inspection has already put its report in the box
    // when press() returns.
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Hands the error straight to the handler, so no worker is needed to see the wrap mode switch
    // back.
    w().cards().firmware->finish_firmware_prep_error(std::make_exception_ptr(std::runtime_error("a sentence again")));
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// At every profile's window size: the hint shows whole within the box, and every button
// shows its whole text in the one button font, the second strip on two rows where four do
// not fit side by side.
TEST_F(FirmwareWindow, TheHintWrapsAndEveryButtonShowsItsWholeTextInOneFont) {
    for (const char* profile : {"Compact", "Comfortable", "Large"}) {
        SCOPED_TRACE(profile);
        // The old window has to go before its dispatcher is replaced and before the settings file
        // is rewritten for the next profile.
        window_.reset();
        dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>(60s);
        // Written by hand because options() would store a theme here, while this test needs the
        // interface size. quiet_options is then called directly for the same reason.
        test::write_text(dir_ / "config" / "config.json", std::string("{\"ui_size\": \"") + profile + "\"}");
        AppOptions o = quiet_options(dir_);
        auto clock = std::make_shared<ManualClock>();
        o.clock = clock;
        o.scheduler = std::make_shared<desktop::ManualScheduler>(clock);
        o.dispatcher = dispatcher_;
        o.dialogs = dialogs_;
        window_ = std::make_unique<VuzizoControllerApp>(std::move(o));
        build_every_page(*window_);
        w().show();
        // Opens the tab that holds the card; processing events afterwards lets the layouts settle,
        // so the widths measured below are the real ones.
        QTest::mouseClick(w().control_tabs()->button("Settings"), Qt::LeftButton);
        QCoreApplication::processEvents();

        TextBox* box = w().context().state.firmware_report_box;
        ASSERT_NE(box, nullptr);
        // Every line of the hint lies inside the box's view: nothing is cut at its right edge.
        int lines = 0;
        // Goes through the paragraphs and, within each, the lines that wrapping made of it.
        // Measuring the laid-out lines catches a single word wider than the view, which wrapping
        // at blanks cannot break.
        for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                ++lines;
                EXPECT_LE(block.layout()->lineAt(i).naturalTextWidth(), box->viewport()->width());
            }
        // Guards the loop above: with an empty document it would check nothing and still pass.
        EXPECT_GE(lines, 1);
        EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0);

        // The first button serves as the reference: its size is checked against the style, and the
        // buttons of both strips are then compared with it.
        const QFont font = firmware_card()->findChild<Button*>("choose_firmware_button")->font();
        EXPECT_EQ(font.pixelSize(), w().context().style.px(12));
        for (const char* strip_name : {"firmware_image_buttons", "firmware_stock_buttons"}) {
            auto* strip = firmware_card()->findChild<QFrame*>(strip_name);
            auto* layout = dynamic_cast<ButtonRowsLayout*>(strip->layout());
            ASSERT_NE(layout, nullptr);
            std::set<int> rows;
            int widest = 0;
            // Starts as a null rectangle, which intersects nothing, so the first button needs no
            // special case.
            QRect previous;
            for (int i = 0; i < layout->count(); ++i) {
                auto* button = qobject_cast<Button*>(layout->itemAt(i)->widget());
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_EQ(button->font(), font);
                // Its whole text with the button's own padding.
                EXPECT_GE(button->width(), button->sizeHint().width());
                EXPECT_GE(button->x(), 0);
                // QRect::right() is x + width - 1, so the last pixel column inside the strip is
                // its width minus 1.
                EXPECT_LE(button->geometry().right(), strip->width() - 1);
                EXPECT_FALSE(button->geometry().intersects(previous));
                previous = button->geometry();
                // Collects distinct top edges, so the size of the set is the number of button
                // rows.
                rows.insert(button->y());
                widest = std::max(widest, button->sizeHint().width());
            }
            // One row exactly when equal shares hold the widest text; else two.
            const int n = layout->count();
            // Works out whether equal shares hold the widest text. With four buttons, a widest
            // hint of 120 and gaps of 10, one row needs 4 * 120 + 3 * 10 = 510 pixels; a strip of
            // 500 then has to show two rows.
            const bool fits = widest * n + w().context().style.px(10) * (n - 1) <= strip->width();
            EXPECT_EQ(rows.size(), fits ? 1u : 2u) << strip_name << " " << strip->width();
            EXPECT_LE(strip->geometry().bottom(), firmware_card()->findChild<QWidget*>("firmware_report_box")->y());
        }
        if (std::string_view(profile) == "Compact") {
            // Where four texts never fit side by side.
            auto* stock = firmware_card()->findChild<QWidget*>("official_firmware_button");
            // The official firmware button is the first of its strip and the compare button the
            // third, so different heights mean that the strip has broken before the third.
            EXPECT_NE(stock->y(), firmware_card()->findChild<QWidget*>("compare_stock_button")->y());
        }
        test::save_screenshot(*firmware_card(), std::string("firmware-card-buttons-") + profile);
    }
}

// Each row of the page's failure table: the status, the report and the log it gives.
TEST_F(FirmwareWindow, EveryFailureRowGivesItsStatusReportAndNoLog) {
    // These two paths lie in the test's own folder but are not created, so looking them up fails
    // on any machine.
    const std::string missing = (dir_ / "missing.kdimg").string();
    const std::string missing_stock = (dir_ / "missing-stock.kdimg.gz").string();
    const std::string present = image("present.kdimg", nano3s_image()).string();
    const std::string unchanged = "<previous report>";
    // A marker text that is put in the box before each row. Finding it afterwards shows that the
    // button left the report alone.
    struct Row {
        const char* name;
        std::string image;
        std::string stock;
        const char* button;
        // Left empty for the buttons that ask no question; the loop below also uses it to decide
        // whether to expect one.
        std::vector<bool> answers;  // of the restore question
        std::string status;
        std::string report;
    };
    // The compare rows fix the order of the checks: custom image chosen, stock image chosen, stock
    // file present, custom file present. With both files missing the stock one is therefore
    // reported. The placeholder labels count as no choice, as does a path of blanks, and blanks
    // around a path are cut before it is used or shown.
    const std::vector<Row> rows{
        {"inspect without an image",
         "No image selected",
         "",
         "inspect_firmware_button",
         {},
         "Choose an image first",
         unchanged},
        {"inspect of an empty path", " \t", "", "inspect_firmware_button", {}, "Choose an image first", unchanged},
        {"inspect of a missing image",
         "  " + missing + "  ",
         "",
         "inspect_firmware_button",
         {},
         "Image not found",
         "Missing file:\n" + missing},
        {"flash of a missing image",
         missing,
         "",
         "prepare_flash_button",
         {},
         "Image not found",
         "Missing file:\n" + missing},
        {"restore of a missing image",
         present,
         missing_stock,
         "prepare_restore_button",
         {true},
         "Image not found",
         "Missing file:\n" + missing_stock},
        {"compare with both placeholders",
         "No image selected",
         "No stock image selected",
         "compare_stock_button",
         {},
         "Choose a custom image first",
         unchanged},
        {"compare without a custom image, stock missing",
         "",
         missing_stock,
         "compare_stock_button",
         {},
         "Choose a custom image first",
         unchanged},
        {"compare without a stock image",
         missing,
         "No stock image selected",
         "compare_stock_button",
         {},
         "Choose a stock image first",
         unchanged},
        {"compare with both missing",
         missing,
         missing_stock,
         "compare_stock_button",
         {},
         "Stock image not found",
         "Missing stock image:\n" + missing_stock},
        {"compare with the custom image missing",
         missing,
         present,
         "compare_stock_button",
         {},
         "Custom image not found",
         "Missing custom image:\n" + missing},
        {"flash without an image",
         "No image selected",
         present,
         "prepare_flash_button",
         {},
         "Choose an image first",
         unchanged},
        {"restore without an image, after Yes",
         present,
         "No stock image selected",
         "prepare_restore_button",
         {true},
         "Choose an image first",
         unchanged},
        {"restore answered No", present, present, "prepare_restore_button", {false}, "Read-only", unchanged},
        {"flash with the folder dialog cancelled", present, "", "prepare_flash_button", {}, "Read-only", unchanged},
        {"restore with the folder dialog cancelled",
         present,
         present,
         "prepare_restore_button",
         {true},
         "Read-only",
         unchanged},
    };
    // Opened before the loop and read after it, so one record from any row fails the test.
    test::ScopedLogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Status and report are set to known texts for each row. A press that should change
        // nothing is thus told apart from one that repeats the result of the row before.
        w().context().vars.firmware_status_var.set("Read-only");
        w().cards().firmware->set_firmware_report(unchanged);
        image_var().set(row.image);
        stock_var().set(row.stock);
        // No folder answer is queued in this test, so a row that gets as far as the folder dialog
        // sees it cancelled.
        dialogs_->calls.clear();
        dialogs_->yes_no_answers.assign(row.answers.begin(), row.answers.end());
        press(row.button);
        EXPECT_EQ(status(), row.status);
        EXPECT_EQ(report(), row.report);
        // The restore question comes before any test of the stock path.
        if (!row.answers.empty()) {
            ASSERT_FALSE(dialogs_->calls.empty());
            EXPECT_EQ(dialogs_->calls[0].kind, "ask_yes_no");
        }
    }
    // Each of these failures is found before any work begins, so no worker may have been started.
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_TRUE(logged(log).empty());
}

TEST_F(FirmwareWindow, ChoosingAnImageAsksWithTheTitleHomeAndFiltersInOrder) {
    // Points the home folder into the test's directory before the first press, because the chooser
    // takes its starting folder from it.
    const test::ScopedEnv home("HOME", (dir_ / "home").string().c_str());
    dialogs_->file_answers = {" /images/with blanks.kdimg ", "/images/stock.kdimg.gz"};
    press("choose_firmware_button");
    press("choose_stock_button");
    ASSERT_EQ(dialogs_->calls.size(), 2u);
    using F = desktop::FileFilter;
    // The two choosers differ in the second filter: the custom one also offers *.img and *.bin,
    // the stock one does not.
    EXPECT_EQ(dialogs_->calls[0].title, "Choose Vuzizo KDIMG");
    EXPECT_EQ(dialogs_->calls[0].detail, (dir_ / "home").string());
    EXPECT_EQ(dialogs_->calls[0].filters, (std::vector<F>{{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"},
                                                          {"Firmware images", "*.kdimg *.kdimg.gz *.img *.bin"},
                                                          {"All files", "*.*"}}));
    EXPECT_EQ(dialogs_->calls[1].title, "Choose Official Stock KDIMG");
    EXPECT_EQ(dialogs_->calls[1].detail, (dir_ / "home").string());
    EXPECT_EQ(dialogs_->calls[1].filters, (std::vector<F>{{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"},
                                                          {"Firmware images", "*.kdimg *.kdimg.gz"},
                                                          {"All files", "*.*"}}));
    // The answer exactly as given; the file is not looked at.
    EXPECT_EQ(image_var().get(), " /images/with blanks.kdimg ");
    EXPECT_EQ(stock_var().get(), "/images/stock.kdimg.gz");
    EXPECT_EQ(status(), "Stock image selected");
    EXPECT_EQ(report(),
              "Press Prepare Restore to validate this stock KDIMG and build a rollback package for the "
              "manual K230 recovery/burning tool.");
    press("choose_firmware_button");  // no answer left: cancelled
    EXPECT_EQ(image_var().get(), " /images/with blanks.kdimg ");
    EXPECT_EQ(status(), "Stock image selected");
    dialogs_->file_answers = {"/images/next.kdimg"};
    // The cancelled choice just above left path and status untouched; a real answer replaces both
    // again, so a cancelled dialog has no lasting effect.
    press("choose_firmware_button");
    EXPECT_EQ(status(), "Image selected");
    EXPECT_EQ(report(),
              "Press Inspect Image to verify this firmware image, or Prepare Flash to make a manual K230 "
              "burning tool package.");
}

TEST_F(FirmwareWindow, InspectionShowsStatusReportAndLogOfPlainAndGzipImages) {
    // A longer app than the default, made of one repeated letter, so the gzip form differs greatly
    // in size from the plain one.
    kb::ImageSpec spec = nano3s_image(std::string(5000, 'a'));
    for (const std::string name : {"plain.kdimg", "packed.kdimg.gz"}) {
        SCOPED_TRACE(name);
        const fs::path path = image(name, spec);
        test::ScopedLogCapture log;
        std::vector<std::string> statuses;
        // Collects each status in the order it is set, which makes the short-lived "Inspecting
        // image..." visible although it is replaced before press() returns. The subscription has
        // to stay in scope for as long as the statuses are wanted.
        desktop::Subscription watch =
            w().context().vars.firmware_status_var.observe([&](const std::string& s) { statuses.push_back(s); });
        // The blanks and the tab must not reach the file system or the log: the record checked
        // below has the bare path.
        image_var().set("  " + path.string() + "\t");
        press("inspect_firmware_button");
        // The expected partition count and size come from inspecting the same file directly. The
        // size is that of this file's info, so the two names may show different numbers.
        const KdimgInfo info = inspect_kdimg(path);
        const std::string expected_status = "Verified: 3 partitions, " + std::to_string(info.file_size) + " B";
        EXPECT_EQ(statuses, (std::vector<std::string>{"Inspecting image...", expected_status}));
        EXPECT_EQ(report(), format_kdimg_report(info));
        EXPECT_EQ(logged(log),
                  (std::vector<Logged>{{LogLevel::Info, "normal", "firmware image inspected: " + path.string()}}));
    }

    // One partition whose content does not match its digest: the full report, with a warning.
    spec.partitions[2].digest = kb::sha256("something else");
    const fs::path bad = image("bad-hash.kdimg", spec);
    image_var().set(bad.string());
    press("inspect_firmware_button");
    // Compares the 14 characters of the prefix; the rest of the status depends on the image.
    EXPECT_EQ(status().substr(0, 14), "Hash warning: ");
    EXPECT_EQ(report(), format_kdimg_report(inspect_kdimg(bad)));
}

TEST_F(FirmwareWindow, InspectionFailuresShowTheErrorsMessage) {
    // Three different ways to fail: a path that exists but is a folder, a file that is no image,
    // and a .gz file that cannot be unpacked.
    fs::create_directories(dir_ / "a-folder.kdimg");
    kb::write_file(dir_ / "not-an-image.kdimg", "this is no KDIMG image");
    kb::write_file(dir_ / "broken.kdimg.gz", "not gzip at all");
    for (const char* name : {"a-folder.kdimg", "not-an-image.kdimg", "broken.kdimg.gz"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir_ / name;
        // The expected text is taken from a direct call on the same path. If that call did not
        // throw, the text would stay empty and the assertion below would stop the test instead of
        // comparing two empty messages.
        std::string message;
        try {
            inspect_kdimg(path);
        } catch (const std::exception& e) {
            message = e.what();
        }
        ASSERT_FALSE(message.empty());
        test::ScopedLogCapture log;
        image_var().set(path.string());
        press("inspect_firmware_button");
        EXPECT_EQ(status(), "Inspection failed");
        EXPECT_EQ(report(), message);
        // A failed inspection is logged as a warning, while a successful one is logged as
        // information.
        EXPECT_EQ(logged(log),
                  (std::vector<Logged>{{LogLevel::Warning, "warning", "firmware inspection failed: " + message}}));
    }
}

TEST_F(FirmwareWindow, ComparisonRatesTheCandidateAgainstTheStockImageOnAWorker) {
    const fs::path stock = image("stock.kdimg.gz", nano3s_image());
    struct Case {
        const char* name;
        kb::ImageSpec candidate;
        std::string status;
        Logged log;
    };
    kb::ImageSpec extra = nano3s_image();
    extra.partitions.push_back(kb::partition("config", 0x300000, "settings"));
    // The stock side for the last case below. It needs a config partition of its own, so that the
    // candidate's differing one counts as changed and not as added.
    kb::ImageSpec stock_with_config = nano3s_image();
    stock_with_config.partitions.push_back(kb::partition("config", 0x300000, "defaults"));
    const fs::path stock_config = image("stock-config.kdimg", stock_with_config);
    // Identical images get the same status as a changed app; the log tells them apart with
    // changed=none. Anything above low risk is logged as a warning.
    const std::vector<Case> cases{
        {"the app changed",
         nano3s_image("application v2"),
         "LOW risk: app partition only",
         {LogLevel::Info, "normal", "firmware risk report: low, changed=app"}},
        {"nothing changed",
         nano3s_image(),
         "LOW risk: app partition only",
         {LogLevel::Info, "normal", "firmware risk report: low, changed=none"}},
        {"the root file system changed",
         nano3s_image("application v2", "root fs v2"),
         "HIGH risk",
         {LogLevel::Warning, "warning", "firmware risk report: high, changed=app,rootfs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew under the same name in each round, so a result remembered by
        // path from the round before would show up as a wrong rating.
        const fs::path candidate = image("candidate.kdimg", c.candidate);
        image_var().set(candidate.string());
        stock_var().set(stock.string());
        test::ScopedLogCapture log;
        press("compare_stock_button");
        // Seen before the worker's result is run, so these are the texts the press itself sets.
        EXPECT_EQ(status(), "Comparing firmware risk...");
        EXPECT_EQ(report(), "Hashing stock and candidate partitions...");
        show_worker_result();
        EXPECT_EQ(status(), c.status);
        // The stock image is the comparison's left side.
        EXPECT_EQ(report(), format_flash_risk_report(analyze_flash_risk(stock, candidate)));
        EXPECT_EQ(logged(log), std::vector<Logged>{c.log});
    }

    // A changed partition outside the boot and platform set is a warning.
    const fs::path candidate = image("candidate-config.kdimg", [] {
        kb::ImageSpec spec = nano3s_image();
        // Same name and offset as in the stock image with "defaults", but other content; boot
        // loader, app and root file system stay equal. That leaves config as the one difference
        // and gives the medium rating.
        spec.partitions.push_back(kb::partition("config", 0x300000, "changed"));
        return spec;
    }());
    image_var().set(candidate.string());
    stock_var().set(stock_config.string());
    test::ScopedLogCapture log;
    press("compare_stock_button");
    show_worker_result();
    EXPECT_EQ(status(), "MEDIUM risk");
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{LogLevel::Warning, "warning", "firmware risk report: medium, changed=config"}}));
}

TEST_F(FirmwareWindow, AFailedComparisonShowsFlashPrepFailed) {
    // The candidate is valid and the stock file is not, so the error must come from the stock side
    // and its message can be predicted.
    kb::write_file(dir_ / "stock.kdimg", "no image here");
    image_var().set(image("candidate.kdimg", nano3s_image()).string());
    stock_var().set((dir_ / "stock.kdimg").string());
    test::ScopedLogCapture log;
    press("compare_stock_button");
    show_worker_result();
    std::string message;
    try {
        // The page shows the tool's own message without additions, so a direct inspection of the
        // broken file gives the exact text to expect.
        inspect_kdimg(dir_ / "stock.kdimg");
    } catch (const KdimgFormatError& e) {
        message = e.what();
    }
    // A failed comparison ends in the same status and log wording as a failed packing.
    EXPECT_EQ(status(), "Flash prep failed");
    EXPECT_EQ(report(), message);
    EXPECT_EQ(logged(log),
              (std::vector<Logged>{{LogLevel::Warning, "warning", "firmware flash prep failed: " + message}}));
}

// The one package folder below `folder`.
fs::path only_package(const fs::path& folder) {
    // Counts everything in the folder, so a leftover working folder fails the test as well. The
    // expectation does not stop the caller, hence the empty path when nothing is found.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
}

// The success report written out from the package folder itself.
std::string expected_package_report(const std::string& title, const fs::path& package, const std::string& raw_name,
                                    bool risk_report) {
    // `raw_name` is the unpacked image inside the package, even when the source was a .gz file.
    // Hash and partition table are computed from that file, so the report is checked against what
    // was really written to disk.
    const fs::path raw = package / raw_name;
    KdimgInfo info = inspect_kdimg(raw);
    std::string text = title + ":\n" + package.string() + "\n\nKDIMG:\n" + raw.string() + "\n\nSHA-256:\n" +
                       kb::sha256_hex(kb::read_file(raw)) + "\n\n";
    // This section stands between the hash and the instructions, and appears only when a stock
    // image was compared.
    if (risk_report) text += "Risk report:\n" + (package / "FLASH_RISK_REPORT.txt").string() + "\n\n";
    return text + "Instructions:\n" + (package / "FLASH_INSTRUCTIONS.txt").string() + "\n\n" +
           format_kdimg_report(info);
}

TEST_F(FirmwareWindow, FlashPackagesWithAndWithoutAStockImage) {
    const fs::path out = dir_ / "out";
    // The .gz source shows two effects at once: the package folder loses the whole .kdimg.gz
    // ending, and the image inside it is the unpacked custom-fw.kdimg.
    image_var().set(image("custom-fw.kdimg.gz", nano3s_image("application v2")).string());

    // No stock image chosen: no comparison, no risk report.
    test::ScopedLogCapture log;
    // Leaves the stock path at its starting value, which counts as no stock image and so skips the
    // comparison.
    pack("prepare_flash_button", out);
    EXPECT_EQ(dialog_kinds(), std::vector<std::string>{"choose_folder"});
    EXPECT_EQ(dialogs_->calls[0].title, "Choose Flash Package Folder");
    EXPECT_EQ(dialogs_->calls[0].detail, dir_.path().string());  // the image's folder
    const fs::path package = only_package(out);
    EXPECT_EQ(package.filename(), "custom-fw");
    EXPECT_EQ(status(), "Flash package ready");
    EXPECT_EQ(report(), expected_package_report("Flash package ready", package, "custom-fw.kdimg", false));
    EXPECT_FALSE(fs::exists(package / "FLASH_RISK_REPORT.txt"));
    EXPECT_EQ(logged(log), (std::vector<Logged>{
                               {LogLevel::Info, "normal", "firmware flash package prepared: " + package.string()}}));

    // A low-risk candidate against a chosen stock image, into the same folder: replaced
    // without a question, now with its risk report.
    stock_var().set(" " + image("stock.kdimg", nano3s_image()).string() + " ");
    dialogs_->calls.clear();
    pack("prepare_flash_button", out);
    EXPECT_EQ(dialog_kinds(), std::vector<std::string>{"choose_folder"});
    // The same single folder as before: the second package took the place of the first and was not
    // put beside it.
    EXPECT_EQ(only_package(out), package);
    EXPECT_EQ(status(), "Flash package ready");
    EXPECT_EQ(report(), expected_package_report("Flash package ready", package, "custom-fw.kdimg", true));
    EXPECT_TRUE(fs::is_regular_file(package / "FLASH_RISK_REPORT.txt"));
}

TEST_F(FirmwareWindow, TheFolderChooserOpensInTheFolderOfTheImageItPacks) {
    fs::create_directories(dir_ / "custom");
    fs::create_directories(dir_ / "stock");
    const fs::path custom = dir_ / "custom" / "custom.kdimg";
    const fs::path stock = dir_ / "stock" / "official.kdimg";
    // The two images have the same content and differ only in their folders, so a chooser that
    // opens in the wrong place is the only thing that can set the cases apart.
    kb::write_file(custom, kb::build_image(nano3s_image()));
    kb::write_file(stock, kb::build_image(nano3s_image()));
    image_var().set(custom.string());
    stock_var().set(stock.string());
    struct Case {
        const char* button;
        fs::path folder;
    };
    for (const Case& c :
         {Case{"prepare_flash_button", dir_ / "custom"}, Case{"prepare_restore_button", dir_ / "stock"}}) {
        SCOPED_TRACE(c.button);
        dialogs_->calls.clear();
        // Set anew for each case. The flash button asks no question and leaves the answer unused,
        // and assigning the list keeps it from piling up for the next case.
        dialogs_->yes_no_answers = {true};
        auto* button = firmware_card()->findChild<Button*>(c.button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);  // the chooser is cancelled: nothing is packed
        ASSERT_FALSE(dialogs_->calls.empty());
        // The last call is taken because the restore button asks its question first, which puts
        // the folder chooser second in its list.
        const desktop::RecordingDialogs::Call& chooser = dialogs_->calls.back();
        EXPECT_EQ(chooser.kind, "choose_folder");
        EXPECT_EQ(chooser.detail, c.folder.string());
        EXPECT_TRUE(fs::is_directory(chooser.detail));
        // A cancelled chooser must not leave the packing guard set, or the next attempt would be
        // turned away.
        EXPECT_FALSE(w().cards().firmware->firmware_packing_running());
    }
}

TEST_F(FirmwareWindow, AFlashPackageIsRefusedWhenTheStockImageIsNotLowRiskOrMissing) {
    const fs::path out = dir_ / "out";
    // Both the app and the root file system differ from the stock image; the changed root file
    // system is what raises the risk to high.
    image_var().set(image("custom.kdimg", nano3s_image("application v2", "root fs v2")).string());
    struct Case {
        const char* name;
        std::string stock;
        std::optional<std::string> message;  // none: the file system's
    };
    // The missing file passes the press and fails later on the worker: pack() gets one result from
    // it, as in the high-risk case.
    const std::vector<Case> cases{
        {"high risk", image("stock.kdimg", nano3s_image()).string(),
         "firmware risk check failed; package not prepared for flashing"},
        {"stock image missing", (dir_ / "gone.kdimg").string(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stock_var().set(c.stock);
        test::ScopedLogCapture log;
        pack("prepare_flash_button", out);
        EXPECT_EQ(status(), "Flash prep failed");
        const std::string message = report();
        // The wording of a file system error depends on the platform, so in that case just the
        // file's name is looked for.
        if (c.message)
            EXPECT_EQ(message, *c.message);
        else
            EXPECT_NE(message.find("gone.kdimg"), std::string::npos) << message;
        EXPECT_EQ(logged(log),
                  (std::vector<Logged>{{LogLevel::Warning, "warning", "firmware flash prep failed: " + message}}));
        EXPECT_FALSE(fs::exists(out / "custom")) << "a refused package is never put in place";
    }
}

TEST_F(FirmwareWindow, ARestorePackageIsNeverComparedAndAsksFirst) {
    const fs::path out = dir_ / "restore";
    // A candidate that would fail any comparison: a restore package ignores it.
    image_var().set(image("custom.kdimg", nano3s_image("application v2", "root fs v2")).string());
    stock_var().set(image("official.kdimg.gz", nano3s_image()).string());
    pack("prepare_restore_button", out, true);
    // The recorded order matters: the question comes first, so that a No ends the action before a
    // folder is asked for.
    EXPECT_EQ(dialog_kinds(), (std::vector<std::string>{"ask_yes_no", "choose_folder"}));
    EXPECT_EQ(dialogs_->calls[0].title, "Prepare Stock Restore");
    EXPECT_EQ(dialogs_->calls[0].detail,
              "Use this only with an official Vuzizo stock Nano 3S KDIMG/KDIMG.GZ. This will not flash the miner "
              "automatically; it prepares the rollback package and recovery instructions. Continue?");
    EXPECT_EQ(dialogs_->calls[1].title, "Choose Restore Package Folder");
    const fs::path package = only_package(out);
    // The prefix keeps a restore package apart from a flash package of the same image in the same
    // folder.
    EXPECT_EQ(package.filename(), "stock-restore-official");
    EXPECT_EQ(status(), "Stock restore package ready");
    EXPECT_EQ(report(), expected_package_report("Stock restore package ready", package, "official.kdimg", false));
    EXPECT_FALSE(fs::exists(package / "FLASH_RISK_REPORT.txt"));
}

TEST_F(FirmwareWindow, OnePackingAtATime) {
    const fs::path out = dir_ / "out";
    image_var().set(image("custom.kdimg", nano3s_image()).string());
    stock_var().set(image("stock.kdimg", nano3s_image()).string());
    dialogs_->folder_answers = {out.string()};
    press("prepare_flash_button");
    // The result waits in the dispatcher, so the guard stays set until run_pending below, even if
    // the worker has long finished. That makes the second press reliable on a fast machine.
    EXPECT_TRUE(w().cards().firmware->firmware_packing_running());
    EXPECT_EQ(status(), "Preparing flash package...");

    dialogs_->calls.clear();
    // Answers are queued although none should be used: a chooser opened by mistake would then
    // start a second packing instead of looking like a cancelled one. The unused answers name the
    // same folder as the later calls, so they do no harm there.
    dialogs_->folder_answers = {out.string(), out.string()};
    press("prepare_flash_button");
    EXPECT_EQ(status(), "A firmware package is already being prepared");
    dialogs_->yes_no_answers = {true};
    press("prepare_restore_button");
    EXPECT_EQ(status(), "A firmware package is already being prepared");
    // The question is asked; no folder is.
    EXPECT_EQ(dialog_kinds(), std::vector<std::string>{"ask_yes_no"});
    // Still the text of the first packing: the refused presses change the status and leave the
    // report alone.
    EXPECT_EQ(report(), "Validating, decompressing, and hashing the firmware image...");
    // Comparisons are not held back.
    press("compare_stock_button");
    EXPECT_EQ(status(), "Comparing firmware risk...");

    ASSERT_TRUE(desktop::wait_for_background_workers(60s));
    // One result from the packing and one from the comparison; the two refused presses add none.
    // The order of the two depends on which worker finished first.
    EXPECT_EQ(dispatcher_->run_pending(), 2u);
    EXPECT_FALSE(w().cards().firmware->firmware_packing_running());
    EXPECT_TRUE(fs::is_regular_file(out / "custom" / "custom.kdimg"));
    // Whichever result came last decides the status.
    EXPECT_TRUE(status() == "LOW risk: app partition only" || status() == "Flash package ready") << status();
    // Packing works again once the result has been handled, which shows that the guard was cleared
    // and not only reported as clear.
    pack("prepare_flash_button", out);
    EXPECT_EQ(status(), "Flash package ready");

    // A failed packing clears the guard as well.
    stock_var().set((dir_ / "gone.kdimg").string());
    pack("prepare_flash_button", out);
    EXPECT_EQ(status(), "Flash prep failed");
    EXPECT_FALSE(w().cards().firmware->firmware_packing_running());
}

TEST_F(FirmwareWindow, OfficialFirmwarePageAndReportsWithoutACard) {
    test::ScopedLogCapture log;
    // With no page to open for real, the recorded call is the evidence: its kind and address are
    // what the page asked for.
    press("official_firmware_button");
    ASSERT_EQ(dialogs_->calls.size(), 1u);
    EXPECT_EQ(dialogs_->calls[0].kind, "open_url");
    EXPECT_EQ(dialogs_->calls[0].detail, desktop::OFFICIAL_VUZIZO_FIRMWARE_URL);
    EXPECT_EQ(status(), "Opened official firmware page");
    EXPECT_EQ(report(), "Official Vuzizo firmware/download page opened in your browser:\n" +
                            std::string(desktop::OFFICIAL_VUZIZO_FIRMWARE_URL) +
                            "\n\nUse the Vuzizo Nano 3S stock KDIMG/KDIMG.GZ for full recovery. For source-build "
                            "reference, Vuzizo also publishes:\n" +
                            std::string(desktop::OFFICIAL_NANO3S_SOURCE_URL));
    EXPECT_TRUE(logged(log).empty());

    // A rebuild shows the last report again, not the introduction.
    w().build_ui();
    build_every_page(w());
    ASSERT_TRUE(w().context().state.firmware_report_box);
    // Twenty characters are enough to tell this report from the introduction, which begins with
    // "Select a".
    EXPECT_EQ(report().substr(0, 20), "Official Vuzizo firm");

    // Without a card the report goes nowhere while the status still changes.
    delete firmware_card();
    ASSERT_FALSE(w().context().state.firmware_report_box);
    // This text is lost for good: the card built at the end shows the earlier report, so a report
    // set without a box is not remembered either.
    w().cards().firmware->set_firmware_report("dropped");
    image_var().set((dir_ / "missing.kdimg").string());
    // Called directly, as there is no button left to press.
    w().cards().firmware->inspect_firmware_image();
    EXPECT_EQ(status(), "Image not found");
    // An int instead of a std::exception: the handler has to cope with an error that has no what()
    // text and still set the status.
    w().cards().firmware->finish_firmware_prep_error(std::make_exception_ptr(42));
    EXPECT_EQ(status(), "Flash prep failed");
    // Built without a parent, so no Qt object owns this card and the test deletes it itself.
    const Card* rebuilt = w().cards().firmware->build(nullptr);
    EXPECT_EQ(report().substr(0, 20), "Official Vuzizo firm");
    delete rebuilt;
}

TEST_F(FirmwareWindow, ADesktopThatOpensNoBrowserGetsTheAddressToOpenByHand) {
    test::ScopedLogCapture log;
    dialogs_->url_opens = false;
    press("official_firmware_button");
    ASSERT_EQ(dialogs_->calls.size(), 1u);
    EXPECT_EQ(dialogs_->calls[0].kind, "open_url");
    EXPECT_EQ(status(), "Could not open official firmware page");
    const std::string shown = report();
    // Checked on its own before the full text, so that a wrong claim of success is named directly
    // in the failure output.
    EXPECT_EQ(shown.find("opened in your browser"), std::string::npos) << shown;
    EXPECT_EQ(shown, "The browser could not be opened. Open the official Vuzizo firmware/download page by hand:\n" +
                         std::string(desktop::OFFICIAL_VUZIZO_FIRMWARE_URL) +
                         "\n\nUse the Vuzizo Nano 3S stock KDIMG/KDIMG.GZ for full recovery. For source-build "
                         "reference, Vuzizo also publishes:\n" +
                         std::string(desktop::OFFICIAL_NANO3S_SOURCE_URL));

    // A desktop that opens it the next time is told as such.
    dialogs_->url_opens = true;
    // The same window is used again, which shows that one failed attempt leaves no state that
    // spoils the next.
    press("official_firmware_button");
    EXPECT_EQ(status(), "Opened official firmware page");
    EXPECT_EQ(report().substr(0, 63), "Official Vuzizo firmware/download page opened in your browser:\n");
}

TEST_F(FirmwareWindow, ScreenshotsAfterAnInspectionAndAPackage) {
    // Both images are written once and lie in the fixture's folder, so they outlast the windows
    // replaced in the loop. They differ in the app alone, so the packing below passes its risk
    // check.
    const fs::path custom = image("custom-fw.kdimg.gz", nano3s_image("application v2"));
    const fs::path stock = image("stock.kdimg", nano3s_image());
    for (const std::string theme : {"Graphite", "Crimson"}) {
        SCOPED_TRACE(theme);
        window_.reset();
        // The window closed its dispatcher as it went.
        dispatcher_ = std::make_shared<desktop::ManualUiDispatcher>(60s);
        // options() picks up the dispatcher created just above, so show_worker_result inside
        // pack() waits on the queue this window really posts to.
        window_ = std::make_unique<VuzizoControllerApp>(options(theme));
        build_every_page(*window_);
        w().show();
        w().control_tabs()->set("Settings");
        image_var().set(custom.string());
        stock_var().set(stock.string());
        press("inspect_firmware_button");
        EXPECT_EQ(status().substr(0, 10), "Verified: ");
        test::save_screenshot(*firmware_card(), "firmware-card-inspected-" + theme);
        // A folder for each theme, so the second round packs into an empty place and does not
        // replace the first package.
        pack("prepare_flash_button", dir_ / ("out-" + theme));
        EXPECT_EQ(status(), "Flash package ready");
        test::save_screenshot(*firmware_card(), "firmware-card-packaged-" + theme);
        test::save_screenshot(w(), "firmware-window-" + theme);
    }
}

// Holds each firmware worker at the end of its work until the test lets it go. A worker is
// let go after a minute in any case: a window that ran the work on its own thread then
// fails the test instead of hanging it.
class WorkLatch {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        // Tickets count from 1 and the worker with ticket n waits until n releases have been made.
        // A release that comes before the hold is therefore not lost: with released_ at 1, ticket
        // 1 passes without waiting.
        const int ticket = ++held_;
        // The wait gives up the mutex, so release_one can get in, and the condition is tested
        // again after each wake-up. After 60 s it returns whether or not the ticket was released.
        opened_.wait_for(lock, 60s, [&] { return released_ >= ticket; });
    }
    void release_one() {
        std::scoped_lock lock(mutex_);
        ++released_;
        // Wakes all waiters because each waits for its own number; waking one could pick a worker
        // whose turn has not come and leave the right one asleep.
        opened_.notify_all();
    }
    // No worker of the test stays held once the test has ended, passed or not.
    ~WorkLatch() {
        std::scoped_lock lock(mutex_);
        // The largest int is at least as high as any ticket, so the condition holds for each
        // worker that tests it from now on.
        released_ = std::numeric_limits<int>::max();
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int held_ = 0;      // guarded by mutex_
    int released_ = 0;  // guarded by mutex_
};

// The window as it runs: Qt's queued calls and a real event loop, the real tools on a 64 MiB
// image. Each worker's work is held at a latch until the window has answered a call posted
// through its dispatcher, so the window is shown running while the work goes on, however
// fast or slow the machine is.
TEST(FirmwareWorkers, TheWindowKeepsRunningWhileA64MiBImageIsPacked) {
    test::TempDir dir;
    // 64u << 20 is 67,108,864 bytes for the app partition alone, enough to make hashing and
    // packing real work.
    kb::ImageSpec spec = nano3s_image(std::string(64u << 20, 'a'));
    const fs::path path = dir / "big.kdimg";
    kb::write_file(path, kb::build_image(spec));
    auto dialogs = std::make_shared<desktop::RecordingDialogs>();
    dialogs->folder_answers = {(dir / "out").string(), (dir / "out").string()};
    auto latch = std::make_shared<WorkLatch>();
    AppOptions options = quiet_options(dir);
    options.dialogs = dialogs;
    // The real analysis runs first and its result is then kept back at the latch, so the window
    // cannot learn of it before the test allows. The lambda shares ownership of the latch, which
    // keeps it alive as long as the window can call this.
    options.firmware_risk = [latch](const fs::path& stock, const fs::path& candidate) {
        FirmwareRiskReport report = analyze_flash_risk(stock, candidate);
        latch->hold();
        return report;
    };
    options.firmware_packing = [latch](const fs::path& image, const fs::path& folder,
                                       const FlashPackageOptions& package_options) {
        // The package is complete on disk before the hold; what the latch delays is the return of
        // the result.
        PreparedFirmwareImage prepared = prepare_flash_package(image, folder, package_options);
        latch->hold();
        return prepared;
    };
    VuzizoControllerApp window(std::move(options));
    build_every_page(window);
    desktop::FormVars& f = window.context().vars;
    f.firmware_image_var.set(path.string());
    // The same file on both sides, so nothing differs: the comparison ends at low risk and does
    // not stand in the way of the packing.
    f.stock_firmware_image_var.set(path.string());

    struct Press {
        const char* button;
        const char* busy;
        const char* done;
    };
    for (const Press& press :
         {Press{"compare_stock_button", "Comparing firmware risk...", "LOW risk: app partition only"},
          Press{"prepare_flash_button", "Preparing flash package...", "Flash package ready"}}) {
        SCOPED_TRACE(press.button);
        // Returns while the worker is still at work or held at the latch; if the work ran on this
        // thread, the click would be stuck until the latch times out.
        window.findChild<Button*>(press.button)->click();
        // What the window saw when it answered.
        std::optional<std::string> status_when_answered;
        std::size_t workers_when_answered = 0;
        // The call goes through the same dispatcher as the worker results and is answered by the
        // event loop. It notes the state at that moment, since reading it later could mix in
        // changes made in between.
        window.context().dispatcher->post([&] {
            status_when_answered = f.firmware_status_var.get();
            workers_when_answered = desktop::running_background_workers();
        });
        ASSERT_TRUE(test::process_events_until([&] { return status_when_answered.has_value(); }, 120s));
        // The busy text together with one running worker shows that the answer came in the middle
        // of the work and not after it.
        EXPECT_EQ(*status_when_answered, press.busy);
        EXPECT_EQ(workers_when_answered, 1u);
        // Lets go the one worker of this round. The next press takes the next ticket and is held
        // again until its own release.
        latch->release_one();
        // Waits for the status to leave the busy text and not for the expected one, so a wrong
        // result fails at once in the comparison below instead of running into the time limit.
        ASSERT_TRUE(test::process_events_until([&] { return f.firmware_status_var.get() != press.busy; }, 120s));
        EXPECT_EQ(f.firmware_status_var.get(), press.done);
        // The worker must be gone before the next round, which expects to count exactly one.
        EXPECT_TRUE(desktop::wait_for_background_workers(60s));
    }
}

}  // namespace
}  // namespace quillmont::gui
