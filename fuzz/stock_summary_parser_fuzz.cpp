// Any bytes as a miner's reply to "version", "summary", "pools" or a setting command: the
// readers must neither crash nor throw, the merge must keep the reading's own text, and the
// one-pass parse_summary must give what the reading it replaced gives
// (stock_parser_reference.hpp). The same bytes also go to parse_stats against its own
// former reading, since a summary reply is what a statistics reply's neighbours look like.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "stock_parser_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmont;
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    stock_parser::parse_identity(reply);
    stock_parser::parse_command_result(reply);
    const MinerSummary summary = stock_parser::parse_summary(reply);
    namespace reference = stock_parser::reference;
    if (!reference::same_outcome(reference::outcome_of([&] { return summary; }),
                                 reference::outcome_of([&] { return reference::parse_summary(reply); })))
        std::abort();
    if (!reference::same_outcome(reference::outcome_of([&] { return stock_parser::parse_stats(reply); }),
                                 reference::outcome_of([&] { return reference::parse_stats(reply); })))
        std::abort();
    for (std::size_t i = 1; i < summary.pools.size(); ++i) {
        if (summary.pools[i - 1].index > summary.pools[i].index) std::abort();
    }
    MinerStats stats(50.0, 60.0);
    stats.raw_response = "estats";
    stock_parser::apply_summary(stats, summary);
    if (stats.raw_response.rfind("estats", 0) != 0) std::abort();
    return 0;
}
