// Every build and CTest run a script of the repository starts takes its job count from
// quillmont_jobs (scripts/deps.sh), so that QUILLMONT_JOBS caps all of them on a machine
// others share: no script builds or tests with a count of its own, or with the tool's
// default (every core and more).
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_paths.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

fs::path repository() { return fs::path(QUILLMONT_SOURCE_DIR).parent_path(); }

// The shell scripts under scripts/, tests/ and .ci/ (there: every file, none has a suffix).
std::vector<fs::path> scripts() {
    std::vector<fs::path> out;
    for (const char* folder : {"scripts", "tests", ".ci"}) {
        const fs::path root = repository() / folder;
        if (!fs::exists(root)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const fs::path& path = entry.path();
            if (path.extension() == ".sh" || (std::string(folder) == ".ci" && !path.has_extension()))
                out.push_back(path);
        }
    }
    return out;
}

struct Finding {
    std::string where;
    std::string line;
};

// The lines of the scripts that start a build or a test run without quillmont_jobs, and
// those that count the processors themselves.
std::vector<Finding> own_job_counts(const std::vector<fs::path>& files) {
    static const std::regex STARTS_RUN(
        R"((^|[\s;&|(])("?\$\{?cmake\}?"?|cmake)\s+--build\b|(^|[\s;&|(])(ctest|ninja|make)(\s|$))");
    static const std::regex COUNTS_ITSELF(R"(\bnproc\b|\bgetconf\s+_NPROCESSORS|--parallel\s+[0-9]|\s-j\s*[0-9])");
    const fs::path jobs_rule = repository() / "scripts" / "deps.sh";
    std::vector<Finding> out;
    for (const fs::path& path : files) {
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::size_t code = line.find_first_not_of(" \t");
            if (code == std::string::npos || line[code] == '#') continue;
            const std::string where = fs::relative(path, repository()).generic_string() + ":" + std::to_string(number);
            const bool starts_run = std::regex_search(line, STARTS_RUN);
            if (starts_run && line.find("--parallel \"$(quillmont_jobs)\"") == std::string::npos)
                out.push_back({where, line});
            else if (path != jobs_rule && std::regex_search(line, COUNTS_ITSELF))
                out.push_back({where, line});
        }
    }
    return out;
}

TEST(ScriptJobCounts, EveryBuildAndTestRunOfAScriptTakesQuillmontJobs) {
    const std::vector<fs::path> files = scripts();
    ASSERT_FALSE(files.empty());
    for (const Finding& finding : own_job_counts(files)) ADD_FAILURE() << finding.where << ": " << finding.line;
}

// The check itself, on lines written for it: each kind of run without the rule is found,
// and the rule's own line and the lines that only mention a tool are not.
TEST(ScriptJobCounts, TheCheckFindsEachKindOfOwnCount) {
    const test::TempDir dir;
    const fs::path file = dir / "case.sh";
    test::write_text(file,
                     "cmake --build \"$build\" --parallel \"$(nproc)\"\n"
                     "\"$cmake\" --build \"$build\" --parallel 4 --target consumer\n"
                     "cmake --build \"$build\" --target screenshot_diff\n"
                     "ctest --test-dir \"$build\" -j 8\n"
                     "make -C out\n"
                     "jobs=$(nproc)\n"
                     "cmake --build \"$build\" --parallel \"$(quillmont_jobs)\" --target quillmont_tests\n"
                     "ctest --test-dir \"$build\" --output-on-failure --parallel \"$(quillmont_jobs)\"\n"
                     "# cmake --build \"$build\" -j 8 (a comment)\n"
                     "if [ ! -f \"$build/build.ninja\" ]; then\n"
                     "  build-essential cmake ninja-build pkg-config\n");
    std::vector<int> lines;
    for (const Finding& finding : own_job_counts({file}))
        lines.push_back(std::stoi(finding.where.substr(finding.where.rfind(':') + 1)));
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace quillmont
