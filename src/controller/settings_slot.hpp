#pragma once
// The settings record in force for one control service, shared by the service thread, which
// replaces it whole on each update, and the effect workers, which read it while they play
// (speaker volume, the brightness and colour of a step that carries none). A record in the
// slot is never changed in place, so each read sees the old or the new one. Any thread.

#include <memory>
#include <mutex>

namespace quillmont {

struct AppSettings;

class SettingsSlot {
public:
    // `settings` must not be null (std::invalid_argument).
    explicit SettingsSlot(std::shared_ptr<const AppSettings> settings);
    SettingsSlot(const SettingsSlot&) = delete;
    SettingsSlot& operator=(const SettingsSlot&) = delete;

    std::shared_ptr<const AppSettings> get() const;
    // A null record is ignored.
    void replace(std::shared_ptr<const AppSettings> settings);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AppSettings> settings_;  // guarded by mutex_
};

}  // namespace quillmont
