#pragma once
// Keeps the program's settings record in its file (config/config.json by default). A file
// that cannot be read, parsed or validated is moved aside as "<name>.invalid.json" (or the
// first free "<name>.invalid.<n>.json", so an earlier backup is never replaced), a warning
// names the file, the reason and the backup, and the defaults take its place, so a bad file
// never stops the program. A file that is there but cannot be read for a reason other than
// its content (an I/O error, a lock another program holds) is neither moved nor replaced: the
// defaults are used in memory, with a warning, and the caller must not save over it before
// the file reads again. A path that holds no regular file (a FIFO, a device, a folder) or
// a file too large to be settings is neither read nor moved: the defaults are used in memory
// and the next save replaces it. Neither does a folder or disk that refuses the defaults stop
// it: they stay in memory, and the load says why they could not be saved. A file of an
// earlier version whose values the settings now refuse (a port or a URL in a miner address,
// a worker and password in the pool URL, a fleet name too long) loads cleaned, with a warning
// that says what changed, and the cleaned record replaces the file at once, so nothing taken
// out of it (a password above all) stays on disk. The manager keeps
// no state between calls; the window calls it from the UI thread, one call at a time.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/settings.hpp"
#include "platform/file_system.hpp"

namespace quillmont {

// What a load gives besides the record.
struct SettingsLoad {
    AppSettings settings;
    // The one warning the load has to give (a bad or refused file, defaults not written).
    std::optional<std::string> warning;
    // Why the settings in memory are not in the file, in the words every failed save of them
    // uses: "config.json: <reason>".
    std::optional<std::string> not_saved;
    // Why the file, which is there, could not be read for a reason other than its content,
    // in the same words; no save may replace it before it has been read.
    std::optional<std::string> unread;
    // The system's reason alone ("Input/output error"), while `unread` is set.
    std::optional<std::string> unread_cause;
};

// Why a settings file could not be saved (or read): "<file name>: <the system's reason>", as
// in "config.json: Read-only file system"; the sidebar line, the log and every retry use it.
std::string settings_not_saved_reason(const std::filesystem::path& path, const std::exception& error);

class SettingsManager {
public:
    // Without an argument, the file is CONFIG_PATH().
    SettingsManager();
    explicit SettingsManager(std::filesystem::path path,
                             std::shared_ptr<const platform::FileSystem> file_system = platform::real_file_system());

    const std::filesystem::path& path() const { return path_; }

    // The record in the file, or the defaults when it is missing or bad (written to the file
    // when the folder takes them, as a cleaned record of an earlier version is). Logs the
    // load's warning; throws nothing for the file.
    AppSettings load() const;
    // The same load without logging, for a caller that reports the outcome itself. One read
    // of the file decides everything it returns.
    SettingsLoad load_checked() const;
    // Replaces the file with the record's mapping (admin password left out), creating the
    // folder when needed. The old file stays intact when the write fails; the error
    // (std::filesystem::filesystem_error) reaches the caller.
    void save(const AppSettings& settings) const;
    // The record built from a map of plain values; throws ValidationError.
    static AppSettings from_mapping(const nlohmann::ordered_json& values);

private:
    std::filesystem::path path_;
    std::shared_ptr<const platform::FileSystem> file_system_;
};

}  // namespace quillmont
