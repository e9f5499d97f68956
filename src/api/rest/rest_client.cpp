/*
 * Talks to a miner's REST firmware over HTTP: reads come from one information object and an
 * optional ASIC object, and settings go out as a JSON PATCH to a single system path. Requests pass
 * through _request_json, which chooses credentials and turns transport, status and decoding
 * failures into the API's error types. Both objects are cached when read, and later writes take
 * limits, chip counts and pool rows from those caches. A successful PATCH round trip drops the
 * cached information but keeps the cached ASIC object. Setters check their arguments before
 * sending and throw on bad ones, while settings this firmware lacks come back as refused results
 * without a request.
 */
#include "api/rest/rest_client.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/pool_values.hpp"
#include "api/records.hpp"
#include "api/reply_ends.hpp"
#include "api/rest/rest_capabilities.hpp"
#include "api/rest/rest_parser.hpp"
#include "common/host_address.hpp"
#include "common/http_session.hpp"
#include "common/json_file.hpp"
#include "common/no_destructor.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "foundation/device_limits.hpp"
#include "foundation/pool_protocols.hpp"
#include "foundation/presets.hpp"
#include "foundation/stock_firmware_defaults.hpp"

namespace quillmont {

namespace {

constexpr const char* INFO_PATH = "/api/system/info";
constexpr const char* ASIC_PATH = "/api/system/asic";
constexpr const char* SYSTEM_PATH = "/api/system";
// Read with credentials during a pool write, because the rows sent back must carry their
// passwords.
constexpr const char* POOL_CONFIG_PATH = "/get_pool_config.cgi";
// Stands in as the result text when a reply holds neither a usable "err" nor a usable "msg".
constexpr const char* ACCEPTED_MESSAGE = "Ulvo command accepted";

// Serves as a threshold twice: a stated maximum at or below it means the firmware counts in 10 mV,
// and a request at or above it is then taken as millivolts and divided by ten.
constexpr std::int64_t TEN_MILLIVOLT_UNIT_LIMIT = 1000;
// The same absolute limit in both units: 3800 mV equals 380 steps of 10 mV. Keep the two in step.
constexpr std::int64_t VOLTAGE_CEILING_MV = 3800;
constexpr std::int64_t VOLTAGE_CEILING_10MV = 380;
// Maps a percentage to the 0-255 scale: 20 becomes 51 and 100 becomes 255.
constexpr double LED_BRIGHTNESS_FACTOR = 2.55;
// The LED write carries no effect, so the effect "Off" can only be told by its brightness.
constexpr int LED_EFFECT_OFF = *LED_EFFECT_VALUES.find("Off");
constexpr int HASHRATE_PRIORITY_WORK_MODE = 2;  // the High profile of the Nano 3S
// Bounds both the slot index a caller may write (0 to 7) and the number of current rows taken over
// from the miner.
constexpr int MAX_POOL_ROWS = 8;
constexpr std::int64_t MAX_ASIC_COUNT = 4096;
// Used when a pool address names no port or port 0, and in placeholder rows.
constexpr std::int64_t DEFAULT_POOL_PORT = 3333;

// A reply that arrived but cannot be used as JSON: an error status or an undecodable body.
class UnusableReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A body that began as JSON and was broken off by the peer's close before it closed.
class CutReplyError : public std::runtime_error {
public:
    CutReplyError() : std::runtime_error("reply body ends before its JSON does: reply incomplete") {}
};

// A URL split after the generic URI syntax, the way the firmware addresses are read.
struct UrlParts {
    // Set instead of throwing when a lenient split met an unreadable port part.
    bool port_unreadable = false;
    std::string scheme;    // lower-cased
    // Still holds any credentials. Its length must match the source text, since _build_base_url
    // uses it to cut the authority out of the address.
    std::string netloc;    // the authority as written
    std::string hostname;  // lower-cased, without IPv6 brackets; may be empty
    // Empty when no port was written, and also when a lenient split could not read it.
    std::optional<std::int64_t> port;
    std::string path;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Cuts at the last "@", so a password that itself contains "@" is removed whole: "u:p@q@miner"
// gives "miner".
std::string without_userinfo(std::string_view netloc) {
    const std::size_t at = netloc.rfind('@');
    return std::string(at == std::string_view::npos ? netloc : netloc.substr(at + 1));
}

// Empty text, as left by "host:" with nothing after the colon, means no port rather than an error.
// Anything but plain digits throws, so signs and spaces are refused too.
std::optional<std::int64_t> read_port(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw std::invalid_argument("port could not be cast to integer value as " + quoted_form(text));
        }
    }
    // A digit string too long for parse_integer yields no value and is reported as out of range,
    // like 70000.
    const std::optional<std::int64_t> value = parse_integer(text);
    if (!value || *value > 65535) throw std::invalid_argument("port out of range 0-65535");
    return value;
}

// Peels the text from the left: scheme, then authority, then path, with query and fragment
// dropped. An unreadable port throws std::invalid_argument unless the split is lenient, in which
// case the port stays empty.
UrlParts split_url(std::string_view url, bool lenient = false) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    // Whatever precedes the first colon is a scheme if it starts with a letter and has only scheme
    // characters. A bare "pool:3333" would therefore read as scheme "pool" with path "3333", which
    // is why pool_address puts a scheme in front first.
    if (colon != std::string_view::npos && colon > 0 &&
        ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
        bool valid = true;
        for (char c : url.substr(0, colon)) valid = valid && is_scheme_char(c);
        if (valid) {
            parts.scheme = ascii_lower(url.substr(0, colon));
            url.remove_prefix(colon + 1);
        }
    }
    // Without "//" there is no authority: host and port stay empty and the rest becomes the path.
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        const std::size_t end = url.find_first_of("/?#");
        parts.netloc = std::string(url.substr(0, end));
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    parts.path = std::string(url.substr(0, url.find_first_of("?#")));

    const std::string hostinfo = without_userinfo(parts.netloc);
    std::string hostname;
    std::string port_text;
    // Colons inside brackets belong to the IPv6 address, so a port is looked for only after the
    // closing bracket. If that bracket is missing, the remaining text is the hostname and no port
    // is read.
    if (const std::size_t open = hostinfo.find('['); open != std::string::npos) {
        const std::size_t close = hostinfo.find(']', open);
        hostname = hostinfo.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        if (close != std::string::npos) {
            const std::string after = hostinfo.substr(close + 1);
            if (const std::size_t c = after.find(':'); c != std::string::npos) {
                port_text = after.substr(c + 1);
            }
        }
    } else {
        // Splits at the first colon, so "a:1:2" leaves "1:2" as port text, which read_port
        // refuses.
        const std::size_t c = hostinfo.find(':');
        hostname = hostinfo.substr(0, c);
        if (c != std::string::npos) port_text = hostinfo.substr(c + 1);
    }
    parts.hostname = ascii_lower(hostname);
    try {
        parts.port = read_port(port_text);
    } catch (const std::invalid_argument&) {
        if (!lenient) throw;
        parts.port_unreadable = true;
    }
    return parts;
}

std::string url_host_text(const std::string& hostname) {
    // An IPv6 address needs its brackets back before a port can follow it.
    return hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
}

// Never returns less than one millisecond. The negated comparison also catches NaN, which a plain
// "ms < 1.0" would let through to the rounding; 0.0004 s gives 0.4 ms and so 1 ms.
std::chrono::milliseconds timeout_duration(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(round_half_even(ms));
}

ApiCommandResult refused(std::string message) { return ApiCommandResult(false, std::move(message), ""); }

// The text of the first of two members that is true by the JSON truth test, else empty.
std::string text_else(const Json& payload, const char* key, const char* fallback) {
    const Json& value = rest::or_else(payload, key, fallback);
    return rest::truthy(value) ? rest::text_form(value) : std::string();
}

// Zero counts as not stated, the same as a value that is no integer. A reported limit, port or
// quota of 0 therefore gives way to the fallback.
std::int64_t integer_or(const Json& value, std::int64_t fallback) {
    const std::optional<std::int64_t> n = rest::integer(value);
    return n && *n != 0 ? *n : fallback;
}

// A safe maximum: the information object's member when true, else the ASIC object's.
std::optional<std::int64_t> safe_maximum(const Json& info, const Json& asic, const char* key) {
    const Json& from_info = rest::member(info, key);
    return rest::integer(rest::truthy(from_info) ? from_info : rest::member(asic, key));
}

// Returns a reference into the cache itself when it holds an object, so the result must not be
// used after that cache is replaced or reset.
const Json& object_or_empty(const std::optional<Json>& cached) {
    static const NoDestructor<Json> empty(Json::object());
    return cached && cached->is_object() ? *cached : *empty;
}

// Copies the flag only when it is present; a body without it leaves lab mode unmentioned instead
// of sending false.
void add_unsafe_lab_member(Json& body, const Json& unsafe_lab) {
    if (unsafe_lab.contains("unsafeLabMode")) body["unsafeLabMode"] = unsafe_lab.at("unsafeLabMode");
}

// An empty object counts as nothing cached, so callers read again instead of working from a reply
// that said nothing.
bool has_members(const std::optional<Json>& cached) { return cached && cached->is_object() && !cached->empty(); }

// Text without "://" is given the V1 scheme, so "pool:4444" becomes host "pool", port 4444. The
// protocol follows from the scheme. With no hostname, the path up to its first slash is taken as
// the host. Strict parsing throws on an unreadable port, while lenient parsing falls back to 3333.
UlvoPoolAddress pool_address(const std::string& pool_url, bool lenient) {
    std::string address = trim(pool_url);
    if (address.find("://") == std::string::npos) address = std::string(POOL_SCHEME_V1) + "://" + address;
    const UrlParts parts = split_url(address, lenient);
    UlvoPoolAddress result;
    result.protocol = std::string(pool_protocol_of_scheme(parts.scheme));
    result.host = parts.hostname.empty() ? parts.path.substr(0, parts.path.find('/')) : parts.hostname;
    result.port = parts.port && *parts.port != 0 ? *parts.port : DEFAULT_POOL_PORT;
    return result;
}

// A normalized pool row names a pool: both its address and its worker are set.
bool row_in_use(const Json& row) {
    return !row.at("url").get_ref<const std::string&>().empty() &&
           !row.at("user").get_ref<const std::string&>().empty();
}

}  // namespace

// The base URL is built from host_ and port_, so the class must declare those two before
// base_url_: members are initialized in declaration order. An unreadable port in a full URL makes
// construction throw. Without a session the client creates its own, and credentials are trimmed so
// that blank ones count as unset.
UlvoApiClient::UlvoApiClient(std::string host, int port, double timeout, std::shared_ptr<HttpSession> session,
                             std::string admin_username, std::string admin_password)
    : host_(std::move(host)),
      port_(port),
      timeout_(timeout),
      session_(session ? std::move(session) : std::make_shared<HttpSession>()),
      base_url_(_build_base_url(host_, port_)),
      admin_username_(trim(admin_username)),
      admin_password_(trim(admin_password)) {}

UlvoApiClient::~UlvoApiClient() = default;

// Handed to each request made after this call; a request already built keeps the signal it was
// given.
void UlvoApiClient::set_stop_signal(std::shared_ptr<const StopSignal> stop) { stop_ = std::move(stop); }

// Both parts are needed, matching the rule by which _request_json attaches basic authentication.
bool UlvoApiClient::has_write_auth() const { return !admin_username_.empty() && !admin_password_.empty(); }

// A full URL that names its own port keeps it, along with its path, and the port argument is
// ignored. If it names none and the argument is neither 80 nor 443, the URL is rebuilt as scheme,
// host and that port, dropping any path. Anything else is treated as a bare host reached over
// plain HTTP. The result carries no trailing slash when the given address is kept, because request
// paths begin with one.
std::string UlvoApiClient::_build_base_url(const std::string& host, int port) {
    if (host.starts_with("http://") || host.starts_with("https://")) {
        const UrlParts parts = split_url(host);
        if (parts.port || port == 80 || port == 443) {
            // The address as given, but credentials written into it never travel in a URL
            // (they would reach error texts and logs); the client's own options carry them.
            const std::size_t authority = host.find("//") + 2;
            // Joins the text before the authority, the authority without credentials, and whatever
            // follows it. Trailing slashes are then stripped so that appending a path does not
            // double them.
            std::string base = host.substr(0, authority) + without_userinfo(parts.netloc) +
                               host.substr(authority + parts.netloc.size());
            while (!base.empty() && base.back() == '/') base.pop_back();
            return base;
        }
        const std::string name =
            parts.hostname.empty() ? without_userinfo(parts.netloc) : url_host_text(parts.hostname);
        return fmt::format("{}://{}:{}", parts.scheme, name, port);
    }
    // A bare host typed as "user:password@host" would put those credentials into every URL
    // (and so on plain reads and into error texts); only the part after the "@" is the host.
    std::string_view bare = host;
    // The "@" is sought only before the first "/", "?" or "#", so one inside a path is not
    // mistaken for the end of credentials.
    const std::size_t authority_end = bare.find_first_of("/?#");
    const std::size_t at = bare.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos) bare.remove_prefix(at + 1);
    // An IPv6 address goes into the URL in brackets, or its last group would read as the port;
    // the settings take it either way.
    const std::string url_host = HostAddress(bare).url_host();
    if (port == 80) return "http://" + url_host;
    return fmt::format("http://{}:{}", url_host, port);
}

// Returns a JSON object or throws one of the API's error types for a failed exchange. Failures
// caught here are rethrown with the low-level error nested, so the cause stays reachable while
// callers can catch VuzizoApiError alone.
Json UlvoApiClient::_request_json(const std::string& method, const std::string& path,
                                  const UlvoRequestOptions& options) {
    const std::string url = base_url_ + path;
    // Name and password fall back to the client's own separately, so an override meant to replace
    // the pair must supply both.
    const std::string& username = options.admin_username.empty() ? admin_username_ : options.admin_username;
    const std::string& password = options.admin_password.empty() ? admin_password_ : options.admin_password;

    HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeout = timeout_duration(timeout_);
    request.stop = stop_;
    if (options.json) request.json_body = json_compact(*options.json);
    // Plain reads go out without credentials. A write lacking a complete pair is still sent, just
    // unauthenticated, and the firmware's answer decides.
    const bool wants_auth = ascii_upper(method) != "GET" || options.authenticated_get;
    if (wants_auth && !username.empty() && !password.empty()) {
        request.basic_auth = HttpBasicAuth{username, password};
    }

    Json decoded;
    try {
        const HttpResponse response = session_->perform(request);
        if (response.status >= 400) {
            throw UnusableReplyError(fmt::format("HTTP status {}", response.status));
        }
        std::optional<Json> parsed = parse_json(response.body);
        // Tested only after parsing has failed, to tell a reply broken off midway from a body that
        // was never valid JSON. Callers see the first as an incomplete reply and the second as a
        // connection error.
        if (!parsed && json_cut_short(response.body)) throw CutReplyError();
        if (!parsed) throw UnusableReplyError("reply body is not valid JSON");
        decoded = std::move(*parsed);
    } catch (const HttpTransportError& error) {
        std::string message = fmt::format("Ulvo REST API request failed for {}: {}", url, error.what());
        // The distinction matters to callers: an unanswered request and one whose reply was cut
        // get their own types, and other transport failures become the general connection error.
        if (error.unanswered()) std::throw_with_nested(VuzizoUnreachableError(std::move(message)));
        if (error.reply_incomplete()) std::throw_with_nested(VuzizoIncompleteReply(std::move(message)));
        std::throw_with_nested(VuzizoConnectionError(std::move(message)));
    } catch (const CutReplyError& error) {
        std::throw_with_nested(
            VuzizoIncompleteReply(fmt::format("Ulvo REST API request failed for {}: {}", url, error.what())));
    } catch (const UnusableReplyError& error) {
        std::throw_with_nested(
            VuzizoConnectionError(fmt::format("Ulvo REST API request failed for {}: {}", url, error.what())));
    }
    // Callers look up members without checking the type first, so arrays, strings and null are
    // turned away here.
    if (!decoded.is_object()) {
        throw VuzizoMalformedResponse("Ulvo REST API returned non-object JSON from " + url);
    }
    return decoded;
}

Json UlvoApiClient::_get_json(const std::string& path) { return _request_json("GET", path); }

// Keeps a copy for later writes, which look there for feature flags, chip counts and pool rows. A
// failed read throws before the assignment and leaves the earlier copy in place.
Json UlvoApiClient::_get_info() {
    Json info = _get_json(INFO_PATH);
    last_info_ = info;
    return info;
}

// The copy kept here outlasts writes, unlike the information object, so frequency and voltage
// limits need not be read again each time.
Json UlvoApiClient::_get_asic() {
    Json asic = _get_json(ASIC_PATH);
    last_asic_ = asic;
    return asic;
}

// Never returns false: an unreachable or unusable miner shows as an exception. A success also
// fills the information cache.
bool UlvoApiClient::probe() {
    last_info_ = _get_json(INFO_PATH);
    return true;
}

// Sends one settings change and reads the firmware's verdict from "ok", "err" and "msg". A refusal
// given in a JSON reply comes back as an unsuccessful result, while an HTTP error status or a lost
// connection throws.
ApiCommandResult UlvoApiClient::_patch_system(const Json& payload, const std::string& admin_username,
                                              const std::string& admin_password) {
    UlvoRequestOptions options;
    options.json = payload;
    options.admin_username = admin_username;
    options.admin_password = admin_password;
    const Json reply = _request_json("PATCH", SYSTEM_PATH, options);
    // The write may have changed what the cached object says, so the next user must read it
    // afresh. When the request throws, this line is not reached and the cache stays.
    last_info_.reset();

    const auto member = [&reply](const char* name) -> const Json* {
        auto found = reply.find(name);
        return found == reply.end() ? nullptr : &*found;
    };
    // "ok" decides when present. For example {"err":"busy"} is a failure, {"ok":true,"err":"busy"}
    // a success with the text "busy", and an empty object a success with the standard text.
    const Json* ok = member("ok");
    const Json* err = member("err");
    const Json* msg = member("msg");
    // A firmware that reports only an error text has refused the command, even though it
    // left out "ok".
    const bool success = ok != nullptr ? rest::truthy(*ok) : !(err != nullptr && rest::truthy(*err));
    // Firmware may put a number or an object where text is expected; those are shown as compact
    // JSON instead of failing the command.
    const auto text_of = [](const Json& value) {
        return value.is_string() ? value.get<std::string>() : json_compact(value);
    };
    std::string message = ACCEPTED_MESSAGE;
    if (err != nullptr && rest::truthy(*err)) {
        message = text_of(*err);
    } else if (msg != nullptr && rest::truthy(*msg)) {
        message = text_of(*msg);
    }
    return ApiCommandResult(success, std::move(message), json_compact(reply));
}

// The empty object names no setting to change but takes the same authenticated route as a real
// write. Rejected credentials answered with an error status surface as an exception, not as an
// unsuccessful result.
ApiCommandResult UlvoApiClient::test_write_auth() { return _patch_system(Json::object()); }

// ---- Reads ------------------------------------------------------------------------------

MinerStats UlvoApiClient::query_stats(bool, bool) { return rest::parse_info(_get_info()); }

MinerSummary UlvoApiClient::query_summary() { return rest::parse_summary(_get_info()); }

MinerSummary UlvoApiClient::query_mining_summary() { return query_summary(); }

std::vector<PoolInfo> UlvoApiClient::query_pools() { return rest::parse_pools(_get_info()); }

// The text is the whole information object, not just a version string.
std::string UlvoApiClient::query_version() { return rest::raw_json_text(_get_info()); }

MinerIdentity UlvoApiClient::query_identity() { return rest::parse_identity(_get_info()); }

// Turns a failed ASIC read into an absent value. The information read in its callers is not
// shielded this way, so its failure still reaches them.
std::optional<Json> UlvoApiClient::_optional_asic() {
    try {
        return _get_asic();
    } catch (const VuzizoApiError&) {
        // Older firmware has no ASIC endpoint; what is read then rests on the information alone.
        return std::nullopt;
    }
}

std::string UlvoApiClient::query_command_help() {
    const Json info = _get_info();
    return rest::capabilities_text(info, _optional_asic());
}

MinerCapabilities UlvoApiClient::query_capabilities() {
    const Json info = _get_info();
    return rest::parse_capabilities(info, _optional_asic());
}

// Only module 0 exists here; another number throws before anything is requested.
std::vector<ChipTelemetry> UlvoApiClient::query_chip_stats(int module) {
    if (module != 0) {
        throw std::invalid_argument("Ulvo REST firmware exposes the primary board as module 0");
    }
    return rest::parse_chip_telemetry(_get_info());
}

// ---- Control writes -----------------------------------------------------------------------

ApiCommandResult UlvoApiClient::set_fan_speed(int percent) {
    if (percent < 0 || percent > 100) {
        throw std::invalid_argument("fan percent must be between 0 and 100");
    }
    // Speed and the switched-off automatic control travel in one body, so the firmware never sees
    // the fixed speed while still told to regulate by itself.
    Json body = Json::object();
    body["fanspeed"] = percent;
    body["autofanspeed"] = 0;
    return _patch_system(body);
}

ApiCommandResult UlvoApiClient::restore_auto_fan() { return _patch_system(Json{{"autofanspeed", 1}}); }

// An out-of-range mode throws, while a valid one gets a refused result; neither sends a request.
ApiCommandResult UlvoApiClient::set_work_mode(int mode) {
    if (mode < 0 || mode > 2) throw std::invalid_argument("work mode must be between 0 and 2");
    return refused("Ulvo REST firmware does not expose stock workmode presets");
}

// The firmware takes one frequency, so the four profile values are averaged. Halves round to the
// even number: 500, 500, 500 and 502 average 500.5 and give 500. Summing as double keeps large
// inputs from overflowing an int.
int UlvoApiClient::_frequency_target(const std::vector<int>& frequencies_mhz) {
    if (frequencies_mhz.size() != 4) {
        throw std::invalid_argument("frequency profile must contain exactly four values");
    }
    double sum = 0.0;
    for (int value : frequencies_mhz) sum += static_cast<double>(value);
    return clamp_to_int(round_half_even(sum / 4.0));
}

// Uses the cached ASIC object if it has members, otherwise reads it and thereby fills the cache. A
// failed read is not remembered, so the next write tries again.
Json UlvoApiClient::_limits_asic() {
    if (has_members(last_asic_)) return *last_asic_;
    try {
        return _get_asic();
    } catch (const VuzizoApiError&) {
        // The default limits apply until a later write reads the object.
        return Json::object();
    }
}

// Both ends are allowed, and a limit that is missing or 0 is replaced by the built-in one. Run
// this before building a frequency body: it is what loads the ASIC object that _unsafe_lab_payload
// later consults.
void UlvoApiClient::_validate_frequency(int target) {
    const Json asic = _limits_asic();
    const std::int64_t minimum = integer_or(rest::member(asic, "minFrequency"), MIN_COMMAND_FREQUENCY_MHZ);
    const std::int64_t maximum = integer_or(rest::member(asic, "maxFrequency"), MAX_FREQUENCY_MHZ);
    if (target < minimum || target > maximum) {
        throw std::invalid_argument(fmt::format("Ulvo frequency must be between {} and {} MHz", minimum, maximum));
    }
}

// Works from the two caches without any request, an absent object counting as empty. The flag is
// needed when the firmware supports lab mode, states a safe maximum and the target exceeds it:
// with 600 stated, 650 gets the flag and 600 does not.
Json UlvoApiClient::_unsafe_lab_payload(int target) const {
    const Json& info = object_or_empty(last_info_);
    const Json& asic = object_or_empty(last_asic_);
    const std::optional<std::int64_t> safe = safe_maximum(info, asic, "safeFrequencyMax");
    if (rest::feature_enabled(info, asic, "supportsUnsafeLabMode", false) && safe && target > *safe) {
        return Json{{"unsafeLabMode", true}};
    }
    return Json::object();
}

Json UlvoApiClient::_frequency_patch_payload(int target) const {
    Json body = Json::object();
    body["frequency"] = target;
    add_unsafe_lab_member(body, _unsafe_lab_payload(target));
    return body;
}

// Sets one chip, counted from 1, by sending the frequency list for the whole board. The other
// entries are repeated from the information object so that this write does not change them.
ApiCommandResult UlvoApiClient::_set_ulvo_chip_frequency(int asic, int target) {
    const Json info = has_members(last_info_) ? *last_info_ : _get_info();
    // When no count is stated, the number of chips found in the telemetry is used. Without either,
    // the index cannot be checked and the write is abandoned.
    std::int64_t count = integer_or(rest::member(info, "asicCount"), 0);
    if (count == 0) count = static_cast<std::int64_t>(rest::parse_chip_telemetry(info).size());
    if (count <= 0) throw VuzizoMalformedResponse("Ulvo API did not report ASIC count");
    // The list sent holds one entry per chip: a count no board comes near must not make
    // this write build a list of that size.
    if (count > MAX_ASIC_COUNT) {
        throw VuzizoMalformedResponse(fmt::format("Ulvo API reported an ASIC count above {}", MAX_ASIC_COUNT));
    }
    if (asic < 1 || asic > count) {
        throw std::invalid_argument(fmt::format("chip index must be between 1 and {}", count));
    }
    // Entries that are no integer, and chips beyond the reported list, are sent as 0. With 4
    // chips, a current list of 500 and 510, and chip 3 set to 525, the list sent is 500, 510, 525,
    // 0.
    Json chips = Json::array();
    if (const Json& current = rest::member(info, "chipFrequencies"); current.is_array()) {
        for (const Json& entry : current) chips.push_back(integer_or(entry, 0));
    }
    while (static_cast<std::int64_t>(chips.size()) < count) chips.push_back(0);
    // In range because the index was checked against the count and the list has just been padded
    // to at least that length.
    chips[static_cast<std::size_t>(asic - 1)] = target;

    Json body = Json::object();
    body["perChipFreq"] = std::move(chips);
    add_unsafe_lab_member(body, _unsafe_lab_payload(target));
    return _patch_system(body);
}

// Chip 0 means the whole board, and miner 0 and 1 both name the same one. The limits are checked
// before the paths part, so they hold for single chips too; a negative chip number is rejected in
// the per-chip path.
ApiCommandResult UlvoApiClient::set_frequency_profile(const std::vector<int>& frequencies_mhz, int module, int miner,
                                                      int asic) {
    if (module != 0 || (miner != 0 && miner != 1)) {
        throw std::invalid_argument("Ulvo REST firmware exposes one board as module 0/miner 1");
    }
    const int target = _frequency_target(frequencies_mhz);
    _validate_frequency(target);
    if (asic == 0) return _patch_system(_frequency_patch_payload(target));
    return _set_ulvo_chip_frequency(asic, target);
}

// Four equal values average to themselves, so the base frequency reaches the firmware unchanged.
ApiCommandResult UlvoApiClient::set_base_frequency(int base_mhz) {
    return set_frequency_profile({base_mhz, base_mhz, base_mhz, base_mhz}, 0, 0, 0);
}

// Makes the same limit check as a write without changing a setting, though it may read the ASIC
// object. It reports a bad value by throwing.
void UlvoApiClient::check_base_frequency(int base_mhz) { _validate_frequency(base_mhz); }

ApiCommandResult UlvoApiClient::set_chip_frequency_profile(int chip_index, const std::vector<int>& frequencies_mhz,
                                                           int module, int miner) {
    // Without this check index 0 would pass through as "whole board" and change each chip instead
    // of one.
    if (chip_index < 1) throw std::invalid_argument("chip index must be 1 or greater");
    return set_frequency_profile(frequencies_mhz, module, miner, chip_index);
}

ApiCommandResult UlvoApiClient::set_chip_base_frequency(int chip_index, int base_mhz, int module, int miner) {
    return set_chip_frequency_profile(chip_index, {base_mhz, base_mhz, base_mhz, base_mhz}, module, miner);
}

ApiCommandResult UlvoApiClient::set_led(const LedCommand& command) {
    if (command.brightness < 0 || command.brightness > 100) {
        throw std::invalid_argument("LED brightness must be between 0 and 100");
    }
    for (int channel : {command.red, command.green, command.blue}) {
        if (channel < 0 || channel > MAX_LED_CHANNEL) {
            throw std::invalid_argument("LED RGB values must be between 0 and 255");
        }
    }
    // "override" accompanies the colour on each LED write. Of the command's effect, only "Off" has
    // an influence here, by forcing the brightness to 0.
    Json led = Json::object();
    led["r"] = command.red;
    led["g"] = command.green;
    led["b"] = command.blue;
    const int percent = command.effect == LED_EFFECT_OFF ? 0 : command.brightness;
    led["brightness"] = round_half_even(static_cast<double>(percent) * LED_BRIGHTNESS_FACTOR);
    led["override"] = true;
    return _patch_system(Json{{"led", std::move(led)}});
}

// Checks the volume and then refuses, without contacting the miner.
ApiCommandResult UlvoApiClient::trigger_audio(int volume) {
    if (volume < 0 || volume > 100) {
        throw std::invalid_argument("audio volume must be between 0 and 100");
    }
    return refused("Ulvo REST firmware API docs do not expose a speaker command");
}

// Gives one refused result per requested repeat. The interval is ignored and nothing waits, as no
// sound is played; a bad volume throws on the first round.
std::vector<ApiCommandResult> UlvoApiClient::trigger_audio_burst(int volume, int count, double) {
    if (count < 1 || count > 10) {
        throw std::invalid_argument("audio burst count must be between 1 and 10");
    }
    std::vector<ApiCommandResult> results;
    for (int i = 0; i < count; ++i) results.push_back(trigger_audio(volume));
    return results;
}

// Checks the request against the firmware's limits in the firmware's own unit, then sends the
// millivolt figure as given. With a maximum of 360, a request of 3300 is compared as 330 but sent
// as 3300.
ApiCommandResult UlvoApiClient::set_core_voltage(int millivolts) {
    const Json asic = _limits_asic();
    // Refers to the cache itself, which _patch_system resets, so it may be read only before the
    // write at the end. The ASIC object above is a copy and has no such limit.
    const Json& info = object_or_empty(last_info_);
    const std::int64_t minimum =
        integer_or(rest::first_present(asic, {"minVoltage", "minCoreVoltage"}), MIN_CORE_VOLTAGE_MV);
    const std::int64_t maximum =
        integer_or(rest::first_present(asic, {"maxVoltage", "maxCoreVoltage"}), MAX_CORE_VOLTAGE_MV);
    // Firmware that states limits of 1000 or less counts in 10 mV; a millivolt request is
    // brought to that unit for the checks only.
    const bool tens = maximum <= TEN_MILLIVOLT_UNIT_LIMIT;
    // In the 10 mV case a request below 1000 is taken to be in that unit already, so 340 is
    // compared as 340 and not as 34.
    const std::int64_t compared = tens && millivolts >= TEN_MILLIVOLT_UNIT_LIMIT
                                      ? round_half_even(static_cast<double>(millivolts) / 10.0)
                                      : millivolts;
    const bool unsafe = rest::feature_enabled(info, asic, "supportsUnsafeLabMode", false);
    const bool forced = rest::feature_enabled(info, asic, "supportsForcedVoltage", false);
    const std::optional<std::int64_t> safe = safe_maximum(info, asic, "safeVoltageMax");
    // Reaching beyond either the ordinary maximum or the stated safe one counts. With maximum 360
    // and safe maximum 340, a request of 3500 compares as 350 and is above safe though within the
    // limits.
    const bool above_safe = compared > maximum || (safe && compared > *safe);
    const std::int64_t ceiling = tens ? VOLTAGE_CEILING_10MV : VOLTAGE_CEILING_MV;

    if (compared < minimum) {
        throw std::invalid_argument(fmt::format("core voltage must be at least {} mV", minimum));
    }
    // Lab mode or forced voltage, if the firmware reports either, lifts the ordinary maximum but
    // not the minimum checked before.
    if (compared > maximum && !unsafe && !forced) {
        throw std::invalid_argument(fmt::format("core voltage must be between {} and {} mV", minimum, maximum));
    }
    // Holds whatever the firmware reports: even with lab mode, 3900 mV compares as 390 against 380
    // and is refused.
    if (compared > ceiling) {
        throw std::invalid_argument(fmt::format("unsafe lab voltage must be {} mV-equivalent or lower", ceiling));
    }
    Json body = Json::object();
    body["coreVoltage"] = millivolts;
    // The flag goes along only when the firmware supports one of the two modes and the value needs
    // it; ordinary voltages are sent without it.
    if ((unsafe || forced) && above_safe) body["unsafeLabMode"] = true;
    return _patch_system(body);
}

// Turning the priority off sends no work mode, so this request does not ask for another profile.
ApiCommandResult UlvoApiClient::set_hashrate_priority(bool enabled) {
    Json body = Json::object();
    body["hashratePriority"] = enabled;
    body["persistProfile"] = true;
    if (enabled) body["workMode"] = HASHRATE_PRIORITY_WORK_MODE;
    return _patch_system(body);
}

// ---- Pool writes --------------------------------------------------------------------------

UlvoPoolAddress UlvoApiClient::_parse_pool_url(const std::string& pool_url) { return pool_address(pool_url, false); }

// A recognized name wins. A blank or unknown one is passed over and the address's scheme decides,
// which also means an unreadable port throws here.
std::string UlvoApiClient::_normalize_pool_protocol(const std::string& protocol, const std::string& pool_url) {
    if (const auto named = pool_protocol_named(ascii_lower(trim(protocol)))) return std::string(*named);
    return _parse_pool_url(pool_url).protocol;
}

// Brings a row into the shape the PATCH expects, accepting either of two member names for address,
// worker and password. A separate "port" member takes precedence over one inside the address. The
// placeholder fills in for a missing password, so the caller must look at the original row to
// learn whether one was really there.
Json UlvoApiClient::_normalize_pool_patch_row(const Json& pool) {
    // Rows read back from the miner are taken leniently: an address whose port cannot be
    // read must not make every later pool write impossible.
    const UlvoPoolAddress address = pool_address(text_else(pool, "url", "host"), true);
    const std::string password = text_else(pool, "pass", "password");
    const std::string protocol = text_else(pool, "protocol", "protocol");
    Json row = Json::object();
    row["url"] = address.host;
    row["port"] = integer_or(rest::member(pool, "port"), address.port);
    row["user"] = text_else(pool, "user", "worker");
    row["pass"] = password.empty() ? PLACEHOLDER_WORKER_PASSWORD : password;
    row["quota"] = integer_or(rest::member(pool, "quota"), 1);
    row["protocol"] = protocol.empty() ? address.protocol : protocol;
    row["sv2Key"] = text_else(pool, "sv2Key", "sv2Key");
    return row;
}

// Builds the complete pool list to send, since the PATCH carries all pools at once: current rows
// are read, one slot is replaced, and unused rows are dropped. Returns nothing when another pool
// in use came back without its password.
std::optional<Json> UlvoApiClient::_pool_patch_rows(const PoolSlotWrite& write) {
    // Parsed first and strictly, so an unusable new address throws before any request is made.
    const UlvoPoolAddress address = _parse_pool_url(write.pool_url);

    std::vector<Json> current;
    try {
        UlvoRequestOptions options;
        options.authenticated_get = true;
        options.admin_username = write.admin_username;
        options.admin_password = write.admin_password;
        const Json config = _request_json("GET", POOL_CONFIG_PATH, options);
        for (const Json* row : rest::dict_list(rest::member(config, "pools"))) current.push_back(*row);
    } catch (const VuzizoApiError&) {
        // When the configuration page cannot be read, the rows come from the information object,
        // cached or fresh. If that read fails as well, its error goes to the caller and nothing is
        // written.
        const Json info = has_members(last_info_) ? *last_info_ : _get_info();
        const Json& stratum = rest::as_dict(rest::member(info, "stratum"));
        for (const Json* row : rest::dict_list(rest::member(stratum, "pools"))) current.push_back(*row);
    }
    if (current.size() > MAX_POOL_ROWS) current.resize(MAX_POOL_ROWS);

    // Address and worker are empty, so row_in_use leaves such a row out of the list sent. It only
    // holds a position until the new pool is put in place.
    const auto placeholder = [] {
        Json row = Json::object();
        row["url"] = "";
        row["port"] = DEFAULT_POOL_PORT;
        row["user"] = "";
        row["pass"] = PLACEHOLDER_WORKER_PASSWORD;
        row["quota"] = 1;
        row["protocol"] = POOL_PROTOCOL_V1;
        row["sv2Key"] = "";
        return row;
    };
    // Relies on set_pool_slot having limited the index to 0-7. A negative one would turn into a
    // huge unsigned number and the padding below would grow the list without a sensible end.
    const std::size_t slot = static_cast<std::size_t>(write.pool_index);
    std::vector<Json> rows;
    for (std::size_t i = 0; i < current.size(); ++i) {
        // The row being replaced is never read: an unusable entry there must not block the
        // write that mends it.
        if (i == slot) {
            rows.push_back(placeholder());
            continue;
        }
        Json row = _normalize_pool_patch_row(current[i]);
        // A kept row in use must go back with its own password; a stand-in would silently
        // break that pool on the miner.
        if (row_in_use(row) && !rest::truthy(rest::or_else(current[i], "pass", "password"))) return std::nullopt;
        rows.push_back(std::move(row));
    }
    while (rows.size() <= slot) rows.push_back(placeholder());

    Json fresh = Json::object();
    fresh["url"] = address.host;
    fresh["port"] = address.port;
    fresh["user"] = trim(write.worker);
    fresh["pass"] = trim(write.worker_password);
    fresh["quota"] = write.quota;
    fresh["protocol"] = write.protocol.empty() ? address.protocol : write.protocol;
    fresh["sv2Key"] = trim(write.sv2_authority_key);
    rows[slot] = std::move(fresh);

    // Dropping unused rows closes the gaps. With one pool configured and slot 3 written, four rows
    // are built but two are sent, and the new pool is the second of them.
    Json sent = Json::array();
    for (Json& row : rows) {
        if (row_in_use(row)) sent.push_back(std::move(row));
    }
    return sent;
}

// Validates everything that needs no network first, then reads the current pools, then writes the
// list back. Bad arguments throw, whereas unreadable passwords of other pools give a refused
// result with nothing changed.
ApiCommandResult UlvoApiClient::set_pool_slot(const PoolSlotWrite& write) {
    if (write.pool_index < 0 || write.pool_index >= MAX_POOL_ROWS) {
        throw std::invalid_argument("Ulvo pool index must be between 0 and 7");
    }
    if (write.quota < 1 || write.quota > 10000) throw std::invalid_argument("pool quota must be between 1 and 10000");
    validate_pool_values({write.pool_url, write.worker, write.worker_password});
    PoolSlotWrite sent = write;
    // From here on the protocol is settled, so the V2 check below also covers a pool whose
    // protocol was given only by its address.
    sent.protocol = _normalize_pool_protocol(write.protocol, write.pool_url);
    if (sent.protocol == POOL_PROTOCOL_V2 && trim(write.sv2_authority_key).empty()) {
        throw std::invalid_argument("Stratum V2 requires the pool authority public key");
    }
    // The factory pairs are what callers pass when they have nothing better; on this
    // firmware the client's configured credentials (or none) take their place.
    if (is_factory_pair(trim(write.admin_username), trim(write.admin_password))) {
        sent.admin_username.clear();
        sent.admin_password.clear();
    }
    const std::optional<Json> rows = _pool_patch_rows(sent);
    if (!rows) return refused("current pool passwords could not be read");
    // Uses the same credentials as the read before it; after the factory pair was cleared, both
    // fall back to the client's own.
    return _patch_system(Json{{"pools", *rows}}, sent.admin_username, sent.admin_password);
}

// Writes slot 0 with quota 1 and lets the address decide the protocol. As no authority key can be
// given, an address with a V2 scheme is rejected by set_pool_slot.
ApiCommandResult UlvoApiClient::set_pool_legacy_single(const std::string& pool_url, const std::string& worker,
                                                       const std::string& worker_password,
                                                       const std::string& admin_username,
                                                       const std::string& admin_password) {
    return set_pool_slot(0, pool_url, worker, worker_password, admin_username, admin_password, 1, "", "");
}

ApiCommandResult UlvoApiClient::set_pool_mode(int mode) {
    if (mode != 0 && mode != 1) {
        throw std::invalid_argument("pool mode must be 0 for failover or 1 for quota multipool");
    }
    return _patch_system(Json{{"poolMode", mode}});
}

}  // namespace quillmont
