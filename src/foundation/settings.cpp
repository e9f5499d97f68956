#include "foundation/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/host_address.hpp"
#include "common/json_file.hpp"
#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "foundation/device_limits.hpp"
#include "foundation/list_parsers.hpp"
#include "foundation/pool_protocols.hpp"
#include "foundation/presets.hpp"

namespace quillmont {

namespace {

// ---------------------------------------------------------------------------------------
// The field tables: each field is declared once here (name, member, bounds, rules) and the
// table drives building from a map, the dump, the copy with updates, assignment and the
// printed form. The defaults are the struct's own member initialisers.

struct Bounds {
    double low;
    double high;
};

// A rule that sees the raw input value; it never fails and hands on what it cannot use.
using BeforeRule = Json (*)(const Json&);
// A rule that sees the converted text; it returns the text to keep or throws
// std::invalid_argument with its message.
using AfterRule = std::string (*)(std::string_view);

template <class R>
using Member = std::variant<std::string R::*, int R::*, double R::*, bool R::*, std::vector<FleetMinerConfig> R::*>;

template <class R>
struct Field {
    std::string_view name;
    Member<R> member;
    Bounds bounds{0, 0};
    BeforeRule before = nullptr;
    AfterRule after = nullptr;
    bool in_output = true;  // false keeps a secret out of every dump and printed form
};

template <class R>
Field<R> text(std::string_view name, std::string R::*m, AfterRule after = nullptr) {
    return {name, m, {}, nullptr, after};
}
template <class R>
Field<R> whole(std::string_view name, int R::*m, int low, int high, BeforeRule before = nullptr) {
    return {name, m, {static_cast<double>(low), static_cast<double>(high)}, before};
}
template <class R>
Field<R> real(std::string_view name, double R::*m, double low, double high, BeforeRule before = nullptr) {
    return {name, m, {low, high}, before};
}
template <class R>
Field<R> flag(std::string_view name, bool R::*m) {
    return {name, m};
}
template <class R>
Field<R> secret(std::string_view name, std::string R::*m) {
    return {name, m, {}, nullptr, nullptr, false};
}

// A field's conversion, bounds or rule refused the value; the message names no value.
struct Refused {
    std::string message;
};

// ---------------------------------------------------------------------------------------
// Reading raw values for the migrations.

// A whole number read from a raw value: whole numbers as they are, fractions cut toward
// zero, true/false as 1/0, text of an optionally signed digit run. Kept as a double with an
// integral value so that numbers beyond 64 bits still compare correctly.
std::optional<double> read_whole(const Json& raw) {
    if (raw.is_boolean()) return raw.get<bool>() ? 1.0 : 0.0;
    if (raw.is_number_integer()) {
        if (raw.is_number_unsigned()) return static_cast<double>(raw.get<std::uint64_t>());
        return static_cast<double>(raw.get<std::int64_t>());
    }
    if (raw.is_number_float()) {
        const double x = raw.get<double>();
        if (!std::isfinite(x)) return std::nullopt;
        return std::trunc(x);
    }
    if (raw.is_string()) {
        const std::string t = ascii_digits(trim(raw.get<std::string>()));
        std::string_view digits = t;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return parse_real(t, /*allow_non_finite=*/true);  // a digit run always reads, a huge one as inf
    }
    return std::nullopt;
}

// Decimal text, trimmed, with digits of any script; infinities and NaN are kept for the
// caller to judge.
std::optional<double> read_decimal_text(const std::string& text) {
    return parse_real(ascii_digits(trim(text)), /*allow_non_finite=*/true);
}

// A number read from a raw value: numbers as they are, true/false as 1/0, decimal text.
std::optional<double> read_number(const Json& raw) {
    if (raw.is_boolean()) return raw.get<bool>() ? 1.0 : 0.0;
    if (raw.is_number()) return raw.get<double>();
    if (raw.is_string()) return read_decimal_text(raw.get<std::string>());
    return std::nullopt;
}

Json whole_json(double n) {
    if (n >= -9.2e18 && n <= 9.2e18) return Json(static_cast<std::int64_t>(n));
    return Json(n);
}

// ---------------------------------------------------------------------------------------
// Field rules.

Json normalize_polling_interval(const Json& raw) {
    const auto n = read_whole(raw);
    if (n && *n == 0.0) return Json(1);
    return raw;
}

Json clamp_legacy_core_voltage(const Json& raw) {
    const auto n = read_whole(raw);
    if (!n) return raw;
    return whole_json(std::clamp(*n, 3314.0, 3800.0));
}

Json clamp_usb_c_power_budget(const Json& raw) {
    const auto x = read_number(raw);
    // NaN is handed on untouched; the field refuses it.
    if (!x || std::isnan(*x)) return raw;
    return Json(std::min(*x, 140.0));
}

Json migrate_legacy_speaker_volume(const Json& raw) {
    const auto n = read_whole(raw);
    if (!n) return raw;
    if (*n == 1.0) return Json(50);
    if (*n == 2.0) return Json(100);
    return whole_json(*n);
}

// Addresses, ids and keys are compared and sent trimmed; no format test, so a host name
// passes as well as an IP address.
std::string clean_text(std::string_view value) { return trim(value); }

// C0 controls, DELETE and the C1 controls: none belongs in a name or an address.
bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The longest name DNS resolves; an IP address, IPv6 included, is far shorter.
constexpr std::size_t MAX_ADDRESS_CHARACTERS = 253;

constexpr const char* HOST_WITH_PORT_MESSAGE = "give the port in the Port field";
constexpr const char* HOST_AS_URL_MESSAGE = "give a host name or an IPv4 or IPv6 address";
constexpr const char* BRACKETS_WITHOUT_IPV6_MESSAGE = "brackets must hold exactly one IPv6 address";
constexpr const char* COLONS_WITHOUT_IPV6_MESSAGE = "must be an IPv4 address, a host name or an IPv6 address";

// A miner's address, trimmed: an IPv4 address, a host name, or an IPv6 address bare or in
// brackets, kept as typed (both spellings of an IPv6 address connect the same way). One that
// no host can have (too long, broken by a blank, a line break or another control character,
// a port written into it, brackets or colons around something other than an IPv6 address)
// is refused, since it would reach every log line and connection attempt as it stands, and a
// port in it would be joined to the Port field's into an address nobody meant.
std::string clean_ip(std::string_view value) {
    std::string address = trim(value);
    // Four bytes at most per character: anything longer is too long without decoding it.
    if (address.size() > 4 * MAX_ADDRESS_CHARACTERS || cp_length(address) > MAX_ADDRESS_CHARACTERS)
        throw std::invalid_argument(fmt::format("must be at most {} characters", MAX_ADDRESS_CHARACTERS));
    for (const char32_t c : to_u32(address)) {
        if (is_control_character(c) || is_unicode_space(c))
            throw std::invalid_argument("must not contain white space or control characters");
    }
    // A URL ("http://10.0.0.5", "10.0.0.5/api", "admin@10.0.0.5") is no host: the miner's
    // protocol, path and login each have their own place, and a scheme's colon would else
    // read as a port.
    if (looks_like_url(address)) throw std::invalid_argument(HOST_AS_URL_MESSAGE);
    switch (host_problem(address)) {
        case HostProblem::none: break;
        case HostProblem::port_suffix: throw std::invalid_argument(HOST_WITH_PORT_MESSAGE);
        case HostProblem::brackets_without_ipv6: throw std::invalid_argument(BRACKETS_WITHOUT_IPV6_MESSAGE);
        case HostProblem::colons_without_ipv6: throw std::invalid_argument(COLONS_WITHOUT_IPV6_MESSAGE);
    }
    return address;
}

// The pool takes its worker and password from their own fields, and the password goes to
// the protected store; written into the address ("stratum+tcp://user:pass@host") they would
// sit in clear in the settings file and reach every log line that names the pool.
std::string validate_pool_url(std::string_view value) {
    if (url_userinfo(value)) throw std::invalid_argument("put the worker and its password in their own fields");
    return std::string(value);
}

// A fleet miner's name heads its tile, its menu label and every log line and notification of
// its service: one line of text, short enough to show whole.
std::string clean_fleet_name(std::string_view value) {
    std::string name = trim(value);
    if (name.size() > 4 * MAX_FLEET_NAME_CHARACTERS || cp_length(name) > MAX_FLEET_NAME_CHARACTERS)
        throw std::invalid_argument(fmt::format("must be at most {} characters", MAX_FLEET_NAME_CHARACTERS));
    for (const char32_t c : to_u32(name))
        if (is_control_character(c)) throw std::invalid_argument("must not contain control characters");
    return name;
}

std::string validate_autotune_frequencies(std::string_view value) {
    parse_int_list(value, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ);
    return trim(value);
}

std::string validate_autotune_temperatures(std::string_view value) {
    parse_float_list(value, 40.0, 110.0);
    return trim(value);
}

std::string validate_ui_theme(std::string_view value) {
    static constexpr std::pair<std::string_view, std::string_view> kThemes[] = {
        {"graphite", "Graphite"}, {"cobalt", "Cobalt"},   {"crimson", "Crimson"}, {"red", "Crimson"},
        {"blue", "Cobalt"},       {"circuit", "Circuit"}, {"copper", "Copper"},   {"arctic", "Arctic"},
    };
    const std::string key = ascii_lower(trim(value));
    for (const auto& [alias, theme] : kThemes)
        if (key == alias) return std::string(theme);
    return "Graphite";
}

std::string validate_pool_protocol(std::string_view value) {
    const std::string key = ascii_lower(trim(value));
    if (is_one_of(key, POOL_PROTOCOL_V2_WORDS)) return "Stratum V2";
    if (is_one_of(key, POOL_PROTOCOL_V1_TLS_WORDS)) return "Stratum V1 TLS";
    return "Stratum V1";
}

std::string validate_fleet_clock_mode(std::string_view value) {
    using Names = std::set<std::string, std::less<>>;
    static const NoDestructor<Names> kPerMiner(Names{"per miner", "different", "individual", "per-miner"});
    return kPerMiner->count(ascii_lower(trim(value))) ? "Per Miner" : "Shared";
}

// ---------------------------------------------------------------------------------------
// The tables.

using A = AppSettings;
using F = FleetMinerConfig;

const std::vector<Field<F>>& fleet_fields() {
    static const NoDestructor<std::vector<Field<F>>> fields(std::vector<Field<F>>{
        text<F>("id", &F::id, clean_text),
        text<F>("name", &F::name, clean_fleet_name),
        text<F>("ip", &F::ip, clean_ip),
        whole<F>("port", &F::port, 1, 65535),
        flag<F>("enabled", &F::enabled),
        whole<F>("frequency_base_mhz", &F::frequency_base_mhz, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ),
        whole<F>("stock_frequency_base_mhz", &F::stock_frequency_base_mhz, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ),
    });
    return *fields;
}

const std::vector<Field<A>>& app_fields() {
    static const NoDestructor<std::vector<Field<A>>> fields(std::vector<Field<A>>{
        text<A>("miner_ip", &A::miner_ip, clean_ip),
        whole<A>("port", &A::port, 1, 65535),
        real<A>("target_temperature", &A::target_temperature, 40.0, 110.0),
        real<A>("deadband", &A::deadband, 0.5, 10.0),
        whole<A>("polling_interval", &A::polling_interval, 1, 3600, normalize_polling_interval),
        whole<A>("fan_step", &A::fan_step, 1, 25),
        whole<A>("minimum_fan", &A::minimum_fan, 20, 100),
        whole<A>("maximum_fan", &A::maximum_fan, 20, 100),
        real<A>("emergency_temperature", &A::emergency_temperature, 50.0, 120.0),
        whole<A>("emergency_fan", &A::emergency_fan, 20, 100),
        real<A>("critical_shutdown_warning", &A::critical_shutdown_warning, 50.0, 130.0),
        flag<A>("adaptive_learning_enabled", &A::adaptive_learning_enabled),
        flag<A>("benchmark_learning_enabled", &A::benchmark_learning_enabled),
        flag<A>("live_hashrate_tuning_enabled", &A::live_hashrate_tuning_enabled),
        flag<A>("use_benchmark_target", &A::use_benchmark_target),
        whole<A>("benchmark_window_minutes", &A::benchmark_window_minutes, 1, 120),
        flag<A>("startup_guard_enabled", &A::startup_guard_enabled),
        whole<A>("startup_fan", &A::startup_fan, 20, 100),
        whole<A>("startup_guard_minutes", &A::startup_guard_minutes, 1, 60),
        real<A>("hashrate_ready_ths", &A::hashrate_ready_ths, 0.0, 20.0),
        real<A>("max_benchmark_error_percent", &A::max_benchmark_error_percent, 0.0, 100.0),
        flag<A>("experimental_frequency_enabled", &A::experimental_frequency_enabled),
        whole<A>("frequency_base_mhz", &A::frequency_base_mhz, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ),
        whole<A>("stock_frequency_base_mhz", &A::stock_frequency_base_mhz, MIN_TUNED_FREQUENCY_MHZ, MAX_FREQUENCY_MHZ),
        flag<A>("hashrate_priority_enabled", &A::hashrate_priority_enabled),
        flag<A>("core_voltage_enabled", &A::core_voltage_enabled),
        whole<A>("core_voltage_mv", &A::core_voltage_mv, 3300, 3800, clamp_legacy_core_voltage),
        flag<A>("adaptive_power_guard_enabled", &A::adaptive_power_guard_enabled),
        real<A>("psu_power_budget_watts", &A::psu_power_budget_watts, 30.0, 140.0, clamp_usb_c_power_budget),
        real<A>("power_guard_headroom_watts", &A::power_guard_headroom_watts, 0.0, 50.0),
        whole<A>("power_guard_step_mhz", &A::power_guard_step_mhz, 1, 100),
        whole<A>("power_guard_min_frequency_mhz", &A::power_guard_min_frequency_mhz, MIN_TUNED_FREQUENCY_MHZ,
                 MAX_FREQUENCY_MHZ),
        whole<A>("power_guard_recovery_minutes", &A::power_guard_recovery_minutes, 1, 120),
        flag<A>("per_chip_balancer_enabled", &A::per_chip_balancer_enabled),
        whole<A>("per_chip_frequency_step_mhz", &A::per_chip_frequency_step_mhz, 1, 50),
        whole<A>("per_chip_max_frequency_mhz", &A::per_chip_max_frequency_mhz, MIN_TUNED_FREQUENCY_MHZ,
                 MAX_FREQUENCY_MHZ),
        flag<A>("use_autotune_profile", &A::use_autotune_profile),
        flag<A>("autotune_apply_best_on_finish", &A::autotune_apply_best_on_finish),
        text<A>("autotune_frequency_candidates", &A::autotune_frequency_candidates, validate_autotune_frequencies),
        text<A>("autotune_temperature_targets", &A::autotune_temperature_targets, validate_autotune_temperatures),
        whole<A>("autotune_settle_minutes", &A::autotune_settle_minutes, 1, 120),
        whole<A>("autotune_sample_minutes", &A::autotune_sample_minutes, 1, 120),
        whole<A>("autotune_stable_minutes", &A::autotune_stable_minutes, 1, 30),
        flag<A>("safety_watchdog_enabled", &A::safety_watchdog_enabled),
        whole<A>("watchdog_missed_polls_limit", &A::watchdog_missed_polls_limit, 1, 30),
        whole<A>("watchdog_command_failures_limit", &A::watchdog_command_failures_limit, 1, 10),
        flag<A>("watchdog_restore_auto_on_failure", &A::watchdog_restore_auto_on_failure),
        flag<A>("dry_run", &A::dry_run),
        real<A>("request_timeout", &A::request_timeout, 1.0, 60.0),
        flag<A>("discord_notify_status", &A::discord_notify_status),
        flag<A>("discord_notify_fan_changes", &A::discord_notify_fan_changes),
        flag<A>("discord_notify_safety_errors", &A::discord_notify_safety_errors),
        flag<A>("discord_notify_shares", &A::discord_notify_shares),
        flag<A>("discord_notify_blocks", &A::discord_notify_blocks),
        flag<A>("discord_notify_hashrate_summaries", &A::discord_notify_hashrate_summaries),
        whole<A>("discord_hashrate_summary_minutes", &A::discord_hashrate_summary_minutes, 1, 1440),
        text<A>("ui_theme", &A::ui_theme, validate_ui_theme),
        text<A>("ui_size", &A::ui_size, normalize_ui_size),
        whole<A>("gui_log_retention_minutes", &A::gui_log_retention_minutes, 5, 1440),
        flag<A>("visual_events_enabled", &A::visual_events_enabled),
        text<A>("led_color", &A::led_color, normalize_led_color),
        text<A>("led_custom_hex", &A::led_custom_hex, normalize_led_hex),
        whole<A>("led_hue", &A::led_hue, 0, 360),
        text<A>("led_effect", &A::led_effect, normalize_led_effect),
        whole<A>("led_brightness", &A::led_brightness, 0, 100),
        flag<A>("led_auto_brightness_enabled", &A::led_auto_brightness_enabled),
        whole<A>("led_day_brightness", &A::led_day_brightness, 0, 100),
        whole<A>("led_night_brightness", &A::led_night_brightness, 0, 100),
        whole<A>("led_day_start_hour", &A::led_day_start_hour, 0, 23),
        whole<A>("led_night_start_hour", &A::led_night_start_hour, 0, 23),
        flag<A>("share_blink_enabled", &A::share_blink_enabled),
        flag<A>("reject_flash_enabled", &A::reject_flash_enabled),
        flag<A>("block_celebration_enabled", &A::block_celebration_enabled),
        flag<A>("miner_speaker_enabled", &A::miner_speaker_enabled),
        whole<A>("miner_speaker_volume", &A::miner_speaker_volume, 0, 100, migrate_legacy_speaker_volume),
        flag<A>("share_sound_enabled", &A::share_sound_enabled),
        flag<A>("local_sound_enabled", &A::local_sound_enabled),
        whole<A>("pool_slot", &A::pool_slot, 0, 7),
        text<A>("pool_command_style", &A::pool_command_style, normalize_pool_command_style),
        text<A>("pool_mode", &A::pool_mode, normalize_pool_mode),
        text<A>("pool_protocol", &A::pool_protocol, validate_pool_protocol),
        whole<A>("pool_quota", &A::pool_quota, 1, 10000),
        text<A>("pool_admin_username", &A::pool_admin_username),
        secret<A>("miner_admin_password", &A::miner_admin_password),
        text<A>("pool_url", &A::pool_url, validate_pool_url),
        text<A>("pool_worker", &A::pool_worker),
        text<A>("pool_sv2_authority_key", &A::pool_sv2_authority_key, clean_text),
        flag<A>("fleet_enabled", &A::fleet_enabled),
        text<A>("fleet_clock_mode", &A::fleet_clock_mode, validate_fleet_clock_mode),
        text<A>("fleet_primary_miner_id", &A::fleet_primary_miner_id),
        Field<A>{"fleet_miners", &A::fleet_miners},
    });
    return *fields;
}

template <class R>
const Field<R>* find_field(const std::vector<Field<R>>& fields, std::string_view name) {
    for (const Field<R>& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Conversion of plain values to the field types. Nothing is cut silently: a fraction never
// becomes an integer, and bounds are checked on the value as given.

std::string bounds_message(const Bounds& b, bool integral) {
    if (integral)
        return fmt::format("must be between {} and {}", static_cast<std::int64_t>(b.low),
                           static_cast<std::int64_t>(b.high));
    return fmt::format("must be between {} and {}", format_real(b.low), format_real(b.high));
}

int to_int(const Json& v, const Bounds& b) {
    double x = 0.0;  // every bound fits a double exactly, and so do all values near them
    bool whole_value = false;
    if (v.is_number_unsigned()) {
        x = static_cast<double>(v.get<std::uint64_t>());
        whole_value = true;
    } else if (v.is_number_integer()) {
        x = static_cast<double>(v.get<std::int64_t>());
        whole_value = true;
    } else if (v.is_number_float()) {
        x = v.get<double>();
        if (!std::isfinite(x)) throw Refused{"must be a finite number"};
        whole_value = std::trunc(x) == x;
    } else if (v.is_string()) {
        // The same digit runs the migrations read (a sign, then digits), however long.
        if (const auto n = read_whole(v)) {
            x = *n;
            whole_value = true;
        }
    }
    if (!whole_value) throw Refused{"must be a whole number"};
    if (x < b.low || x > b.high) throw Refused{bounds_message(b, true)};
    return static_cast<int>(x);
}

double to_real(const Json& v, const Bounds& b) {
    std::optional<double> x;
    if (v.is_number()) {
        x = v.get<double>();
    } else if (v.is_string()) {
        x = read_decimal_text(v.get<std::string>());
    }
    if (!x) throw Refused{"must be a number"};
    // NaN passes every "outside the range" test, so it is refused before them.
    if (!std::isfinite(*x)) throw Refused{"must be a finite number"};
    if (*x < b.low || *x > b.high) throw Refused{bounds_message(b, false)};
    return *x;
}

bool to_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) {
        if (v == 0) return false;
        if (v == 1) return true;
    }
    throw Refused{"must be true or false"};
}

std::string to_text(const Json& v) {
    if (!v.is_string()) throw Refused{"must be text"};
    return v.get<std::string>();
}

std::string join_location(std::string_view prefix, std::string_view rest) {
    if (rest.empty()) return std::string(prefix);
    return fmt::format("{}.{}", prefix, rest);
}

std::vector<FleetMinerConfig> to_fleet(const Json& v, std::vector<ValidationIssue>& issues, std::string_view name) {
    if (!v.is_array()) throw Refused{"must be a list of fleet entries"};
    std::vector<FleetMinerConfig> entries;
    bool failed = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        try {
            entries.push_back(FleetMinerConfig::model_validate(v[i]));
        } catch (const ValidationError& e) {
            failed = true;
            const std::string at = fmt::format("{}[{}]", name, i);
            for (const ValidationIssue& issue : e.issues())
                issues.push_back({join_location(at, issue.location), issue.message});
        }
    }
    if (failed) throw Refused{};  // already reported entry by entry
    return entries;
}

// Runs one present value through its field: before rule, conversion, bounds, after rule.
// Failures are added to `issues`; the record keeps its value then.
template <class R>
void apply_field(R& record, const Field<R>& field, const Json& raw, std::vector<ValidationIssue>& issues) {
    const std::size_t issues_before = issues.size();
    try {
        const Json value = field.before ? field.before(raw) : raw;
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string t = to_text(value);
                    record.*member = field.after ? field.after(t) : std::move(t);
                } else if constexpr (std::is_same_v<T, int>) {
                    record.*member = to_int(value, field.bounds);
                } else if constexpr (std::is_same_v<T, double>) {
                    record.*member = to_real(value, field.bounds);
                } else if constexpr (std::is_same_v<T, bool>) {
                    record.*member = to_bool(value);
                } else {
                    record.*member = to_fleet(value, issues, field.name);
                }
            },
            field.member);
    } catch (const Refused& refused) {
        if (issues.size() == issues_before) issues.push_back({std::string(field.name), refused.message});
    } catch (const std::invalid_argument& e) {
        issues.push_back({std::string(field.name), e.what()});
    }
}

template <class R>
Json dump_field(const R& record, const Field<R>& field) {
    return std::visit(
        [&](auto member) -> Json {
            using T = std::remove_cvref_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<T, std::vector<FleetMinerConfig>>) {
                Json list = Json::array();
                for (const FleetMinerConfig& entry : record.*member) list.push_back(entry.model_dump());
                return list;
            } else {
                return Json(record.*member);
            }
        },
        field.member);
}

template <class R>
Json dump_record(const R& record, const std::vector<Field<R>>& fields) {
    Json out = Json::object();
    for (const Field<R>& field : fields)
        if (field.in_output) out[std::string(field.name)] = dump_field(record, field);
    return out;
}

template <class R>
std::string print_record(const R& record, const std::vector<Field<R>>& fields, std::string_view type_name) {
    std::string out = fmt::format("{}(", type_name);
    bool first = true;
    for (const Field<R>& field : fields) {
        if (!field.in_output) continue;
        if (!first) out += ", ";
        first = false;
        out += field.name;
        out += '=';
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                const T& v = record.*member;
                if constexpr (std::is_same_v<T, std::string>) {
                    out += quoted_form(std::string_view(v));
                } else if constexpr (std::is_same_v<T, int>) {
                    out += std::to_string(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    out += format_real(v);
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += format_bool(v);
                } else {
                    out += '[';
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        if (i) out += ", ";
                        out += to_string(v[i]);
                    }
                    out += ']';
                }
            },
            field.member);
    }
    out += ')';
    return out;
}

// Builds a record from the present values, every field through its rules, then the
// record's own rule `finish`; unknown keys are dropped.
template <class R, class Finish>
R build_record(const std::vector<Field<R>>& fields, std::string_view type_name, const Json& values, Finish finish) {
    if (!values.is_object())
        throw ValidationError(type_name, {{"", "input must be a mapping of field names to values"}});
    R record;
    std::vector<ValidationIssue> issues;
    for (const Field<R>& field : fields) {
        const auto it = values.find(std::string(field.name));
        if (it != values.end()) apply_field(record, field, *it, issues);
    }
    if (!issues.empty()) throw ValidationError(type_name, std::move(issues));
    finish(record);
    return record;
}

// Assigns one field on a copy through its rules, then the record's own rule `finish`; the
// record is replaced only when both pass.
template <class R, class Finish>
void assign_field(R& record, const std::vector<Field<R>>& fields, std::string_view type_name, std::string_view name,
                  const Json& value, Finish finish) {
    const Field<R>* f = find_field(fields, name);
    if (f == nullptr) throw ValidationError(type_name, {{std::string(name), "is not a field"}});
    R candidate = record;
    std::vector<ValidationIssue> issues;
    apply_field(candidate, *f, value, issues);
    if (!issues.empty()) throw ValidationError(type_name, std::move(issues));
    finish(candidate);
    record = std::move(candidate);
}

// ---------------------------------------------------------------------------------------
// Record rules.

// Files from before the hue slider carry only the custom colour; the slider starts on it.
Json migrate_led_hue(const Json& values) {
    if (!values.is_object() || values.contains("led_hue")) return values;
    const auto custom = values.find("led_custom_hex");
    if (custom == values.end()) return values;
    const Json& v = *custom;
    std::string text;
    if (v.is_string()) {
        text = v.get<std::string>();
    } else if (v.is_boolean()) {
        if (!v.get<bool>()) return values;
        text = "True";
    } else if (v.is_number_float()) {
        if (v.get<double>() == 0.0) return values;
        text = format_real(v.get<double>());
    } else if (v.is_number()) {
        if (v == 0) return values;
        text = v.dump();
    } else if (v.is_array() || v.is_object()) {
        if (v.empty()) return values;
        text = json_compact(v);  // never six hex digits: gives the fallback colour's hue
    }
    if (text.empty()) return values;
    Json copy = values;
    copy["led_hue"] = hue_from_led_hex(text);
    return copy;
}

void fill_defaults(FleetMinerConfig& entry) {
    if (entry.id.empty()) entry.id = fleet_miner_id(entry.ip.empty() ? entry.name : entry.ip);
    // A host name may be longer than a name can be: the name shows its beginning.
    if (entry.name.empty())
        entry.name = entry.ip.empty() ? "Vuzizo Miner" : cp_cut(entry.ip, MAX_FLEET_NAME_CHARACTERS);
}

std::optional<std::string> range_failure(const AppSettings& s) {
    if (s.minimum_fan > s.maximum_fan) return "minimum_fan cannot exceed maximum_fan";
    if (s.emergency_fan < s.maximum_fan) return "emergency_fan should be at least maximum_fan";
    if (s.emergency_temperature < s.target_temperature) return "emergency_temperature must be above target_temperature";
    if (s.critical_shutdown_warning < s.emergency_temperature)
        return "critical_shutdown_warning must be above emergency_temperature";
    try {
        const std::vector<double> targets = parse_float_list(s.autotune_temperature_targets, 40.0, 110.0);
        if (*std::max_element(targets.begin(), targets.end()) >= s.emergency_temperature)
            return "autotune_temperature_targets must stay below emergency_temperature";
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());  // only a copy made without rules can get here
    }
    if (s.led_day_start_hour == s.led_night_start_hour) return "LED day and night start times must differ";
    if (s.fleet_enabled) {
        const auto enabled = s.enabled_fleet_miners();
        if (enabled.empty()) return "Fleet Mode needs at least one enabled miner";
        std::set<std::string, std::less<>> ids;
        for (const FleetMinerConfig& m : enabled)
            if (!ids.insert(m.id).second) return "Fleet miner IDs must be unique";
        if (enabled.size() > 100) return "Fleet Mode supports up to 100 enabled miners";
    }
    return std::nullopt;
}

void validate_ranges(const AppSettings& s) {
    if (const auto failure = range_failure(s)) throw ValidationError("AppSettings", {{"", *failure}});
}

// ---------------------------------------------------------------------------------------
// fleet_miner_id: lower case of any script.

const Regex& letter_or_digit() {
    static const NoDestructor<Regex> re(R"([\p{L}\p{N}])");
    return *re;
}

// The two capitals the letter case tables leave alone: the dotted I (whose full lower case
// adds a combining dot) becomes a plain i, and the capital Roman numerals, which are
// numbers rather than letters, take their small forms.
char32_t lower_outside_letter_tables(char32_t c) {
    if (c == 0x130) return U'i';
    if (c >= 0x2160 && c <= 0x216F) return c + 16;
    return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------

namespace {
std::string error_text(std::string_view record, const std::vector<ValidationIssue>& issues) {
    std::string text =
        fmt::format("{} validation error{} for {}", issues.size(), issues.size() == 1 ? "" : "s", record);
    for (const ValidationIssue& issue : issues)
        text += issue.location.empty() ? fmt::format("\n{}", issue.message)
                                       : fmt::format("\n{}: {}", issue.location, issue.message);
    return text;
}
}  // namespace

ValidationError::ValidationError(std::string_view record, std::vector<ValidationIssue> issues)
    : std::invalid_argument(error_text(record, issues)), issues_(std::move(issues)) {}

std::string fleet_miner_id(std::string_view value) {
    std::u32string mapped;
    for (char32_t c : to_u32(trim(value))) {
        const std::string one = to_utf8(std::u32string_view(&c, 1));
        mapped.push_back(letter_or_digit().full_match(one) ? lower_outside_letter_tables(c) : U'-');
    }
    const auto first = mapped.find_first_not_of(U'-');
    if (first == std::u32string::npos) return "miner";
    const auto last = mapped.find_last_not_of(U'-');
    return lower_case_letters(to_utf8(std::u32string_view(mapped).substr(first, last - first + 1)));
}

// FleetMinerConfig ------------------------------------------------------------------------

FleetMinerConfig FleetMinerConfig::model_validate(const Json& values) {
    return build_record(fleet_fields(), "FleetMinerConfig", values, fill_defaults);
}

Json FleetMinerConfig::model_dump() const { return dump_record(*this, fleet_fields()); }

void FleetMinerConfig::assign(std::string_view field, const Json& value) {
    assign_field(*this, fleet_fields(), "FleetMinerConfig", field, value, fill_defaults);
}

std::string FleetMinerConfig::display_name() const {
    if (!name.empty()) return name;
    if (!ip.empty()) return ip;
    return id;
}

std::string to_string(const FleetMinerConfig& entry) { return print_record(entry, fleet_fields(), "FleetMinerConfig"); }

// AppSettings -------------------------------------------------------------------------------

AppSettings AppSettings::model_validate(const Json& input) {
    return build_record(app_fields(), "AppSettings", migrate_led_hue(input), validate_ranges);
}

Json AppSettings::model_dump() const { return dump_record(*this, app_fields()); }

AppSettings AppSettings::model_copy(const Json& update) const {
    if (!update.is_object()) throw std::invalid_argument("update must be a mapping of field names to values");
    AppSettings copy = *this;
    for (const auto& item : update.items()) {
        const std::string& name = item.key();
        const Json& value = item.value();
        const Field<A>* f = find_field(app_fields(), name);
        if (f == nullptr) throw std::invalid_argument(fmt::format("{} is not a field of AppSettings", name));
        const auto wrong_type = [&] {
            return std::invalid_argument(fmt::format("{} cannot take a value of this type", name));
        };
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(copy.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    if (!value.is_string()) throw wrong_type();
                    copy.*member = value.get<std::string>();
                } else if constexpr (std::is_same_v<T, int>) {
                    if (!value.is_number_integer() || value < std::numeric_limits<int>::min() ||
                        value > std::numeric_limits<int>::max())
                        throw wrong_type();
                    copy.*member = value.get<int>();
                } else if constexpr (std::is_same_v<T, double>) {
                    if (!value.is_number()) throw wrong_type();
                    copy.*member = value.get<double>();
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (!value.is_boolean()) throw wrong_type();
                    copy.*member = value.get<bool>();
                } else {
                    if (!value.is_array()) throw wrong_type();
                    std::vector<FleetMinerConfig> entries;
                    for (const Json& item : value) entries.push_back(FleetMinerConfig::model_validate(item));
                    copy.*member = std::move(entries);
                }
            },
            f->member);
    }
    return copy;
}

void AppSettings::assign(std::string_view field, const Json& value) {
    assign_field(*this, app_fields(), "AppSettings", field, value, validate_ranges);
}

std::vector<std::reference_wrapper<const FleetMinerConfig>> AppSettings::enabled_fleet_miners() const {
    std::vector<std::reference_wrapper<const FleetMinerConfig>> out;
    for (const FleetMinerConfig& m : fleet_miners)
        if (m.enabled && !m.ip.empty()) out.emplace_back(m);
    return out;
}

int AppSettings::current_led_brightness(std::optional<std::tm> now) const {
    if (!led_auto_brightness_enabled) return led_brightness;
    const int hour = (now ? *now : local_tm(system_clock_instance()->now())).tm_hour;
    const int day = led_day_start_hour;
    const int night = led_night_start_hour;
    const bool is_day = day < night ? (day <= hour && hour < night) : (hour >= day || hour < night);
    return is_day ? led_day_brightness : led_night_brightness;
}

int AppSettings::current_led_brightness(const Clock& clock) const {
    if (!led_auto_brightness_enabled) return led_brightness;
    return current_led_brightness(local_tm(clock.now()));
}

std::string to_string(const AppSettings& settings) { return print_record(settings, app_fields(), "AppSettings"); }

}  // namespace quillmont
