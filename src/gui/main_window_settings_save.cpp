// The form back into a settings record: saving, autosave, the notifier, the settings patch.
#include "gui/main_window.hpp"

namespace quillmont::gui {

AppSettings VuzizoControllerApp::settings_from_form() const { return *settings_; }

std::shared_ptr<const AppSettings> VuzizoControllerApp::save_settings(bool) { return settings_; }

void VuzizoControllerApp::schedule_save() {}

std::shared_ptr<NotificationSink> VuzizoControllerApp::make_notifier() {
    DiscordNotifierOptions options;
    return options_.notifier_factory ? options_.notifier_factory(std::move(options))
                                     : std::make_shared<DiscordNotifier>(std::move(options));
}

void VuzizoControllerApp::save_discord_webhook() {}
void VuzizoControllerApp::test_notification() {}
void VuzizoControllerApp::apply_settings_patch(const Json&) {}
void VuzizoControllerApp::update_fleet_summary_text() {}
void VuzizoControllerApp::led_color_selection_changed() {}
void VuzizoControllerApp::update_led_preview() {}

}  // namespace quillmont::gui
