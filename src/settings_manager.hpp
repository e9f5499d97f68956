#pragma once
// Keeps the program's settings record in its file (config/config.json by default). A file
// that cannot be read, parsed or validated is moved aside as "<name>.invalid.json" (or the
// first free "<name>.invalid.<n>.json", so an earlier backup is never replaced), a warning
// names the file, the reason and the backup, and the defaults take its place, so a bad file
// never stops the program. The manager keeps no state between calls; the window calls it
// from the UI thread, one call at a time.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "settings.hpp"

namespace quillmont {

class SettingsManager {
public:
    // Without an argument, the file is CONFIG_PATH().
    SettingsManager();
    explicit SettingsManager(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The record in the file, or the defaults (written to the file) when it is missing or
    // bad. Throws std::filesystem::filesystem_error only when the defaults cannot be written.
    AppSettings load() const;
    // Replaces the file with the record's mapping (admin password left out), creating the
    // folder when needed. The old file stays intact when the write fails; the error
    // (std::filesystem::filesystem_error) reaches the caller.
    void save(const AppSettings& settings) const;
    // The record built from a map of plain values; throws ValidationError.
    static AppSettings from_mapping(const nlohmann::ordered_json& values);

private:
    std::filesystem::path path_;
};

}  // namespace quillmont
