/*
 * Turns a JSON file into the settings record and back. A load checks that the path exists, then
 * reads, parses and validates in that order. File system errors and invalid arguments on the way
 * become a reason text and share one recovery: move the file aside, log the reason, save the
 * defaults. Both fallback paths end in save, so its errors pass through load to the caller.
 */
#include "settings_manager.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "common/json_file.hpp"
#include "config.hpp"
#include "logger.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NOT_JSON_REASON = "not valid JSON";

}  // namespace

SettingsManager::SettingsManager() : SettingsManager(CONFIG_PATH()) {}

SettingsManager::SettingsManager(fs::path path) : path_(std::move(path)) {}

AppSettings SettingsManager::from_mapping(const Json& values) { return AppSettings::model_validate(values); }

AppSettings SettingsManager::load() const {
    // A missing file is reported with an error code as well, so the type alone decides.
    std::error_code ec;
    // The link itself is examined, not its target: a dangling link counts as present and goes
    // through the read below instead of being taken for a first start.
    if (fs::symlink_status(path_, ec).type() == fs::file_type::not_found) {
        AppSettings defaults;
        save(defaults);
        return defaults;
    }
    std::string reason;
    try {
        const std::optional<std::string> bytes = read_file_bytes(path_);
        // Thrown inside the try, so a file deleted between the check above and this read joins the
        // recovery below like any other bad file.
        if (!bytes) throw std::invalid_argument("the file vanished while loading");
        const std::optional<Json> values = parse_json(*bytes);
        if (!values) throw std::invalid_argument(std::string(NOT_JSON_REASON));
        return AppSettings::model_validate(*values);
    } catch (const fs::filesystem_error& error) {
        reason = error.code().message();
    } catch (const std::invalid_argument& error) {
        reason = error.what();
    }
    // A bad file is kept for the user under the first free backup name; when even that move
    // fails, the save below overwrites it.
    std::error_code move_error;
    const std::optional<fs::path> backup = move_aside(path_, move_error);
    if (backup)
        get_logger().warning(Category{"warning"},
                             "settings file %s could not be used (%s); it was moved to %s and every setting "
                             "was reset to its default",
                             path_.string(), reason, backup->string());
    else
        get_logger().warning(Category{"warning"},
                             "settings file %s could not be used (%s) nor moved aside (%s); every setting "
                             "was reset to its default",
                             path_.string(), reason, move_error.message());
    AppSettings defaults;
    save(defaults);
    return defaults;
}

void SettingsManager::save(const AppSettings& settings) const {
    const fs::path folder = path_.parent_path();
    // A bare file name has an empty parent path, which leaves no folder to create.
    if (!folder.empty()) fs::create_directories(folder);
    write_json_file(path_, settings.model_dump());
}

}  // namespace quillmont
