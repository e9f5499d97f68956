// Any bytes as a miner's reply to "version", "summary", "pools" or a setting command: the
// readers must neither crash nor throw, and the merge must keep the reading's own text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.hpp"
#include "api/stock_summary_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmont;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    stock_parser::parse_identity(reply);
    stock_parser::parse_command_result(reply);
    const MinerSummary summary = stock_parser::parse_summary(reply);
    for (std::size_t i = 1; i < summary.pools.size(); ++i) {
        if (summary.pools[i - 1].index > summary.pools[i].index) std::abort();
    }
    MinerStats stats(50.0, 60.0);
    stats.raw_response = "estats";
    stock_parser::apply_summary(stats, summary);
    if (stats.raw_response.rfind("estats", 0) != 0) std::abort();
    return 0;
}
