/*
 * Turns a miner id into a learning file name and settles which miner owns that name. The id is
 * reduced to safe characters and joined to the folder, then the lower-cased file name is looked up
 * in used_, which remembers owners between calls. The first miner to ask keeps the plain name, so
 * results depend on call order.
 */
#include "fleet/fleet_learning_files.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"

namespace quillmont {

namespace {

constexpr std::size_t ID_DIGEST_DIGITS = 8;

const Regex& unsafe_run() {
    static const NoDestructor<Regex> pattern("[^A-Za-z0-9_.-]+");
    return *pattern;
}

std::string safe_id(const std::string& id) {
    std::string safe = unsafe_run().replace_all(id, [](const RegexMatch&) { return std::string("-"); });
    // For "/a b/" the replacement gives "-a-b-"; first is 1, the last other character is at 3, and
    // the 3 characters "a-b" remain.
    const std::size_t first = safe.find_first_not_of('-');
    if (first == std::string::npos) return "miner";
    return safe.substr(first, safe.find_last_not_of('-') - first + 1);
}

// The folder can be left out, since one object's files all share folder_.
std::string file_key(const std::filesystem::path& path) {
    const std::u8string name = path.filename().u8string();
    return ascii_lower(std::string(name.begin(), name.end()));
}

}  // namespace

std::filesystem::path learning_path_for_fleet_miner(const FleetMinerConfig& profile) {
    return learning_path_for_fleet_miner(profile, CONFIG_DIR());
}

std::filesystem::path learning_path_for_fleet_miner(const FleetMinerConfig& profile,
                                                    const std::filesystem::path& folder) {
    const std::string name = "learning-" + safe_id(profile.id) + ".json";
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

FleetLearningFiles::FleetLearningFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

FleetLearningFiles::Assignment FleetLearningFiles::assign(const FleetMinerConfig& profile) {
    Assignment out{learning_path_for_fleet_miner(profile, folder_), std::nullopt};
    const auto earlier = used_.find(file_key(out.path));
    // A miner started again (re-addressed) keeps its own file.
    if (earlier != used_.end() && earlier->second == profile.id) return out;
    if (earlier != used_.end()) {
        out.clash = Clash{out.path, earlier->second};
        std::filesystem::path renamed = out.path;
        // Drops only the final ".json", so dots within the id survive.
        renamed.replace_extension();
        renamed += "-" + sha256_hex(profile.id).substr(0, ID_DIGEST_DIGITS) + ".json";
        out.path = std::move(renamed);
    }
    // An existing key keeps its owner, so a clashing miner started again gets the same digest
    // name.
    used_.emplace(file_key(out.path), profile.id);
    return out;
}

}  // namespace quillmont
