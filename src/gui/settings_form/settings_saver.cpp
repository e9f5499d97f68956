#include "gui/settings_form/settings_saver.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "controller/control_service.hpp"
#include "desktop/dashboard/formatters.hpp"
#include "desktop/fleet/fleet_editor.hpp"
#include "desktop/fleet/fleet_labels.hpp"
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
    // One read decides: while it fails, its reason is the write's, whoever saves.
    std::optional<std::string> unread;
    if (unread_ && autosave_enabled_) unread = read_file_again();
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
        if (std::optional<std::string> reason = unread ? std::move(unread) : write_settings(*record)) {
            write_failed_ = true;
            // One cause, one line: however many controls save meanwhile, the same reason is
            // said once; the red line keeps it.
            if (save_failed(voice == Voice::loud ? Voice::quiet : voice, *reason))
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
    if (form_->state.service && !display_gone_) {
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
    if (form_->after_save && !display_gone_) form_->after_save(*record);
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
    // A file the start could not read is read again by the save, and merged with the form
    // when it reads; the form's record is written only then.
    if (unread_) {
        if (!save(Voice::quiet) && write_failed_) schedule_write_retry();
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

std::optional<std::string> SettingsSaver::save_at_close(bool display_gone) {
    display_gone_ = display_gone;
    cancel_pending_save();
    const std::shared_ptr<const AppSettings> record = save(Voice::silent);
    if (!record) return unsaved_.reason();
    if (write_failed_) return write_failure_;
    return std::nullopt;
}

std::optional<std::string> SettingsSaver::read_file_again() {
    SettingsLoad file = manager_.load_checked();
    if (file.unread)
        return fmt::format("{}: not read since the start ({}), left as it is", manager_.path().filename().string(),
                           file.unread_cause.value_or(*file.unread));
    Logger& logger = get_logger();
    if (file.warning) logger.warning(Category{CATEGORY_WARNING}, "%s", *file.warning);
    unread_ = false;
    const AppSettings& start = *unread_start_;
    WindowState& state = form_->state;
    // The fleet entry by entry: what the owner added, changed or removed since the start,
    // over the file's list; an edit the file's own entries leave no room for is not saved.
    desktop::FleetMerge fleet =
        desktop::merge_fleet_edits(start.fleet_miners, state.fleet_profiles, file.settings.fleet_miners);
    state.fleet_profiles = std::move(fleet.miners);
    desktop::FleetChoiceMap start_labels;
    const desktop::VarSources start_sources{start, form_->secrets, start.fleet_miners, start_labels};
    const desktop::VarSources file_sources{file.settings, form_->secrets, state.fleet_profiles, state.fleet_choice_map};
    desktop::adopt_file_values(form_->vars, start_sources, file_sources);
    // The file's primary stays unless the owner picked one: the editor moves the primary
    // to a first new entry on its own.
    if (!state.fleet_primary_chosen)
        form_->vars.fleet_primary_var.set_if_changed(desktop::fleet_primary_label(state.fleet_profiles,
                                                                                  file.settings.fleet_primary_miner_id,
                                                                                  state.fleet_choice_map));
    settings_ = std::make_shared<const AppSettings>(std::move(file.settings));
    unread_start_.reset();
    const std::string name = manager_.path().filename().string();
    logger.info(Category{CATEGORY_NORMAL},
                "settings file %s can be read again: its settings are in the form, with the changes made since the "
                "start",
                name);
    if (!fleet.not_saved.empty())
        logger.warning(Category{CATEGORY_WARNING}, "fleet edits not saved, as %s keeps its own entries: %s", name,
                       fmt::format("{}", fmt::join(fleet.not_saved, "; ")));
    if (form_->after_file_read) form_->after_file_read();
    return std::nullopt;
}

std::optional<std::string> SettingsSaver::write_settings(const AppSettings& record) {
    try {
        manager_.save(record);
    } catch (const std::exception& error) {
        // The settings file and the system's reason, whichever step failed (a temporary
        // beside it, its folder): the words of the load's reason.
        return quillmont::settings_not_saved_reason(manager_.path(), error);
    }
    return std::nullopt;
}

void SettingsSaver::save_pool_login() {
    if (save(Voice::quiet)) return;
    const std::string in_the_way = unsaved_.reason().value_or("");
    const auto kept = [&](const std::string& why) {
        get_logger().warning(Category{CATEGORY_WARNING},
                             "pool login stored; the running service keeps its old login until the form is saved: %s",
                             why);
    };
    AppSettings record = *settings_;
    try {
        record.assign("miner_admin_password", trim(form_->vars.pool_admin_password_var.get()));
    } catch (const std::invalid_argument& error) {
        return kept(desktop::settings_error_reason(error));
    }
    const auto current = std::make_shared<const AppSettings>(std::move(record));
    // The file holds no password: the record in force and the file still agree.
    settings_ = current;
    if (!form_->state.service) return;
    try {
        form_->state.service->post(
            ApplySettings{desktop::record_for_running_service(current, form_->state.service_address)});
    } catch (const std::exception& error) {
        kept(in_the_way + " (" + desktop::settings_error_reason(error) + ")");
    }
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
