/*
 * Talks to a miner's REST API over HTTP and hands back JSON objects. The constructor turns host
 * and port into a base address once, and each later call appends its path to it and runs through
 * _request_json, which chooses credentials, performs the exchange and turns failures into the
 * client's error types. Reads store their result as the last known info or ASIC object, and a
 * PATCH that gets a usable reply discards the stored info. The URL helpers exist for hosts given
 * as full http or https addresses.
 */
#include "api/rest_client.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "api/errors.hpp"
#include "api/http_session.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace quillmont {

namespace {

constexpr const char* INFO_PATH = "/api/system/info";
constexpr const char* ASIC_PATH = "/api/system/asic";
constexpr const char* SYSTEM_PATH = "/api/system";
constexpr const char* ACCEPTED_MESSAGE = "Ulvo command accepted";

// A reply that arrived but cannot be used as JSON: an error status or an undecodable body.
class UnusableReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A URL split after the generic URI syntax, the way the firmware addresses are read.
struct UrlParts {
    std::string scheme;    // lower-cased
    std::string netloc;    // the authority as written
    std::string hostname;  // lower-cased, without IPv6 brackets; may be empty
    // Absent when the authority names no port or ends in a bare colon; otherwise from 0 to 65535.
    std::optional<std::int64_t> port;
    std::string path;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

// Cuts at the last '@', so a password that itself contains one is removed whole: "u:p@q@miner:81"
// becomes "miner:81".
std::string without_userinfo(std::string_view netloc) {
    const std::size_t at = netloc.rfind('@');
    return std::string(at == std::string_view::npos ? netloc : netloc.substr(at + 1));
}

// Empty text means no port and is not an error. The digit check comes first so that signs and
// blanks are refused; a number parse_integer gives no value for is reported as out of range, just
// like 70000.
std::optional<std::int64_t> read_port(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw std::invalid_argument("port could not be cast to integer value as " + quillmont::quoted(text));
        }
    }
    const std::optional<std::int64_t> value = parse_integer(text);
    if (!value || *value > 65535) throw std::invalid_argument("port out of range 0-65535");
    return value;
}

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
        bool valid = true;
        for (char c : url.substr(0, colon)) valid = valid && is_scheme_char(c);
        if (valid) {
            parts.scheme = ascii_lower(url.substr(0, colon));
            url.remove_prefix(colon + 1);
        }
    }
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
    // Brackets are handled first because the colons inside them belong to the address:
    // "[FE80::1]:81" gives hostname "fe80::1" and port text "81". Without a closing bracket the
    // rest is taken as hostname and no port is read.
    if (const std::size_t open = hostinfo.find('['); open != std::string::npos) {
        const std::size_t close = hostinfo.find(']', open);
        hostname = hostinfo.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                        : close - open - 1);
        if (close != std::string::npos) {
            const std::string after = hostinfo.substr(close + 1);
            if (const std::size_t c = after.find(':'); c != std::string::npos) {
                port_text = after.substr(c + 1);
            }
        }
    } else {
        // Splits at the first colon, so "miner:1:2" leaves the port text "1:2", which read_port
        // refuses.
        const std::size_t c = hostinfo.find(':');
        hostname = hostinfo.substr(0, c);
        if (c != std::string::npos) port_text = hostinfo.substr(c + 1);
    }
    parts.hostname = ascii_lower(hostname);
    parts.port = read_port(port_text);
    return parts;
}

std::string url_host_text(const std::string& hostname) {
    // An IPv6 address needs its brackets back before a port can follow it.
    return hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
}

// 2.5 seconds become 2500 ms. The negated comparison also catches NaN, so NaN, zero, negative
// values and anything under a millisecond all become 1 ms.
std::chrono::milliseconds timeout_duration(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(round_half_even(ms));
}

}  // namespace

// Text is judged by emptiness alone, so "0" and "false" are true here.
bool json_truth(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        // Reached only by the library's binary and discarded kinds.
        default: return true;
    }
}

// Members are initialised in the order the class declares them, so host_ and port_ must stay
// declared before base_url_, which is built from them after the host argument has been moved away.
// Credentials are trimmed, so a blank-only name or password counts as not configured.
UlvoApiClient::UlvoApiClient(std::string host, int port, double timeout,
                             std::shared_ptr<HttpSession> session, std::string admin_username,
                             std::string admin_password)
    : host_(std::move(host)),
      port_(port),
      timeout_(timeout),
      session_(session ? std::move(session) : std::make_shared<HttpSession>()),
      base_url_(_build_base_url(host_, port_)),
      admin_username_(trim(admin_username)),
      admin_password_(trim(admin_password)) {}

UlvoApiClient::~UlvoApiClient() = default;

bool UlvoApiClient::has_write_auth() const {
    return !admin_username_.empty() && !admin_password_.empty();
}

std::string UlvoApiClient::_build_base_url(const std::string& host, int port) {
    if (host.starts_with("http://") || host.starts_with("https://")) {
        const UrlParts parts = split_url(host);
        // 80 is the constructor's default, so it must not be forced onto an https address; 443 is
        // likewise left unwritten.
        if (parts.port || port == 80 || port == 443) {
            // The address as given, but credentials written into it never travel in a URL
            // (they would reach error texts and logs); the client's own options carry them.
            const std::size_t authority = host.find("//") + 2;
            // Splices by position: netloc is the authority exactly as written, credentials
            // included, so its length leads to the first character after it. Trailing slashes go
            // because the request paths begin with one.
            std::string base = host.substr(0, authority) + without_userinfo(parts.netloc) +
                               host.substr(authority + parts.netloc.size());
            while (!base.empty() && base.back() == '/') base.pop_back();
            return base;
        }
        const std::string name =
            parts.hostname.empty() ? without_userinfo(parts.netloc) : url_host_text(parts.hostname);
        return fmt::format("{}://{}:{}", parts.scheme, name, port);
    }
    if (port == 80) return "http://" + host;
    return fmt::format("http://{}:{}", host, port);
}

// Transport failures, statuses from 400 up and bodies that are not JSON all surface as
// VuzizoConnectionError with the cause nested. JSON that is not an object raises
// VuzizoMalformedResponse, so callers may use the result as an object unchecked.
Json UlvoApiClient::_request_json(const std::string& method, const std::string& path,
                                  const UlvoRequestOptions& options) {
    const std::string url = base_url_ + path;
    // Name and password fall back separately: a per-call name with an empty password is paired
    // with the client's password.
    const std::string& username =
        options.admin_username.empty() ? admin_username_ : options.admin_username;
    const std::string& password =
        options.admin_password.empty() ? admin_password_ : options.admin_password;

    HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeout = timeout_duration(timeout_);
    // An empty object is still a body, which test_write_auth depends on.
    if (options.json) request.json_body = json_compact(*options.json);
    // The method is compared without regard to case. Credentials are attached only when both parts
    // are present; otherwise the request goes out without them.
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
        if (!parsed) throw UnusableReplyError("reply body is not valid JSON");
        decoded = std::move(*parsed);
    } catch (const HttpTransportError& error) {
        // throw_with_nested captures the exception being handled, so it has to be called inside
        // the catch block to keep the cause.
        std::throw_with_nested(VuzizoConnectionError(
            fmt::format("Ulvo REST API request failed for {}: {}", url, error.what())));
    } catch (const UnusableReplyError& error) {
        std::throw_with_nested(VuzizoConnectionError(
            fmt::format("Ulvo REST API request failed for {}: {}", url, error.what())));
    }
    // Checked outside the try block so that a reply such as [] is reported as malformed and not as
    // a failed connection.
    if (!decoded.is_object()) {
        throw VuzizoMalformedResponse("Ulvo REST API returned non-object JSON from " + url);
    }
    return decoded;
}

Json UlvoApiClient::_get_json(const std::string& path) { return _request_json("GET", path); }

// The stored copy is replaced only after a successful read; if the request throws, the earlier one
// remains.
Json UlvoApiClient::_get_info() {
    Json info = _get_json(INFO_PATH);
    last_info_ = info;
    return info;
}

// Stored like the info object, but not discarded by _patch_system.
Json UlvoApiClient::_get_asic() {
    Json asic = _get_json(ASIC_PATH);
    last_asic_ = asic;
    return asic;
}

bool UlvoApiClient::probe() {
    last_info_ = _get_json(INFO_PATH);
    return true;
}

// "ok" decides success when present. Without it, {"err":"busy"} is a refusal with the message
// "busy", and {} counts as accepted.
ApiCommandResult UlvoApiClient::_patch_system(const Json& payload,
                                              const std::string& admin_username,
                                              const std::string& admin_password) {
    UlvoRequestOptions options;
    options.json = payload;
    options.admin_username = admin_username;
    options.admin_password = admin_password;
    const Json reply = _request_json("PATCH", SYSTEM_PATH, options);
    // The settings may have changed, so the stored info can be stale. This happens even if the
    // reply reports a refusal, but not when the request throws.
    last_info_.reset();

    // The pointers refer into reply, which stays alive and unchanged until the function returns.
    const auto member = [&reply](const char* name) -> const Json* {
        auto found = reply.find(name);
        return found == reply.end() ? nullptr : &*found;
    };
    const Json* ok = member("ok");
    const Json* err = member("err");
    const Json* msg = member("msg");
    // A firmware that reports only an error text has refused the command, even though it
    // left out "ok".
    const bool success = ok != nullptr ? json_truth(*ok) : !(err != nullptr && json_truth(*err));
    const auto text_of = [](const Json& value) {
        // Plain text is used without JSON quotes; a structured error is kept whole as compact
        // JSON.
        return value.is_string() ? value.get<std::string>() : json_compact(value);
    };
    std::string message = ACCEPTED_MESSAGE;
    // An error text takes precedence over "msg", even if "ok" is true.
    if (err != nullptr && json_truth(*err)) {
        message = text_of(*err);
    } else if (msg != nullptr && json_truth(*msg)) {
        message = text_of(*msg);
    }
    return ApiCommandResult(success, std::move(message), json_compact(reply));
}

// Access denied with a status of 400 or above arrives as an exception, not as an unsuccessful
// result. Like any PATCH that gets a usable reply, this also clears the stored info.
ApiCommandResult UlvoApiClient::test_write_auth() { return _patch_system(Json::object()); }

}  // namespace quillmont
