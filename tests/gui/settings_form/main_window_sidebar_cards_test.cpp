// The Connection, App Settings, Discord and Visual Events cards of the main window and the
// LED colour picker, driven through the window's variables and handlers and through the
// widgets as a user moves them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/shell/appearance.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "foundation/presets.hpp"
#include "gui/card_rows.hpp"
#include "gui/cards/visual_events_card.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/color_swatch.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/option_menu.hpp"
#include "gui/widgets/slider.hpp"
#include "gui/window_fixture.hpp"
#include "support/manual_scheduler.hpp"
#include "support/recording_control_service.hpp"
#include "support/recording_notifier.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_capture.hpp"
#include "support/snapshot_payload.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {
namespace {

constexpr const char* WEBHOOK = "https://discord.com/api/webhooks/1234/abcd-secret";

using test::expect_menu_rows;
using test::texts;

// Gives null both for an empty cell and for a widget of another type, since qobject_cast turns
// either into null. A null therefore means the layout differs from what the test expects.
template <class W>
W* at(Card* card, int row, int column) {
    return qobject_cast<W*>(grid_widget_at(card->grid(), row, column));
}
std::string text_at(Card* card, int row, int column = 0) {
    // A missing label becomes a visible text instead of a null dereference, so a shifted row shows
    // up as a readable mismatch in EXPECT_EQ.
    auto* label = at<QLabel>(card, row, column);
    return label == nullptr ? "<no label>" : label->text().toStdString();
}
// The button of a two-button strip in grid row `row`.
Button* strip_button(Card* card, int row, int column) {
    // The strip is one widget in column 0 of the card's grid, and its buttons sit in row 0 of the
    // strip's own layout. The static_cast below does not check its type, so this works only for
    // strips laid out with a QGridLayout.
    QWidget* strip = grid_widget_at(card->grid(), row, 0);
    return strip == nullptr
               ? nullptr
               : qobject_cast<Button*>(grid_widget_at(static_cast<QGridLayout*>(strip->layout()), 0, column));
}

// Expects the boxes in consecutive rows, all in column 0: with first_row 5, the entry at index 3
// is looked up in row 8. The ASSERT leaves only this helper when a box is missing; the calling
// test goes on with its next statement.
void expect_checks(Card* card, int first_row, const std::vector<std::pair<std::string, bool>>& checks) {
    for (std::size_t i = 0; i < checks.size(); ++i) {
        auto* box = at<CheckBox>(card, first_row + static_cast<int>(i), 0);
        ASSERT_NE(box, nullptr) << checks[i].first;
        EXPECT_EQ(box->text().toStdString(), checks[i].first);
        EXPECT_EQ(box->isChecked(), checks[i].second) << checks[i].first;
    }
}

// A window over its own settings folder, on the manual clock; `config` is the settings
// file's text, if any.
class SidebarCards : public ::testing::Test {
protected:
    // The window goes first, so nothing on screen can start more work, and then running workers
    // get up to ten seconds to finish. This body runs before the members are destroyed, so dir_
    // and notifier_ are still there while those workers end.
    ~SidebarCards() override {
        window_.reset();
        EXPECT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));
    }
    // The file has to be written before the window is made, as the window takes its settings
    // manager from options(). An empty config writes nothing, but leaves a file from an earlier
    // call in place. To open a second time, a test resets window_ first; otherwise the new window
    // would be constructed while the old one still exists.
    void open(const std::string& config = {}) {
        if (!config.empty()) {
            std::filesystem::create_directories(dir_ / "config");
            test::write_text(dir_ / "config" / "config.json", config);
        }
        window_ = std::make_unique<VuzizoControllerApp>(options());
        // The tests look widgets up by object name across several pages, so every page has to be
        // built before find() is used.
        build_every_page(*window_);
    }
    // Reads notifications_ and secrets_path_ at the time of the call, so a test that changes them
    // must do so before open(). Both factories capture the fixture, which must outlive the window.
    AppOptions options() {
        AppOptions o;
        o.notifications_enabled = notifications_;
        o.settings_manager = SettingsManager(dir_ / "config" / "config.json");
        o.secret_store = SecretStore(secrets_path_);
        o.clock = clock_;
        o.scheduler = scheduler_;
        // Every notifier the window asks for is the same recorder, so notifier_ sees all events
        // however often the factory runs.
        o.notifier_factory = [this](const NotifierOptions&) -> std::shared_ptr<NotificationSink> { return notifier_; };
        o.service_factory = [this](ServiceKind kind, std::shared_ptr<const AppSettings>,
                                   std::shared_ptr<EventQueue> events,
                                   std::shared_ptr<NotificationSink>) -> std::shared_ptr<ControlService> {
            // Recording the kind here lets a test prove that no service was even constructed, not
            // just that none is running.
            made_services_.push_back(kind);
            return std::make_shared<test::RecordingControlService>(std::move(events));
        };
        return o;
    }
    Card* find(const char* name) const { return window_->findChild<Card*>(name); }
    desktop::FormVars& vars() const { return window_->context().vars; }
    // These helpers search again on each call instead of keeping a pointer, because a rebuild
    // replaces the widgets and a kept pointer would be left dangling.
    ColorSwatch* swatch() const { return window_->findChild<ColorSwatch*>("led_preview"); }
    Slider* hue_slider() const { return window_->findChild<Slider*>("led_hue_slider"); }
    std::string hue_caption() const { return window_->findChild<QLabel*>("led_hue_caption")->text().toStdString(); }

    test::TempDir dir_;
    // Declared after dir_, which its initializer reads. A test may point it elsewhere before
    // open().
    std::filesystem::path secrets_path_ = dir_ / "config" / "secrets.json";
    bool notifications_ = false;
    std::shared_ptr<test::RecordingNotifier> notifier_ = std::make_shared<test::RecordingNotifier>();
    std::vector<ServiceKind> made_services_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // Shares clock_ with the window and must be declared after it. Time moves only when a test
    // advances it, so delayed saves, rebuilds and pump ticks run at exactly known moments.
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    std::unique_ptr<VuzizoControllerApp> window_;
};

TEST_F(SidebarCards, ConnectionCardShowsTheSavedAddressPortAndStatus) {
    open(R"({"miner_ip": "192.168.1.40", "port": 4029})");
    Card* card = find("connection_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Connection");
    for (const auto& [row, label, shown] : {std::tuple{1, "Miner IP", "192.168.1.40"}, std::tuple{2, "Port", "4029"}}) {
        EXPECT_EQ(text_at(card, row), label);
        auto* entry = at<Entry>(card, row, 1);
        ASSERT_NE(entry, nullptr) << label;
        EXPECT_EQ(entry->text().toStdString(), shown);
        // The address and port are readable as typed, in contrast to the webhook entry, which uses
        // the password mode.
        EXPECT_EQ(entry->echoMode(), QLineEdit::Normal);
    }
    ASSERT_NE(strip_button(card, 3, 0), nullptr);
    EXPECT_EQ(strip_button(card, 3, 0)->text(), "Connect");
    EXPECT_EQ(strip_button(card, 3, 1)->text(), "Disconnect");
    EXPECT_EQ(text_at(card, 4), "Disconnected");

    // Typing reaches the form's variables; a status written by the window shows at once.
    Entry* port = at<Entry>(card, 2, 1);
    // Selecting first makes the typed digits replace "4029"; without it they would be added to the
    // old text.
    port->selectAll();
    QTest::keyClicks(port, "4030");
    EXPECT_EQ(vars().port_var.get(), "4030");
    vars().status_var.set("Connecting");
    // No event processing or clock step stands between the write and this check, so the label has
    // to be updated within set() itself.
    EXPECT_EQ(text_at(card, 4), "Connecting");
}

TEST_F(SidebarCards, SettingsCardRowsAndARetentionOutsideTheChoices) {
    // The 45 minutes are not one of the menu's choices. The menu still has to show them as "45
    // min" rather than fall back to a listed value, which would misstate what was saved.
    open(R"({"ui_theme": "Copper", "ui_size": "Comfortable", "gui_log_retention_minutes": 45})");
    Card* card = find("app_settings_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "App Settings");
    expect_menu_rows(card, {{1, "UI Theme", texts(desktop::THEME_NAMES), "Copper"},
                            {2, "UI Size", texts(UI_SIZE_CHOICES), "Comfortable"},
                            {3, "Log Retention", texts(LOG_RETENTION_CHOICES), "45 min"}});
    EXPECT_EQ(at<Button>(card, 4, 0)->text(), "Scan API");
    EXPECT_EQ(at<Button>(card, 5, 0)->text(), "Save Config");
    // Picking a choice replaces the label outside the choices.
    at<OptionMenu>(card, 3, 1)->choose(0);
    EXPECT_EQ(vars().log_retention_var.get(), LOG_RETENTION_CHOICES[0]);
    EXPECT_EQ(at<OptionMenu>(card, 3, 1)->text().toStdString(), LOG_RETENTION_CHOICES[0]);
}

TEST_F(SidebarCards, DiscordCardRowsSwitchesAndInterval) {
    // Share events are off unless set, so the true here proves the file was read. The other boxes
    // expected to be checked, apart from Share Events, have no key of their own in this file and
    // show their defaults.
    open(
        R"({"discord_notify_fan_changes": false, "discord_notify_shares": true, "discord_hashrate_summary_minutes": 45})");
    Card* card = find("discord_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Discord");
    EXPECT_EQ(text_at(card, 1), "Webhook URL");
    auto* webhook = at<Entry>(card, 2, 0);
    ASSERT_NE(webhook, nullptr);
    // The entry found by position and the one found by name must be the same widget, since other
    // tests rely on the name alone.
    EXPECT_EQ(webhook, card->findChild<Entry*>("webhook_entry"));
    EXPECT_EQ(strip_button(card, 3, 0)->text(), "Save Webhook");
    EXPECT_EQ(strip_button(card, 3, 1)->text(), "Test Notification");
    EXPECT_EQ(text_at(card, 4), "Send To Discord");
    expect_checks(card, 5,
                  {{"App And Miner Status", true},
                   {"Fan Speed Changes", false},
                   {"Safety And Errors", true},
                   {"Share Events", true},
                   {"Found Blocks", true},
                   {"Hashrate Summaries", true}});
    expect_menu_rows(card, {{11, "Summary Interval", texts(DISCORD_SUMMARY_CHOICES), "45 min"}});
    // Row 8 is first row 5 plus index 3, "Share Events". It starts checked, so one click has to
    // carry false into the form variable.
    at<CheckBox>(card, 8, 0)->click();
    EXPECT_FALSE(vars().discord_shares_var.get());
}

TEST_F(SidebarCards, WebhookEntryMasksEveryAddressAndShowsItsPlaceholderWhenEmpty) {
    // Looks the entry up on every call because each block below opens a new window.
    const auto displayed = [&] { return find("discord_card")->findChild<Entry*>("webhook_entry")->displayText(); };
    const auto all_masked = [](const QString& shown, std::size_t length) {
        // Compares with exactly as many stars as the address has characters; the 40 characters of
        // the environment address in the second block must give 40 stars. A partly readable
        // address or a shortened mask both fail.
        return shown == QString(static_cast<qsizetype>(length), QLatin1Char('*'));
    };
    {
        // Clears the variable for this block, so that an address set on the machine running the
        // test cannot fill the entry that is expected to be empty.
        const test::ScopedEnv env("DISCORD_WEBHOOK_URL", nullptr);
        open();
        Entry* entry = find("discord_card")->findChild<Entry*>("webhook_entry");
        EXPECT_EQ(entry->text(), "");
        EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(entry->placeholderText().startsWith("https://discord.com/api/webhooks/"));
        EXPECT_TRUE(entry->placeholderText().endsWith("..."));
        // Typed: the variable holds the address, the entry shows stars.
        QTest::keyClicks(entry, WEBHOOK);
        EXPECT_EQ(vars().webhook_var.get(), WEBHOOK);
        EXPECT_TRUE(all_masked(displayed(), std::string(WEBHOOK).size())) << displayed().toStdString();
    }
    {
        const std::string from_env = "https://discord.com/api/webhooks/env/xyz";
        const test::ScopedEnv env("DISCORD_WEBHOOK_URL", from_env.c_str());
        // The old window has to be gone before open() makes the next one, and the new one must
        // start while the changed environment is in force.
        window_.reset();
        open();
        EXPECT_EQ(vars().webhook_var.get(), from_env);
        EXPECT_TRUE(all_masked(displayed(), from_env.size())) << displayed().toStdString();
    }
    {
        const test::ScopedEnv env("DISCORD_WEBHOOK_URL", nullptr);
        window_.reset();
        // With the environment variable cleared, the store is the only source set up for the
        // address in this block. It is written before open() so that the window finds it on
        // starting.
        SecretStore(dir_ / "config" / "secrets.json").set_discord_webhook(WEBHOOK);
        open();
        EXPECT_EQ(vars().webhook_var.get(), WEBHOOK);
        EXPECT_TRUE(all_masked(displayed(), std::string(WEBHOOK).size())) << displayed().toStdString();
    }
}

TEST_F(SidebarCards, VisualEventsCardRowsInOrder) {
    // Only the values given here are spelled out below. Settings left out are mostly compared with
    // the window's own variables and settings, so a changed default does not break a test about
    // rows and labels.
    open(R"({"led_effect": "Breathe", "led_brightness": 60, "led_day_start_hour": 7, "share_sound_enabled": true,
             "local_sound_enabled": false})");
    Card* card = find("visual_events_card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>("card_title")->text(), "Visual Events");
    const AppSettings& s = window_->settings();
    expect_menu_rows(card,
                     {{1, "LED Color", texts(LED_COLOR_CHOICES), "Blue"},
                      {3, "LED Effect", texts(LED_EFFECT_CHOICES), "Breathe"},
                      {4, "Manual Brightness", texts(FAN_SPEED_CHOICES), "60%"},
                      {5, "Day Brightness", texts(FAN_SPEED_CHOICES), vars().led_day_brightness_var.get().c_str()},
                      {6, "Night Brightness", texts(FAN_SPEED_CHOICES), vars().led_night_brightness_var.get().c_str()},
                      {7, "Day Starts", texts(HOUR_CHOICES), "7 AM"},
                      {8, "Night Starts", texts(HOUR_CHOICES), vars().led_night_start_var.get().c_str()},
                      {9, "Miner Audio", texts(SPEAKER_VOLUME_CHOICES),
                       vars().miner_speaker_volume_var.get().c_str()}});
    // Row 2 is missing from the menu rows above because it holds the colour picker: a nested grid
    // with the slider, its caption and the swatch side by side.
    EXPECT_EQ(text_at(card, 2), "Spectrum");
    QWidget* picker = grid_widget_at(card->grid(), 2, 1);
    ASSERT_NE(picker, nullptr);
    auto* picker_grid = static_cast<QGridLayout*>(picker->layout());
    EXPECT_EQ(grid_widget_at(picker_grid, 0, 0), hue_slider());
    EXPECT_EQ(grid_widget_at(picker_grid, 0, 1)->objectName(), "led_hue_caption");
    EXPECT_EQ(grid_widget_at(picker_grid, 0, 2), swatch());
    // The shared state must point to the swatch on screen, as colour changes are drawn only while
    // this pointer is set.
    EXPECT_EQ(window_->context().state.led_preview, swatch());
    EXPECT_EQ(hue_slider()->range().to, 360.0);
    EXPECT_EQ(hue_slider()->maximum(), 360);
    // Eight boxes from row 10 fill rows 10 to 17, which puts the button strip below them in row
    // 18.
    expect_checks(card, 10,
                  {{"Enable Visual Events", s.visual_events_enabled},
                   {"Auto Day/Night Brightness", s.led_auto_brightness_enabled},
                   {"Fast Blue on Accepted Share", s.share_blink_enabled},
                   {"Fast Red on Rejected Share", s.reject_flash_enabled},
                   {"Audio on Accepted Share", true},
                   {"Green Block Celebration", s.block_celebration_enabled},
                   {"Use Miner Audio", s.miner_speaker_enabled},
                   {"Play PC Sound", false}});
    EXPECT_EQ(strip_button(card, 18, 0)->text(), "Apply LED");
    EXPECT_EQ(strip_button(card, 18, 1)->text(), "Test Miner Audio");
}

TEST_F(SidebarCards, PickerStartsOnTheSavedHueAndColour) {
    open();
    EXPECT_EQ(hue_caption(), "219 hue");
    EXPECT_EQ(hue_slider()->value(), 219);
    // This is the preset's own blue, not the pure hue. Its green part of 90 gives 240 - 60 * 90 /
    // 255 = 218.8, rounded to 219, while the pure hue 219 would be #0059FF, as the next test
    // shows.
    EXPECT_EQ(swatch()->color(), QColor("#005AFF"));
    EXPECT_EQ(swatch()->size(), QSize(window_->context().style.px(30), window_->context().style.px(30)));
}

TEST_F(SidebarCards, SliderMoveMakesThePureHueTheCustomColour) {
    open();
    struct Case {
        int position;
        const char* caption;
        const char* hex;
    };
    // Hue 219 lies 21 degrees before pure blue at 240, so green is 255 * 21 / 60 = 89.25, cut to
    // 89 or hex 59. Positions 0 and 360 give the same red, yet the variable and the caption must
    // keep them apart.
    for (const Case& c : {Case{219, "219 hue", "#0059FF"}, Case{360, "360 hue", "#FF0000"}, Case{0, "0 hue", "#FF0000"},
                          Case{120, "120 hue", "#00FF00"}}) {
        SCOPED_TRACE(c.position);
        // Going back to a preset in each round makes the later check for "Custom" meaningful;
        // otherwise the value left by the previous round would satisfy it.
        vars().led_color_var.set("Blue");
        hue_slider()->setValue(c.position == 219 ? 218 : 219);  // a move away first, so the next one is a move
        hue_slider()->setValue(c.position);
        EXPECT_EQ(vars().led_hue_var.get(), c.position);
        EXPECT_EQ(vars().led_hue_label_var.get(), c.caption);
        EXPECT_EQ(vars().led_custom_hex_var.get(), c.hex);
        EXPECT_EQ(vars().led_color_var.get(), "Custom");
        EXPECT_EQ(hue_caption(), c.caption);
        EXPECT_EQ(swatch()->color(), QColor(c.hex));
    }
}

TEST_F(SidebarCards, OneMoveRunsTheSliderCommandOnceAndACodeWriteNever) {
    open();
    // Counts calls through a trace on the hex variable, which stands in for the slider's command.
    // A move that ran the command twice would show as 2.
    int custom_writes = 0;
    // Only the slider's command writes the custom colour.
    vars().led_custom_hex_var.trace([&](const std::string&) { ++custom_writes; });
    hue_slider()->setValue(100);
    EXPECT_EQ(custom_writes, 1);
    // A write from code has to move the slider without running its command. If it did run,
    // choosing a preset would overwrite the user's custom colour and switch the menu to "Custom".
    vars().led_hue_var.set(30.0);
    EXPECT_EQ(hue_slider()->value(), 30);
    EXPECT_EQ(custom_writes, 1);
    // The custom colour still belongs to the last real move, 100, although the slider now stands
    // at 30.
    EXPECT_EQ(vars().led_custom_hex_var.get(), led_hex_from_hue(100));
}

TEST_F(SidebarCards, HueCommandRoundsAndHoldsItsValue) {
    open();
    struct Case {
        double value;
        double hue;
        const char* caption;
    };
    // Halves go to the even neighbour: 218.5 becomes 218 while 219.5 becomes 220, where ordinary
    // rounding up would give 219 for the first. The last two cases check the limits, with -3.0
    // held at 0 and 361.2 at 360.
    for (const Case& c : {Case{218.5, 218.0, "218 hue"}, Case{219.5, 220.0, "220 hue"}, Case{-3.0, 0.0, "0 hue"},
                          Case{361.2, 360.0, "360 hue"}}) {
        SCOPED_TRACE(c.value);
        // The handler is called directly so that fractions and values beyond the slider's end at
        // 360 reach it.
        window_->cards().visual_events->led_hue_changed(c.value);
        EXPECT_EQ(vars().led_hue_var.get(), c.hue);
        EXPECT_EQ(vars().led_hue_label_var.get(), c.caption);
        EXPECT_EQ(vars().led_custom_hex_var.get(), led_hex_from_hue(c.hue));
    }
    // A variable that already rounds to the hue is not written again.
    vars().led_hue_var.set(100.4);
    // 100.4 rounds to 100, the hue passed in, so the handler must leave the variable alone. An
    // unconditional write would turn it into 100.0.
    window_->cards().visual_events->led_hue_changed(100.0);
    EXPECT_EQ(vars().led_hue_var.get(), 100.4);
}

TEST_F(SidebarCards, PresetMovesTheSliderAndKeepsTheCustomColour) {
    // The stored colour and hue agree: for #123456 the formula gives 240 + 60 * (18 - 52) / (86 -
    // 18) = 210.
    open(R"({"led_color": "Custom", "led_custom_hex": "#123456", "led_hue": 210})");
    auto* colour_menu = at<OptionMenu>(find("visual_events_card"), 1, 1);
    // The menu chooses by index, so the name is searched for first. An unknown name fails the test
    // instead of silently choosing another colour.
    const auto choose = [&](std::string_view name) {
        for (std::size_t i = 0; i < colour_menu->choices().size(); ++i)
            if (colour_menu->choices()[i] == name) return colour_menu->choose(i);
        FAIL() << name;
    };
    EXPECT_EQ(swatch()->color(), QColor("#123456"));
    struct Case {
        const char* preset;
        int hue;
        std::string swatch;
    };
    // White has no hue, so the slider goes to 0. The Red preset is not the pure red of hue 0; its
    // hue works out to 351, so the swatch is compared with the preset's own hex value.
    for (const Case& c : {Case{"White", 0, "#FFFFFF"}, Case{"Red", 351, resolve_led_hex("Red")}}) {
        SCOPED_TRACE(c.preset);
        choose(c.preset);
        EXPECT_EQ(hue_slider()->value(), c.hue);
        EXPECT_EQ(hue_caption(), std::to_string(c.hue) + " hue");
        EXPECT_EQ(swatch()->color(), QColor(QString::fromStdString(c.swatch)));
        // A preset must not touch the stored custom colour, or choosing "Custom" again could not
        // bring it back.
        EXPECT_EQ(vars().led_custom_hex_var.get(), "#123456");
    }
    // "Custom" shows the stored colour where the slider stands; the next move replaces it.
    choose("Custom");
    // Returning to "Custom" does not recompute the hue: the slider stays at Red's 351 although the
    // stored colour has hue 210. Swatch and slider may therefore disagree until the next move.
    EXPECT_EQ(hue_slider()->value(), 351);
    EXPECT_EQ(swatch()->color(), QColor("#123456"));
    hue_slider()->setValue(120);
    EXPECT_EQ(swatch()->color(), QColor("#00FF00"));
    EXPECT_EQ(vars().led_color_var.get(), "Custom");
    EXPECT_EQ(colour_menu->text(), "Custom");
}

TEST_F(SidebarCards, EffectAndBrightnessLeaveTheSwatchAlone) {
    open();
    Card* card = find("visual_events_card");
    // A slider move puts a custom colour on the swatch first, so a handler that wrongly went back
    // to a preset would change what is shown.
    hue_slider()->setValue(40);
    const QColor shown = swatch()->color();
    // Rows 3 to 6 are the effect and the manual, day and night brightness. Every choice of each is
    // tried, and the swatch is compared after each row.
    for (int row : {3, 4, 5, 6}) {
        auto* menu = at<OptionMenu>(card, row, 1);
        for (std::size_t i = 0; i < menu->choices().size(); ++i) menu->choose(i);  // "Off" is the effect's last
        EXPECT_EQ(swatch()->color(), shown) << row;
    }
    EXPECT_EQ(vars().led_effect_var.get(), "Off");
    // Row 11 is the second box from row 10, "Auto Day/Night Brightness".
    at<CheckBox>(card, 11, 0)->click();
    EXPECT_EQ(swatch()->color(), shown);
    EXPECT_EQ(hue_caption(), "40 hue");
}

TEST_F(SidebarCards, WritesWithoutAPreviewWaitForTheNextBuild) {
    open();
    ColorSwatch* old_swatch = swatch();
    // With no preview set, a colour change updates neither the swatch nor the caption; the two
    // writes below only reach the variables. That is the state the form is in while no swatch
    // exists to draw on.
    window_->context().state.led_preview = nullptr;
    vars().led_color_var.set("Green");
    vars().led_custom_hex_var.set("#ABCDEF");
    EXPECT_EQ(hue_caption(), "219 hue");
    EXPECT_EQ(old_swatch->color(), QColor("#005AFF"));
    // The rebuild makes a new swatch from the current variables, so the missed write to Green
    // shows up here. From this point old_swatch must not be used.
    window_->build_ui();
    build_every_page(*window_);
    EXPECT_EQ(swatch()->color(), QColor(QString::fromStdString(resolve_led_hex("Green"))));
    EXPECT_EQ(hue_slider()->value(), hue_from_led_hex(resolve_led_hex("Green")));
    // The caption keeps its last text until the next refresh.
    EXPECT_EQ(hue_caption(), "219 hue");
    // Writing the colour again triggers the refresh that brings the caption up to date. Choosing
    // "Custom" leaves the hue alone, so the caption shows Green's hue next to the colour #ABCDEF.
    vars().led_color_var.set("Custom");
    EXPECT_EQ(swatch()->color(), QColor("#ABCDEF"));
    EXPECT_EQ(hue_caption(), std::to_string(hue_from_led_hex(resolve_led_hex("Green"))) + " hue");
}

TEST_F(SidebarCards, AWebhookStoreThatCannotBeWrittenKeepsTheEntry) {
    std::filesystem::create_directories(dir_ / "config");
    test::write_text(dir_ / "blocked", "a file where the store's folder should be");
    // A plain file named "blocked" stands where a folder is needed, so the save fails without
    // relying on file permissions. The path must be changed before open(), because options() hands
    // it to the window.
    secrets_path_ = dir_ / "blocked" / "secrets.json";
    open();
    Entry* entry = find("discord_card")->findChild<Entry*>("webhook_entry");
    QTest::keyClicks(entry, WEBHOOK);
    // Capture starts after the window is open and the address is typed, so the single record
    // expected below can only come from the button.
    test::ScopedLogCapture log;
    find("discord_card")->findChild<Button*>("save_webhook_button")->click();
    const std::vector<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message.rfind("Discord webhook save failed: ", 0), 0u) << records[0].message;
    // The error may say why the save failed but must not repeat the address, since log text can be
    // seen by more people than the store.
    EXPECT_EQ(records[0].message.find(WEBHOOK), std::string::npos);
    EXPECT_EQ(vars().webhook_var.get(), WEBHOOK);
    EXPECT_EQ(entry->text().toStdString(), WEBHOOK);
}

// An address that is not an https:// one, typed or pasted into the webhook entry, is refused
// by Save Webhook and by Save Config alike: the protected store keeps what it had.
TEST_F(SidebarCards, AWebhookThatIsNotAnHttpsAddressNeverReachesTheStore) {
    std::filesystem::create_directories(dir_ / "config");
    // The store starts with a good address, so a refusal has something to preserve and any
    // overwrite can be noticed.
    SecretStore(secrets_path_).set_discord_webhook(WEBHOOK);
    open();
    // The raw file text is kept as well as the address read back, which also catches a rewrite
    // that still decrypts to the same value.
    const std::string stored = test::read_text(secrets_path_);
    Entry* entry = find("discord_card")->findChild<Entry*>("webhook_entry");
    ASSERT_EQ(vars().webhook_var.get(), WEBHOOK);
    constexpr const char* REFUSAL = "Discord webhook: give the https:// address of the webhook";
    // These fail by their scheme alone. The first is close to a real address and differs only in
    // http instead of https.
    const std::vector<std::string> typed{"http://discord.com/api/webhooks/1234/abcd", "javascript:alert(1)",
                                         "file:///etc/passwd"};
    const std::vector<std::string> pasted{"https://discord.com/api/webhooks/1234/abcd\r\nX-Header: 1",
                                          "https://discord.com/api/webhooks/1234\n/abcd"};
    const auto refused = [&](const std::string& address, const char* button_card, const char* button) {
        SCOPED_TRACE(address + " " + button);
        test::ScopedLogCapture log;
        find(button_card)->findChild<Button*>(button)->click();
        std::vector<std::string> errors;
        for (const LogRecord& record : log.records())
            if (record.level == LogLevel::Error) errors.push_back(record.message);
        // Exactly one error is allowed: a second would mean the button went on and failed again,
        // and none would mean the refusal was silent.
        EXPECT_EQ(errors, (std::vector<std::string>{REFUSAL}));
        for (const std::string& message : log.messages())
            EXPECT_EQ(message.find("saved to encrypted local store"), std::string::npos) << message;
        EXPECT_EQ(test::read_text(secrets_path_), stored);
        EXPECT_EQ(SecretStore(secrets_path_).get_discord_webhook(), WEBHOOK);
        EXPECT_EQ(vars().webhook_var.get(), address) << "the entry keeps what was typed";
    };
    for (const std::string& address : typed) {
        // Clears the entry by keyboard, as a user would. It first holds the stored address and
        // later the previously refused one.
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, QString::fromStdString(address));
        ASSERT_EQ(vars().webhook_var.get(), address);
        refused(address, "discord_card", "save_webhook_button");
        // Works on the same text without typing it again, which is possible because the refusal
        // above left the entry as it was.
        refused(address, "app_settings_card", "settings_save_config_button");
    }
    for (const std::string& address : pasted) {
        vars().webhook_var.set(address);  // a line break comes in only with a paste
        refused(address, "discord_card", "save_webhook_button");
    }
}

TEST_F(SidebarCards, TheDiscordButtonsNeverLogTheAddress) {
    notifications_ = true;
    open();
    // The start-up message goes out in the background. Waiting for it here keeps it out of the log
    // capture and ensures the last recorded event below is the test notification.
    ASSERT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));  // the start-up message
    Card* card = find("discord_card");
    QTest::keyClicks(card->findChild<Entry*>("webhook_entry"), WEBHOOK);
    test::ScopedLogCapture log;
    card->findChild<Button*>("save_webhook_button")->click();
    card->findChild<Button*>("test_notification_button")->click();
    // The test notification is also sent by a worker, so neither its event nor its log line can be
    // relied on before this wait.
    ASSERT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));
    EXPECT_EQ(notifier_->events().back(), "test_notification");
    EXPECT_EQ(SecretStore(secrets_path_).get_discord_webhook(), WEBHOOK);
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"Discord webhook saved to encrypted local store",
                                                  "Discord test notification sent"}));
    // Searching for a piece of the address also catches a message that shows it shortened or
    // without its beginning.
    for (const std::string& message : messages) EXPECT_EQ(message.find("webhooks/1234"), std::string::npos) << message;

    // The other cards' buttons: Save Config stores the entry too; none of them writes it out.
    vars().ip_var.set("10.0.0.5");
    test::ScopedLogCapture more;
    find("app_settings_card")->findChild<Button*>("settings_save_config_button")->click();
    // Connecting comes before the LED and audio buttons and disconnecting after them, so those
    // actions are logged with a service in place.
    find("connection_card")->findChild<Button*>("connect_button")->click();
    find("app_settings_card")->findChild<Button*>("scan_api_button")->click();
    find("visual_events_card")->findChild<Button*>("apply_led_button")->click();
    find("visual_events_card")->findChild<Button*>("test_miner_audio_button")->click();
    find("connection_card")->findChild<Button*>("disconnect_button")->click();
    ASSERT_TRUE(desktop::wait_for_background_workers(std::chrono::seconds(10)));
    const std::vector<std::string> later = more.messages();
    EXPECT_NE(std::find(later.begin(), later.end(), "config saved to config/config.json"), later.end());
    EXPECT_NE(std::find(later.begin(), later.end(), "disconnected by user"), later.end());
    for (const std::string& message : later) EXPECT_EQ(message.find("webhooks/1234"), std::string::npos) << message;
}

// The messages of the appearance rebuilds among the captured records.
std::vector<std::string> rebuilds(const test::ScopedLogCapture& log) {
    // Saving the form adds messages of its own to the same capture, so only those with the
    // rebuild's prefix are counted.
    std::vector<std::string> out;
    for (const std::string& message : log.messages())
        if (message.starts_with("appearance applied")) out.push_back(message);
    return out;
}

TEST_F(SidebarCards, PickingCrimsonRebuildsOnceAndTheCardsKeepTheirValues) {
    open(R"({"miner_ip": "10.0.0.5"})");
    Entry* ip = find("connection_card")->findChild<Entry*>("miner_ip_entry");
    ip->selectAll();
    QTest::keyClicks(ip, "10.0.0.77");
    Entry* port = find("connection_card")->findChild<Entry*>("port_entry");
    port->selectAll();
    QTest::keyClicks(port, "4031");
    QTest::keyClicks(find("discord_card")->findChild<Entry*>("webhook_entry"), WEBHOOK);
    vars().status_var.set("Connected");
    // One click turns the box on, away from its default, so a rebuild that fell back to defaults
    // would be noticed.
    at<CheckBox>(find("discord_card"), 8, 0)->click();  // "Share Events", off by default
    hue_slider()->setValue(300);
    Card* settings = find("app_settings_card");
    at<OptionMenu>(settings, 3, 1)->choose(1);
    const std::string retention(LOG_RETENTION_CHOICES[1]);
    test::ScopedLogCapture log;
    // QPointer becomes null when the card is deleted, which shows the moment of the rebuild
    // without touching a dead widget.
    QPointer<Card> old_card = settings;
    at<OptionMenu>(settings, 1, 1)->choose(2);
    ASSERT_EQ(vars().theme_var.get(), "Crimson");
    // The rebuild is due 150 ms after the choice: nothing may happen at 149, and the next
    // millisecond must replace the card.
    scheduler_->advance(std::chrono::milliseconds(149));
    EXPECT_FALSE(old_card.isNull());
    EXPECT_TRUE(rebuilds(log).empty());
    scheduler_->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(old_card.isNull());
    // Another two seconds let any remaining delayed work run, to show that one choice gives a
    // single rebuild.
    scheduler_->advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(rebuilds(log), std::vector<std::string>{"appearance applied: Crimson / Compact"});
    // The rebuilt window needs its pages made again before cards can be found by name. All widget
    // pointers taken before the rebuild, such as settings, ip and port, are dead by now.
    build_every_page(*window_);

    expect_menu_rows(find("app_settings_card"),
                     {{1, "UI Theme", texts(desktop::THEME_NAMES), "Crimson"},
                      {2, "UI Size", texts(UI_SIZE_CHOICES), "Compact"},
                      {3, "Log Retention", texts(LOG_RETENTION_CHOICES), retention.c_str()}});
    Card* connection = find("connection_card");
    EXPECT_EQ(connection->findChild<Entry*>("miner_ip_entry")->text(), "10.0.0.77");
    EXPECT_EQ(connection->findChild<Entry*>("port_entry")->text(), "4031");
    EXPECT_EQ(text_at(connection, 4), "Connected");
    Entry* webhook = find("discord_card")->findChild<Entry*>("webhook_entry");
    EXPECT_EQ(webhook->text(), WEBHOOK);
    EXPECT_EQ(webhook->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(at<CheckBox>(find("discord_card"), 8, 0)->isChecked());
    EXPECT_EQ(hue_slider()->value(), 300);
    EXPECT_EQ(hue_caption(), "300 hue");
    EXPECT_EQ(swatch()->color(), QColor(QString::fromStdString(led_hex_from_hue(300))));
    EXPECT_EQ(window_->context().state.led_preview, swatch());
    // Drawn in the new palette.
    const QString crimson_accent = qt_color(desktop::resolve_theme("Crimson").accent).name();
    // QColor::name() gives the colour as #rrggbb, so the button's style sheet has to contain the
    // accent in that same spelling.
    EXPECT_TRUE(connection->findChild<Button*>("connect_button")->styleSheet().contains(crimson_accent));
    EXPECT_TRUE(
        find("visual_events_card")->findChild<Button*>("apply_led_button")->styleSheet().contains(crimson_accent));
}

TEST_F(SidebarCards, PickingTheThemeInUseSchedulesBothButRebuildsNothing) {
    open();
    QPointer<Card> card = find("app_settings_card");
    test::ScopedLogCapture log;
    // Choice 0 is Graphite, the theme already in use. The choice still schedules a save and an
    // appearance check; the comparison with the current look happens only when the delay runs out.
    at<OptionMenu>(card, 1, 1)->choose(0);
    EXPECT_EQ(vars().theme_var.get(), "Graphite");
    EXPECT_TRUE(window_->context().state.save_after_id);
    EXPECT_TRUE(window_->context().state.appearance_after_id);
    scheduler_->advance(std::chrono::milliseconds(2000));
    EXPECT_FALSE(card.isNull());
    EXPECT_TRUE(rebuilds(log).empty());
    // The timer's id has to be cleared even when nothing was rebuilt, because a set id means that
    // a change is still waiting.
    EXPECT_FALSE(window_->context().state.appearance_after_id);
}

TEST_F(SidebarCards, MinerActionButtonsHandTheirCommandsToTheRunningService) {
    open(R"({"miner_ip": "10.0.0.5"})");
    auto service = std::make_shared<test::RecordingControlService>();
    // The service is put into the state directly, not through Connect, so its list of calls holds
    // only what the three buttons cause.
    window_->context().state.service = service;
    find("app_settings_card")->findChild<Button*>("scan_api_button")->click();
    find("visual_events_card")->findChild<Button*>("apply_led_button")->click();
    find("visual_events_card")->findChild<Button*>("test_miner_audio_button")->click();
    std::vector<std::string> commands;
    // Settings updates are left out here to compare the order of the commands alone; they are
    // counted separately below.
    for (const std::string& call : service->calls())
        if (call != "update_settings") commands.push_back(call);
    EXPECT_EQ(commands, (std::vector<std::string>{"scan_capabilities", "apply_led_settings", "trigger_miner_audio"}));
    EXPECT_EQ(service->settings_updates().size(), 3u);  // each action saved the form first
}

TEST_F(SidebarCards, ConnectWithAPortThatIsNoValidNumberStartsNothing) {
    open(R"({"miner_ip": "10.0.0.5"})");
    const std::string before = test::read_text(dir_ / "config" / "config.json");
    Card* card = find("connection_card");
    Entry* port = card->findChild<Entry*>("port_entry");
    // 0 and 65536 lie just outside the valid ports 1 to 65535. "40x" begins with a valid number,
    // so it catches a parser that stops at the first bad character and accepts 40.
    for (const char* text : {"abc", "0", "65536", "40x"}) {
        SCOPED_TRACE(text);
        port->selectAll();
        QTest::keyClicks(port, text);
        ASSERT_EQ(vars().port_var.get(), text);
        // A new capture in every round makes the count of one apply to this text alone.
        test::ScopedLogCapture log;
        card->findChild<Button*>("connect_button")->click();
        const std::vector<LogRecord> records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::Error);
        EXPECT_TRUE(records[0].message.starts_with("invalid settings: ")) << records[0].message;
        // The port must be rejected before anything else happens: no service is constructed, none
        // is in the state, the status stays the same and the settings file is not rewritten.
        EXPECT_TRUE(made_services_.empty());
        EXPECT_FALSE(window_->context().state.service);
        EXPECT_EQ(text_at(card, 4), "Disconnected");
        EXPECT_EQ(test::read_text(dir_ / "config" / "config.json"), before);
    }
}

TEST_F(SidebarCards, ConnectInFleetModeShowsFleetConnectingAtOnce) {
    open(R"({"fleet_enabled": true, "fleet_miners": [{"id": "a", "name": "Rack A", "ip": "10.0.0.2"}]})");
    Card* card = find("connection_card");
    card->findChild<Button*>("connect_button")->click();
    EXPECT_EQ(made_services_, std::vector<ServiceKind>{ServiceKind::fleet});
    // Checked right after the click, without advancing the clock, so the status comes from the
    // click handler and not from an event of the service.
    EXPECT_EQ(vars().status_var.get(), "Fleet Connecting");
    EXPECT_EQ(text_at(card, 4), "Fleet Connecting");
    auto* service = dynamic_cast<test::RecordingControlService*>(window_->context().state.service.get());
    ASSERT_NE(service, nullptr);
    // A newly made service only gets started; it receives its settings through the factory, so no
    // update call may appear here.
    EXPECT_EQ(service->calls(), std::vector<std::string>{"start"});

    card->findChild<Button*>("disconnect_button")->click();
    EXPECT_FALSE(window_->context().state.service);
    EXPECT_EQ(text_at(card, 4), "Disconnected");
}

TEST_F(SidebarCards, RailReadingsOfAQueuedSnapshotReachTheInputRailTileAtThePumpsTick) {
    open();
    Json payload = test::full_snapshot();
    Json& stats = payload.at("stats");
    stats["rail_voltage_v"] = 12.0;
    stats["rail_current_a"] = 9.5;
    stats["rail_power_watts"] = 114.2;
    stats.erase("power_error_code");
    // The event goes straight into the queue that the window's pump empties, so no service is
    // needed.
    window_->session().event_queue()->put_drop_oldest(ControllerEvent{"snapshot", payload});
    QWidget* diagnostics = window_->main_tabs()->tab("Diagnostics")->findChild<QWidget*>("detail_dashboard");
    ASSERT_NE(diagnostics, nullptr);
    auto* rail = diagnostics->findChild<QLabel*>("tile_value_rail");
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(diagnostics->findChild<QLabel*>("tile_caption_rail")->text(), "Input Rail");
    // One millisecond before the tick the tile must still be empty, which proves that the pump
    // delivers the snapshot and not the act of queueing it.
    scheduler_->advance(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS - 1));
    EXPECT_EQ(rail->text(), "--");
    scheduler_->advance(std::chrono::milliseconds(1));
    // Voltage has one decimal, current two and power none: 9.5 is shown as 9.50, and 114.2 as 114.
    EXPECT_EQ(rail->text(), "12.0 V / 9.50 A / 114 W");
}

// For a person to look at: the four cards in two themes, the Crimson set with a custom LED
// colour and a typed webhook (masked).
TEST_F(SidebarCards, ScreenshotsInTwoThemes) {
    open();
    for (const char* name : {"connection_card", "app_settings_card", "discord_card", "visual_events_card"})
        test::save_screenshot(*find(name), std::string("sidebar_graphite_") + name);
    window_.reset();
    // The hue fits the colour: #FF9500 gives 60 * 149 / 255 = 35.06, so the slider at 35 and the
    // swatch match in the picture.
    open(R"({"ui_theme": "Crimson", "miner_ip": "192.168.1.40", "led_color": "Custom", "led_custom_hex": "#FF9500",
             "led_hue": 35})");
    QTest::keyClicks(find("discord_card")->findChild<Entry*>("webhook_entry"), WEBHOOK);
    EXPECT_EQ(swatch()->color(), QColor("#FF9500"));
    for (const char* name : {"connection_card", "app_settings_card", "discord_card", "visual_events_card"})
        test::save_screenshot(*find(name), std::string("sidebar_crimson_") + name);
}

}  // namespace
}  // namespace quillmont::gui
