/*
 * Guards one shared pointer with a mutex: a reader copies it under the lock and uses the record
 * without, so a replaced record lives until its last reader lets go.
 */
#include "controller/settings_slot.hpp"

#include <stdexcept>
#include <utility>

namespace quillmont {

SettingsSlot::SettingsSlot(std::shared_ptr<const AppSettings> settings) : settings_(std::move(settings)) {
    if (!settings_) throw std::invalid_argument("a settings slot needs settings");
}

std::shared_ptr<const AppSettings> SettingsSlot::get() const {
    std::scoped_lock lock(mutex_);
    return settings_;
}

void SettingsSlot::replace(std::shared_ptr<const AppSettings> settings) {
    if (!settings) return;
    std::scoped_lock lock(mutex_);
    settings_ = std::move(settings);
}

}  // namespace quillmont
