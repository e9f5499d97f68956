// The layers of src/, checked on the sources themselves: every file has a layer, no
// include points to a higher layer or across the miner backends, platform/ takes nothing of
// common/, no include cycle, and nothing below the window includes Qt. A new folder fails
// the first test until it is given its layer here; a new backend gets its rule from the
// selector's list of backends.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/miner_backends.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;

// From the bottom up; an include may point to its own layer or any lower one.
enum class Layer {
    common_and_platform,
    foundation,
    miner_api,
    tuning_and_safety,
    services,
    window_logic,
    window,
    program,
};

struct Home {
    std::string_view prefix;  // a folder ("api/") or a path without its extension ("main")
    Layer layer;
};

constexpr Home HOMES[] = {
    {"common/", Layer::common_and_platform},
    {"platform/", Layer::common_and_platform},
    {"foundation/", Layer::foundation},
    {"api/", Layer::miner_api},
    {"tuning/", Layer::tuning_and_safety},
    {"notifications/", Layer::tuning_and_safety},
    {"controller/", Layer::services},
    {"fleet/", Layer::services},
    {"firmware/", Layer::services},
    {"desktop/", Layer::window_logic},
    {"gui/", Layer::window},
    {"main", Layer::program},
};

// Inside the miner API: the shared records and interface, then the backends side by side
// (none may include another), then the selector over them with its list of backends.
struct ApiPart {
    int level = 0;             // 0 shared, 1 a backend, 2 the selector
    std::string_view backend;  // which backend, on level 1
    bool operator==(const ApiPart&) const = default;
};

ApiPart api_part(std::string_view path) {
    for (const MinerBackend& backend : MINER_BACKENDS)
        if (path.starts_with(backend.files)) return {1, backend.name};
    if (path.starts_with("api/auto_client") || path.starts_with("api/miner_backends")) return {2, {}};
    return {0, {}};
}

std::optional<Layer> layer_of(std::string_view path) {
    const std::string_view stem = path.substr(0, path.find('.'));
    for (const Home& home : HOMES) {
        const bool folder = home.prefix.back() == '/';
        if (folder ? path.rfind(home.prefix, 0) == 0
                   : (stem == home.prefix || path.rfind(std::string(home.prefix) + "/", 0) == 0))
            return home.layer;
    }
    return std::nullopt;
}

// Why `from` may not include `to`, or nothing when it may.
std::optional<std::string> include_fault(std::string_view from, std::string_view to) {
    const auto a = layer_of(from);
    const auto b = layer_of(to);
    if (!a || !b) return "a file without a layer";
    if (*b > *a) return "points to a higher layer";
    if (*a == Layer::common_and_platform && *b == Layer::common_and_platform && from.starts_with("platform/") &&
        to.starts_with("common/"))
        return "points from platform up to common";
    if (*a == Layer::miner_api && *b == Layer::miner_api) {
        const ApiPart pa = api_part(from);
        const ApiPart pb = api_part(to);
        if (pb.level > pa.level) return "points up inside the miner API";
        if (pa.level == 1 && pb.level == 1 && pa != pb) return "crosses between the miner backends";
    }
    return std::nullopt;
}

TEST(Layering, RulesOfTheTable) {
    EXPECT_FALSE(include_fault("foundation/settings.cpp", "common/json.hpp"));
    EXPECT_FALSE(include_fault("api/auto_client.cpp", "api/rest/rest_client.hpp"));
    EXPECT_FALSE(include_fault("api/rest/rest_client.cpp", "api/pool_values.hpp"));
    EXPECT_FALSE(include_fault("gui/shell/main_window.cpp", "desktop/dashboard_text.hpp"));
    EXPECT_FALSE(include_fault("controller/fan_control_service.cpp", "tuning/watchdog.hpp"));
    EXPECT_FALSE(include_fault("firmware/tools/kdimg_reader.cpp", "common/text.hpp"));
    EXPECT_EQ(include_fault("foundation/settings.hpp", "api/stock/stock_client.hpp"), "points to a higher layer");
    EXPECT_EQ(include_fault("common/text.cpp", "foundation/config.hpp"), "points to a higher layer");
    EXPECT_EQ(include_fault("desktop/pump.cpp", "gui/shell/main_window.hpp"), "points to a higher layer");
    EXPECT_EQ(include_fault("api/records.hpp", "tuning/autotune/autotune.hpp"), "points to a higher layer");
    EXPECT_EQ(include_fault("api/rest/rest_client.cpp", "api/stock/stock_client.hpp"),
              "crosses between the miner backends");
    EXPECT_EQ(include_fault("api/stock/stock_parser.cpp", "api/rest/rest_parser.hpp"),
              "crosses between the miner backends");
    EXPECT_EQ(include_fault("api/records.cpp", "api/stock/stock_parser.hpp"), "points up inside the miner API");
    EXPECT_EQ(include_fault("api/stock/stock_client.cpp", "api/auto_client.hpp"), "points up inside the miner API");
    EXPECT_EQ(include_fault("toolbox/thing.cpp", "common/text.hpp"), "a file without a layer");
    EXPECT_FALSE(include_fault("common/json_file.cpp", "platform/file_system.hpp"));
    EXPECT_EQ(include_fault("platform/file_system.cpp", "common/no_destructor.hpp"),
              "points from platform up to common");
    EXPECT_FALSE(include_fault("api/miner_backends.cpp", "api/stock/stock_client.hpp"));
    EXPECT_EQ(include_fault("api/stock/stock_client.cpp", "api/miner_backends.hpp"), "points up inside the miner API");
    EXPECT_FALSE(include_fault("notifications/discord_notifier.cpp", "foundation/logger.hpp"));
    EXPECT_EQ(include_fault("notifications/null_notifier.cpp", "controller/fan_control_service.hpp"),
              "points to a higher layer");
}

// Every backend of the selector's list is kept apart from every other by its file prefix.
TEST(Layering, EveryListedBackendIsKeptApart) {
    for (const MinerBackend& from : MINER_BACKENDS) {
        EXPECT_EQ(api_part(std::string(from.files) + "client.cpp").backend, from.name);
        for (const MinerBackend& to : MINER_BACKENDS) {
            const auto fault =
                include_fault(std::string(from.files) + "client.cpp", std::string(to.files) + "parser.hpp");
            if (from.name == to.name)
                EXPECT_FALSE(fault) << from.name;
            else
                EXPECT_EQ(fault, "crosses between the miner backends") << from.name << " -> " << to.name;
        }
    }
}

fs::path source_root() { return fs::path(QUILLMONT_TEST_DATA_DIR) / ".." / ".." / "src"; }

// Every C++ file of src/ by its path relative to src/, with the project headers it includes.
std::map<std::string, std::vector<std::string>> include_graph() {
    std::map<std::string, std::vector<std::string>> graph;
    const fs::path root = source_root();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string path = entry.path().lexically_relative(root).generic_string();
        std::ifstream in(entry.path());
        std::vector<std::string>& includes = graph[path];
        for (std::string line; std::getline(in, line);) {
            constexpr std::string_view directive = "#include \"";
            if (line.rfind(directive, 0) != 0) continue;
            const std::size_t end = line.find('"', directive.size());
            if (end != std::string::npos) includes.push_back(line.substr(directive.size(), end - directive.size()));
        }
    }
    return graph;
}

TEST(Layering, EverySourceFileHasALayer) {
    const auto graph = include_graph();
    ASSERT_GT(graph.size(), 50U) << source_root();
    for (const auto& [path, includes] : graph) EXPECT_TRUE(layer_of(path)) << path;
}

TEST(Layering, NoIncludePointsUpOrAcrossTheMinerBackends) {
    for (const auto& [path, includes] : include_graph()) {
        for (const std::string& target : includes) {
            const auto fault = include_fault(path, target);
            EXPECT_FALSE(fault) << path << " includes " << target << ": " << fault.value_or("");
        }
    }
}

TEST(Layering, NoIncludeCycle) {
    const auto graph = include_graph();
    enum class Mark { unseen, open, done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> trail;
    std::optional<std::string> cycle;
    const auto visit = [&](const auto& self, const std::string& file) -> void {
        marks[file] = Mark::open;
        trail.push_back(file);
        const auto it = graph.find(file);
        if (it != graph.end()) {
            for (const std::string& next : it->second) {
                if (cycle) return;
                if (marks[next] == Mark::open) {
                    std::ostringstream text;
                    for (auto at = std::find(trail.begin(), trail.end(), next); at != trail.end(); ++at)
                        text << *at << " -> ";
                    cycle = text.str() + next;
                    return;
                }
                if (marks[next] == Mark::unseen) self(self, next);
            }
        }
        trail.pop_back();
        marks[file] = Mark::done;
    };
    for (const auto& [file, includes] : graph)
        if (!cycle && marks[file] == Mark::unseen) visit(visit, file);
    EXPECT_FALSE(cycle) << cycle.value_or("");
}

TEST(Layering, NothingBelowTheWindowIncludesQt) {
    for (const auto& [path, includes] : include_graph()) {
        const auto layer = layer_of(path);
        if (!layer || *layer >= Layer::window) continue;
        std::ifstream in(source_root() / path);
        for (std::string line; std::getline(in, line);) {
            const bool qt = line.rfind("#include <Q", 0) == 0 || line.rfind("#include <qt", 0) == 0;
            EXPECT_FALSE(qt) << path << ": " << line;
        }
    }
}

}  // namespace
}  // namespace quillmont
