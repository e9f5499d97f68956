#include "settings_manager.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "common/json_file.hpp"
#include "config.hpp"

namespace quillmont {

namespace fs = std::filesystem;

SettingsManager::SettingsManager() : SettingsManager(CONFIG_PATH()) {}

SettingsManager::SettingsManager(fs::path path) : path_(std::move(path)) {}

fs::path SettingsManager::backup_path() const { return invalid_file_path(path_); }

AppSettings SettingsManager::from_mapping(const Json& values) { return AppSettings::model_validate(values); }

AppSettings SettingsManager::load() const {
    // A missing file is reported with an error code as well, so the type alone decides.
    std::error_code ec;
    if (fs::symlink_status(path_, ec).type() == fs::file_type::not_found) {
        AppSettings defaults;
        save(defaults);
        return defaults;
    }
    try {
        const std::optional<std::string> bytes = read_file_bytes(path_);
        if (!bytes) throw std::invalid_argument("settings file vanished while loading");
        const std::optional<Json> values = parse_json(*bytes);
        if (!values) throw std::invalid_argument("settings file is not valid JSON");
        return AppSettings::model_validate(*values);
    } catch (const fs::filesystem_error&) {
    } catch (const std::invalid_argument&) {
    }
    // A bad file is kept for the user under the backup name (replacing an older one); when
    // even that move fails, the save below overwrites it.
    std::error_code ignored;
    fs::rename(path_, backup_path(), ignored);
    AppSettings defaults;
    save(defaults);
    return defaults;
}

void SettingsManager::save(const AppSettings& settings) const {
    const fs::path folder = path_.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    write_json_file(path_, settings.model_dump());
}

}  // namespace quillmont
