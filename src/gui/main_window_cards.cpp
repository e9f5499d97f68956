// The main window's sidebar cards: the Control, Safety, Performance, Connection, App
// Settings, Discord and Visual Events forms with the LED colour picker, and the handlers of
// the cards' buttons. Every control
// binds to a window variable, so a rebuilt card shows the same values.
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "desktop/led_hue.hpp"
#include "desktop/window_constants.hpp"
#include "gui/button.hpp"
#include "gui/card.hpp"
#include "gui/card_buttons.hpp"
#include "gui/check_box.hpp"
#include "gui/color_swatch.hpp"
#include "gui/entry.hpp"
#include "gui/grid.hpp"
#include "gui/main_window.hpp"
#include "gui/slider.hpp"
#include "gui/widgets.hpp"
#include "presets.hpp"

namespace quillmont::gui {

namespace {

using Choices = std::span<const std::string_view>;

// One option-menu row of a card's table. The table lives on the builder's stack, so the row holds
// only a pointer to the form variable, and the variable itself has to outlast the control bound to
// it. The choices are a span, a view that copies nothing, so the array behind them must outlive
// the row.
struct OptionRow {
    std::string_view label;
    desktop::TextVar* var;
    Choices choices;
};

// One check box row. add_check dereferences the pointer without a test, so a row must always name
// a variable.
struct CheckRow {
    std::string_view label;
    desktop::BoolVar* var;
};

// A Safety row: an option menu when it has choices, else a text entry.
struct FormField {
    std::string_view label;
    desktop::TextVar* var;
    // The optional itself makes the choice, not the length of the list: nullopt gives a text
    // entry, while an empty span would still count as choices and give a menu with nothing to
    // pick.
    std::optional<Choices> choices;
};

// Unscaled, like the other sizes here: it goes through style_.px() where the label is made.
constexpr int STATUS_WRAP = 300;
constexpr int CARD_TEXT_FONT = 12;
constexpr int HEADING_FONT = 13;
// A fixed width, so the slider beside the caption does not change length as the text goes from "5
// hue" to "120 hue".
constexpr int HUE_CAPTION_WIDTH = 58;
// Taken by position: the custom colour has to stay the last entry of LED_COLOR_CHOICES.
// led_hue_changed writes this text into led_color_var, so a choice added after it would be
// selected whenever the hue slider moves.
constexpr std::string_view CUSTOM_LED_COLOR = LED_COLOR_CHOICES.back();
constexpr char WEBHOOK_MASK = '*';
constexpr std::string_view WEBHOOK_PLACEHOLDER = "https://discord.com/api/webhooks/...";

// Adds a check box across both columns of the card and binds it to the row's variable. The box is
// a child of the card, which therefore owns it; the returned pointer is for callers that need to
// reach the box later, as the Performance card does, and the others ignore it.
CheckBox* add_check(Card* card, const CheckRow& row, int grid_row_index, Pad pady = 4) {
    auto* box = new CheckBox(card, row.label, *row.var, card->style());
    gui::grid(card->grid(), box, {.row = grid_row_index, .column = 0, .sticky = "w", .padx = 12, .pady = pady, .columnspan = 2},
              card->style().scale);
    return box;
}


}  // namespace

// Lays the card out with a running row counter. The temperature control gets row 1, the option
// menus 3 to 5, the fan sliders 6 and 8, Benchmark Minutes 10, the check boxes 11 to 15 and the
// two buttons 16 and 17. A row added to one of the tables moves everything below it by itself.
Card* VuzizoControllerApp::build_control_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* control = card(parent, "Control");
    control->setObjectName("control_card");
    target_temperature_control(control, 1);
    // Grid row 2 stays empty; the option rows start at 3.
    const std::array<OptionRow, 3> fields{{
        {"Deadband", &f.deadband_var, DEADBAND_CHOICES},
        {"Polling Interval", &f.polling_var, POLLING_CHOICES},
        {"Fan Step", &f.fan_step_var, FAN_STEP_CHOICES},
    }};
    int row = 3;
    for (const OptionRow& field : fields) option(control, field.label, *field.var, field.choices, row++);
    // A fan slider is given two grid rows, hence the step of 2 after it: the minimum starts at 6,
    // the maximum at 8, and the next control lands on 10. A step of 1 would put the next control
    // on the slider's second row.
    fan_slider(control, f.minimum_fan_label_var, f.minimum_fan_var, row);
    row += 2;
    fan_slider(control, f.maximum_fan_label_var, f.maximum_fan_var, row);
    row += 2;
    option(control, "Benchmark Minutes", f.benchmark_window_var, MINUTE_CHOICES, row++);
    const std::array<CheckRow, 5> checks{{
        {"Enable Adaptive Learning", &f.adaptive_var},
        {"Enable Hashrate Benchmark", &f.benchmark_var},
        {"Live Hashrate Tuning", &f.live_hashrate_tuning_var},
        {"Use Best Benchmark Temp", &f.use_benchmark_target_var},
        {"Dry Run Mode", &f.dry_run_var},
    }};
    for (const CheckRow& check : checks) add_check(control, check, row++);

    add_wide_button(control, row++, {8, 8}, {"Save Config", true, "save_config_button", [this] { manual_save_settings(); }});
    // Kept in card_widgets_ so that code outside this builder can reach the button; building the
    // card again replaces the pointer with that of the new button.
    card_widgets_.restore_auto_button =
        add_wide_button(control, row, {0, 12}, {"Restore Auto Fan", false, "restore_auto_button", [this] { restore_auto(); }});
    return control;
}

// Uses the same running counter as the Control card: the fields take rows 1 to 7, the fan sliders
// start at 8 and 10, and the check boxes take 12 to 14. Row 15 holds no control and only gives the
// bottom margin.
Card* VuzizoControllerApp::build_safety_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* safety = card(parent, "Safety");
    safety->setObjectName("safety_card");
    const std::array<FormField, 7> fields{{
        {"Emergency Temp", &f.emergency_temp_var, std::nullopt},
        {"Critical Warning", &f.critical_temp_var, std::nullopt},
        {"Warmup Minutes", &f.startup_guard_minutes_var, Choices(MINUTE_CHOICES)},
        {"Hashrate Ready TH/s", &f.hashrate_ready_var, std::nullopt},
        {"Max DH Error %", &f.max_error_var, std::nullopt},
        {"Watchdog Missed Polls", &f.watchdog_missed_polls_var, std::nullopt},
        {"Watchdog Command Fails", &f.watchdog_command_failures_var, std::nullopt},
    }};
    int row = 1;
    for (const FormField& field : fields) {
        // Of the rows above, only Warmup Minutes carries choices and becomes a menu; the others
        // are typed in as free text, so their values are checked when the form is turned into a
        // settings record and not here.
        if (field.choices)
            option(safety, field.label, *field.var, *field.choices, row);
        else
            entry(safety, field.label, *field.var, row);
        ++row;
    }
    fan_slider(safety, f.emergency_fan_label_var, f.emergency_fan_var, row);
    row += 2;
    fan_slider(safety, f.startup_fan_label_var, f.startup_fan_var, row);
    row += 2;
    const std::array<CheckRow, 3> checks{{
        {"Startup/Reboot Fan Guard", &f.startup_guard_var},
        {"Safety Watchdog", &f.safety_watchdog_var},
        {"Restore Auto on Command Failure", &f.watchdog_restore_auto_var},
    }};
    for (const CheckRow& check : checks) add_check(safety, check, row++);
    // The last row keeps the card's bottom margin.
    safety->grid()->setRowMinimumHeight(row, style_.px(8));
    return safety;
}

// Unlike the Control and Safety cards, this one writes its row numbers out, so a control put in
// the middle means renumbering those after it. The check boxes and buttons stored in card_widgets_
// are replaced at each build, and a pointer copied from there before a rebuild must not be used
// after it.
Card* VuzizoControllerApp::build_performance_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    CardWidgets& w = card_widgets_;
    Card* performance = card(parent, "Performance");
    performance->setObjectName("performance_card");
    // This menu and the next offer the same list but are bound to separate variables, so a change
    // to FREQUENCY_BASE_CHOICES reaches both.
    option(performance, "Base Frequency", f.frequency_base_var, FREQUENCY_BASE_CHOICES, 1);
    option(performance, "Stock Base", f.stock_frequency_base_var, FREQUENCY_BASE_CHOICES, 2);
    // Made with empty text because the binding below supplies it from frequency_status_var.
    auto* status = new WrapLabel(performance, "", ui_font(style_, 12), ROLE_CAPTION, style_.px(STATUS_WRAP));
    status->setObjectName("frequency_status");
    bind_text(status, f.frequency_status_var);
    // At the west edge, under the row labels: a wrap label stretched wider than its wrap
    // length would sit in the middle of the card.
    grid(performance->grid(), status,
         {.row = 3, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 6}, .columnspan = 2}, style_.scale);
    option(performance, "Autotune Sweep", f.autotune_frequency_candidates_var, AUTOTUNE_SWEEP_CHOICES, 4);
    option(performance, "Autotune Temps", f.autotune_temperature_targets_var, TEMPERATURE_TARGET_CHOICES, 5);
    option(performance, "Settle Minutes", f.autotune_settle_var, MINUTE_CHOICES, 6);
    option(performance, "Sample Minutes", f.autotune_sample_var, MINUTE_CHOICES, 7);
    option(performance, "Stable Minutes", f.autotune_stable_var, MINUTE_CHOICES, 8);
    w.experimental_checkbox =
        add_check(performance, {"Experimental Frequency Override", &f.experimental_frequency_var}, 9, {8, 4});
    w.per_chip_checkbox = add_check(performance, {"Per-Chip Clock Balancer", &f.per_chip_balancer_var}, 10);
    w.hashrate_priority_checkbox = add_check(performance, {"Hashrate Priority", &f.hashrate_priority_var}, 11);
    w.voltage_checkbox = add_check(performance, {"Direct Board Voltage", &f.core_voltage_enabled_var}, 12);
    option(performance, "Board Rail", f.core_voltage_var, CORE_VOLTAGE_CHOICES, 13);
    w.power_guard_checkbox = add_check(performance, {"Adaptive PSU Guard", &f.adaptive_power_guard_var}, 14);
    option(performance, "Miner Budget (140 W max)", f.psu_power_budget_var, desktop::PSU_POWER_CHOICES, 15);
    option(performance, "Chip Step", f.per_chip_step_var, PER_CHIP_STEP_CHOICES, 16);
    option(performance, "Chip Max Clock", f.per_chip_max_frequency_var, PER_CHIP_MAX_FREQUENCY_CHOICES, 17);
    w.autotune_profile_checkbox = add_check(performance, {"Use Best Autotune Profile", &f.use_autotune_profile_var}, 18);
    w.apply_best_checkbox = add_check(performance, {"Apply Best When Done", &f.autotune_apply_best_var}, 19);

    // The helper returns both buttons as a pair; only the first is kept, as nothing stored in
    // card_widgets_ refers to Restore Stock.
    w.apply_clock_button =
        add_button_pair(performance, 20, {8, 6}, "clock_buttons",
                        {"Save + Apply Clock", true, "apply_clock_button", [this] { apply_frequency(); }},
                        {"Restore Stock", false, "restore_stock_button", [this] { restore_stock_frequency(); }})
            .first;
    // Both buttons of this pair are kept, so std::tie unpacks them straight into the two members.
    std::tie(w.start_autotune_button, w.stop_autotune_button) =
        add_button_pair(performance, 21, {0, 12}, "tune_buttons",
                        {"Start Autotune", true, "start_autotune_button", [this] { start_autotune(); }},
                        {"Stop Autotune", false, "stop_autotune_button", [this] { stop_autotune(); }});
    return performance;
}

// The entries and the status line are all bound to form variables, so the status text changes
// through status_var without this card being touched. The object names are set on the widgets the
// row helpers return.
Card* VuzizoControllerApp::build_connection_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* connection = card(parent, "Connection");
    connection->setObjectName("connection_card");
    entry(connection, "Miner IP", f.ip_var, 1)->setObjectName("miner_ip_entry");
    entry(connection, "Port", f.port_var, 2)->setObjectName("port_entry");
    add_button_pair(connection, 3, {8, 12}, "connection_buttons",
                    {"Connect", true, "connect_button", [this] { connect_miner(); }},
                    {"Disconnect", false, "disconnect_button", [this] { disconnect_miner(); }});
    QLabel* status = make_bound_label(connection, f.status_var, ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION);
    status->setObjectName("connection_status");
    grid(connection->grid(), status,
         {.row = 4, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 12}, .columnspan = 2}, style_.scale);
    return connection;
}

// Its Save Config button runs the same handler as the one on the Control card. The object names
// differ, "settings_save_config_button" against "save_config_button", so a lookup by name finds
// the intended one.
Card* VuzizoControllerApp::build_settings_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* settings = card(parent, "App Settings");
    settings->setObjectName("app_settings_card");
    option(settings, "UI Theme", f.theme_var, desktop::THEME_NAMES, 1);
    option(settings, "UI Size", f.ui_size_var, UI_SIZE_CHOICES, 2);
    option(settings, "Log Retention", f.log_retention_var, LOG_RETENTION_CHOICES, 3);
    add_wide_button(settings, 4, {10, 8}, {"Scan API", true, "scan_api_button", [this] { scan_api(); }});
    add_wide_button(settings, 5, {0, 12},
                    {"Save Config", false, "settings_save_config_button", [this] { manual_save_settings(); }});
    return settings;
}

// The caption, the entry, the buttons and the heading have fixed rows 1 to 4. The check boxes
// follow from row 5 to row 10, and Summary Interval takes the row the counter has then reached,
// 11.
Card* VuzizoControllerApp::build_discord_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* discord = card(parent, "Discord");
    discord->setObjectName("discord_card");
    QLabel* caption = make_label(discord, "Webhook URL", ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid(discord->grid(), caption, {.row = 1, .column = 0, .sticky = "ew", .padx = 12, .pady = {2, 4}, .columnspan = 2},
         style_.scale);
    // Masked, so the address never shows on screen; the placeholder is no secret and shows
    // in clear while the entry is empty.
    auto* webhook = new Entry(discord, f.webhook_var, style_, WEBHOOK_MASK, EntryLook{.font_size = CARD_TEXT_FONT});
    webhook->setObjectName("webhook_entry");
    webhook->setPlaceholderText(qt_text(WEBHOOK_PLACEHOLDER));
    grid(discord->grid(), webhook, {.row = 2, .column = 0, .sticky = "ew", .padx = 12, .pady = {0, 8}, .columnspan = 2},
         style_.scale);

    add_button_pair(discord, 3, {8, 12}, "discord_buttons",
                    {"Save Webhook", false, "save_webhook_button", [this] { save_discord_webhook(); }},
                    {"Test Notification", true, "test_notification_button", [this] { test_notification(); }});

    QLabel* heading = make_label(discord, "Send To Discord", ui_font(style_, HEADING_FONT, true), ROLE_VALUE);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid(discord->grid(), heading, {.row = 4, .column = 0, .sticky = "ew", .padx = 12, .pady = {4, 4}, .columnspan = 2},
         style_.scale);
    const std::array<CheckRow, 6> checks{{
        {"App And Miner Status", &f.discord_status_var},
        {"Fan Speed Changes", &f.discord_fan_var},
        {"Safety And Errors", &f.discord_errors_var},
        {"Share Events", &f.discord_shares_var},
        {"Found Blocks", &f.discord_blocks_var},
        {"Hashrate Summaries", &f.discord_hashrate_var},
    }};
    int row = 5;
    for (const CheckRow& check : checks) add_check(discord, check, row++);
    option(discord, "Summary Interval", f.discord_summary_interval_var, DISCORD_SUMMARY_CHOICES, row);
    return discord;
}

// The colour menu takes row 1 and the hue slider row 2, the option menus 3 to 9, the check boxes
// 10 to 17 and the button pair 18.
Card* VuzizoControllerApp::build_visual_events_card(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* visual = card(parent, "Visual Events");
    visual->setObjectName("visual_events_card");
    option(visual, "LED Color", f.led_color_var, LED_COLOR_CHOICES, 1);
    build_led_spectrum_row(visual, 2);
    // The three brightness menus reuse FAN_SPEED_CHOICES, so an edit to that list for the fans
    // changes them as well.
    const std::array<OptionRow, 7> fields{{
        {"LED Effect", &f.led_effect_var, LED_EFFECT_CHOICES},
        {"Manual Brightness", &f.led_brightness_var, FAN_SPEED_CHOICES},
        {"Day Brightness", &f.led_day_brightness_var, FAN_SPEED_CHOICES},
        {"Night Brightness", &f.led_night_brightness_var, FAN_SPEED_CHOICES},
        {"Day Starts", &f.led_day_start_var, HOUR_CHOICES},
        {"Night Starts", &f.led_night_start_var, HOUR_CHOICES},
        {"Miner Audio", &f.miner_speaker_volume_var, SPEAKER_VOLUME_CHOICES},
    }};
    int row = 3;
    for (const OptionRow& field : fields) option(visual, field.label, *field.var, field.choices, row++);
    const std::array<CheckRow, 8> checks{{
        {"Enable Visual Events", &f.visual_events_var},
        {"Auto Day/Night Brightness", &f.led_auto_brightness_var},
        {"Fast Blue on Accepted Share", &f.share_blink_var},
        {"Fast Red on Rejected Share", &f.reject_flash_var},
        {"Audio on Accepted Share", &f.share_sound_var},
        {"Green Block Celebration", &f.block_celebration_var},
        {"Use Miner Audio", &f.miner_speaker_var},
        {"Play PC Sound", &f.local_sound_var},
    }};
    // The same value the loop above has just reached, 3 plus 7 rows. It is written out, so an
    // eighth option row needs this start moved to 11, or the first check box would share its cell.
    row = 10;
    for (const CheckRow& check : checks) add_check(visual, check, row++);

    add_button_pair(visual, row, {10, 12}, "visual_events_buttons",
                    {"Apply LED", true, "apply_led_button", [this] { apply_led(); }},
                    {"Test Miner Audio", false, "test_miner_audio_button", [this] { test_miner_sound(); }});
    return visual;
}

// Builds the slider, the caption and the swatch in a grid of their own, so that together they fill
// one cell of the card's second column. The slider is bound to led_hue_var and reports moves to
// led_hue_changed, which in turn writes the variable the caption is bound to and refreshes the
// swatch.
void VuzizoControllerApp::build_led_spectrum_row(Card* parent, int row) {
    desktop::FormVars& f = *form_vars_;
    QLabel* label = make_label(parent, "Spectrum", ui_font(style_, CARD_TEXT_FONT, true), ROLE_CAPTION);
    grid(parent->grid(), label, {.row = row, .column = 0, .sticky = "w", .padx = 12, .pady = 5}, style_.scale);
    QFrame* picker = make_frame(parent, ROLE_TRANSPARENT);
    picker->setObjectName("led_picker");
    QGridLayout* layout = make_grid(picker);
    // Only the slider's column stretches; the caption and the swatch keep their widths.
    grid_column(layout, 0, 1);
    grid(parent->grid(), picker, {.row = row, .column = 1, .sticky = "ew", .padx = 12, .pady = 5}, style_.scale);

    auto* slider = new Slider(picker, f.led_hue_var, {desktop::LED_HUE_FROM, desktop::LED_HUE_TO, desktop::LED_HUE_STEPS},
                              style_, [this](double value) { led_hue_changed(value); });
    slider->setObjectName("led_hue_slider");
    grid(layout, slider, {.row = 0, .column = 0, .sticky = "ew", .padx = {0, 8}}, style_.scale);
    QLabel* caption = make_bound_label(picker, f.led_hue_label_var, ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION);
    caption->setObjectName("led_hue_caption");
    caption->setFixedWidth(style_.px(HUE_CAPTION_WIDTH));
    grid(layout, caption, {.row = 0, .column = 1, .padx = {0, 8}}, style_.scale);
    // A fixed square: whatever colour it holds, the row keeps its size.
    auto* swatch =
        new ColorSwatch(picker, style_, qt_color(resolve_led_hex(f.led_color_var.get(), f.led_custom_hex_var.get())));
    swatch->setObjectName("led_preview");
    grid(layout, swatch, {.row = 0, .column = 2}, style_.scale);
    // Each build overwrites this pointer, so it refers to the swatch of the card built last.
    state_.led_preview = swatch;
}

// No guard against re-entry is needed: writing led_hue_var from code never calls the
// slider's command, and "Custom" is written only while another colour is chosen, so the
// colour menu's handler that follows only refreshes the swatch.
void VuzizoControllerApp::led_hue_changed(double value) {
    desktop::FormVars& f = *form_vars_;
    const int hue = desktop::slider_hue(value);
    // Compares whole hues, so the variable is written only when the rounded value differs: a
    // stored 119.6 already counts as 120 and is left alone, while a stored 118 becomes 120.
    if (std::nearbyint(f.led_hue_var.get()) != hue) f.led_hue_var.set(static_cast<double>(hue));
    f.led_hue_label_var.set(std::to_string(hue) + " hue");
    // Written before the colour name below. Changing that name runs the menu's handler, which
    // refreshes the swatch, and with the order reversed it would still find the old hex value.
    f.led_custom_hex_var.set(led_hex_from_hue(hue));
    if (f.led_color_var.get() != CUSTOM_LED_COLOR) f.led_color_var.set(std::string(CUSTOM_LED_COLOR));
    // Needed when the colour is already "Custom": the line above then writes nothing, no handler
    // runs, and the swatch would keep its old colour.
    update_led_preview();
}

}  // namespace quillmont::gui
