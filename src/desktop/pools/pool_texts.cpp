#include "desktop/pools/pool_texts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "desktop/dashboard/formatters.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view MISSING = "--";
constexpr double INT64_UPPER = 9223372036854775808.0;  // 2^63

const Json& member(const Json& row, std::string_view key) {
    static const NoDestructor<Json> NONE(nullptr);
    if (!row.is_object()) return *NONE;
    const auto found = row.find(key);
    return found == row.end() ? *NONE : *found;
}

// A whole number as the value gives it: integers as they are, reals cut toward zero,
// whole-number texts read; none for anything else.
std::optional<std::int64_t> integer_value(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        if (!std::isfinite(cut) || cut >= INT64_UPPER || cut < -INT64_UPPER) return std::nullopt;
        return static_cast<std::int64_t>(cut);
    }
    if (value.is_string()) return parse_integer(trim(value.get_ref<const std::string&>()));
    return std::nullopt;
}

// The field's text when it is set, else the fallback.
std::string text_else(const Json& row, std::string_view key, std::string_view fallback) {
    const Json& value = member(row, key);
    return truthy(value) ? value_text(value) : std::string(fallback);
}

// A plain integer; "--" for a null or absent value.
std::string integer_text(const Json& row, std::string_view key) {
    const Json& value = member(row, key);
    if (value.is_null()) return std::string(MISSING);
    if (const auto whole = integer_value(value)) return std::to_string(*whole);
    return value_text(value);
}

// Where a row stands among the miner's choices: a reported priority (0, the first choice,
// included), else the slot, else 0.
std::int64_t rank(const Json& row) {
    if (const auto priority = integer_value(member(row, "priority"))) return *priority;
    const Json& index = member(row, "index");
    if (truthy(index))
        if (const auto slot = integer_value(index)) return *slot;
    return 0;
}

std::int64_t slot_key(const Json& row) {
    const Json& index = member(row, "index");
    if (truthy(index))
        if (const auto slot = integer_value(index)) return *slot;
    return 0;
}

std::vector<const Json*> map_rows(const Json& pools) {
    std::vector<const Json*> rows;
    if (!pools.is_array()) return rows;
    for (const Json& row : pools)
        if (row.is_object()) rows.push_back(&row);
    return rows;
}

bool is_active(const Json& row) {
    return truthy(member(row, "stratum_active")) || ascii_lower(text_else(row, "status", "")) == "alive";
}

// The row's lines, each ended by a line feed, then the empty line that parts it from the next.
void append_pool_lines(const Json& row, std::string& out) {
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    const auto field = [&row](std::string_view key) -> const Json& { return member(row, key); };
    line(fmt::format("Pool {} | {} | priority {} | quota {}", integer_text(row, "index"),
                     text_else(row, "status", MISSING), integer_text(row, "priority"), integer_text(row, "quota")));
    line("  URL: " + text_else(row, "url", MISSING));
    line("  Worker: " + text_else(row, "user", MISSING));
    line(fmt::format("  Shares: accepted {}, rejected {}, stale {}", format_int(field("accepted")),
                     format_int(field("rejected")), format_int(field("stale"))));
    line(fmt::format("  Difficulty: last {}, work {}, best {}", format_difficulty(field("last_share_difficulty")),
                     format_difficulty(field("work_difficulty")), format_difficulty(field("best_share"))));
    std::string stratum = "  Stratum: " + text_else(row, "protocol", "v1") + " / ";
    stratum += truthy(field("stratum_active")) ? "active" : "inactive";
    if (truthy(field("gateway_running"))) stratum += " / gateway ready";
    stratum += " / " + text_else(row, "stratum_url", MISSING);
    line(stratum);
    if (!field("current_block_height").is_null()) line("  Block height: " + format_int(field("current_block_height")));
    out += "\n";
}

}  // namespace

std::string format_pool_summary(const Json& pools) {
    const std::vector<const Json*> rows = map_rows(pools);
    if (rows.empty()) return std::string(NO_POOL_ROWS_TEXT);
    const auto active = std::count_if(rows.begin(), rows.end(), [](const Json* row) { return is_active(*row); });
    // The earliest of equal ranks wins.
    const Json* primary =
        *std::min_element(rows.begin(), rows.end(), [](const Json* a, const Json* b) { return rank(*a) < rank(*b); });
    return fmt::format("{} visible pool row(s), {} active, primary {}", rows.size(), active,
                       text_else(*primary, "status", MISSING));
}

std::string format_pool_details(const Json& pools) {
    std::vector<const Json*> rows = map_rows(pools);
    if (rows.empty()) return std::string(NO_POOL_DATA_TEXT);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json* a, const Json* b) { return slot_key(*a) < slot_key(*b); });
    std::string text;
    for (const Json* row : rows) append_pool_lines(*row, text);
    return trim(text);
}

Json pool_rows(const std::vector<PoolInfo>& pools) {
    Json rows = Json::array();
    for (const PoolInfo& pool : pools) rows.push_back(field_map(pool));
    return rows;
}

const Json* pool_row_for_slot(const std::vector<Json>& rows, std::int64_t slot) {
    for (const Json& row : rows) {
        const Json& index = member(row, "index");
        const std::optional<std::int64_t> whole =
            index.is_null() ? std::optional<std::int64_t>(-1) : integer_value(index);
        if (whole == slot) return &row;
    }
    return nullptr;
}

LoadedPoolFields loaded_pool_fields(const Json& row) {
    LoadedPoolFields fields;
    fields.url = text_else(row, "url", "");
    fields.worker = text_else(row, "user", "");
    fields.quota = text_else(row, "quota", "1");
    const std::string protocol = ascii_lower(trim(text_else(row, "protocol", "v1")));
    fields.protocol = protocol == "v2" ? "Stratum V2" : protocol == "v1-tls" ? "Stratum V1 TLS" : "Stratum V1";
    return fields;
}

std::string pool_address_for_log(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
    const std::size_t at = url.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

}  // namespace quillmont::desktop
