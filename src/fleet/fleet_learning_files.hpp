#pragma once
// The learning file of each fleet miner: "learning-" + the id made safe for file names +
// ".json" in the configuration folder, and the hand-out of those files when a fleet starts,
// so that no two miners of one fleet share (and overwrite) one file. Pure path arithmetic:
// nothing here opens or checks a file. Any thread may call the functions; one
// FleetLearningFiles serves one thread.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/settings.hpp"

namespace quillmont {

// Return a per-miner learning file path: CONFIG_DIR() (or `folder`) joined with
// "learning-" + safe id + ".json". Every run of characters outside A-Z, a-z, 0-9, "_", "."
// and "-" becomes one "-", hyphens are stripped from both ends, and "miner" stands in for
// an id that leaves nothing. Letter case is kept. Never fails.
std::filesystem::path learning_path_for_fleet_miner(const FleetMinerConfig& profile);
std::filesystem::path learning_path_for_fleet_miner(const FleetMinerConfig& profile,
                                                    const std::filesystem::path& folder);

// The learning files given to the miners of one fleet start, in start order. Distinct ids
// can make one safe id ("a b" and "a/b"), and names that differ only in letter case are one
// file on Windows: a miner whose file equals an earlier miner's, ignoring ASCII case, gets
// "-" and the first 8 hex digits of the SHA-256 of its raw id before ".json" instead.
class FleetLearningFiles {
public:
    // A file already handed out to another miner.
    struct Clash {
        std::filesystem::path wanted;  // the file the miner would have had
        std::string used_by;           // id of the miner that has it
    };
    struct Assignment {
        std::filesystem::path path;
        std::optional<Clash> clash;
    };

    explicit FleetLearningFiles(std::filesystem::path folder);

    // The file of the next miner to start; a miner started again keeps the file it had.
    Assignment assign(const FleetMinerConfig& profile);

private:
    std::filesystem::path folder_;
    std::unordered_map<std::string, std::string> used_;  // file name in ASCII lower case -> miner id
};

}  // namespace quillmont
