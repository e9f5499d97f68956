#include "gui/settings_form/settings_saver.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controller/control_service.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/settings_form/settings_from_form.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "notifications/discord_notifier.hpp"

namespace quillmont::gui {

namespace {

// The quiet spell after the last form edit before the form saves itself.
constexpr int AUTOSAVE_DELAY_MS = 900;

}  // namespace

SettingsSaver::SettingsSaver(SettingsManager manager, bool autosave_enabled)
    : manager_(std::move(manager)),
      load_(manager_.load_checked()),
      settings_(std::make_shared<const AppSettings>(std::move(load_.settings))),
      autosave_enabled_(autosave_enabled),
      unread_(load_.unread.has_value()) {
    if (unread_) unread_start_.emplace(*settings_);
}

SettingsSaver::~SettingsSaver() = default;

void SettingsSaver::attach(Form form) {
    form_.emplace(std::move(form));
    // A record the load could not write (the defaults, a cleaned earlier file) is tried
    // again as a failed save is.
    if (autosave_enabled_ && load_.not_saved) {
        write_failed_ = true;
        write_failure_ = load_.not_saved;
        schedule_write_retry();
    }
}

AppSettings SettingsSaver::settings_from_form() const {
    return desktop::settings_from_form(form_->vars,
                                       {*settings_, form_->state.fleet_profiles, form_->state.fleet_choice_map});
}

std::shared_ptr<const AppSettings> SettingsSaver::save(Voice voice) {
    Logger& logger = get_logger();
    const bool quiet = voice != Voice::loud;
    const std::string previous_theme = settings_->ui_theme;
    const std::string previous_size = settings_->ui_size;
    if (unread_ && autosave_enabled_) adopt_file_if_readable();
    std::shared_ptr<const AppSettings> record;
    try {
        record = std::make_shared<const AppSettings>(settings_from_form());
    } catch (const std::invalid_argument& error) {
        // Conversion errors and the record's validation error alike, in the one line the
        // console and the sidebar show.
        const std::string reason = desktop::settings_error_reason(error);
        if (save_failed(voice, reason)) logger.error(Category{CATEGORY_ERROR}, "invalid settings: %s", reason);
        return nullptr;
    }
    settings_ = record;
    write_failed_ = false;
    if (autosave_enabled_) {
        // The record stays current either way: the service and the form must not disagree
        // because a disk refused a write, and the next save tries the file again.
        if (std::optional<std::string> reason = write_settings(*record)) {
            write_failed_ = true;
            if (save_failed(voice, *reason))
                logger.error(Category{CATEGORY_ERROR}, "could not save settings: %s", *reason);
            write_failure_ = std::move(reason);
            schedule_write_retry();
        }
    }
    if (!write_failed_) {
        clear_settings_not_saved();
        write_failure_.reset();
        cancel_write_retry();
    }
    // A single-miner service keeps its miner until the next Connect: it takes every other
    // setting, a half-typed address none.
    if (form_->state.service) {
        // A fleet refuses a record one of its miners' copies cannot take, changing nothing;
        // the form is saved all the same and the running service keeps what it had.
        try {
            form_->state.service->post(
                ApplySettings{desktop::record_for_running_service(record, form_->state.service_address)});
        } catch (const std::exception& error) {
            logger.error(Category{CATEGORY_ERROR}, "running service kept its settings: %s",
                         desktop::settings_error_reason(error));
        }
    }
    if (form_->after_save) form_->after_save(*record);
    if (!quiet && !write_failed_) {
        logger.info(Category{CATEGORY_DEBUG}, "settings saved");
        if (record->ui_theme != previous_theme || record->ui_size != previous_size)
            logger.info(Category{CATEGORY_NORMAL}, "appearance saved; repainting controls");
    }
    return record;
}

bool SettingsSaver::save_failed(Voice voice, std::string reason) {
    const bool news = unsaved_.failed(std::move(reason));
    not_saved_line_.set_if_changed(unsaved_.line());
    switch (voice) {
        case Voice::loud: return true;
        case Voice::quiet: return news;
        case Voice::silent: break;
    }
    return false;
}

void SettingsSaver::show_settings_not_saved(const std::string& reason) {
    unsaved_.failed(reason);
    not_saved_line_.set_if_changed(unsaved_.line());
}

void SettingsSaver::clear_settings_not_saved() {
    unsaved_.saved();
    not_saved_line_.set_if_changed(unsaved_.line());
}

void SettingsSaver::schedule_write_retry() {
    if (retry_timer_) return;
    retry_timer_ = form_->scheduler.after(SETTINGS_WRITE_RETRY_MS, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.lock()) return;
        retry_timer_.reset();
        retry_write();
    });
}

void SettingsSaver::cancel_write_retry() {
    if (!retry_timer_) return;
    form_->scheduler.cancel(*retry_timer_);
    retry_timer_.reset();
}

void SettingsSaver::retry_write() {
    if (!write_failed_) return;
    // A file the start could not read that reads now is taken into the form first: the save
    // of the form then writes the file's settings with the owner's changes.
    if (unread_ && !manager_.unread_reason()) {
        (void)save(Voice::quiet);
        return;
    }
    // The line only follows the write while it shows the write's failure: a form made
    // invalid since keeps its own reason.
    const bool line_shows_write = unsaved_.reason() == write_failure_;
    if (std::optional<std::string> reason = write_settings(*settings_)) {
        // Said once already; the retries go on without a word while the line keeps the reason.
        write_failure_ = std::move(reason);
        if (line_shows_write) save_failed(Voice::silent, *write_failure_);
        schedule_write_retry();
        return;
    }
    write_failed_ = false;
    write_failure_.reset();
    if (line_shows_write) clear_settings_not_saved();
    get_logger().info(Category{CATEGORY_NORMAL}, "settings saved: %s can be written again",
                      manager_.path().filename().string());
}

std::optional<std::string> SettingsSaver::save_without_display() {
    // Not merged with the form, the settings of a file the start could not read would be
    // lost to the defaults: it is left as it is.
    if (unread_)
        return manager_.unread_reason().value_or(manager_.path().filename().string() +
                                                 ": not read since the start, left as it is");
    std::optional<AppSettings> record;
    try {
        record.emplace(settings_from_form());
    } catch (const std::invalid_argument& error) {
        return desktop::settings_error_reason(error);
    }
    return write_settings(*record);
}

void SettingsSaver::adopt_file_if_readable() {
    if (manager_.unread_reason()) return;  // still unread: the write below refuses it
    SettingsLoad file = manager_.load_checked();
    if (file.unread) return;
    Logger& logger = get_logger();
    if (file.warning) logger.warning(Category{CATEGORY_WARNING}, "%s", *file.warning);
    unread_ = false;
    const AppSettings& start = *unread_start_;
    WindowState& state = form_->state;
    // The fleet goes with the file too, unless the owner has edited it since the start.
    const bool fleet_untouched = state.fleet_profiles == start.fleet_miners;
    if (fleet_untouched) state.fleet_profiles = file.settings.fleet_miners;
    desktop::FleetChoiceMap start_labels;
    desktop::FleetChoiceMap file_labels;
    const desktop::VarSources start_sources{start, form_->secrets, start.fleet_miners, start_labels};
    const desktop::VarSources file_sources{file.settings, form_->secrets, state.fleet_profiles,
                                           fleet_untouched ? state.fleet_choice_map : file_labels};
    desktop::adopt_file_values(form_->vars, start_sources, file_sources);
    settings_ = std::make_shared<const AppSettings>(std::move(file.settings));
    unread_start_.reset();
    logger.info(Category{CATEGORY_NORMAL},
                "settings file %s can be read again: its settings are in the form, with the changes made since the "
                "start",
                manager_.path().filename().string());
    if (form_->after_file_read) form_->after_file_read();
}

std::optional<std::string> SettingsSaver::write_settings(const AppSettings& record) {
    // A file the start could not read may hold every setting the owner made: it is read
    // again first, and replaced only once it reads.
    if (unread_) {
        if (std::optional<std::string> reason = manager_.unread_reason()) return reason;
        unread_ = false;
    }
    try {
        manager_.save(record);
    } catch (const std::exception& error) {
        // The settings file and the system's reason, whichever step failed (a temporary
        // beside it, its folder): the words of the load's reason.
        return quillmont::settings_not_saved_reason(manager_.path(), error);
    }
    return std::nullopt;
}

void SettingsSaver::schedule_save() {
    if (!autosave_enabled_) return;
    cancel_pending_save();
    form_->state.save_after_id = form_->scheduler.after(AUTOSAVE_DELAY_MS, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock()) save_settings(true);
    });
}

void SettingsSaver::cancel_pending_save() {
    std::optional<desktop::TimerId>& pending = form_->state.save_after_id;
    if (!pending) return;
    form_->scheduler.cancel(*pending);
    pending.reset();
}

NotifierOptions SettingsSaver::notifier_options() const {
    NotifierOptions options;
    if (!form_->notifications_enabled) return options;
    const desktop::FormVars& form = form_->vars;
    std::string webhook = trim(form.webhook_var.get());
    if (webhook.empty()) webhook = form_->secrets.get_discord_webhook();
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

std::shared_ptr<NotificationSink> SettingsSaver::make_notifier() const {
    NotifierOptions options = notifier_options();
    if (form_->notifier_factory) return form_->notifier_factory(std::move(options));
    return std::make_shared<DiscordNotifier>(discord_notifier_options(options));
}

void SettingsSaver::apply_settings_patch(const Json& payload) {
    desktop::FormVars& form = form_->vars;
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
    if (!write_failed_) get_logger().info(Category{CATEGORY_NORMAL}, "best autotune profile saved to config");
}

}  // namespace quillmont::gui
