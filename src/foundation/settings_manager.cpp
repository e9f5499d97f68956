#include "foundation/settings_manager.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/file_errors.hpp"
#include "common/host_address.hpp"
#include "common/json_file.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "foundation/settings_error_text.hpp"

namespace quillmont {

namespace fs = std::filesystem;

namespace {

// The text with the login of its authority replaced: by nothing (with its "@") for the value
// kept, by "***" for the log, since a login may hold a password.
std::string replace_login(std::string_view text, bool masked) {
    const std::optional<std::string_view> login = url_userinfo(text);
    if (!login) return std::string(text);
    const std::size_t start = static_cast<std::size_t>(login->data() - text.data());
    return std::string(text.substr(0, start)) + (masked ? "***@" : "") +
           std::string(text.substr(start + login->size() + 1));
}

// What an older file held that the settings now refuse, changed so that the file still
// loads with everything else the user stored; each group of changes gives one sentence of
// the load's warning.
struct OlderFileChanges {
    std::vector<std::string> ports;       // "miner_ip 10.0.0.5:4028 -> 10.0.0.5 port 4028"
    std::vector<std::string> urls;        // "miner_ip http://10.0.0.5 -> 10.0.0.5"
    std::vector<std::string> pool_login;  // "pool_url ... -> ..."
    std::vector<std::string> names;       // "fleet_miners[0].name -> 'Rack 1'"

    std::vector<std::string> sentences() const {
        std::vector<std::string> out;
        if (!ports.empty())
            out.push_back(fmt::format("a port written into a miner address moved to its port field ({})",
                                      fmt::join(ports, "; ")));
        if (!urls.empty())
            out.push_back(
                fmt::format("a miner address written as a URL was cut to its host ({})", fmt::join(urls, "; ")));
        if (!pool_login.empty())
            out.push_back(
                fmt::format("the worker and password written into the pool URL were taken out of it ({}); "
                            "type the worker password into the Worker Password field",
                            fmt::join(pool_login, "; ")));
        if (!names.empty())
            out.push_back(
                fmt::format("fleet miner names longer than {} characters or holding control characters "
                            "were cleaned ({})",
                            MAX_FLEET_NAME_CHARACTERS, fmt::join(names, "; ")));
        return out;
    }
};

// Earlier versions took a miner address written with its port ("10.0.0.5:4028") or as a URL
// ("http://10.0.0.5", "admin@10.0.0.5") and failed only when they connected. Such a file is
// still the user's: the address keeps its host, a port in it moves to the entry's own port
// field, and everything else in the file is kept. An address whose host cannot be told is
// left for the rules to refuse.
void migrate_host(Json& record, const char* host_key, const char* port_key, const std::string& label,
                  OlderFileChanges& changes) {
    if (!record.is_object() || !record.contains(host_key) || !record.at(host_key).is_string()) return;
    const std::string typed = record.at(host_key).get<std::string>();
    const std::string address = trim(typed);
    const bool url = looks_like_url(address);
    const std::string host_and_port(url ? url_host_and_port(address) : std::string_view(address));
    if (host_and_port.empty() || looks_like_url(host_and_port)) return;
    std::string host = host_and_port;
    std::optional<int> port;
    if (const std::optional<HostAndPort> split = split_host_port(host_and_port)) {
        host = split->host;
        port = split->port;
    } else if (host_problem(host_and_port) != HostProblem::none) {
        return;
    }
    if (!url && !port) return;
    const std::string change = fmt::format("{} {} -> {}{}", label, replace_login(typed, true), host,
                                           port ? fmt::format(" port {}", *port) : std::string());
    (url ? changes.urls : changes.ports).push_back(change);
    record[host_key] = host;
    if (port) record[port_key] = *port;
}

// Earlier versions stored a pool URL holding the worker and its password in clear. The
// login leaves the address; its worker fills an empty Worker field. The password is not
// kept: its place is the protected store, which only the Pools card writes.
void migrate_pool_login(Json& values, OlderFileChanges& changes) {
    if (!values.contains("pool_url") || !values.at("pool_url").is_string()) return;
    const std::string url = values.at("pool_url").get<std::string>();
    const std::optional<std::string_view> login = url_userinfo(url);
    if (!login) return;
    const std::string worker(login->substr(0, login->find(':')));
    const std::string address = replace_login(url, false);
    values["pool_url"] = address;
    const bool worker_empty =
        !values.contains("pool_worker") ||
        (values.at("pool_worker").is_string() && trim(values.at("pool_worker").get<std::string>()).empty());
    std::string change = fmt::format("pool_url {} -> {}", replace_login(url, true), address);
    if (worker_empty && !worker.empty()) {
        values["pool_worker"] = worker;
        change += fmt::format(", pool_worker -> {}", worker);
    }
    changes.pool_login.push_back(std::move(change));
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Earlier versions took any fleet miner name. Control characters become blanks (a run of
// them one blank) and a long name keeps its first characters; the id, which the learning
// file and the primary choice follow, is not touched.
void migrate_fleet_name(Json& entry, const std::string& label, OlderFileChanges& changes) {
    if (!entry.is_object() || !entry.contains("name") || !entry.at("name").is_string()) return;
    const std::string typed = trim(entry.at("name").get<std::string>());
    const std::u32string characters = to_u32(typed);
    const bool controls = std::any_of(characters.begin(), characters.end(), is_control);
    if (!controls && characters.size() <= MAX_FLEET_NAME_CHARACTERS) return;
    std::u32string cleaned;
    for (const char32_t c : characters) {
        if (!is_control(c))
            cleaned.push_back(c);
        else if (cleaned.empty() || cleaned.back() != U' ')
            cleaned.push_back(U' ');
    }
    // Cut after the blanks at the ends go, and trimmed again: the cut may end on a blank.
    const std::string name = trim(cp_cut(trim(to_utf8(cleaned)), MAX_FLEET_NAME_CHARACTERS));
    entry["name"] = name;
    changes.names.push_back(fmt::format("{} -> {}", label, quoted_form(std::string_view(name))));
}

OlderFileChanges migrate_older_values(Json& values) {
    OlderFileChanges changes;
    if (!values.is_object()) return changes;
    migrate_host(values, "miner_ip", "port", "miner_ip", changes);
    migrate_pool_login(values, changes);
    if (values.contains("fleet_miners") && values.at("fleet_miners").is_array()) {
        Json& entries = values.at("fleet_miners");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            migrate_host(entries.at(i), "ip", "port", fmt::format("fleet_miners[{}].ip", i), changes);
            migrate_fleet_name(entries.at(i), fmt::format("fleet_miners[{}].name", i), changes);
        }
    }
    return changes;
}

}  // namespace

std::string settings_not_saved_reason(const fs::path& path, const std::exception& error) {
    return file_error_text(path, error);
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
    const auto save_record = [&]() -> std::optional<std::string> {
        try {
            save(out.settings);
            return std::nullopt;
        } catch (const std::system_error& error) {
            return settings_not_saved_reason(path_, error);
        }
    };
    // A missing file is reported with an error code as well, so the type alone decides.
    std::error_code ec;
    if (fs::symlink_status(path_, ec).type() == fs::file_type::not_found) {
        out.not_saved = save_record();
        if (out.not_saved)
            out.warning = fmt::format("could not save settings: {}; the default settings are kept in memory only",
                                      *out.not_saved);
        return out;
    }
    std::optional<std::string> bytes;
    try {
        bytes = file_system_->read_regular_file(path_, platform::MAX_CONFIG_FILE_BYTES);
    } catch (const platform::RefusedFileError& refused) {
        // Not the user's settings file, or none the program wrote: it is left where it is.
        out.warning = fmt::format(
            "settings file {} was not read: {}; every setting is at its default until the next save replaces the file",
            path_.string(), refused.reason());
        return out;
    } catch (const std::exception& error) {
        // Nothing says the file is bad (an I/O error, a lock another program holds, a file
        // system gone): it stays as it is, and no save may replace it until it has been read.
        out.unread = settings_not_saved_reason(path_, error);
        out.unread_cause = file_error_reason(error);
        out.warning = fmt::format(
            "settings file {} could not be read ({}); every setting is at its default, and the file is left as it "
            "is and read again before the first save",
            path_.string(), file_error_reason(error));
        return out;
    }
    std::string reason;
    std::vector<std::string> cleaned;
    bool loaded = false;
    try {
        if (!bytes) throw std::invalid_argument("the file vanished while loading");
        std::optional<Json> values = parse_json(*bytes);
        if (!values) throw std::invalid_argument(std::string(NOT_JSON_REASON));
        cleaned = migrate_older_values(*values).sentences();
        out.settings = AppSettings::model_validate(*values);
        loaded = true;
    } catch (const std::invalid_argument& error) {
        // The rule the file breaks, in the words the form uses for it: one line, no type name.
        reason = settings_error_text(error);
    }
    if (loaded) {
        if (cleaned.empty()) return out;
        // What the cleaning took out (a password in the pool URL, a login in an address) must
        // not wait in the file for the owner's first save: the cleaned record replaces it now.
        out.not_saved = save_record();
        std::string warning = fmt::format("settings file {}: {}", path_.string(), fmt::join(cleaned, "; "));
        if (out.not_saved)
            warning += fmt::format(
                "; the file keeps its old values until the settings can be saved (could not save settings: {})",
                *out.not_saved);
        out.warning = std::move(warning);
        return out;
    }
    // A bad file is kept for the user under the first free backup name; when even that move
    // fails, the save below overwrites it (and when that fails too, it stays as it was).
    std::error_code move_error;
    const std::optional<fs::path> backup = move_aside(path_, move_error, *file_system_);
    out.not_saved = save_record();
    std::string warning =
        damaged_file_text("settings", path_, reason, backup, move_error, "every setting was reset to its default");
    if (out.not_saved) warning += " (kept in memory only; could not save settings: " + *out.not_saved + ")";
    out.warning = std::move(warning);
    return out;
}

void SettingsManager::save(const AppSettings& settings) const {
    const fs::path folder = path_.parent_path();
    if (!folder.empty()) file_system_->create_directories(folder);
    write_json_file(path_, settings.model_dump(), JsonTextOptions{}, std::nullopt, false, *file_system_);
}

}  // namespace quillmont
