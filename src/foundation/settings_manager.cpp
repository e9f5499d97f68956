#include "foundation/settings_manager.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/host_address.hpp"
#include "common/json_file.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NOT_JSON_REASON = "not valid JSON";

// Earlier versions took a port written into a miner's address ("10.0.0.5:4028") and failed
// only when they connected. Such a file is still the user's: the port moves to the entry's
// own port field, and everything else in the file is kept. Returns what moved, for the log.
std::vector<std::string> move_ports_out_of_hosts(Json& values) {
    std::vector<std::string> moved;
    const auto migrate = [&moved](Json& record, const char* host_key, const char* port_key, const std::string& label) {
        if (!record.is_object() || !record.contains(host_key) || !record.at(host_key).is_string()) return;
        const std::optional<HostAndPort> split = split_host_port(trim(record.at(host_key).get<std::string>()));
        if (!split) return;
        moved.push_back(fmt::format("{} {} -> {} port {}", label, record.at(host_key).get<std::string>(),
                                    split->host, split->port));
        record[host_key] = split->host;
        record[port_key] = split->port;
    };
    migrate(values, "miner_ip", "port", "miner_ip");
    if (values.is_object() && values.contains("fleet_miners") && values.at("fleet_miners").is_array()) {
        Json& entries = values.at("fleet_miners");
        for (std::size_t i = 0; i < entries.size(); ++i)
            migrate(entries.at(i), "ip", "port", fmt::format("fleet_miners[{}].ip", i));
    }
    return moved;
}

}  // namespace

std::string settings_not_saved_reason(const fs::path& path, const std::error_code& error) {
    return fmt::format("settings cannot be saved: {}: {}", path.string(), error.message());
}

SettingsManager::SettingsManager() : SettingsManager(CONFIG_PATH()) {}

SettingsManager::SettingsManager(fs::path path, std::shared_ptr<const platform::FileSystem> file_system)
    : path_(std::move(path)), file_system_(file_system ? std::move(file_system) : platform::real_file_system()) {}

AppSettings SettingsManager::from_mapping(const Json& values) { return AppSettings::model_validate(values); }

AppSettings SettingsManager::load() const {
    SettingsLoad loaded = load_checked();
    if (loaded.warning) get_logger().warning(Category{CATEGORY_WARNING}, "%s", *loaded.warning);
    return std::move(loaded.settings);
}

SettingsLoad SettingsManager::load_checked() const {
    SettingsLoad out;
    // A folder or disk that refuses the defaults must not stop the program: they stay in
    // memory, and the caller learns why they are not in the file.
    const auto save_defaults = [&]() -> std::optional<std::string> {
        try {
            save(out.settings);
            return std::nullopt;
        } catch (const std::system_error& error) {
            return settings_not_saved_reason(path_, error.code());
        }
    };
    // A missing file is reported with an error code as well, so the type alone decides.
    std::error_code ec;
    if (fs::symlink_status(path_, ec).type() == fs::file_type::not_found) {
        out.not_saved = save_defaults();
        if (out.not_saved) out.warning = *out.not_saved + "; the default settings are kept in memory only";
        return out;
    }
    std::string reason;
    try {
        const std::optional<std::string> bytes = platform::read_regular_file(path_, platform::MAX_CONFIG_FILE_BYTES);
        if (!bytes) throw std::invalid_argument("the file vanished while loading");
        std::optional<Json> values = parse_json(*bytes);
        if (!values) throw std::invalid_argument(std::string(NOT_JSON_REASON));
        const std::vector<std::string> moved = move_ports_out_of_hosts(*values);
        out.settings = AppSettings::model_validate(*values);
        if (!moved.empty())
            out.warning = fmt::format("settings file {}: a port written into a miner address moved to its port field ({})",
                                      path_.string(), fmt::join(moved, "; "));
        return out;
    } catch (const platform::RefusedFileError& refused) {
        // Not the user's settings file, or none the program wrote: it is left where it is.
        out.warning = fmt::format(
            "settings file {} was not read: {}; every setting is at its default until the next save replaces the file",
            path_.string(), refused.reason());
        return out;
    } catch (const fs::filesystem_error& error) {
        reason = error.code().message();
    } catch (const std::invalid_argument& error) {
        reason = error.what();
    }
    // A bad file is kept for the user under the first free backup name; when even that move
    // fails, the save below overwrites it (and when that fails too, it stays as it was).
    std::error_code move_error;
    const std::optional<fs::path> backup = move_aside(path_, move_error, *file_system_);
    out.not_saved = save_defaults();
    std::string warning =
        backup ? fmt::format(
                     "settings file {} could not be used ({}); it was moved to {} and every setting was reset "
                     "to its default",
                     path_.string(), reason, backup->string())
               : fmt::format(
                     "settings file {} could not be used ({}) nor moved aside ({}); every setting was reset "
                     "to its default",
                     path_.string(), reason, move_error.message());
    if (out.not_saved) warning += " (kept in memory only: " + *out.not_saved + ")";
    out.warning = std::move(warning);
    return out;
}

void SettingsManager::save(const AppSettings& settings) const {
    const fs::path folder = path_.parent_path();
    if (!folder.empty()) file_system_->create_directories(folder);
    write_json_file(path_, settings.model_dump(), JsonTextOptions{}, std::nullopt, false, *file_system_);
}

}  // namespace quillmont
