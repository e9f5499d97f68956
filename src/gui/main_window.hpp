#pragma once
// The main window. Built and used on the UI thread only; other threads reach it through
// its event and log queues.

#include <memory>
#include <optional>

#include <QMainWindow>

#include "controller/controller_event.hpp"
#include "logger.hpp"
#include "secret_store.hpp"
#include "settings.hpp"
#include "settings_manager.hpp"

namespace quillmont::gui {

inline constexpr std::size_t GUI_EVENT_QUEUE_MAX = 256;
inline constexpr std::size_t GUI_LOG_QUEUE_MAX = 2000;

struct AppOptions {
    bool autosave_enabled = true;
    bool notifications_enabled = true;
    // Keeps the settings file; none means the default file, CONFIG_PATH().
    std::optional<SettingsManager> settings_manager;
    // Keeps the secrets; none means the default file, SECRETS_PATH().
    std::optional<SecretStore> secret_store;
};

class VuzizoControllerApp final : public QMainWindow {
    Q_OBJECT
public:
    explicit VuzizoControllerApp(AppOptions options = {}, QWidget* parent = nullptr);
    ~VuzizoControllerApp() override;

    const std::shared_ptr<EventQueue>& event_queue() const { return event_queue_; }
    const std::shared_ptr<LogQueue>& log_queue() const { return log_queue_; }
    const AppOptions& options() const { return options_; }
    const SettingsManager& settings_manager() const { return settings_manager_; }
    const AppSettings& settings() const { return settings_; }
    const SecretStore& secret_store() const { return secret_store_; }
    SecretStore& secret_store() { return secret_store_; }

private:
    AppOptions options_;
    SettingsManager settings_manager_;
    AppSettings settings_;  // replaced whole on every save
    SecretStore secret_store_;
    std::shared_ptr<EventQueue> event_queue_;
    std::shared_ptr<LogQueue> log_queue_;
};

// Builds the window and runs the event loop until it is closed.
void run_app();
// Builds the window once with notifications off, lets pending idle work run once and
// destroys it; no timer of the window fires.
void run_gui_smoke_test();

}  // namespace quillmont::gui
