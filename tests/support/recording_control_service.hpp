#pragma once
// A control service that does nothing but note what it is asked, in order, and publish the
// events a test gives it. Any thread may call it.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controller/controller_event.hpp"
#include "controller/fan_control_service.hpp"
#include "settings.hpp"

namespace quillmont::test {

class RecordingControlService final : public ControlService {
public:
    explicit RecordingControlService(std::shared_ptr<EventQueue> events = nullptr) : events_(std::move(events)) {}

    void start() override { note("start"); }
    void request_stop() override { note("request_stop"); }
    void update_settings(std::shared_ptr<const AppSettings> settings) override {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back("update_settings");
        settings_.push_back(std::move(settings));
    }
    void restore_auto_fan() override { note("restore_auto_fan"); }
    void apply_frequency_override() override { note("apply_frequency_override"); }
    void restore_stock_frequency() override { note("restore_stock_frequency"); }
    void start_autotune() override { note("start_autotune"); }
    void stop_autotune() override { note("stop_autotune"); }
    void scan_capabilities() override { note("scan_capabilities"); }
    void apply_led_settings() override { note("apply_led_settings"); }
    void trigger_miner_audio() override { note("trigger_miner_audio"); }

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
