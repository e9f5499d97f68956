#pragma once
// Main windows for the tests: settings and secrets in a temporary folder, notifications off;
// and a fixture whose window runs its time and timers by hand, as the pump sees them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "desktop/dashboard/dashboard_tables.hpp"
#include "desktop/shell/event_pump.hpp"
#include "desktop/shell/scheduler.hpp"
#include "gui/gui_support.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/widgets/tab_view.hpp"
#include "support/manual_scheduler.hpp"
#include "support/test_paths.hpp"

namespace quillmont::gui {

// Windows of the tests keep their settings in a temporary folder, never beside the binary.
inline AppOptions quiet_options(const test::TempDir& dir) {
    AppOptions options;
    options.notifications_enabled = false;
    options.settings_manager = SettingsManager(dir / "config" / "config.json");
    options.secret_store = SecretStore(dir / "config" / "secrets.json");
    // The repository's assets, so that the header and every screenshot show the program's logo.
    options.resource_root = std::filesystem::path(QUILLMONT_SOURCE_DIR).parent_path();
    return options;
}

// Builds the page of every tab of both tab views, as selecting each would: the window opens
// without the pages it does not show, and tests of their widgets ask for them first.
inline void build_every_page(VuzizoControllerApp& window) {
    for (TabView* tabs : {window.control_tabs(), window.main_tabs()})
        for (const std::string& name : tabs->names()) tabs->tab(name);
}

// A window on a manual clock and scheduler; its start-up log records are taken off its queue.
class ManualWindowTest : public ::testing::Test {
protected:
    ManualWindowTest() : window_(make_options()), form_(window_.context().vars) {
        build_every_page(window_);
        while (window_.log_queue()->try_take()) {
        }
    }
    AppOptions make_options() {
        AppOptions options = quiet_options(dir_);
        options.clock = clock_;
        options.scheduler = scheduler_;
        return options;
    }
    void put(std::string name, Json payload) {
        window_.session().event_queue()->try_put({std::move(name), std::move(payload)});
    }
    std::string tile(std::string_view key) { return window_.context().vars.dashboard_vars.at(key).get(); }
    // Every tile's text, to see that something changed nothing.
    std::vector<std::string> tiles() { return test::dashboard_texts(window_.context().vars.dashboard_vars); }
    void tick() { scheduler_->advance(std::chrono::milliseconds(desktop::GUI_PUMP_INTERVAL_MS)); }

    test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<desktop::ManualScheduler> scheduler_ = std::make_shared<desktop::ManualScheduler>(clock_);
    VuzizoControllerApp window_;
    desktop::FormVars& form_;
};

}  // namespace quillmont::gui
