#include "desktop/dashboard/connection_status.hpp"

#include <array>
#include <string_view>

#include "common/text.hpp"
#include "controller/event_keys.hpp"
#include "desktop/dashboard/readouts.hpp"

namespace quillmont::desktop {

namespace {

constexpr std::string_view OFFLINE = "Offline";

struct ReasonRule {
    std::string_view phrase;  // lower case, as the socket layer, libcurl or the client words it
    std::string_view reason;
};

// The first phrase found decides. A cut reply's text also says "timed out", so it comes
// before the plain time-out; the texts of Windows' socket layer stand beside the POSIX ones.
constexpr std::array<ReasonRule, 16> REASON_RULES{{
    {"reply incomplete", "reply incomplete"},
    {"host not found", "host not found"},
    {"could not resolve host", "host not found"},
    {"name or service not known", "host not found"},
    {"no such host", "host not found"},
    {"nodename nor servname", "host not found"},
    {"temporary failure in name resolution", "host not found"},
    {"no address associated with hostname", "host not found"},
    {"connection refused", "connection refused"},
    {"actively refused", "connection refused"},
    {"no route to host", "host unreachable"},
    {"host is unreachable", "host unreachable"},
    {"host was unreachable", "host unreachable"},
    {"network is unreachable", "network unreachable"},
    {"timed out", "no answer"},
    {"failed to respond", "no answer"},
}};

}  // namespace

std::optional<std::string> offline_reason(const std::string& failure) {
    const std::string text = ascii_lower(failure);
    for (const ReasonRule& rule : REASON_RULES)
        if (text.find(rule.phrase) != std::string::npos) return std::string(rule.reason);
    return std::nullopt;
}

std::string connection_status_text(const std::string& connection_state, const std::string& failure) {
    if (connection_state != OFFLINE) return connection_state;
    const std::optional<std::string> reason = offline_reason(failure);
    return reason ? connection_state + ": " + *reason : connection_state;
}

std::string connection_status_text(const Json& status) {
    return connection_status_text(payload_text(status, event_keys::CONNECTION_STATE, "--"),
                                  payload_text(status, event_keys::CONTROLLER_STATE, ""));
}

}  // namespace quillmont::desktop
