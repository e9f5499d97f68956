// The form back into a settings record: saving, autosave, the notifier, the settings patch.
#include "gui/main_window.hpp"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>


#include "common/numbers.hpp"
#include "common/text.hpp"
#include "config.hpp"
#include "controller/control_service.hpp"
#include "desktop/background.hpp"
#include "desktop/failure_log.hpp"
#include "desktop/formatters.hpp"
#include "desktop/settings_from_form.hpp"
#include "gui/color_swatch.hpp"
#include "notifications/discord_notifier.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "presets.hpp"

namespace quillmont::gui {

namespace {

// The quiet spell after the last form edit before the form saves itself.
constexpr int AUTOSAVE_DELAY_MS = 900;

}  // namespace

// Reads the form together with the current record and the fleet state. Throws
// std::invalid_argument when a value does not convert or validate; save_form catches that, and any
// other caller has to as well.
AppSettings VuzizoControllerApp::settings_from_form() const {
    return desktop::settings_from_form(*form_vars_, {*settings_, state_.fleet_profiles, state_.fleet_choice_map});
}

// Returns null only when the form was rejected. A record also comes back when the disk write
// failed, so a caller that cares about the file must look at settings_write_failed_ too.
std::shared_ptr<const AppSettings> VuzizoControllerApp::save_settings(bool quiet) {
    return save_form(quiet ? SaveVoice::quiet : SaveVoice::loud);
}

// Turns the form into a record, makes it current, writes it to disk, hands it to the service and
// lets the appearance follow. A rejected form returns before any of this, leaving the previous
// record, the file and the service as they were.
std::shared_ptr<const AppSettings> VuzizoControllerApp::save_form(SaveVoice voice) {
    Logger& logger = get_logger();
    const bool quiet = voice != SaveVoice::loud;
    // Copied now because settings_ is replaced below, and the old names are still needed to tell
    // whether the appearance changed.
    const std::string previous_theme = settings_->ui_theme;
    const std::string previous_size = settings_->ui_size;
    std::shared_ptr<const AppSettings> record;
    try {
        record = std::make_shared<const AppSettings>(settings_from_form());
    } catch (const std::invalid_argument& error) {
        // Conversion errors and the record's validation error alike.
        const std::string reason = error.what();
        // Called for its effect as well as its answer: it updates the notice in every case, and
        // the result only decides whether to log.
        if (settings_save_failed(voice, reason))
            logger.error(Category{CATEGORY_ERROR}, "invalid settings: %s", reason);
        return nullptr;
    }
    settings_ = record;
    settings_write_failed_ = false;
    // With autosave disabled no save touches the file, not even a loud one; the record still
    // becomes current and is still posted.
    if (options_.autosave_enabled) {
        // The record stays current either way: the service and the form must not disagree
        // because a disk refused a write, and the next save tries the file again.
        try {
            settings_manager_.save(*record);
        } catch (const std::exception& error) {
            settings_write_failed_ = true;
            const std::string reason = error.what();
            if (settings_save_failed(voice, reason))
                logger.error(Category{CATEGORY_ERROR}, "could not save settings: %s", reason);
        }
    }
    if (!settings_write_failed_) clear_settings_not_saved();
    if (state_.service) state_.service->post(ApplySettings{record});
    cards_.fleet_miners->update_fleet_summary_text();
    if (!quiet && !settings_write_failed_) {
        logger.info(Category{CATEGORY_DEBUG}, "settings saved");
        if (record->ui_theme != previous_theme || record->ui_size != previous_size)
            logger.info(Category{CATEGORY_NORMAL}, "appearance saved; repainting controls");
    }
    // Runs for every voice and after a failed write too, since the record is in force either way.
    follow_saved_appearance(*record);
    return record;
}

// Records the failure, updates the notice and tells the caller whether to log. A loud save always
// logs, a quiet one only when failed() reports news, a silent one never. The reason is taken by
// value, so the caller's own string is still intact for its log line.
bool VuzizoControllerApp::settings_save_failed(SaveVoice voice, std::string reason) {
    const bool news = unsaved_settings_.failed(std::move(reason));
    settings_not_saved_var_.set_if_changed(unsaved_settings_.line());
    switch (voice) {
        case SaveVoice::loud:
            return true;
        case SaveVoice::quiet:
            return news;
        case SaveVoice::silent:
            break;
    }
    return false;
}

void VuzizoControllerApp::show_settings_not_saved(const std::string& reason) {
    unsaved_settings_.failed(reason);
    settings_not_saved_var_.set_if_changed(unsaved_settings_.line());
}

void VuzizoControllerApp::clear_settings_not_saved() {
    unsaved_settings_.saved();
    settings_not_saved_var_.set_if_changed(unsaved_settings_.line());
}

// Restarts the wait at each edit: with edits at 0, 500 and 1000 ms the form is saved once, at 1900
// ms.
void VuzizoControllerApp::schedule_save() {
    if (!options_.autosave_enabled) return;
    cancel_pending_save();
    // The scheduler may outlive the window (tests share one): a late timer finds it gone.
    state_.save_after_id = scheduler_->after(AUTOSAVE_DELAY_MS, [window = QPointer<VuzizoControllerApp>(this)] {
        if (window) window->save_settings(true);
    });
}

// The id is dropped after cancelling, so a second call does nothing.
void VuzizoControllerApp::cancel_pending_save() {
    if (!state_.save_after_id) return;
    scheduler_->cancel(*state_.save_after_id);
    state_.save_after_id.reset();
}

// With notifications disabled the default options go back and no webhook is looked up. Otherwise
// the first address that is not empty wins: the form's, then the secret store's, then that of
// get_discord_webhook_url(). The form's text is trimmed first, so one of blanks alone falls
// through to the store.
NotifierOptions VuzizoControllerApp::notifier_options() const {
    NotifierOptions options;
    if (!options_.notifications_enabled) return options;
    const desktop::FormVars& form = *form_vars_;
    std::string webhook = trim(form.webhook_var.get());
    if (webhook.empty()) webhook = secret_store_.get_discord_webhook();
    if (webhook.empty()) webhook = get_discord_webhook_url();
    options.address = std::move(webhook);
    options.preferences = NotificationPreferences{
        .status = form.discord_status_var.get(),
        .fan_changes = form.discord_fan_var.get(),
        .safety_errors = form.discord_errors_var.get(),
        .shares = form.discord_shares_var.get(),
        .blocks = form.discord_blocks_var.get(),
        .hashrate_summaries = form.discord_hashrate_var.get(),
    };
    return options;
}

// A factory set in the options replaces the Discord notifier entirely and receives the same
// options.
std::shared_ptr<NotificationSink> VuzizoControllerApp::make_notifier() {
    NotifierOptions options = notifier_options();
    if (options_.notifier_factory) return options_.notifier_factory(std::move(options));
    return std::make_shared<DiscordNotifier>(discord_notifier_options(options));
}

// Copies the known keys that are present into the form and then saves once, loudly. Missing keys
// leave their fields alone, so whatever else the form holds is saved along with the patch.
void VuzizoControllerApp::apply_settings_patch(const Json& payload) {
    desktop::FormVars& form = *form_vars_;
    if (payload.contains("target_temperature"))
        form.target_var.set(format_temperature_entry(payload.at("target_temperature")));
    if (payload.contains("frequency_base_mhz"))
        form.frequency_base_var.set(frequency_choice(payload.at("frequency_base_mhz").get<std::int64_t>()));
    if (payload.contains("experimental_frequency_enabled"))
        form.experimental_frequency_var.set(truthy(payload.at("experimental_frequency_enabled")));
    if (payload.contains("use_autotune_profile"))
        form.use_autotune_profile_var.set(truthy(payload.at("use_autotune_profile")));
    // The writes above armed the autosave; this save replaces it.
    cancel_pending_save();
    if (!save_settings(false)) return;
    // A failed write still returns a record, so success is reported only after checking the flag.
    if (!settings_write_failed_) get_logger().info(Category{CATEGORY_NORMAL}, "best autotune profile saved to config");
}

}  // namespace quillmont::gui
