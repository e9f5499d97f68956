/*
 * Turns the text replies of stock miner firmware into records and folds session counters into a
 * telemetry reading. Each parser first coerces the reply to text, then works on a flat field map,
 * on a list of named sections, or on the text itself, depending on what it needs. Two counter
 * tables drive both parse_summary and apply_summary, so a row added there is read and merged
 * without further code. Pool rows are built and ordered in one helper, and parse_summary then
 * consults them to settle figures that belong to a single pool. The functions keep no state
 * between calls apart from one lazily built pattern.
 */
#include "api/stock/stock_summary_parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "api/errors.hpp"
#include "api/field_index.hpp"
#include "api/stock/stock_parser.hpp"
#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace quillmont::stock_parser {

namespace {

// Returns a copy of the field. A key that is present with an empty value gives an empty string,
// which callers see as present, unlike a missing key.
std::optional<std::string> flat_value(const FieldMap& fields, std::string_view key) {
    const std::string* value = fields.find(key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// Built on the first call and reused afterwards. The group takes one capital letter and nothing is
// required after it, so both "STATUS=S" and "STATUS = Success" yield S, while the leading word
// boundary keeps a longer word that merely ends in STATUS from matching.
const Regex& status_pattern() {
    static const NoDestructor<Regex> pattern(std::string(R"(\bSTATUS)") + std::string(UNICODE_SPACE_CLASS) +
                                             "*=" + std::string(UNICODE_SPACE_CLASS) + "*([A-Z])");
    return *pattern;
}

// The index is passed in because the caller decides what a record without a number gets. A field
// the record lacks leaves its member absent rather than zero, which pool_in_use relies on when it
// ranks priorities.
PoolInfo pool_row(const FieldMap& section, std::int64_t index) {
    PoolInfo pool(index);
    pool.url = _field_value(section, "URL");
    pool.status = _field_value(section, "Status");
    pool.priority = _field_int(section, "Priority");
    pool.quota = _field_int(section, "Quota");
    pool.user = _field_value(section, "User");
    pool.accepted = _field_int(section, "Accepted");
    pool.rejected = _field_int(section, "Rejected");
    pool.stale = _field_int(section, "Stale");
    pool.get_failures = _field_int(section, "Get Failures");
    pool.remote_failures = _field_int(section, "Remote Failures");
    pool.last_share_time = _field_int(section, "Last Share Time");
    pool.last_share_difficulty = _field_float(section, "Last Share Difficulty");
    pool.difficulty_accepted = _field_float(section, "Difficulty Accepted");
    pool.difficulty_rejected = _field_float(section, "Difficulty Rejected");
    pool.work_difficulty = _field_float(section, "Work Difficulty");
    pool.stratum_difficulty = _field_float(section, "Stratum Difficulty");
    pool.stratum_active = _field_bool(section, "Stratum Active");
    pool.stratum_url = _field_value(section, "Stratum URL");
    pool.best_share = _field_float(section, "Best Share");
    pool.rejected_percent = _field_float(section, "Pool Rejected%");
    pool.stale_percent = _field_float(section, "Pool Stale%");
    pool.current_block_height = _field_int(section, "Current Block Height");
    return pool;
}

// Every counter of the two lists, the field name it is read by and where it goes: one row
// each, in the order of MinerSummary's fields.
constexpr std::array INT_COUNTERS{
    SummaryCounter<std::int64_t>{"Accepted", &MinerSummary::accepted_shares, &MinerStats::accepted_shares},
    SummaryCounter<std::int64_t>{"Rejected", &MinerSummary::rejected_shares, &MinerStats::rejected_shares},
    SummaryCounter<std::int64_t>{"Found Blocks", &MinerSummary::found_blocks, &MinerStats::found_blocks},
    SummaryCounter<std::int64_t>{"Last Share Time", &MinerSummary::last_share_time, &MinerStats::last_share_time},
    SummaryCounter<std::int64_t>{"Network Blocks", &MinerSummary::network_blocks, &MinerStats::network_blocks},
    SummaryCounter<std::int64_t>{"Current Block Height", &MinerSummary::current_block_height,
                                 &MinerStats::current_block_height},
};
// These rows are separate from the whole-number ones because the member pointers fix the value
// type. The values read for Work Difficulty and Stratum Difficulty are provisional: parse_summary
// may replace them with those of the pool in use.
constexpr std::array NUMBER_COUNTERS{
    SummaryCounter<double>{"Best Share", &MinerSummary::best_share, &MinerStats::best_share},
    SummaryCounter<double>{"Last Share Difficulty", &MinerSummary::last_share_difficulty,
                           &MinerStats::last_share_difficulty},
    SummaryCounter<double>{"Difficulty Accepted", &MinerSummary::difficulty_accepted, &MinerStats::difficulty_accepted},
    SummaryCounter<double>{"Work Difficulty", &MinerSummary::work_difficulty, &MinerStats::work_difficulty},
    SummaryCounter<double>{"Stratum Difficulty", &MinerSummary::stratum_difficulty, &MinerStats::stratum_difficulty},
    SummaryCounter<double>{"Network Difficulty", &MinerSummary::network_difficulty, &MinerStats::network_difficulty},
};

// An absent value leaves the target as it was. Plain assignment would erase a rate that an earlier
// reply had supplied.
template <class T>
void replace_when_present(std::optional<T>& target, const std::optional<T>& value) {
    if (value) target = value;
}

}  // namespace

MinerIdentity parse_identity(std::string_view response) {
    const FieldMap fields = _extract_delimited_fields(_coerce_to_text(response));
    MinerIdentity identity;
    identity.product = flat_value(fields, "PROD");
    identity.model = flat_value(fields, "MODEL");
    identity.hardware_type = flat_value(fields, "HWTYPE");
    identity.software_type = flat_value(fields, "SWTYPE");
    identity.firmware_version = flat_value(fields, "LVERSION");
    // The order matters: VERSION is consulted only when there is no LVERSION key at all. An
    // LVERSION that is present but empty would still win.
    if (!identity.firmware_version) identity.firmware_version = flat_value(fields, "VERSION");
    identity.build_version = flat_value(fields, "BVERSION");
    identity.cgminer_firmware_version = flat_value(fields, "CGVERSION");
    identity.cgminer_version = flat_value(fields, "CGMINER");
    identity.api_version = flat_value(fields, "API");
    identity.dna = flat_value(fields, "DNA");
    identity.mac = flat_value(fields, "MAC");
    identity.raw_response = std::string(response);
    return identity;
}

namespace {

// Names are compared exactly, and the first match wins when a record repeats. The pointer refers
// into the given list, so that list must outlive its use and stay unmodified.
const FieldMap* first_section(const SectionList& sections, std::string_view name) {
    for (const FieldMap& section : sections) {
        const std::string* section_name = section.find(SECTION_KEY);
        if (section_name != nullptr && *section_name == name) return &section;
    }
    return nullptr;
}

std::vector<PoolInfo> pools_of(const SectionList& sections) {
    std::vector<PoolInfo> pools;
    for (const FieldMap& section : sections) {
        const std::string* name = section.find(SECTION_KEY);
        if (name == nullptr || *name != "POOL") continue;
        // Taken before the row is appended, so it equals the number of rows already read. Records
        // numbered 0, none, 2 become 0, 1, 2. If the unnumbered record comes first and the next
        // says 0, both get index 0.
        const std::int64_t fallback_index = static_cast<std::int64_t>(pools.size());
        pools.push_back(pool_row(section, _field_int(section, "POOL").value_or(fallback_index)));
    }
    // The sort has to be stable because a fallback index can equal a reported one, and such rows
    // must keep the order of the reply.
    std::stable_sort(pools.begin(), pools.end(),
                     [](const PoolInfo& a, const PoolInfo& b) { return a.index < b.index; });
    return pools;
}

// The row of the pool the miner works for: the one LCD names by address and user; else the
// live pool of the best (lowest) priority, which is the one cgminer fails over to; else the
// first row. Null without pool rows.
const PoolInfo* pool_in_use(const std::vector<PoolInfo>& pools, const FieldMap* lcd) {
    // The result points into the given vector, so the vector must not be changed while the pointer
    // is in use.
    if (pools.empty()) return nullptr;
    if (lcd != nullptr) {
        const auto current = _field_value(*lcd, "Current Pool");
        const auto user = _field_value(*lcd, "User");
        if (current) {
            // The users are compared as optionals, so an LCD record without a user matches only a
            // row that has none either. When no row matches, control falls through to the priority
            // rule below.
            for (const PoolInfo& pool : pools)
                if (pool.url == current && pool.user == user) return &pool;
        }
    }
    // The first live row becomes the candidate whatever its priority, and later ones must be
    // strictly better. With live rows of priority none, 1, 0, 0 the choice moves from the first to
    // the second to the third, and the fourth loses the tie.
    const PoolInfo* best = nullptr;
    for (const PoolInfo& pool : pools) {
        if (!pool.status || !iequals_ascii(*pool.status, "Alive")) continue;
        // A row without a priority ranks after every row with one.
        if (best == nullptr || (pool.priority && (!best->priority || *pool.priority < *best->priority))) best = &pool;
    }
    // With no live pool the front row is used; for rows from pools_of that is the one with the
    // lowest index.
    return best != nullptr ? best : &pools.front();
}

}  // namespace

MinerSummary parse_summary(std::string_view response) {
    // Kept in a named variable because both the sections and the field index are built from it,
    // and it has to last as long as they are used.
    const std::string text = _coerce_to_text(response);
    // The pool rows and the two records that choose the pool in use.
    static constexpr std::array<std::string_view, 3> RECORDS{"POOL", "SUMMARY", "LCD"};
    const SectionList sections = _parse_delimited_sections(text, RECORDS);
    // Every counter is searched for in the whole text; one index of the places where a
    // field name can start serves all of them.
    const matching::FieldIndex index(text);
    MinerSummary summary;
    // Filled before the counters so that the choice of pool further down works on rows that are
    // already sorted.
    summary.pools = pools_of(sections);
    for (const auto& counter : INT_COUNTERS) summary.*counter.summary = _extract_int(index, {counter.key});
    for (const auto& counter : NUMBER_COUNTERS) summary.*counter.summary = _extract_number(index, counter.key);
    summary.hashrate_5s_ths = _extract_hashrate_window(index, "5s");
    summary.hashrate_1m_ths = _extract_hashrate_window(index, "1m");
    summary.hashrate_5m_ths = _extract_hashrate_window(index, "5m");
    summary.hashrate_15m_ths = _extract_hashrate_window(index, "15m");
    summary.hashrate_average_ths = _extract_hashrate_fields(index, AVG_RATE_FIELDS);

    // The figures of one pool: a SUMMARY record without them leaves the first occurrence
    // in whichever pool row comes first, which need not be the pool being mined.
    const FieldMap* summary_record = first_section(sections, "SUMMARY");
    // True also when the reply has no SUMMARY record at all, in which case the pool's figures are
    // taken for all three fields.
    const auto lacks = [&](std::string_view key) {
        return summary_record == nullptr || !_field_value(*summary_record, key);
    };
    // Without pool rows the pointer is null and the values found by the text search stand.
    if (const PoolInfo* pool = pool_in_use(summary.pools, first_section(sections, "LCD"))) {
        // The assignment is unconditional once the record lacks the field. If the search found
        // 1024 in pool 0 but pool 1 is in use with 2048, the result is 2048; if pool 1 carries no
        // figure, the result becomes absent instead of keeping another pool's 1024.
        if (lacks("Work Difficulty")) summary.work_difficulty = pool->work_difficulty;
        if (lacks("Stratum Difficulty")) summary.stratum_difficulty = pool->stratum_difficulty;
        if (lacks("Current Block Height")) summary.current_block_height = pool->current_block_height;
    }
    summary.raw_response = std::string(response);
    return summary;
}

// The span views a table with static storage, so callers may hold it for the life of the program.
std::span<const SummaryCounter<std::int64_t>> summary_int_counters() { return INT_COUNTERS; }

std::span<const SummaryCounter<double>> summary_number_counters() { return NUMBER_COUNTERS; }

// Goes through the same helper as parse_summary, so both number and order the rows alike.
std::vector<PoolInfo> parse_pools(std::string_view response) {
    return pools_of(_parse_delimited_sections(_coerce_to_text(response)));
}

std::optional<ReadRefusal> read_refusal(std::string_view response, std::string_view record) {
    const SectionList sections = _parse_delimited_sections(_coerce_to_text(response));
    const FieldMap* status = first_section(sections, "STATUS");
    // Data beats status: when the wanted record is present the read counts as answered, even if
    // the STATUS record carries an error letter.
    if (status == nullptr || first_section(sections, record) != nullptr) return std::nullopt;
    const auto letter = _field_value(*status, "STATUS");
    // An absent letter differs from both values, so a STATUS record without one is not taken for a
    // refusal.
    if (letter != "E" && letter != "F") return std::nullopt;
    ReadRefusal refusal;
    refusal.code = _field_int(*status, "Code");
    refusal.message = _field_value(*status, "Msg").value_or(std::string());
    return refusal;
}

MinerStats& apply_summary(MinerStats& stats, const MinerSummary& summary) {
    // Absent values are copied too, so a counter missing from this summary clears the one left by
    // an earlier reading.
    for (const auto& counter : INT_COUNTERS) stats.*counter.stats = summary.*counter.summary;
    for (const auto& counter : NUMBER_COUNTERS) stats.*counter.stats = summary.*counter.summary;
    replace_when_present(stats.hashrate_5s_ths, summary.hashrate_5s_ths);
    replace_when_present(stats.hashrate_1m_ths, summary.hashrate_1m_ths);
    replace_when_present(stats.hashrate_5m_ths, summary.hashrate_5m_ths);
    replace_when_present(stats.hashrate_15m_ths, summary.hashrate_15m_ths);
    replace_when_present(stats.hashrate_average_ths, summary.hashrate_average_ths);
    // The live rate follows the five-second window, the shortest one read here, and keeps its
    // former value when that window is missing.
    replace_when_present(stats.hashrate_live_ths, summary.hashrate_5s_ths);
    stats.pools = summary.pools;
    // The containment test keeps the raw text from growing when the same summary is applied twice:
    // the second call finds the text already there and appends nothing.
    if (!summary.raw_response.empty() && stats.raw_response.find(summary.raw_response) == std::string::npos) {
        stats.raw_response += "\n";
        stats.raw_response += summary.raw_response;
    }
    return stats;
}

ApiCommandResult parse_command_result(std::string_view response) {
    const std::string text = _coerce_to_text(response);
    std::string status;
    try {
        // Without a match the status stays empty, which matches neither accepted letter below, so
        // the command is reported as unsuccessful.
        if (const auto match = status_pattern().search(text)) status = std::string(match->group(1));
    } catch (const RegexLimitError&) {
        // A status the search gave up on is not a missing one: the command's outcome is
        // unknown, so the reply is told as one that could not be read, not as a refusal.
        std::throw_with_nested(VuzizoMalformedResponse(std::string(COMMAND_REPLY_TOO_LONG)));
    }
    // The whole reply is searched, not just its message, so "STATUS=S,Msg=Write failed" is
    // unsuccessful despite the S.
    const std::string lowered = ascii_lower(text);
    const bool reports_failure =
        lowered.find("fail") != std::string::npos || lowered.find("error") != std::string::npos;
    const bool success = (status == "S" || status == "I") && !reports_failure;
    return ApiCommandResult(success, _extract_message(text), std::string(response));
}

}  // namespace quillmont::stock_parser
