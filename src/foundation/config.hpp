#pragma once
// The program's names, its folders and files, the optional .env file and resource lookup.
// The paths are fixed the first time they are asked for and never change; the program
// folder is the executable's own folder, whatever the working directory. The environment
// is changed only by load_environment, once at start; everything else only reads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont {

inline constexpr const char* BRAND_NAME = "Quillmont";
inline constexpr const char* APP_NAME = "Quillmont Controller";
inline constexpr const char* FIRMWARE_NAME = "Quillmont OS";
inline constexpr const char* APP_VERSION = "0.1.62";
inline constexpr const char* DISCORD_WEBHOOK_ENV = "DISCORD_WEBHOOK_URL";

const std::filesystem::path& PROJECT_ROOT();
const std::filesystem::path& CONFIG_DIR();
const std::filesystem::path& LOG_DIR();
const std::filesystem::path& ASSETS_DIR();
const std::filesystem::path& CONFIG_PATH();
const std::filesystem::path& LEARNING_PATH();
const std::filesystem::path& SECRETS_PATH();
const std::filesystem::path& ENV_PATH();

// Creates CONFIG_DIR, LOG_DIR and ASSETS_DIR (with parents); existing folders are fine. A
// folder that cannot be made does not keep the others from being tried, nor the program
// from starting: the result says what failed, one text per folder
// ("could not create the folder <path>: <reason>").
std::vector<std::string> ensure_directories();

// Reads ENV_PATH and sets each variable it gives a value that the process environment does
// not hold yet. Dropped statements are reported on standard error with their line number,
// and so is a path that holds no regular file (a FIFO, a device, a folder) or one larger
// than platform::MAX_CONFIG_FILE_BYTES, which is not read. Throws when the file exists but
// cannot be read or is not valid UTF-8.
void load_environment();
void load_environment(const std::filesystem::path& env_path);

// One statement of a .env file after expansion: a name and its value, or no value.
struct EnvAssignment {
    std::string name;
    std::optional<std::string> value;
};

// Parses .env text. `lookup` reads the process environment (for expansions);
// `warn` receives the 1-based line number of each dropped statement.
std::vector<EnvAssignment> parse_env_text(std::string_view text,
                                          const std::function<std::optional<std::string>(const std::string&)>& lookup,
                                          const std::function<void(std::size_t line)>& warn);

// DISCORD_WEBHOOK_URL trimmed, or empty text when it is not set.
std::string get_discord_webhook_url();

// Where a resource file lives: PROJECT_ROOT joined with the relative path.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

}  // namespace quillmont
