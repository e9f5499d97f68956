#pragma once
// A control service that does nothing but note what it is asked, in order, and publish the
// events a test gives it. Any thread may call it.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "controller/control_service.hpp"
#include "controller/controller_event.hpp"
#include "foundation/settings.hpp"

namespace quillmont::test {

// The name a test double notes for a posted command: that of the operation it stands for.
inline std::string call_name(const ServiceCommand& command) {
    struct Names {
        const char* operator()(const ApplySettings&) const { return "update_settings"; }
        const char* operator()(const RestoreAutoFan&) const { return "restore_auto_fan"; }
        const char* operator()(const ApplyFrequencyOverride&) const { return "apply_frequency_override"; }
        const char* operator()(const RestoreStockFrequency&) const { return "restore_stock_frequency"; }
        const char* operator()(const StartAutotune&) const { return "start_autotune"; }
        const char* operator()(const StopAutotune&) const { return "stop_autotune"; }
        const char* operator()(const ScanCapabilities&) const { return "scan_capabilities"; }
        const char* operator()(const ApplyLedSettings&) const { return "apply_led_settings"; }
        const char* operator()(const TriggerMinerAudio&) const { return "trigger_miner_audio"; }
    };
    return std::visit(Names{}, command);
}

class RecordingControlService final : public ControlService {
public:
    explicit RecordingControlService(std::shared_ptr<EventQueue> events = nullptr) : events_(std::move(events)) {}

    void start() override { note("start"); }
    void request_stop() override { note("request_stop"); }
    // Notes each command by its call name; a settings record is kept too.
    void post(ServiceCommand command) override {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back(call_name(command));
        if (auto* update = std::get_if<ApplySettings>(&command)) settings_.push_back(std::move(update->settings));
    }

    // Puts an event on the queue the service was given, as a service thread would.
    void publish(std::string name, Json payload = Json::object()) {
        if (events_) events_->put_drop_oldest(ControllerEvent{std::move(name), std::move(payload)});
    }

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Every record handed over by update_settings, in order.
    std::vector<std::shared_ptr<const AppSettings>> settings_updates() const {
        const std::lock_guard lock(mutex_);
        return settings_;
    }

private:
    void note(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::shared_ptr<EventQueue> events_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::shared_ptr<const AppSettings>> settings_;
};

}  // namespace quillmont::test
