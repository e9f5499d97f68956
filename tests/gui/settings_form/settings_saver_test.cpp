/*
 * Drives the real application window through its settings form and checks what reaches the record
 * in force, the settings file, the running service, the log and the sidebar's red line. The
 * fixture opens the window over a temporary folder and gives it a manual clock and scheduler, so
 * autosaves, write retries and appearance rebuilds run only when a test advances time. A test
 * opens the window first, may then install a service double, edits form variables or widgets, lets
 * time pass and compares the outcome. Opening also resets the recorded log lines and notifier
 * options, so each check sees only what came after it. Derived fixtures add a file whose reads
 * fail on a pattern, typed input into a visible window, and a local HTTPS server for the test
 * notification.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "common/thread_name.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/settings_form/settings_from_form.hpp"
#include "desktop/shell/appearance.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/discord_card.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/color_swatch.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/window_fixture.hpp"
#include "notifications/discord_notifier.hpp"
#include "support/fake_rest_miner.hpp"
#include "support/faulty_file_system.hpp"
#include "support/fleet_entries.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_control_service.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/special_files.hpp"
#include "support/test_certificates.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

using namespace std::chrono_literals;

// A manual scheduler that can be told to refuse new timers, to make the autosave's own
// step fail inside a variable's trace.
class RefusingScheduler final : public desktop::Scheduler {
public:
    // Timers it accepts live in the wrapped scheduler, so advancing the fixture's scheduler still
    // fires them.
    explicit RefusingScheduler(std::shared_ptr<desktop::ManualScheduler> inner) : inner_(std::move(inner)) {}
    desktop::TimerId after(int ms, std::function<void()> fn) override {
        // Throwing before the inner scheduler is reached means a refused request leaves no timer
        // behind.
        if (refuse) throw std::runtime_error("no timers left");
        return inner_->after(ms, std::move(fn));
    }
    // Cancelling works even while new timers are refused, so an edit made then can still cancel
    // the autosave that was pending before it.
    void cancel(desktop::TimerId id) override { inner_->cancel(id); }
    // A test switches this on around a single edit and off again, so that one edit meets the
    // failure and the next is armed normally.
    bool refuse = false;

private:
    std::shared_ptr<desktop::ManualScheduler> inner_;
};

// A service whose settings hand-over fails.
class RefusingService final : public ControlService {
public:
    void start() override {}
    void request_stop() override {}
    void post(ServiceCommand command) override {
        // Only the settings hand-over throws; every other command is dropped in silence.
        if (std::holds_alternative<ApplySettings>(command)) throw std::runtime_error("queue is gone");
    }
};

// Notes the thread each notification is sent on.
class ThreadNotingNotifier final : public NotificationSink {
public:
    bool notify(const std::string& event, const std::string&, const std::string&) override {
        // The notification arrives on a worker thread while the test thread may be reading, so
        // both sides take the lock.
        const std::scoped_lock lock(mutex_);
        // The name is read inside the call, on the thread that sends. An entry reads like
        // "test_notification@discord-test".
        threads_.push_back(event + "@" + current_thread_name());
        return true;
    }
    std::vector<std::string> threads() const {
        // Returns a copy made under the lock, so the caller can compare it while further
        // notifications arrive.
        const std::scoped_lock lock(mutex_);
        return threads_;
    }

private:
    // Mutable because the const reader has to lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> threads_;
};

// A log record cut down to its text and category, so a whole expected log can be written as a list
// and compared in one step. The level is left out; tests that care about it read the record
// itself.
struct Line {
    std::string message;
    std::string category;
    bool operator==(const Line&) const = default;
    // GoogleTest finds this by argument lookup and uses it in failure messages; without it a
    // mismatch would not show the text and category in readable form.
    friend void PrintTo(const Line& l, std::ostream* os) { *os << "{" << l.message << ", " << l.category << "}"; }
};

// A window over a temporary folder, its time on a manual clock, its notifiers recorded.
class SettingsSave : public ::testing::Test {
protected:
    // The window goes first, so it can start no more workers, and then the running ones are waited
    // for, because they may still use members such as the notifiers. A derived fixture's own
    // members are already destroyed when this body runs.
    ~SettingsSave() override {
        window_.reset();
        EXPECT_TRUE(desktop::wait_for_background_workers(10s));
    }

    // The ways in which tests open the window differently. Every member has a default, so a call
    // names only what it changes, as in open({.autosave = false}).
    struct Open {
        bool autosave = true;
        bool notifications = true;
        // The settings file's disk; none means the real one.
        std::shared_ptr<const platform::FileSystem> file_system = nullptr;
    };
    // Builds the window and then draws a line under everything the start caused: made_ is emptied,
    // notifier_ replaced and start_lines_ set. It may be called again in one test. The previous
    // window is then destroyed only after the new one is constructed, so a test that needs it gone
    // earlier resets window_ itself.
    VuzizoControllerApp& open(Open how) {
        AppOptions o;
        o.autosave_enabled = how.autosave;
        o.notifications_enabled = how.notifications;
        o.settings_manager =
            how.file_system ? SettingsManager(config_path(), how.file_system) : SettingsManager(config_path());
        o.secret_store = SecretStore(secrets_path_);
        o.resource_root = std::filesystem::path(QUILLMONT_SOURCE_DIR).parent_path();  // the logo in its screenshot
        // The scheduler was built on this same clock, so time read and time waited move together.
        o.clock = clock_;
        o.scheduler = scheduler_;
        // The factory reads the members when it is called, not when the window opens, so a test
        // can set sink_ or trusted_ca_ later and the next notifier follows. A trusted authority
        // wins over sink_, and sink_ wins over the recorder.
        o.notifier_factory = [this](NotifierOptions options) -> std::shared_ptr<NotificationSink> {
            // Recorded before any choice is made, so the options are seen whichever notifier is
            // handed out.
            made_.push_back(options);
            if (trusted_ca_) {
                DiscordNotifierOptions discord = discord_notifier_options(options);
                discord.ca_file = *trusted_ca_;
                return std::make_shared<DiscordNotifier>(std::move(discord));
            }
            return sink_ ? sink_ : notifier_;
        };
        window_ = std::make_unique<VuzizoControllerApp>(std::move(o));
        build_every_page(*window_);
        // The start-up notification, which the window's outbox sends.
        EXPECT_TRUE(window_->session().notification_outbox().wait_idle(10s));
        // Drops the options of notifiers made during the start, so made_[0] is the first one the
        // test itself provokes. The wait just before lets the start-up notification arrive before
        // the recorder is swapped.
        made_.clear();
        // What the constructor sent stays apart from what the test provokes.
        started_ = std::exchange(notifier_, std::make_shared<test::RecordingNotifier>());
        // lines() begins at this count. Earlier records stay in log_, where the tests about the
        // start itself read them.
        start_lines_ = log_.records().size();
        return *window_;
    }
    VuzizoControllerApp& open() { return open(Open{}); }
    desktop::FormVars& form() { return window_->context().vars; }
    // Installs a recording service as the running one. It shares the window's own event queue, so
    // what a test publishes through it reaches the window on the next pump. Call it after open(),
    // and again after a reopening, since it belongs to that window's state.
    std::shared_ptr<test::RecordingControlService> run_service() {
        auto service = std::make_shared<test::RecordingControlService>(window_->session().event_queue());
        window_->context().state.service = service;
        return service;
    }
    std::filesystem::path config_path() const { return dir_ / "config" / "config.json"; }
    std::string file_text() const { return test::read_text(config_path()); }
    // What was logged since the window was opened, with categories.
    std::vector<Line> lines() const {
        // Works on a copy of the records and gives one without a category an empty one, so Line
        // comparisons need no optional.
        std::vector<Line> out;
        const std::vector<LogRecord> records = log_.records();
        for (std::size_t i = start_lines_; i < records.size(); ++i)
            out.push_back({records[i].message, records[i].category.value_or("")});
        return out;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Line& line : lines()) out.push_back(line.message);
        return out;
    }
    // Moves the manual clock and runs the timers that fall due before it returns, so a test can
    // check results on the next line and 30 seconds cost no real time.
    void wait(std::chrono::milliseconds d) { scheduler_->advance(d); }
    // A file where the settings folder should be: every write of the settings fails.
    void block_config_folder() {
        // Deletes config.json along with the folder, so after this there is no stored file to read
        // back until the folder is unblocked and a save lands.
        std::filesystem::remove_all(dir_ / "config");
        test::write_text(dir_ / "config", "not a folder");
    }
    void unblock_config_folder() {
        // The blocking file must go before a folder can take its name. The new folder is empty:
        // the next save creates the settings file.
        std::filesystem::remove(dir_ / "config");
        std::filesystem::create_directories(dir_ / "config");
    }

    // Member order matters here: secrets_path_ is built from dir_ and scheduler_ from clock_, so
    // each has to be declared after the one it uses.
    test::TempDir dir_;
    std::filesystem::path secrets_path_ = dir_ / "secrets" / "secrets.json";
    // Keeps the webhook variable unset for the whole test. The notifier falls back to it, so a
    // value on the developer's machine would otherwise change the expected addresses.
    test::ScopedEnv no_webhook_{DISCORD_WEBHOOK_ENV, nullptr};
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
    // Holds the start-up notification only if neither sink_ nor trusted_ca_ was set at the
    // opening, as those take precedence in the factory.
    std::shared_ptr<test::RecordingNotifier> started_;  // the last opening's notifier
    std::shared_ptr<NotificationSink> sink_;            // when set, handed out instead of notifier_
    // When set, the factory makes real notifiers that trust this authority.
    std::optional<std::filesystem::path> trusted_ca_;
    // One entry for each factory call since the last opening, in call order.
    std::vector<NotifierOptions> made_;
    test::ScopedLogCapture log_;
    // Zero until a window is opened, which makes lines() return the whole log.
    std::size_t start_lines_ = 0;
    std::unique_ptr<VuzizoControllerApp> window_;
};

// ---- Saving

TEST_F(SettingsSave, ALoudSaveMakesTheRecordCurrentWritesItHandsItOverAndSaysSo) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    // The spaces check that the form's text is trimmed on its way into the record.
    form().ip_var.set(" 10.0.0.5 ");
    form().emergency_temp_var.set("90.5");
    // The argument asks for a quiet save; false is the loud kind that a button makes.
    const std::shared_ptr<const AppSettings> record = window.saver().save_settings(false);
    ASSERT_NE(record, nullptr);
    // Pointers are compared: the returned record is the very one now in force, not an equal copy.
    EXPECT_EQ(record, window.saver().shared_settings());
    EXPECT_EQ(record->miner_ip, "10.0.0.5");
    EXPECT_EQ(record->emergency_temperature, 90.5);
    // A fresh manager reads the file back, so this proves what is on disk and not what the window
    // remembers.
    EXPECT_EQ(SettingsManager(config_path()).load(), *record);
    // Comparing shared pointers shows that the service got that same record, and got it exactly
    // once.
    EXPECT_EQ(service->settings_updates(), (std::vector<std::shared_ptr<const AppSettings>>{record}));
    EXPECT_EQ(form().fleet_summary_var.get(), "0 enabled / 0 saved miners | clock mode Shared");
    EXPECT_EQ(lines(), (std::vector<Line>{{"settings saved", "debug"}}));
    EXPECT_FALSE(window.saver().settings_write_failed());
}

TEST_F(SettingsSave, AQuietSaveDoesTheSameWithoutALine) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    form().theme_var.set("Arctic");
    // A quiet save takes every step of a loud one; only the log line is missing.
    const std::shared_ptr<const AppSettings> record = window.saver().save_settings(true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(window.settings().ui_theme, "Arctic");
    EXPECT_EQ(SettingsManager(config_path()).load().ui_theme, "Arctic");
    EXPECT_EQ(service->settings_updates().size(), 1u);
    EXPECT_EQ(form().fleet_summary_var.get(), "0 enabled / 0 saved miners | clock mode Shared");
    EXPECT_TRUE(lines().empty());
}

TEST_F(SettingsSave, ANewThemeOrSizeIsAnnouncedAfterTheSavedLine) {
    VuzizoControllerApp& window = open();
    form().ui_size_var.set("Large");
    // The repaint itself waits on the manual scheduler, and no time passes here, so the log holds
    // the announcement but no "appearance applied" line.
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    // Writing the same text again is still an edit, but the saved record already holds it, so only
    // "settings saved" follows.
    form().ui_size_var.set("Large");  // unchanged now: no second announcement
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    EXPECT_EQ(lines(), (std::vector<Line>{{"settings saved", "debug"},
                                          {"appearance saved; repainting controls", "normal"},
                                          {"settings saved", "debug"}}));
}

TEST_F(SettingsSave, AnInvalidFormChangesNothingAndAQuietSaveSaysWhyOnlyForANewReason) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    const std::shared_ptr<const AppSettings> before = window.saver().shared_settings();
    const std::string file = file_text();
    // A valid edit beside the invalid one: it must not slip into the record on its own, as a
    // refused form is refused as a whole.
    form().ip_var.set("10.0.0.9");
    form().emergency_temp_var.set("abc");
    const Line why{"invalid settings: emergency_temperature: expected a number, got 'abc'", "error"};

    // Null means the form was refused. A failed write, by contrast, still returns the record.
    EXPECT_EQ(window.saver().save_settings(true), nullptr);
    EXPECT_EQ(lines(), std::vector<Line>{why});
    // Line leaves the level out, so it is checked on the record itself.
    EXPECT_EQ(log_.records().back().level, LogLevel::Error);
    EXPECT_EQ(window.saver().save_settings(true), nullptr);  // the same reason again: nothing new
    EXPECT_EQ(lines(), std::vector<Line>{why});
    EXPECT_EQ(window.saver().save_settings(false), nullptr);  // a loud save always says why
    EXPECT_EQ(lines(), (std::vector<Line>{why, why}));
    EXPECT_EQ(window.saver().settings_not_saved_reason(), "emergency_temperature: expected a number, got 'abc'");

    // Same pointer as before: the record in force was not even replaced by an equal one.
    EXPECT_EQ(window.saver().shared_settings(), before);
    EXPECT_EQ(file_text(), file);
    EXPECT_TRUE(service->calls().empty());
    // Still the Fleet Miners card's line from the build.
    EXPECT_EQ(form().fleet_summary_var.get(), "0 enabled / 0 saved miners | clock mode Shared");
}

TEST_F(SettingsSave, ADecimalCommaInTheTargetIsRefusedAndEveryWrongFieldIsNamed) {
    VuzizoControllerApp& window = open();
    // The window is shown because this test types into the entry with key events instead of
    // writing the form variable.
    window.show();
    const std::string file = file_text();
    auto* target = window.findChild<QLineEdit*>("target_entry");
    ASSERT_NE(target, nullptr);
    target->setFocus();
    // Select all first, so the typed text replaces the old value instead of being added to it.
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(target, "81,7");
    // Not read as 81: the caption asks for a number, as the save will.
    EXPECT_EQ(form().target_label_var.get(), "Target Temperature: enter 40-110 C");
    auto* save = window.findChild<QPushButton*>("save_config_button");
    ASSERT_NE(save, nullptr);
    // The button saves at once and loudly, so no time has to pass.
    save->click();
    const std::string refused = "target_temperature: expected a number, got '81,7'";
    EXPECT_EQ(lines(), (std::vector<Line>{{"invalid settings: " + refused, "error"}}));
    EXPECT_EQ(window.saver().settings_not_saved_reason(), refused);
    // The record keeps its old target of 80: the text "81,7" is read neither as 81 nor as 81.7.
    EXPECT_EQ(window.settings().target_temperature, 80.0);
    EXPECT_EQ(file_text(), file);

    // Two wrong fields: both named, in the form's order.
    form().emergency_temp_var.set("hot");
    // The refusal above is already in the log, so the check counts from here and expects exactly
    // one more line naming both fields.
    const std::size_t before = lines().size();
    save->click();
    ASSERT_EQ(lines().size(), before + 1);
    EXPECT_EQ(lines().back().message,
              "invalid settings: " + refused + "; emergency_temperature: expected a number, got 'hot'");
    EXPECT_EQ(file_text(), file);
}

TEST_F(SettingsSave, TheRecordsOwnValidationErrorIsReportedTheSameWay) {
    VuzizoControllerApp& window = open();
    // 70000 parses as a number, so the form's conversion lets it through; the record's own range
    // of 1 to 65535 is what refuses it.
    form().port_var.set("70000");
    EXPECT_EQ(window.saver().save_settings(false), nullptr);
    ASSERT_EQ(lines().size(), 1u);
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with". The same idiom is used throughout these tests.
    EXPECT_EQ(lines()[0].message.rfind("invalid settings: ", 0), 0u);
    EXPECT_NE(lines()[0].message.find("port"), std::string::npos);
}

TEST_F(SettingsSave, TheAdminPasswordReachesTheRecordTrimmedAndNeverTheFile) {
    VuzizoControllerApp& window = open();
    form().pool_admin_password_var.set("  hunter2\t");
    const std::shared_ptr<const AppSettings> record = window.saver().save_settings(false);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->miner_admin_password, "hunter2");
    // The value and the key are looked for separately, so an empty or renamed leftover in the file
    // would show up as well.
    EXPECT_EQ(file_text().find("hunter2"), std::string::npos);
    EXPECT_EQ(file_text().find("miner_admin_password"), std::string::npos);
}

TEST_F(SettingsSave, CarriedOverFieldsSurviveEverySave) {
    std::filesystem::create_directories(dir_ / "config");
    // The file exists before the window opens, so these two values come from it. A save that
    // rebuilt the record from the form and the defaults alone would lose them.
    test::write_text(config_path(), R"({"power_guard_headroom_watts": 10.0, "request_timeout": 20.0})");
    VuzizoControllerApp& window = open();
    for (int save = 0; save < 3; ++save) {
        form().ip_var.set("10.0.0." + std::to_string(save + 1));
        // The three saves alternate: 0 is quiet, 1 is loud and 2 is quiet again, so both kinds
        // must carry the values over. The last address written ends in 3.
        ASSERT_NE(window.saver().save_settings(save % 2 == 0), nullptr);
    }
    const AppSettings saved = SettingsManager(config_path()).load();
    EXPECT_EQ(saved.power_guard_headroom_watts, 10.0);
    EXPECT_EQ(saved.request_timeout, 20.0);
    EXPECT_EQ(saved.miner_ip, "10.0.0.3");
}

TEST_F(SettingsSave, WithAutosaveOffNoSaveWritesTheFile) {
    VuzizoControllerApp& window = open({.autosave = false});
    const auto service = run_service();
    const std::string file = file_text();
    form().ip_var.set("10.0.0.5");
    // With autosave off even a loud save leaves the disk alone, yet the record, the service and
    // the log line behave as usual.
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    EXPECT_EQ(file_text(), file);
    EXPECT_EQ(window.settings().miner_ip, "10.0.0.5");
    EXPECT_EQ(service->settings_updates().size(), 1u);
    EXPECT_EQ(messages(), std::vector<std::string>{"settings saved"});
}

// Follows one failure through each kind of save in turn: loud, the rebuild's, the autosave's and
// loud again. All meet the same cause, so it is logged once while the record keeps moving on in
// memory.
TEST_F(SettingsSave, AFailedWriteIsLoggedAndTheRecordStillGoesOn) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    block_config_folder();
    form().ip_var.set("10.0.0.5");
    form().theme_var.set("Arctic");
    const std::shared_ptr<const AppSettings> record = window.saver().save_settings(false);
    // The record is returned although the write failed: null is kept for a form that cannot become
    // a record at all.
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(window.saver().settings_write_failed());
    EXPECT_EQ(window.saver().shared_settings(), record);
    EXPECT_EQ(service->settings_updates(), (std::vector<std::shared_ptr<const AppSettings>>{record}));
    EXPECT_EQ(form().fleet_summary_var.get(), "0 enabled / 0 saved miners | clock mode Shared");
    // Neither "settings saved" nor the appearance line: nothing was saved.
    ASSERT_EQ(lines().size(), 1u);
    // Only the prefix is fixed, because the rest is the system's own wording for the blocked
    // folder.
    EXPECT_EQ(lines()[0].message.rfind("could not save settings: ", 0), 0u) << lines()[0].message;
    EXPECT_EQ(lines()[0].category, "error");

    // The rest of the logged line is the reason, and it has to match what the saver reports and
    // what the sidebar shows.
    const std::string reason = lines()[0].message.substr(std::string_view("could not save settings: ").size());
    EXPECT_EQ(window.saver().settings_not_saved_reason(), reason);

    // The new theme's rebuild saves quietly first: the same failure again adds no line.
    wait(200ms);
    // 200 ms is enough for the rebuild but well short of the autosave's 900 ms, so the one new
    // line comes from the rebuild.
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[1].message, "appearance applied: Arctic / Compact");

    // Nor does the autosave timer, which meets it without harm, nor a loud save: one cause,
    // one line, while the red line keeps showing it.
    form().ip_var.set("10.0.0.6");
    // Longer than the autosave's 900 ms, so the new address is in the record even though the file
    // still refuses it.
    wait(1s);
    EXPECT_EQ(window.settings().miner_ip, "10.0.0.6");
    EXPECT_EQ(lines().size(), 2u);
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_EQ(window.saver().settings_not_saved_reason(), reason);
    EXPECT_EQ(window.saver().not_saved_line().get(), "Settings not saved: " + reason);

    // The folder comes back and the next loud save clears the failure flag and the reason, and
    // writes the record with the latest address.
    unblock_config_folder();
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    EXPECT_FALSE(window.saver().settings_write_failed());
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
    EXPECT_EQ(SettingsManager(config_path()).load().miner_ip, "10.0.0.6");
    EXPECT_EQ(lines().back(), (Line{"settings saved", "debug"}));
}

// A read-only settings folder: the red line names the settings file, not the temporary the
// write made beside it, and the record the owner edited lands on its own once the folder
// takes it again, with no further edit.
TEST_F(SettingsSave, AFailedWriteNamesConfigJsonAndIsRetriedUntilItLands) {
    using Fault = test::FaultyFileSystem::Fault;
    // Starts without a fault, so the opening writes the default file normally and only the later
    // edit meets the trouble.
    const auto disk = std::make_shared<test::FaultyFileSystem>();
    VuzizoControllerApp& window = open({.file_system = disk});
    const auto retry = std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS);
    const std::string why = "config.json: Read-only file system";
    disk->set_fault(Fault::read_only);
    form().ip_var.set("10.0.0.5");
    // 900 ms is the whole autosave delay, so the save runs at the end of this wait.
    wait(900ms);  // the autosave meets the read-only folder
    EXPECT_EQ(window.saver().not_saved_line().get(), "Settings not saved: " + why);
    EXPECT_EQ(lines(), (std::vector<Line>{{"could not save settings: " + why, "error"}}));

    // While the folder refuses, each retry fails without a word and the line stays.
    const int refused = disk->refusals();
    wait(2 * retry);
    // Two intervals give exactly two further refused writes: one attempt per interval and no extra
    // ones in between.
    EXPECT_EQ(disk->refusals(), refused + 2);
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(window.saver().not_saved_line().get(), "Settings not saved: " + why);
    // The fault refuses writes but leaves reads alone, so the file can be read and still shows the
    // old record.
    EXPECT_EQ(SettingsManager(config_path()).load().miner_ip, "");

    // Writable again 10 s after the last retry: the next one, 20 s later, writes the record.
    wait(10s);
    // The fault is lifted in the middle of an interval. Nothing watches the folder, so the record
    // has to wait for the next scheduled retry.
    disk->set_fault(Fault::none);
    // Stops one millisecond short of the retry: with 10 s already passed, 10 s + (retry - 10 s - 1
    // ms) is the interval less 1 ms. The next millisecond then has to bring the write.
    wait(retry - 10s - 1ms);
    EXPECT_EQ(SettingsManager(config_path()).load().miner_ip, "");
    wait(1ms);
    EXPECT_EQ(SettingsManager(config_path()).load().miner_ip, "10.0.0.5");
    EXPECT_FALSE(window.saver().settings_write_failed());
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
    EXPECT_EQ(window.saver().not_saved_line().get(), "");
    EXPECT_EQ(lines().back(), (Line{"settings saved: config.json can be written again", "normal"}));

    // Once landed, nothing more is tried.
    const std::size_t said = lines().size();
    disk->set_fault(Fault::read_only);
    // With the fault back, any attempt would raise the count. It stays put over three intervals,
    // so the retry timer was not set again after the success.
    wait(3 * retry);
    EXPECT_EQ(disk->refusals(), refused + 2);
    EXPECT_EQ(lines().size(), said);
}

TEST_F(SettingsSave, DefaultsTheFirstStartCouldNotWriteLandOnTheirOwn) {
    using Fault = test::FaultyFileSystem::Fault;
    // The fault is there from the first moment, so the start's own attempt to write the defaults
    // is the one that fails.
    const auto disk = std::make_shared<test::FaultyFileSystem>(Fault::read_only);
    // The folder exists beforehand, so only the settings file itself is left to be refused.
    std::filesystem::create_directories(config_path().parent_path());
    VuzizoControllerApp& window = open({.file_system = disk});
    ASSERT_TRUE(window.saver().settings_not_saved_reason());
    EXPECT_NE(window.saver().not_saved_line().get().find("config.json: Read-only file system"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    disk->set_fault(Fault::none);
    wait(std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS));
    // Compared as text with the stored sample, so key order and formatting have to match as well
    // as the values.
    EXPECT_EQ(test::read_text(config_path()), test::read_text(test::data_path("default-config.json")));
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
    EXPECT_EQ(window.saver().not_saved_line().get(), "");
    EXPECT_EQ(lines(), (std::vector<Line>{{"settings saved: config.json can be written again", "normal"}}));
}

// One failure, one text: the start, every retry, a loud save and the red line all name the
// file the owner knows and the system's reason in the same words.
TEST_F(SettingsSave, AFolderThatRefusesTheSettingsReadsTheSameAtTheStartAtEachRetryAndOnTheLine) {
    using Fault = test::FaultyFileSystem::Fault;
    // The fault is set before the window exists, because the first of the texts to compare is
    // logged during the start.
    const auto disk = std::make_shared<test::FaultyFileSystem>(Fault::read_only);
    std::filesystem::create_directories(config_path().parent_path());
    VuzizoControllerApp& window = open({.file_system = disk});
    const std::string why = "config.json: Read-only file system";
    const std::string line = "Settings not saved: " + why;
    // Read from the capture directly: lines() skips everything logged before open() returned.
    const std::vector<LogRecord> at_start = log_.records();
    ASSERT_FALSE(at_start.empty());
    EXPECT_EQ(at_start.front().message,
              "could not save settings: " + why + "; the default settings are kept in memory only");
    EXPECT_EQ(window.saver().not_saved_line().get(), line);
    for (int retry = 0; retry < 2; ++retry) {
        wait(std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS));
        // The red line is checked after each of two retries, so a retry that worded the failure
        // differently would be caught.
        EXPECT_EQ(window.saver().not_saved_line().get(), line) << retry;
    }
    // The start has said it: a loud save that meets the same cause adds no line.
    ASSERT_TRUE(window.saver().save_settings(false));
    EXPECT_EQ(window.saver().not_saved_line().get(), line);
    EXPECT_EQ(lines(), std::vector<Line>{});
    // Another cause is news, in the same words.
    disk->set_fault(Fault::disk_full);
    ASSERT_TRUE(window.saver().save_settings(false));
    EXPECT_EQ(lines(), (std::vector<Line>{{"could not save settings: config.json: No space left on device", "error"}}));
}

// A settings file the start could not read for a reason of the system's may hold every
// setting the owner made: no save replaces it while it still cannot be read, and the save
// after it reads again goes through.
TEST_F(SettingsSave, AFileTheStartCouldNotReadIsNotWrittenOverUntilItReadsAgain) {
    // The unreadable file is put in place before opening, so the start has to run on defaults
    // while knowing that a real file exists.
    std::filesystem::create_directories(config_path().parent_path());
    test::make_unreadable_file(config_path());
    VuzizoControllerApp& window = open();
    const std::string why =
        std::string("config.json: not read since the start (") + test::UNREADABLE_FILE_REASON + "), left as it is";
    EXPECT_EQ(window.settings(), AppSettings{});
    // The start-up line is the first in the capture and comes before the point where lines()
    // begins.
    EXPECT_EQ(log_.records().front().message,
              "settings file " + config_path().string() + " could not be read (" + test::UNREADABLE_FILE_REASON +
                  "); every setting is at its default, and the file is left as it is and read again before the "
                  "first save");
    EXPECT_EQ(window.saver().not_saved_line().get(), "") << "nothing is unsaved yet";
    // From this edit on there is something unsaved, so the autosave has to refuse and say why.
    form().ip_var.set("10.0.0.5");
    wait(900ms);
    EXPECT_TRUE(test::unreadable_file_untouched(config_path()));
    EXPECT_EQ(window.saver().not_saved_line().get(), "Settings not saved: " + why);
    EXPECT_EQ(lines(), (std::vector<Line>{{"could not save settings: " + why, "error"}}));
    wait(std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS));
    // The retry, too, looks at the file before writing and leaves it as it is while it cannot be
    // read.
    EXPECT_TRUE(test::unreadable_file_untouched(config_path()));
    EXPECT_EQ(lines().size(), 1u);
    // The fault passes: the next retry reads the file into the form, keeping the owner's
    // change, then writes both.
    test::mend_unreadable_file(config_path(), R"({"miner_ip": "10.0.0.9", "polling_interval": 7, "deadband": 3.5})");
    // The merge keeps what the owner changed and takes the rest from the file: the address stays
    // the edited one, while polling 7 and deadband 3.5 come in. Writing first and reading later
    // would have lost both.
    wait(std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS));
    const AppSettings saved = SettingsManager(config_path()).load();
    EXPECT_EQ(saved.miner_ip, "10.0.0.5");
    EXPECT_EQ(saved.polling_interval, 7);
    EXPECT_EQ(saved.deadband, 3.5);
    EXPECT_EQ(form().ip_var.get(), "10.0.0.5");
    // The file's value shows up in the form as well; otherwise the next save would read the old
    // polling text and put it back.
    EXPECT_EQ(form().polling_var.get(), "7 sec");
    EXPECT_EQ(window.settings(), saved);
    EXPECT_EQ(window.saver().not_saved_line().get(), "");
    EXPECT_EQ(lines().back(),
              (Line{"settings file config.json can be read again: its settings are in the form, with the changes "
                    "made since the start",
                    "normal"}));
}

// ---- A settings file whose reads fail now and then

// What the owner stored, far from the defaults: two fleet miners, the second the primary.
Json stored_values() {
    return Json{{"miner_ip", "10.0.0.9"},
                {"port", 4029},
                {"target_temperature", 75.0},
                {"deadband", 3.5},
                {"polling_interval", 7},
                {"fan_step", 4},
                {"minimum_fan", 30},
                {"maximum_fan", 90},
                {"emergency_fan", 95},
                {"hashrate_ready_ths", 6.0},
                {"power_guard_headroom_watts", 10.0},
                {"request_timeout", 20.0},
                {"dry_run", true},
                {"discord_notify_shares", true},
                {"led_brightness", 60},
                {"pool_url", "stratum+tcp://pool.example:3333"},
                {"pool_worker", "rig1"},
                {"fleet_clock_mode", "Per Miner"},
                {"fleet_primary_miner_id", "b"},
                {"fleet_miners", Json::array({test::fleet_entry("a", "10.0.0.21").model_dump(),
                                              test::fleet_entry("b", "10.0.0.22").model_dump()})}};
}

// The fields in which two records differ, for a failure's message.
std::string differences(const AppSettings& got, const AppSettings& wanted) {
    // An entry reads like "deadband: 0.5 instead of 3.5; ": first what was got, then what was
    // wanted. Both records have the same keys, so looking up the wanted record's keys in the other
    // one succeeds.
    std::string out;
    const Json a = got.model_dump();
    const Json b = wanted.model_dump();
    for (const auto& [key, value] : b.items())
        if (a.at(key) != value) out += key + ": " + a.at(key).dump() + " instead of " + value.dump() + "; ";
    return out;
}

// Puts a complete stored record on disk before any window opens, and supplies a disk whose reads
// fail to order.
class FlakySettingsFile : public SettingsSave {
protected:
    // GoogleTest calls this once, and the tests with several cases call it again for each, so
    // every case starts from the untouched stored file.
    void SetUp() override {
        std::filesystem::create_directories(config_path().parent_path());
        // Goes through the record and back to text, so the file holds every field. A field that
        // later falls back to its default then differs from stored_ and is noticed.
        test::write_text(config_path(), SettingsManager::from_mapping(stored_values()).model_dump().dump(2) + "\n");
        stored_ = SettingsManager::from_mapping(stored_values());
    }
    // The file holds the stored record, or the stored record with `edited`; never anything
    // else (a default where the owner stored a value above all).
    ::testing::AssertionResult holds_stored_or(const AppSettings& edited) const {
        // Reads from the real disk and not through disk_, so checking the file uses up none of the
        // scripted read failures.
        const AppSettings file = SettingsManager(config_path()).load();
        if (file == stored_ || file == edited) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the file differs from the stored record: " << differences(file, stored_)
               << " and from the edited one: " << differences(file, edited);
    }
    std::shared_ptr<test::FaultyFileSystem> disk_ = std::make_shared<test::FaultyFileSystem>();
    AppSettings stored_;
};

// The start's read fails, then the reads go as each pattern says. Whatever the owner's
// autosave, the retries and the close meet, no write lands before a read has merged the
// file into the form, so the file holds the stored record until then and the stored record
// with the owner's edit after.
TEST_F(FlakySettingsFile, NoSaveReplacesTheStoredRecordWithDefaultsWhateverTheReadsMeet) {
    const auto retry = std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS);
    // Each entry stands for one read of the file, and true means that it fails. With {true, true,
    // false} the start and the autosave cannot read it and the first retry can. A pattern without
    // any false is taken to mean that no read ever succeeds.
    const std::vector<std::vector<bool>> patterns = {{true, false, true, false},
                                                     {true, true, false},
                                                     {true, true, true, true, false},
                                                     {true}};
    for (const std::vector<bool>& pattern : patterns) {
        SCOPED_TRACE(::testing::PrintToString(pattern));
        // The previous round may have written the edit into the file; this puts the stored record
        // back.
        SetUp();
        disk_->fail_reads(config_path(), pattern);
        VuzizoControllerApp& window = open({.file_system = disk_});
        ASSERT_EQ(window.settings(), AppSettings{}) << "the start's read fails";
        // The only other content allowed: the stored record with the one field the owner changed.
        const AppSettings edited = stored_.model_copy(Json{{"miner_ip", "10.0.0.5"}});
        form().ip_var.set("10.0.0.5");
        wait(900ms);
        EXPECT_TRUE(holds_stored_or(edited)) << "after the autosave";
        for (int turn = 0; turn < 3; ++turn) {
            // Each full interval gives a waiting save one more chance to read, merge and write,
            // and the file is checked after every one.
            wait(retry);
            EXPECT_TRUE(holds_stored_or(edited)) << "after retry " << turn;
        }
        // Closing saves once more, so it is a last chance to merge and also a last chance to do
        // damage.
        window.close();
        EXPECT_TRUE(holds_stored_or(edited)) << "after the close";
        const bool some_read_succeeds = std::find(pattern.begin(), pattern.end(), false) != pattern.end();
        if (some_read_succeeds) {
            // Once a read has succeeded, the weaker "stored or edited" is no longer enough: the
            // edit has to be in the file.
            const AppSettings saved = SettingsManager(config_path()).load();
            EXPECT_EQ(saved, edited) << differences(saved, edited);
        } else {
            // Every save said why, in the words of a file that is still unread.
            const std::string why = "config.json: not read since the start (Input/output error), left as it is";
            EXPECT_EQ(lines().front(), (Line{"could not save settings: " + why, "error"}));
            EXPECT_NE(std::find(lines().begin(), lines().end(), Line{"settings not saved at close: " + why, "warning"}),
                      lines().end());
        }
        // The window goes before the file is rewritten for the next pattern, so it cannot touch
        // the new round's file.
        window_.reset();
    }
}

// Fleet miners are merged by id: a miner added while the file could not be read joins the
// file's miners, and the file's primary stays. A new miner whose address the file already
// holds under another entry is not saved, and the log says which.
TEST_F(FlakySettingsFile, AMinerAddedWhileTheFileWasUnreadJoinsItsFleet) {
    // The address typed for the new miner, the ids expected in the file afterwards, and the log
    // line if the miner is turned away.
    struct Case {
        const char* ip;
        std::vector<std::string> saved;
        std::optional<std::string> not_saved;
    };
    for (const Case& c : {
             // Here the address is new to the file, so the miner joins after the stored two, with
             // an id made from the address by turning its dots into dashes. In the next case the
             // address belongs to the stored miner "a", so the list keeps its two entries.
             Case{"10.0.0.23", {"a", "b", "10-0-0-23"}, std::nullopt},
             Case{"10.0.0.21",
                  {"a", "b"},
                  "fleet edits not saved, as config.json keeps its own entries: new miner Rack C (10.0.0.21:4028): the "
                  "file holds that address as Miner a"},
         }) {
        SCOPED_TRACE(c.ip);
        SetUp();
        // The start's read fails and the next one, made by the save button, succeeds, so the merge
        // happens inside that click.
        disk_->fail_reads(config_path(), {true, false});
        VuzizoControllerApp& window = open({.file_system = disk_});
        form().fleet_miner_name_var.set("Rack C");
        form().fleet_miner_ip_var.set(c.ip);
        // Saves at once; no time passes before the file is checked.
        window.findChild<QPushButton*>("fleet_save_button")->click();
        const Json file = Json::parse(file_text());
        std::vector<std::string> ids;
        for (const Json& miner : file.at("fleet_miners")) ids.push_back(miner.at("id"));
        EXPECT_EQ(ids, c.saved);
        EXPECT_EQ(file.at("fleet_primary_miner_id"), "b");
        EXPECT_EQ(file.at("miner_ip"), "10.0.0.9");
        // The stored entry must come through unchanged, above all in the second case, where the
        // new miner shares its address but has another name.
        EXPECT_EQ(file.at("fleet_miners").at(0), stored_.fleet_miners.at(0).model_dump());
        EXPECT_EQ(window.settings().fleet_primary_miner_id, "b");
        const std::vector<std::string> said = messages();
        for (const std::string& line : said) {
            if (line.rfind("fleet edits not saved", 0) == 0) {
                // In the case that expects no refusal the optional is empty, so any such line
                // fails here. The check after the loop then makes sure that an expected line was
                // really logged.
                EXPECT_EQ(std::optional<std::string>(line), c.not_saved);
            }
        }
        if (c.not_saved) {
            EXPECT_NE(std::find(said.begin(), said.end(), *c.not_saved), said.end());
        }
        window_.reset();
    }
}

// The display goes away after the file reads again: the close's save reads, merges and
// writes as every other close does.
TEST_F(FlakySettingsFile, ALostDisplaySavesTheEditOnceTheFileReads) {
    // The reads of the start and of the autosave fail. The third read is the one made when the
    // display is lost.
    disk_->fail_reads(config_path(), {true, true, false});
    VuzizoControllerApp& window = open({.file_system = disk_});
    form().ip_var.set("10.0.0.5");
    wait(900ms);  // the second read fails: nothing written
    EXPECT_EQ(SettingsManager(config_path()).load(), stored_);
    // Ends the run without the usual close by the user, so this shows that both ways out share the
    // same final save.
    window.stop_without_display(STOP_CAUSE_DISPLAY_LOST);
    const AppSettings edited = stored_.model_copy(Json{{"miner_ip", "10.0.0.5"}});
    const AppSettings saved = SettingsManager(config_path()).load();
    EXPECT_EQ(saved, edited) << differences(saved, edited);
    // The save landed, so the log must not claim that settings were left behind.
    for (const std::string& line : messages()) EXPECT_EQ(line.find("not saved at close"), std::string::npos) << line;
}

// One cause, one line: five saves into a folder that refuses the file, from five buttons
// and the timer, log the failure once; the red line keeps showing it.
TEST_F(SettingsSave, FiveSavesIntoARefusingFolderLogOneLine) {
    VuzizoControllerApp& window = open();
    block_config_folder();
    // These three buttons, the autosave and the direct loud save below make up the five attempts.
    for (const char* button : {"save_config_button", "settings_save_config_button", "fleet_save_button"}) {
        auto* pressed = window.findChild<QPushButton*>(button);
        ASSERT_NE(pressed, nullptr) << button;
        // Saving a fleet miner needs an address, so one is filled in just before that button is
        // pressed.
        if (std::string_view(button) == "fleet_save_button") form().fleet_miner_ip_var.set("10.0.0.30");
        pressed->click();
    }
    form().ip_var.set("10.0.0.5");
    wait(900ms);
    ASSERT_NE(window.saver().save_settings(false), nullptr);
    int failures = 0;
    // The comparison counts as 1 when the line begins with the prefix and as 0 otherwise, so the
    // sum is the number of logged failures.
    for (const std::string& line : messages()) failures += line.rfind("could not save settings: ", 0) == 0;
    EXPECT_EQ(failures, 1) << ::testing::PrintToString(messages());
    ASSERT_TRUE(window.saver().settings_not_saved_reason());
    EXPECT_EQ(window.saver().not_saved_line().get(),
              "Settings not saved: " + *window.saver().settings_not_saved_reason());
}

// Save Pool Login with another field refused: the running service takes the login all the
// same, in the record in force with only the login changed; a service that cannot take it
// leaves one line naming the field in the way.
TEST_F(SettingsSave, SavePoolLoginReachesTheServiceWhileAnotherFieldIsInvalid) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    // Makes the whole form unsavable, so the login cannot travel with an ordinary save.
    form().target_var.set("81,7");
    form().pool_admin_password_var.set("  new-admin-pass ");
    form().pool_worker_password_var.set("worker-pass");
    auto* save_login = window.findChild<QPushButton*>("pool_save_login_button");
    ASSERT_NE(save_login, nullptr);
    save_login->click();
    ASSERT_FALSE(service->settings_updates().empty());
    const AppSettings& handed = *service->settings_updates().back();
    EXPECT_EQ(handed.miner_admin_password, "new-admin-pass");
    // With the password cleared again the record equals the defaults, so neither the invalid
    // target nor the worker password came along.
    EXPECT_EQ(handed.model_copy(Json{{"miner_admin_password", ""}}), AppSettings{}) << "only the login changed";
    EXPECT_EQ(window.settings().miner_admin_password, "new-admin-pass");
    // The login is also in the secret store, trimmed, so it does not depend on the settings file,
    // which never holds it.
    EXPECT_EQ(SecretStore(secrets_path_).get_pool_admin_password(), "new-admin-pass");
    for (const std::string& line : messages()) EXPECT_EQ(line.find("keeps its old login"), std::string::npos) << line;

    // Swaps in a service that throws when it is handed settings. The next login is still stored,
    // and only the hand-over fails.
    window.context().state.service = std::make_shared<RefusingService>();
    form().pool_admin_password_var.set("newer-admin-pass");
    save_login->click();
    // The line carries both causes: the field that blocks an ordinary save, and the error the
    // service threw in brackets.
    EXPECT_EQ(lines().back(), (Line{"pool login stored; the running service keeps its old login until the form is "
                                    "saved: target_temperature: expected a number, got '81,7' (queue is gone)",
                                    "warning"}));
}

// A retry that lands while the form is invalid writes the last valid record and leaves the
// line to the form's own reason.
TEST_F(SettingsSave, ARetryThatLandsUnderAnInvalidFormKeepsTheFormsReason) {
    using Fault = test::FaultyFileSystem::Fault;
    const auto disk = std::make_shared<test::FaultyFileSystem>();
    VuzizoControllerApp& window = open({.file_system = disk});
    // The order sets up two separate troubles: the valid address becomes the record in force but
    // cannot be written, and then the form itself turns invalid.
    disk->set_fault(Fault::read_only);
    form().ip_var.set("10.0.0.5");
    wait(900ms);
    form().emergency_temp_var.set("abc");
    wait(900ms);
    const std::string form_reason = "emergency_temperature: expected a number, got 'abc'";
    // The later reason replaces the write failure on the line, while the retry of the earlier
    // record goes on underneath.
    EXPECT_EQ(window.saver().settings_not_saved_reason(), form_reason);
    disk->set_fault(Fault::none);
    // One full interval is bound to contain the pending retry. It writes the record in force, so
    // the address lands although the form is still refused.
    wait(std::chrono::milliseconds(SETTINGS_WRITE_RETRY_MS));
    EXPECT_EQ(SettingsManager(config_path()).load().miner_ip, "10.0.0.5");
    EXPECT_EQ(window.saver().settings_not_saved_reason(), form_reason);
}

// ---- A form that cannot be saved

// What a person sees and does: widgets found by name, edits typed and clicked.
class UnsavableForm : public SettingsSave {
protected:
    // Opens, sizes and shows the window, then keeps the sidebar's line for the tests. An
    // appearance change builds a new sidebar, so after one the line has to be looked up again.
    VuzizoControllerApp& show_window() {
        VuzizoControllerApp& window = open();
        window.resize(1320, 780);
        window.show();
        line_ = window.findChild<QLabel*>("settings_not_saved");
        EXPECT_NE(line_, nullptr);
        return window;
    }
    // Replaces the entry's text by key presses, so the edit takes the same path as a person's. A
    // missing entry fails the test but returns only from this helper.
    void type_target(const QString& text) {
        auto* entry = window_->findChild<QLineEdit*>("target_entry");
        ASSERT_NE(entry, nullptr);
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(entry, text);
    }
    // Finds a box by its caption and returns the first match. If there is none, the failure is
    // recorded and the caller gets null.
    CheckBox* check_box(const QString& text) {
        for (CheckBox* box : window_->findChildren<CheckBox*>())
            if (box->text() == text) return box;
        ADD_FAILURE() << "no check box " << text.toStdString();
        return nullptr;
    }
    QLabel* line_ = nullptr;
};

// Looked for inside the reason and not compared whole, so the tests do not depend on the text
// around it.
constexpr const char* TARGET_ABOVE_EMERGENCY = "emergency_temperature must be above target_temperature";

TEST_F(UnsavableForm, TheSidebarSaysSoUnderItsTabsUntilTheNextGoodSave) {
    VuzizoControllerApp& window = show_window();
    ASSERT_NE(line_, nullptr);
    EXPECT_FALSE(line_->isVisible());
    // Kept from before the bad edit; as long as the form is refused, the file has to stay byte for
    // byte the same.
    const std::string file = file_text();

    // 110 is the top of the target's own range of 40 to 110, so the field passes alone and only
    // the rule between target and emergency temperature refuses it.
    type_target("110");
    wait(900ms);
    EXPECT_TRUE(line_->isVisible());
    const std::string shown = line_->text().toStdString();
    EXPECT_EQ(shown.rfind("Settings not saved: ", 0), 0u) << shown;
    EXPECT_NE(shown.find(TARGET_ABOVE_EMERGENCY), std::string::npos) << shown;
    EXPECT_EQ(line_->palette().color(QPalette::WindowText),
              QColor(QString::fromUtf8(window.context().style.colors().error.data())));
    // Under the strip of tab buttons, above the page.
    auto* tabs = window.control_tabs();
    QWidget* strip = tabs->findChild<QWidget*>("tab_strip");
    QWidget* page = tabs->tab("Control");
    // Positions are mapped into the tab view, the common ancestor, because each widget's own
    // coordinates start at its own corner.
    const int line_top = line_->mapTo(tabs, QPoint(0, 0)).y();
    // The line's top may not lie above the strip's bottom edge, and in the next check its bottom
    // may not reach past the page's top.
    EXPECT_GE(line_top, strip->mapTo(tabs, QPoint(0, strip->height())).y());
    EXPECT_LE(line_top + line_->height(), page->mapTo(tabs, QPoint(0, 0)).y());
    ASSERT_EQ(lines().size(), 1u);
    // The log keeps each record on one line; the sidebar shows the reason as it is.
    EXPECT_EQ(lines()[0].message,
              escape_control_characters("invalid settings: " + *window.saver().settings_not_saved_reason()));
    test::save_screenshot(window, "settings_not_saved_compact");

    // Later edits fail for the same reason: no new log line, the line stays, on every tab.
    QTest::mouseClick(check_box("Dry Run Mode"), Qt::LeftButton);
    // The edit is in the form although it cannot be saved yet; it has to survive until the form is
    // valid again.
    ASSERT_TRUE(form().dry_run_var.get());
    wait(900ms);
    QTest::mouseClick(tabs->button("Safety"), Qt::LeftButton);
    ASSERT_EQ(tabs->get(), "Safety");
    EXPECT_TRUE(line_->isVisible());
    EXPECT_EQ(line_->text().toStdString(), shown);
    // Still one line: the second autosave met the same reason and kept quiet.
    EXPECT_EQ(lines().size(), 1u);
    EXPECT_EQ(file_text(), file);
    test::save_screenshot(*tabs, "settings_not_saved_safety_tab");

    // The first save that goes through takes the line away and keeps every later edit.
    QTest::mouseClick(tabs->button("Control"), Qt::LeftButton);
    // Correcting the one bad field is enough. The save that follows also carries the Dry Run
    // change made while saving was blocked.
    type_target("80");
    wait(900ms);
    EXPECT_FALSE(line_->isVisible());
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
    EXPECT_EQ(lines().size(), 1u);
    const AppSettings saved = SettingsManager(config_path()).load();
    EXPECT_EQ(saved.target_temperature, 80.0);
    EXPECT_TRUE(saved.dry_run);
}

TEST_F(UnsavableForm, AnInvalidEntryReachesTheConsoleAsOneLineWithoutTheValidationHeader) {
    VuzizoControllerApp& window = show_window();
    auto* port = window.findChild<QLineEdit*>("port_entry");
    ASSERT_NE(port, nullptr);
    port->setFocus();
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    // Two fields out of their own ranges at once, so the reason has two parts, which have to be
    // joined on a single line.
    QTest::keyClicks(port, "70000");
    type_target("200");
    wait(900ms);
    // The console is filled from a queue, so it has to be emptied into the box before the box's
    // text is read.
    window.process_queues();

    const std::string reason = "port: must be between 1 and 65535; target_temperature: must be between 40.0 and 110.0";
    ASSERT_NE(window.log().log_box(), nullptr);
    std::vector<std::string> invalid;
    const std::string console = window.log().log_box()->text();
    for (std::size_t start = 0; start < console.size();) {
        // The minimum handles a last line without a line break, where find returns the largest
        // possible value. For "a" and "b" with a break between, the size is 3: the ends are 1 and
        // then 3, start becomes 4 and the loop stops.
        const std::size_t end = std::min(console.find('\n', start), console.size());
        const std::string line = console.substr(start, end - start);
        if (line.find("invalid settings") != std::string::npos) invalid.push_back(line);
        start = end + 1;
    }
    ASSERT_EQ(invalid.size(), 1u) << window.log().log_box()->text();
    // Only the end is compared, since the console may put its own prefix before the message.
    EXPECT_TRUE(invalid[0].ends_with("invalid settings: " + reason)) << invalid[0];
    // Looks for a backslash followed by n, the trace a line break inside the reason would leave
    // once control characters are escaped.
    EXPECT_EQ(invalid[0].find("\\n"), std::string::npos) << invalid[0];
    EXPECT_EQ(invalid[0].find("validation error"), std::string::npos) << invalid[0];
    EXPECT_EQ(lines(), (std::vector<Line>{{"invalid settings: " + reason, "error"}}));
    EXPECT_EQ(line_->text().toStdString(), "Settings not saved: " + reason);
}

// Where a widget sits in the window, as the pointer finds it.
QRect place_in_window(QWidget& widget, QWidget& window) { return {widget.mapTo(&window, QPoint(0, 0)), widget.size()}; }

// Lets the layouts follow a line shown or hidden.
void settle() {
    // Showing or hiding a widget posts a layout request; it is delivered first, and then whatever
    // it caused. Positions read without this could still be the old ones.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The line shown and hidden again at each profile's opening size: the form stays where it
// was under the pointer, and the longest reason (every out-of-range field of the Control
// and Safety tabs) fits the line's room, shortened, its whole text as the tooltip.
TEST_F(SettingsSave, TheUnsavedLineTakesItsRoomWithoutMovingTheFormAtEverySize) {
    // One window for each size profile. The size is written to the settings file before opening,
    // so the window starts in it and goes through no appearance change.
    for (const auto& [size, profile] : desktop::UI_SIZE_PROFILES) {
        SCOPED_TRACE(std::string(size));
        AppSettings settings;
        settings.ui_size = std::string(size);
        SettingsManager(config_path()).save(settings);
        VuzizoControllerApp& window = open();
        window.show();
        settle();
        auto* line = window.findChild<FittedLabel*>("settings_not_saved");
        auto* ip = window.findChild<QWidget*>("miner_ip_entry");
        auto* target = window.findChild<QLineEdit*>("target_entry");
        ASSERT_TRUE(line && ip && target);
        ASSERT_FALSE(line->isVisible());
        // Taken while the line is hidden; every later check compares with these two places.
        const QRect ip_place = place_in_window(*ip, window);
        const QRect target_place = place_in_window(*target, window);

        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(target, "110");
        wait(900ms);
        settle();
        ASSERT_TRUE(line->isVisible());
        // This short reason has to fit in full; only the long one below may be cut.
        EXPECT_FALSE(line->elided()) << line->text().toStdString();
        EXPECT_EQ(place_in_window(*ip, window), ip_place);
        EXPECT_EQ(place_in_window(*target, window), target_place);
        // Inside the room it keeps, under the tab strip and above the page.
        QWidget* room = line->parentWidget();
        // Mapped into the parent's coordinates, the line has to lie wholly inside the room kept
        // for it, which is why the form below does not move.
        EXPECT_TRUE(room->rect().contains(QRect(line->mapTo(room, QPoint(0, 0)), line->size())));

        // Adds five more refused fields to the target that is still at 110, to get a reason too
        // long for the room.
        form().port_var.set("70000");
        form().emergency_temp_var.set("500");
        form().critical_temp_var.set("900");
        form().watchdog_missed_polls_var.set("99");
        form().watchdog_command_failures_var.set("99");
        wait(900ms);
        settle();
        ASSERT_TRUE(line->isVisible());
        const std::string reason = window.saver().settings_not_saved_reason().value_or("");
        // This field was made invalid last, so finding it shows that the reason was not cut at its
        // source.
        EXPECT_NE(reason.find("watchdog_command_failures_limit"), std::string::npos) << reason;
        // text() keeps the full reason; the shortening affects only the two lines that are drawn,
        // and the tooltip gives the rest.
        EXPECT_EQ(line->text().toStdString(), "Settings not saved: " + reason);
        EXPECT_TRUE(line->elided());
        EXPECT_EQ(line->shown_lines().size(), 2u);
        EXPECT_EQ(line->toolTip(), line->text());
        EXPECT_EQ(place_in_window(*ip, window), ip_place);
        test::save_screenshot(window, "settings_not_saved_longest_" + std::string(size));

        // Every field goes back to a valid value, and the three temperatures keep their order:
        // target 80, emergency 92, critical 96. One left wrong would keep the line visible.
        form().port_var.set("4028");
        form().target_var.set("80");
        form().emergency_temp_var.set("92");
        form().critical_temp_var.set("96");
        form().watchdog_missed_polls_var.set("3");
        form().watchdog_command_failures_var.set("3");
        wait(900ms);
        settle();
        ASSERT_FALSE(window.saver().settings_not_saved_reason()) << *window.saver().settings_not_saved_reason();
        EXPECT_FALSE(line->isVisible());
        EXPECT_EQ(place_in_window(*ip, window), ip_place);
        EXPECT_EQ(place_in_window(*target, window), target_place);
    }
}

// For a person to look at: the line in every size profile, at the window's opening size.
TEST_F(SettingsSave, ScreenshotsOfTheUnsavedLineInEverySize) {
    for (const auto& [size, profile] : desktop::UI_SIZE_PROFILES) {
        AppSettings settings;
        settings.ui_size = std::string(size);
        SettingsManager(config_path()).save(settings);
        VuzizoControllerApp& window = open();
        window.show();
        form().target_var.set("110");
        wait(900ms);
        auto* line = window.findChild<QLabel*>("settings_not_saved");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible()) << size;
        // The size goes into the file name, so the pictures of the different profiles do not
        // overwrite one another.
        test::save_screenshot(window, "settings_not_saved_size_" + std::string(size));
    }
}

// The autosave is still pending when the window closes, so the close itself has to try the save,
// log what is left behind and go on closing.
TEST_F(UnsavableForm, ACloseWithTheFormUnsavableSaysWhatItLeavesAndCloses) {
    VuzizoControllerApp& window = show_window();
    const std::string file = file_text();
    type_target("110");
    window.close();  // before the autosave could run
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(lines().size(), 3u);
    EXPECT_EQ(lines()[0], (Line{"stopping: the window was closed", "normal"}));
    EXPECT_EQ(lines()[1].category, "warning");
    // The warning is the last record but one, right before "application stopped".
    EXPECT_EQ(log_.records()[log_.records().size() - 2].level, LogLevel::Warning);
    EXPECT_EQ(lines()[1].message.rfind("settings not saved at close: ", 0), 0u) << lines()[1].message;
    EXPECT_NE(lines()[1].message.find(TARGET_ABOVE_EMERGENCY), std::string::npos);
    EXPECT_EQ(lines()[2], (Line{"application stopped", "normal"}));
    EXPECT_EQ(file_text(), file);
}

TEST_F(UnsavableForm, AFailedWriteShowsTheLineThroughARebuildAndAnyCallerMayShowOrClearIt) {
    VuzizoControllerApp& window = show_window();
    block_config_folder();
    QTest::mouseClick(check_box("Dry Run Mode"), Qt::LeftButton);
    wait(900ms);
    EXPECT_TRUE(line_->isVisible());
    // If there were no reason at all, "?" would take its place and the comparison below would
    // fail.
    const std::string shown = "Settings not saved: " + window.saver().settings_not_saved_reason().value_or("?");
    EXPECT_EQ(line_->text().toStdString(), shown);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].message.rfind("could not save settings: ", 0), 0u);

    // The rebuild's own save fails the same way: the new sidebar shows the line at once.
    form().theme_var.set("Arctic");
    // Long enough for the rebuild, too short for the autosave that the same write armed.
    wait(200ms);
    ASSERT_EQ(window.applied_theme(), "Arctic");
    // The rebuild made a new sidebar, so the line is searched for again; line_ belongs to the old
    // one.
    auto* rebuilt = window.findChild<QLabel*>("settings_not_saved");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->isVisible());
    EXPECT_EQ(rebuilt->text().toStdString(), shown);
    EXPECT_EQ(rebuilt->palette().color(QPalette::WindowText),
              QColor(QString::fromUtf8(window.context().style.colors().error.data())));
    EXPECT_EQ(messages(), (std::vector<std::string>{lines()[0].message, "appearance applied: Arctic / Compact"}));
    test::save_screenshot(window, "settings_not_saved_arctic");

    unblock_config_folder();
    // The box is switched back. The direction does not matter: any edit arms an autosave, and this
    // one finds the folder usable.
    QTest::mouseClick(check_box("Dry Run Mode"), Qt::LeftButton);
    wait(900ms);
    EXPECT_FALSE(rebuilt->isVisible());

    const std::string reason = "config.json: Read-only file system";
    // Shows a reason that no save produced, to prove that the line follows whatever the saver is
    // told and not only its own failures.
    window.saver().show_settings_not_saved(reason);
    EXPECT_TRUE(rebuilt->isVisible());
    EXPECT_EQ(rebuilt->text().toStdString(), "Settings not saved: " + reason);
    EXPECT_EQ(window.saver().settings_not_saved_reason(), reason);
    window.saver().clear_settings_not_saved();
    EXPECT_FALSE(rebuilt->isVisible());
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
}

// ---- Autosave

TEST_F(SettingsSave, EachWriteRestartsTheOneAutosaveTimer) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    EXPECT_FALSE(window.context().state.save_after_id);
    form().target_var.set("8");
    // The optional is read without a check, as the write just before must have armed the timer.
    const desktop::TimerId first = *window.context().state.save_after_id;
    wait(500ms);
    form().target_var.set("81");
    form().target_var.set("81.5");
    const desktop::TimerId last = *window.context().state.save_after_id;
    // Two more writes came after the first, so its timer was cancelled; only the last one may
    // still be waiting.
    EXPECT_FALSE(scheduler_->is_pending(first));
    EXPECT_TRUE(scheduler_->is_pending(last));
    EXPECT_EQ(form().target_slider_var.get(), 81.5);  // the refresher ran on each write
    // 1399 ms after the first write but 899 ms after the last: a delay counted from the first
    // would have saved long ago.
    wait(899ms);
    EXPECT_TRUE(service->settings_updates().empty());
    wait(1ms);
    ASSERT_EQ(service->settings_updates().size(), 1u);
    // One save with the final text; neither "8" nor "81" ever reached the service.
    EXPECT_EQ(service->settings_updates()[0]->target_temperature, 81.5);
    EXPECT_EQ(SettingsManager(config_path()).load().target_temperature, 81.5);
    EXPECT_TRUE(lines().empty());                           // the autosave is quiet
    EXPECT_EQ(window.context().state.save_after_id, last);  // keeps the fired id
    // A long quiet stretch afterwards shows that a fired autosave does not arm itself again.
    wait(5s);
    EXPECT_EQ(service->settings_updates().size(), 1u);
}

TEST_F(SettingsSave, OnlyTheVariablesTheFormReadsArmTheAutosave) {
    VuzizoControllerApp& window = open();
    // The variables have different types, so they are remembered by address alone.
    std::set<const void*> traced;
    for (const desktop::AnyFormVar& variable : desktop::autosave_variables(form())) {
        std::visit(
            [&](auto* var) {
                traced.insert(var);
                // The id before this write, to see that the write armed a new timer and cancelled
                // the old one. It is empty for the first variable.
                const std::optional<desktop::TimerId> before = window.context().state.save_after_id;
                var->set(var->get());  // an unchanged value still counts as an edit
                ASSERT_TRUE(window.context().state.save_after_id);
                EXPECT_NE(window.context().state.save_after_id, before);
                EXPECT_TRUE(scheduler_->is_pending(*window.context().state.save_after_id));
                if (before) {
                    EXPECT_FALSE(scheduler_->is_pending(*before));
                }
            },
            variable);
    }
    // A set drops duplicates, so this is the number of distinct variables that arm the autosave.
    // Adding a saved field to the form changes it.
    EXPECT_EQ(traced.size(), 84u);
    // Cleared by hand, so that any id seen from here on comes from a variable that should not arm
    // anything.
    window.context().state.save_after_id.reset();
    for (const desktop::VarRow& row : desktop::form_variable_rows()) {
        std::visit(
            [&](const auto& r) {
                // Each row holds a pointer to a member of the form, which gives the variable
                // itself whatever its type.
                auto& var = form().*r.member;
                // The ones checked above are skipped; what is left are variables whose changes are
                // not saved.
                if (traced.contains(&var)) return;
                var.set(var.get());
                EXPECT_FALSE(window.context().state.save_after_id) << row.name;
            },
            row.var);
    }
    // The detail texts and the dashboard's variables only display something, so writing them must
    // not cause a save.
    for (auto& [key, var] : form().fleet_detail_vars) var.set("x");
    for (desktop::TextVar* var : form().dashboard_vars.in_table_order()) var->set("x");
    EXPECT_FALSE(window.context().state.save_after_id);
}

TEST_F(SettingsSave, TheAdminPasswordGoesWithTheNextSaveOfAnyKind) {
    VuzizoControllerApp& window = open();
    form().pool_admin_password_var.set("pw");
    // Typing the password arms no timer, so by itself it would never be saved; it waits for
    // another edit or a button.
    EXPECT_FALSE(window.context().state.save_after_id);
    form().led_effect_var.set("Flash");
    wait(900ms);
    EXPECT_EQ(window.settings().miner_admin_password, "pw");
    EXPECT_EQ(window.settings().led_effect, "Flash");
}

TEST_F(SettingsSave, WithAutosaveOffNothingIsEverArmed) {
    VuzizoControllerApp& window = open({.autosave = false});
    const std::size_t timers = scheduler_->pending();
    form().ip_var.set("10.0.0.5");
    form().minimum_fan_var.set(40.0);
    // Even an explicit request is ignored while autosave is off, not only the requests made by
    // edits.
    window.saver().schedule_save();
    EXPECT_FALSE(window.context().state.save_after_id);
    // The total is compared too, so a timer armed without its id being kept would be noticed.
    EXPECT_EQ(scheduler_->pending(), timers);
}

TEST_F(SettingsSave, AnInvalidEditSavesNothingAndTheCorrectionSavesQuietly) {
    VuzizoControllerApp& window = open();
    const std::shared_ptr<const AppSettings> before = window.saver().shared_settings();
    // Half a number, as after a typing slip. It is refused and the record stays the same object.
    form().critical_temp_var.set("9x");
    wait(900ms);
    EXPECT_EQ(window.saver().shared_settings(), before);
    // The autosave is quiet, yet the first sight of a reason is logged; otherwise the owner would
    // not learn why nothing is saved.
    ASSERT_EQ(lines().size(), 1u);  // the first time this reason is met
    EXPECT_EQ(lines()[0].message.rfind("invalid settings: critical_shutdown_warning", 0), 0u) << lines()[0].message;
    form().critical_temp_var.set("9xx");  // another text, another reason
    wait(900ms);
    ASSERT_EQ(lines().size(), 2u);
    form().critical_temp_var.set("94");
    wait(900ms);
    EXPECT_EQ(window.settings().critical_shutdown_warning, 94.0);
    // The correction saves without a word and takes the reason away.
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_FALSE(window.saver().settings_not_saved_reason());
}

TEST_F(SettingsSave, RefreshersRunAfterTheAutosaveOfTheSameWrite) {
    VuzizoControllerApp& window = open();
    std::vector<bool> armed_when_refreshed;
    // Runs when a caption changes and notes whether the autosave was already armed by then.
    const auto note = [&](const std::string&) {
        armed_when_refreshed.push_back(window.context().state.save_after_id.has_value());
    };
    desktop::Subscription status = form().frequency_status_var.observe(note);
    desktop::Subscription caption = form().target_label_var.observe(note);
    desktop::Subscription fan = form().minimum_fan_label_var.observe(note);
    form().frequency_base_var.set("440 MHz - Balanced Candidate");
    // Cleared after each write, so the next "true" can only come from the timer that the next
    // write arms.
    window.context().state.save_after_id.reset();
    form().target_var.set("83");
    window.context().state.save_after_id.reset();
    form().minimum_fan_var.set(35.0);
    // One note for each of the three writes, and the autosave was armed first each time.
    EXPECT_EQ(armed_when_refreshed, (std::vector<bool>{true, true, true}));
    EXPECT_NE(form().frequency_status_var.get().find("440"), std::string::npos) << form().frequency_status_var.get();
    EXPECT_EQ(form().minimum_fan_label_var.get(), "Minimum Fan: selected 35% | current --");
}

TEST_F(SettingsSave, AFailingTraceOrAutosaveIsLoggedAndTheProgramGoesOn) {
    // The window is built by hand, because open() always passes the plain manual scheduler. This
    // one wraps it, so wait() still moves its timers.
    auto refusing = std::make_shared<RefusingScheduler>(scheduler_);
    AppOptions o;
    o.notifications_enabled = false;
    o.settings_manager = SettingsManager(config_path());
    o.secret_store = SecretStore(secrets_path_);
    o.clock = clock_;
    o.scheduler = refusing;
    window_ = std::make_unique<VuzizoControllerApp>(std::move(o));
    build_every_page(*window_);
    // Stands in for what open() does at its end; without it lines() would include everything
    // logged during the start.
    start_lines_ = log_.records().size();

    refusing->refuse = true;
    form().minimum_fan_var.set(45.0);  // the autosave's trace fails; the caption's still runs
    refusing->refuse = false;
    // The caption changed although the trace before it threw: one failing trace does not stop the
    // others of the same write.
    EXPECT_EQ(form().minimum_fan_label_var.get(), "Minimum Fan: selected 45% | current --");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].category, "error");
    EXPECT_NE(lines()[0].message.find("no timers left"), std::string::npos) << lines()[0].message;

    window_->context().state.service = std::make_shared<RefusingService>();
    form().minimum_fan_var.set(50.0);
    wait(900ms);  // the autosave's save fails inside its timer
    // The record was already in force when the hand-over threw, so the setting holds while the
    // service never hears of it.
    EXPECT_EQ(window_->settings().minimum_fan, 50);
    ASSERT_EQ(lines().size(), 2u);
    // The exception was caught inside the timer and became a log line instead of reaching the test
    // through wait().
    EXPECT_NE(lines()[1].message.find("queue is gone"), std::string::npos) << lines()[1].message;
}

// ---- Notifier

TEST_F(SettingsSave, TheNotifierTakesTheFirstAddressOfEntryStoreAndEnvironment) {
    // What the entry, the store and the environment hold, and the address that must win. The
    // sources are tried in that order, each trimmed first, so an entry of only a space and a tab
    // counts as empty and passes the turn on.
    struct Case {
        std::string entry;
        std::string stored;
        const char* environment;
        std::string expected;
    };
    const std::vector<Case> cases{
        {" https://entry/1 ", "https://store/2", "https://env/3", "https://entry/1"},
        {"", "https://store/2", "https://env/3", "https://store/2"},
        {" \t", "", " https://env/3 ", "https://env/3"},
        {"", "", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop; its destructor puts the variable back before the next
        // case sets its own.
        test::ScopedEnv env(DISCORD_WEBHOOK_ENV, c.environment);
        SecretStore(secrets_path_).set_discord_webhook(c.stored);
        open();
        form().webhook_var.set(c.entry);
        // The saver has to hand back the very object the factory made.
        EXPECT_EQ(window_->saver().make_notifier(), notifier_);
        // Each case opens a new window, which empties made_, so the count starts afresh every
        // time.
        ASSERT_EQ(made_.size(), 1u);
        EXPECT_EQ(made_[0].address, c.expected) << c.entry << "|" << c.stored;
        EXPECT_EQ(made_[0].timeout, 10.0);
    }
}

TEST_F(SettingsSave, TheSixSwitchesBecomeThePreferences) {
    open();
    // The values alternate, so two switches mixed up with their neighbours would show.
    form().discord_status_var.set(false);
    form().discord_fan_var.set(true);
    form().discord_errors_var.set(false);
    form().discord_shares_var.set(true);
    form().discord_blocks_var.set(false);
    form().discord_hashrate_var.set(true);
    (void)window_->saver().make_notifier();
    // This reference is good only until the next make_notifier(), which appends to made_ and may
    // move its elements. The later checks therefore index made_ again.
    const NotificationPreferences& p = made_.at(0).preferences;
    EXPECT_EQ((std::vector<bool>{p.status, p.fan_changes, p.safety_errors, p.shares, p.blocks, p.hashrate_summaries}),
              (std::vector<bool>{false, true, false, true, false, true}));
    form().discord_status_var.set(true);
    form().discord_blocks_var.set(true);
    (void)window_->saver().make_notifier();
    // The second notifier reads the form anew; the switches are not remembered from the first.
    EXPECT_TRUE(made_.at(1).preferences.status);
    EXPECT_TRUE(made_.at(1).preferences.blocks);
}

TEST_F(SettingsSave, WithNotificationsOffTheNotifierHasNoAddress) {
    // All three sources hold an address here, so the missing one can only come from notifications
    // being off.
    test::ScopedEnv env(DISCORD_WEBHOOK_ENV, "https://env/3");
    SecretStore(secrets_path_).set_discord_webhook("https://store/2");
    open({.notifications = false});
    form().webhook_var.set("https://entry/1");
    form().discord_shares_var.set(true);
    (void)window_->saver().make_notifier();
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0].address, "");
    EXPECT_FALSE(made_[0].preferences.shares);  // the defaults, not the form

    // Without an address the test button warns and sends nothing.
    window_->cards().discord->test_notification();
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Discord webhook is empty; paste a webhook URL and press Save Webhook"});
    EXPECT_EQ(lines()[0].category, "warning");
    EXPECT_TRUE(notifier_->calls().empty());
}

TEST_F(SettingsSave, TheStartUpNotificationGoesOutOnTheNotificationThread) {
    auto noting = std::make_shared<ThreadNotingNotifier>();
    // Has to be set before opening, as the start-up notification goes to a notifier made during
    // the start.
    sink_ = noting;
    open();
    EXPECT_EQ(noting->threads(), std::vector<std::string>{"application_started@notifications"});
    // The window is closed before sink_ is taken away, so the next opening falls back to the
    // recorder and can check the full text of the notification.
    window_.reset();
    sink_.reset();
    open();
    EXPECT_EQ(started_->calls(), (std::vector<test::Notification>{
                                     {"application_started", "Application Started", "Quillmont Controller 0.1.62"}}));
    window_.reset();
    open({.notifications = false});
    EXPECT_TRUE(started_->calls().empty());  // none for the window without notifications
}

TEST_F(SettingsSave, SaveWebhookStoresTheTrimmedEntryOrClearsIt) {
    open();
    form().webhook_var.set("  https://hook/abc \n");
    window_->cards().discord->save_discord_webhook();
    EXPECT_EQ(SecretStore(secrets_path_).get_discord_webhook(), "https://hook/abc");
    // Only the stored copy is trimmed; the entry is left alone so the text does not jump while the
    // owner is editing.
    EXPECT_EQ(form().webhook_var.get(), "  https://hook/abc \n");  // the entry keeps what was typed

    form().webhook_var.set("https://hook/def");
    // The quiet form stores just the same but logs nothing, which is why three saves below leave
    // only two lines.
    window_->cards().discord->save_discord_webhook(true);
    EXPECT_EQ(SecretStore(secrets_path_).get_discord_webhook(), "https://hook/def");

    // An entry of only spaces counts as empty and clears the stored address instead of storing a
    // blank one.
    form().webhook_var.set(" ");
    window_->cards().discord->save_discord_webhook();
    EXPECT_EQ(SecretStore(secrets_path_).get_discord_webhook(), "");
    EXPECT_EQ(lines(), (std::vector<Line>{{"Discord webhook saved to encrypted local store", "normal"},
                                          {"Discord webhook cleared", "normal"}}));

    // With nothing stored, a later notifier falls back to the environment.
    test::ScopedEnv env(DISCORD_WEBHOOK_ENV, "https://env/9");
    form().webhook_var.set("");
    (void)window_->saver().make_notifier();
    EXPECT_EQ(made_.back().address, "https://env/9");
}

TEST_F(SettingsSave, AWebhookThatCannotBeStoredIsReportedQuietOrNot) {
    // A file takes the place of the secrets folder before the window opens, so every write of the
    // store fails.
    test::write_text(dir_ / "secrets", "not a folder");
    open();
    form().webhook_var.set("https://hook/abc");
    // A failure is logged even when the caller asked for quiet, unlike a success.
    window_->cards().discord->save_discord_webhook(true);
    window_->cards().discord->save_discord_webhook();
    ASSERT_EQ(lines().size(), 2u);
    for (const Line& line : lines()) {
        EXPECT_EQ(line.message.rfind("Discord webhook save failed: could not write secret store: ", 0), 0u)
            << line.message;
        EXPECT_EQ(line.category, "error");
        // The address works like a password, so the error text must not repeat it.
        EXPECT_EQ(line.message.find("hook/abc"), std::string::npos);
    }
    // The entry still drives the notifiers.
    (void)window_->saver().make_notifier();
    EXPECT_EQ(made_.back().address, "https://hook/abc");
}

TEST_F(SettingsSave, TheTestMessageGoesOutOnItsWorkerAndReportsTheAnswer) {
    auto noting = std::make_shared<ThreadNotingNotifier>();
    open();
    form().webhook_var.set("https://hook/abc");
    // These switches are turned off to show that the test message does not depend on them.
    form().discord_status_var.set(false);
    form().discord_fan_var.set(false);
    form().discord_errors_var.set(false);
    form().discord_blocks_var.set(false);
    form().discord_hashrate_var.set(false);
    window_->cards().discord->test_notification();
    // The message is sent on a worker, so neither the recorder nor the log may be read before the
    // worker has ended.
    ASSERT_TRUE(desktop::wait_for_background_workers(10s));
    EXPECT_EQ(notifier_->calls(),
              (std::vector<test::Notification>{{"test_notification", "Test Notification",
                                                "Discord webhook is configured correctly. Future alerts will "
                                                "include quick visual status cues."}}));
    EXPECT_EQ(lines(), (std::vector<Line>{{"Discord test notification sent", "normal"}}));

    // From here on the recorder reports that sending failed, and the log has to say so instead of
    // claiming success.
    notifier_->set_answer(false);
    window_->cards().discord->test_notification();
    ASSERT_TRUE(desktop::wait_for_background_workers(10s));
    EXPECT_EQ(lines().back(), (Line{"Discord test notification skipped or failed", "warning"}));

    // Works on a window that is already open, because the factory looks at sink_ each time it
    // makes a notifier.
    sink_ = noting;
    window_->cards().discord->test_notification();
    ASSERT_TRUE(desktop::wait_for_background_workers(10s));
    EXPECT_EQ(noting->threads(), std::vector<std::string>{"test_notification@discord-test"});
}

TEST_F(SettingsSave, WithoutAnAddressTheTestStartsNoWorker) {
    open();
    window_->cards().discord->test_notification();
    // Checked without waiting: the empty address is caught before a worker is started.
    EXPECT_EQ(desktop::running_background_workers(), 0u);
    EXPECT_EQ(lines(),
              (std::vector<Line>{{"Discord webhook is empty; paste a webhook URL and press Save Webhook", "warning"}}));
    EXPECT_TRUE(notifier_->calls().empty());
}

// The real notifier against the loopback HTTPS server of the notifier's own tests.
class TestNotificationOverHttps : public SettingsSave {
protected:
    // The server needs an identity from the authority, so authority_ has to stay declared before
    // server_. The window opens here with the plain recorder, so the start-up notification never
    // reaches the server.
    TestNotificationOverHttps() : server_(authority_.issue_server_identity()) {
        authority_.write_certificate(dir_ / "ca.pem");
        open();
        form().webhook_var.set(server_.base_url() + WEBHOOK_PATH);
    }
    // Switches the factory to real notifiers that accept the server's certificate. It is called
    // after the opening, so the server sees only what the test sends.
    void use_real_notifier() { trusted_ca_ = dir_ / "ca.pem"; }
    static constexpr const char* WEBHOOK_PATH = "/api/webhooks/1234/t0ken";

    test::TestCertificateAuthority authority_;
    test::FakeRestMiner server_;
};

TEST_F(TestNotificationOverHttps, PostsTheTestMessage) {
    use_real_notifier();
    test::ScriptedReply reply = test::ScriptedReply::json(Json::object(), 204);
    // A 204 reply carries no content, so the body the helper filled in is removed.
    reply.body.clear();
    server_.set_reply("POST", WEBHOOK_PATH, reply);
    window_->cards().discord->test_notification();
    ASSERT_TRUE(desktop::wait_for_background_workers(15s));
    const auto requests = server_.requests();
    // Exactly one post: no retry after a good answer and no stray start-up message.
    ASSERT_EQ(requests.size(), 1u);
    const Json body = requests[0].json();
    EXPECT_EQ(body["embeds"][0]["footer"]["text"], "test_notification");
    EXPECT_NE(body["embeds"][0]["title"].get<std::string>().find("Test Notification"), std::string::npos);
    EXPECT_EQ(lines(), (std::vector<Line>{{"Discord test notification sent", "normal"}}));
}

TEST_F(TestNotificationOverHttps, ReturnsAtOnceWhenTheWebhookNeverAnswers) {
    use_real_notifier();
    // The server takes the request and then never answers, which keeps the worker busy for the
    // rest of the test.
    server_.set_reply("POST", WEBHOOK_PATH, test::ScriptedReply::with(test::ReplyBehaviour::Stall));
    window_->cards().discord->test_notification();
    // Back before the webhook could answer: the post is the worker's.
    EXPECT_EQ(desktop::running_background_workers(), 1u);
    // The post has arrived and waits for an answer while the UI thread goes on.
    ASSERT_TRUE(test::process_events_until([&] { return !server_.requests().empty(); }));
    // The request has arrived and the worker is still waiting on it, yet the save below goes
    // through on this thread.
    EXPECT_EQ(desktop::running_background_workers(), 1u);
    form().ip_var.set("10.0.0.5");
    ASSERT_NE(window_->saver().save_settings(false), nullptr);
}

// ---- Settings patch

TEST_F(SettingsSave, APatchWritesTheFormCancelsTheAutosaveAndSavesOnceLoudly) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    // The patch has to take this edit along and drop its timer; otherwise the same form would be
    // saved a second time a moment later.
    form().ip_var.set("10.0.0.5");  // an edit whose autosave is pending
    const desktop::TimerId pending = *window.context().state.save_after_id;
    service->publish("settings_patch", {{"target_temperature", 66.0},
                                        {"frequency_base_mhz", 490},
                                        {"experimental_frequency_enabled", true},
                                        {"use_autotune_profile", true}});
    // One pump interval is enough for the window to take the event from its queue and apply it.
    wait(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS));
    // A whole number is written without decimals, 66.0 as "66", while 67.5 further down keeps its
    // fraction.
    EXPECT_EQ(form().target_var.get(), "66");
    EXPECT_EQ(form().target_slider_var.get(), 66.0);
    EXPECT_EQ(form().target_label_var.get(), "Target Temperature: selected 66 C");
    // No preset is named for 490, so the text falls back to "Custom"; 440 in the next test does
    // have a preset name.
    EXPECT_EQ(form().frequency_base_var.get(), "490 MHz - Custom");
    EXPECT_NE(form().frequency_status_var.get().find("490"), std::string::npos) << form().frequency_status_var.get();
    EXPECT_TRUE(form().experimental_frequency_var.get());
    EXPECT_TRUE(form().use_autotune_profile_var.get());
    EXPECT_FALSE(window.context().state.save_after_id);
    EXPECT_FALSE(scheduler_->is_pending(pending));

    // The patch writes several variables, each of which would arm an autosave, and still ends in a
    // single save.
    ASSERT_EQ(service->settings_updates().size(), 1u);
    const AppSettings saved = SettingsManager(config_path()).load();
    EXPECT_EQ(saved.target_temperature, 66.0);
    EXPECT_EQ(saved.frequency_base_mhz, 490);
    EXPECT_TRUE(saved.experimental_frequency_enabled);
    EXPECT_TRUE(saved.use_autotune_profile);
    EXPECT_EQ(saved.miner_ip, "10.0.0.5");
    EXPECT_EQ(lines(),
              (std::vector<Line>{{"settings saved", "debug"}, {"best autotune profile saved to config", "normal"}}));
    // Long past the autosave delay, so a timer that had survived the patch would have fired by
    // now.
    wait(2s);
    EXPECT_EQ(service->settings_updates().size(), 1u);  // no autosave afterwards

    // A patch touches only the keys it holds: the frequency set earlier stays.
    window.saver().apply_settings_patch({{"target_temperature", 67.5}});
    EXPECT_EQ(form().target_var.get(), "67.5");
    EXPECT_EQ(form().frequency_base_var.get(), "490 MHz - Custom");

    // The cards the patch wrote into, for a person to look at.
    window.resize(1400, 900);
    window.show();
    QCoreApplication::processEvents();
    for (const char* name : {"control_card", "performance_card"}) {
        Card* card = window.findChild<Card*>(name);
        ASSERT_NE(card, nullptr) << name;
        test::save_screenshot(*card, std::string("settings_patch_") + name);
    }
}

TEST_F(SettingsSave, APatchWithAutosaveOffWritesNoFileButStillSaysSo) {
    VuzizoControllerApp& window = open({.autosave = false});
    const auto service = run_service();
    const std::string file = file_text();
    // Called directly instead of through the queue, so it takes effect without any time passing.
    window.saver().apply_settings_patch({{"frequency_base_mhz", 440}});
    EXPECT_EQ(form().frequency_base_var.get(), "440 MHz - Balanced Candidate");
    EXPECT_EQ(file_text(), file);
    ASSERT_EQ(service->settings_updates().size(), 1u);
    EXPECT_EQ(service->settings_updates()[0]->frequency_base_mhz, 440);
    EXPECT_EQ(messages(), (std::vector<std::string>{"settings saved", "best autotune profile saved to config"}));
}

TEST_F(SettingsSave, APatchOfAnInvalidFormKeepsItsValuesAndArmsNothing) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    form().emergency_temp_var.set("abc");
    // The edit just made has armed its autosave, which the patch is expected to cancel, so one
    // fewer timer should remain.
    const std::size_t timers = scheduler_->pending() - 1;  // without the edit's autosave
    window.saver().apply_settings_patch({{"target_temperature", 70.0}, {"use_autotune_profile", true}});
    // The patched values stay in the form although it cannot be saved; they go out with the first
    // save after the correction.
    EXPECT_EQ(form().target_var.get(), "70");
    EXPECT_TRUE(form().use_autotune_profile_var.get());
    EXPECT_FALSE(window.context().state.save_after_id);
    EXPECT_EQ(scheduler_->pending(), timers);
    EXPECT_TRUE(service->calls().empty());
    // Just the refusal: the line about a saved profile must not follow a save that did not happen.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].message.rfind("invalid settings: ", 0), 0u);
}

TEST_F(SettingsSave, APatchWhoseWriteFailsClaimsNoSavedProfile) {
    VuzizoControllerApp& window = open();
    const auto service = run_service();
    block_config_folder();
    window.saver().apply_settings_patch({{"frequency_base_mhz", 448}});
    // The patched frequency is in force and the service has it; only the claim that it was saved
    // is left out.
    EXPECT_EQ(window.settings().frequency_base_mhz, 448);
    EXPECT_EQ(service->settings_updates().size(), 1u);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].message.rfind("could not save settings: ", 0), 0u);
}

// ---- Fleet summary and LED preview

TEST_F(SettingsSave, TheFleetSummaryCountsEnabledEntriesWithAnAddress) {
    VuzizoControllerApp& window = open();
    // One entry is enabled and has an address, one has no address and one is disabled. That makes
    // 1 enabled out of 3 saved.
    window.context().state.fleet_profiles = {test::fleet_entry("a", "10.0.0.1"), test::fleet_entry("b", ""),
                                             test::fleet_entry("c", "10.0.0.3", false)};
    form().fleet_clock_mode_var.set("Per Miner");
    window.cards().fleet_miners->update_fleet_summary_text();
    EXPECT_EQ(form().fleet_summary_var.get(), "1 enabled / 3 saved miners | clock mode Per Miner");
}

TEST_F(SettingsSave, WithoutASwatchTheLedPreviewWritesNothing) {
    VuzizoControllerApp& window = open();
    // As between an appearance change's start and the rebuilt Visual Events card.
    window.context().state.led_preview = nullptr;
    // The colour still moves the hue variable to 351, but the caption stays at its old text,
    // because caption and swatch are updated together and there is no swatch.
    form().led_color_var.set("Red");
    EXPECT_EQ(form().led_hue_var.get(), 351.0);
    EXPECT_EQ(form().led_hue_label_var.get(), "219 hue");
    form().led_hue_var.set(100.0);
    EXPECT_EQ(form().led_hue_label_var.get(), "219 hue");
}

TEST_F(SettingsSave, TheSwatchShowsTheChosenColourAndTheCaptionTheHue) {
    VuzizoControllerApp& window = open();
    // Created with the window as its parent, so Qt deletes it with the window and the test must
    // not.
    auto* swatch = new ColorSwatch(&window, window.context().style, QColor("#000000"));
    window.context().state.led_preview = swatch;
    const std::size_t timers = scheduler_->pending();
    form().led_color_var.set("White");  // writes the hue as well: one autosave for both
    // Two variables change, but the second write cancels the first one's timer, so only one more
    // is pending.
    EXPECT_EQ(scheduler_->pending(), timers + 1);
    EXPECT_EQ(form().led_hue_var.get(), 0.0);
    EXPECT_EQ(form().led_hue_label_var.get(), "0 hue");
    EXPECT_EQ(swatch->color(), QColor("#FFFFFF"));

    form().led_custom_hex_var.set("#123456");
    // Choosing "Custom" shows the stored hex colour and leaves the hue alone, unlike a named
    // colour, which writes both.
    form().led_color_var.set("Custom");  // the slider stays, the stored colour shows
    EXPECT_EQ(form().led_hue_var.get(), 0.0);
    EXPECT_EQ(swatch->color(), QColor("#123456"));
    form().led_hue_var.set(218.5);
    // The half is not rounded up: 218.5 shows as 218.
    EXPECT_EQ(form().led_hue_label_var.get(), "218 hue");
    form().led_hue_var.set(360.0);
    EXPECT_EQ(form().led_hue_label_var.get(), "360 hue");
    form().led_effect_var.set("Off");
    // Switching the effect off does not change the chosen colour, so the swatch keeps showing it.
    EXPECT_EQ(swatch->color(), QColor("#123456"));

    form().led_color_var.set("Blue");
    // The expected hue is computed from the preset's hex value by the function the program itself
    // offers, so the test holds no second copy of the number.
    EXPECT_EQ(form().led_hue_var.get(), static_cast<double>(hue_from_led_hex("#005AFF")));
    EXPECT_EQ(swatch->color(), QColor("#005AFF"));
    EXPECT_EQ(swatch->size(), QSize(window.context().style.px(30), window.context().style.px(30)));
}

}  // namespace
}  // namespace quillmont::gui
