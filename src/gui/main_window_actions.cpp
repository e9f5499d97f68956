// The service's lifecycle and the actions that command miners directly.
#include "gui/main_window.hpp"

#include "controller/fan_control_service.hpp"

namespace quillmont::gui {

std::shared_ptr<MinerClient> VuzizoControllerApp::miner_client(const AppSettings& settings) const {
    return client_factory_(settings);
}

std::vector<desktop::ControlTarget> VuzizoControllerApp::control_targets(
    const std::shared_ptr<const AppSettings>& settings) const {
    return desktop::control_targets(settings);
}

void VuzizoControllerApp::start_fleet_service(std::shared_ptr<const AppSettings>) {}
void VuzizoControllerApp::connect_miner() {}
void VuzizoControllerApp::disconnect_miner() {}
void VuzizoControllerApp::manual_save_settings() {}
void VuzizoControllerApp::restore_auto() {}
void VuzizoControllerApp::apply_frequency() {}
void VuzizoControllerApp::restore_stock_frequency() {}
void VuzizoControllerApp::start_autotune() {}

void VuzizoControllerApp::stop_autotune() {
    if (!state_.service) {
        get_logger().warning("autotune is not running");
        return;
    }
    state_.service->stop_autotune();
    get_logger().warning("autotune stop requested");
}

void VuzizoControllerApp::on_close() {
    closing_ = true;
    // Called by the close button's event, the close is under way already.
    if (!in_close_event_) close();
}

}  // namespace quillmont::gui
