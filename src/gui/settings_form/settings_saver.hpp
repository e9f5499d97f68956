#pragma once
// The settings form's way back into a record: the current record and its file, the saves
// (loud, quiet or silent), the debounced autosave, the "Settings not saved" line, the
// notifier the form describes and the patches a service sends. UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/controller_event.hpp"
#include "desktop/settings_form/form_vars.hpp"
#include "desktop/settings_form/unsaved_settings.hpp"
#include "desktop/shell/scheduler.hpp"
#include "foundation/secret_store.hpp"
#include "foundation/settings.hpp"
#include "foundation/settings_manager.hpp"
#include "gui/shell/window_state.hpp"
#include "notifications/notification_sink.hpp"
#include "notifications/notifier_options.hpp"

namespace quillmont::gui {

// How long after a settings write failed the current record is written again, and again
// until it goes through.
inline constexpr int SETTINGS_WRITE_RETRY_MS = 30'000;

// Makes the notifier of the form's notification settings.
using NotifierFactory = std::function<std::shared_ptr<NotificationSink>(NotifierOptions)>;

class SettingsSaver final {
public:
    // Who hears of a failed save: a loud save logs every invalid form, a quiet one only a
    // reason that differs from the failure before, a silent one (the close's) nothing. A
    // write that fails is logged once for its reason, loud or quiet, until the reason
    // changes or a save goes through: the red line keeps showing it meanwhile.
    enum class Voice { loud, quiet, silent };

    // What the saver needs once the form exists; every reference outlives the saver.
    struct Form {
        desktop::FormVars& vars;
        WindowState& state;
        desktop::Scheduler& scheduler;
        const SecretStore& secrets;
        bool notifications_enabled;
        // None means a DiscordNotifier on the options' address.
        NotifierFactory notifier_factory;
        // Called by every save that made a record current, after the service has it.
        std::function<void(const AppSettings&)> after_save;
        // Called when a settings file the start could not read has been read into the form
        // (and the fleet list with it), so that what shows the fleet follows.
        std::function<void()> after_file_read;
    };

    // Loads the record from `manager`'s file; the load's warning and reason wait in load().
    SettingsSaver(SettingsManager manager, bool autosave_enabled);
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;
    ~SettingsSaver();

    // Once, after the form's variables are made and before any save.
    void attach(Form form);

    const SettingsManager& settings_manager() const { return manager_; }
    // What loading met; its record has moved on into the current one.
    const SettingsLoad& load() const { return load_; }
    // The current record; replaced whole by every successful save, never changed in place.
    const std::shared_ptr<const AppSettings>& shared_settings() const { return settings_; }

    // The record the form describes; throws the conversion or validation error. Changes nothing.
    AppSettings settings_from_form() const;
    // Makes the form's record current; null when the form was invalid (a loud save has logged it).
    std::shared_ptr<const AppSettings> save_settings(bool quiet) { return save(quiet ? Voice::quiet : Voice::loud); }
    std::shared_ptr<const AppSettings> save(Voice voice);
    // Every close's save, whether the window closes or its display is gone: the quiet save of
    // any other moment (a file the start could not read is read again and merged first),
    // without a word of its own. With `display_gone`, the record goes to neither the running
    // service nor what follows a save on screen: the process is ending. Why the form's record
    // is not in the file (the form's or the write's reason), or none.
    std::optional<std::string> save_at_close(bool display_gone);
    // Save Pool Login's save: the form quietly; while another field refuses the form, the
    // record in force with only the admin password of the form changed becomes current and
    // goes to the running service. When even that cannot reach it, one warning says the
    // login is stored and the service keeps its old one, naming the field in the way.
    void save_pool_login();
    // Whether the last save that made a record current failed to write the settings file.
    bool settings_write_failed() const { return write_failed_; }

    // The sidebar's persistent line under its tab strip, "Settings not saved: <reason>", in
    // the error colour. A failed save shows it with its reason ("config.json: Read-only file
    // system"); the next save that goes through clears it. A failed write, or a record the
    // load could not write, is tried again on its own every SETTINGS_WRITE_RETRY_MS until it
    // goes through, which clears the line and says so once in the log. Also for whoever
    // knows the settings cannot be saved at all.
    void show_settings_not_saved(const std::string& reason);
    void clear_settings_not_saved();
    // The reason the line shows; none while it is not shown.
    const std::optional<std::string>& settings_not_saved_reason() const { return unsaved_.reason(); }
    // The line's text; empty while it is hidden.
    desktop::TextVar& not_saved_line() { return not_saved_line_; }

    // (Re)arms the debounced autosave; disarms it.
    void schedule_save();
    void cancel_pending_save();

    // A notifier for the form's notification settings, and what it is made from.
    std::shared_ptr<NotificationSink> make_notifier() const;
    NotifierOptions notifier_options() const;

    // A service's word on settings it changed (the autotune's best profile): into the form,
    // then saved.
    void apply_settings_patch(const Json& payload);

private:
    // A save failed for `reason`: shows the line and says whether the voice should log it.
    bool save_failed(Voice voice, std::string reason);
    // The retry of a failed write: armed unless it already is; disarmed.
    void schedule_write_retry();
    void cancel_write_retry();
    // Writes the current record once more.
    void retry_write();
    // Writes `record` to the settings file; why it could not, or none.
    std::optional<std::string> write_settings(const AppSettings& record);
    // A file the start could not read, read once more. When that read succeeds, its values
    // go into the form wherever the owner has changed nothing since (the fleet merged entry
    // by entry), it becomes the record the form builds on and none is returned; otherwise
    // why no save may replace it yet.
    std::optional<std::string> read_file_again();

    SettingsManager manager_;
    SettingsLoad load_;
    std::shared_ptr<const AppSettings> settings_;
    bool autosave_enabled_;
    // The file is there but no read of it has succeeded yet: nothing replaces it until one does.
    bool unread_;
    // The close is saving after the display went away: the service and the window's
    // followers of a save are left out.
    bool display_gone_ = false;
    // The record the window started with while the file could not be read (the defaults).
    std::optional<AppSettings> unread_start_;
    std::optional<Form> form_;
    bool write_failed_ = false;
    // Why the current record is not in the file, while it is not.
    std::optional<std::string> write_failure_;
    std::optional<desktop::TimerId> retry_timer_;
    desktop::UnsavedSettings unsaved_;
    desktop::TextVar not_saved_line_;
    // A late autosave timer (the scheduler may outlive the saver) finds it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quillmont::gui
