#pragma once
// The client of the Ulvo custom firmware's REST/JSON API: one HTTP session per client, the
// one request routine every request passes through (Basic authentication on writes and the
// authenticated pool read, time-out, status and JSON handling, the error family), the
// presence probe, the reads, the control writes and the pool writes. A client belongs to
// the thread that uses it; it starts no thread, takes no lock and logs nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "common/json_file.hpp"

namespace quillmont {

class HttpSession;

// Options of one request through UlvoApiClient::_request_json.
struct UlvoRequestOptions {
    std::optional<Json> json;    // the request body, sent as JSON
    std::string admin_username;  // per-call credentials; empty falls back to the client's
    std::string admin_password;
    bool authenticated_get = false;  // a GET that still carries the credentials
};

// The parts of a pool address as the firmware's pool rows hold them.
struct UlvoPoolAddress {
    std::string host;
    std::int64_t port = 3333;
    std::string protocol;  // "v1", "v1-tls" or "v2"
    bool operator==(const UlvoPoolAddress&) const = default;
};

class UlvoApiClient {
public:
    // Computes the base address at once; a full address whose port part is not a number
    // from 0 to 65535 fails with std::invalid_argument. A session handed in stays shared
    // with the caller; otherwise the client makes its own.
    explicit UlvoApiClient(std::string host, int port = 80, double timeout = 8.0,
                           std::shared_ptr<HttpSession> session = nullptr,
                           std::string admin_username = "", std::string admin_password = "");
    ~UlvoApiClient();
    UlvoApiClient(const UlvoApiClient&) = delete;
    UlvoApiClient& operator=(const UlvoApiClient&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    double timeout() const { return timeout_; }
    const std::string& base_url() const { return base_url_; }
    const std::string& admin_username() const { return admin_username_; }
    const std::string& admin_password() const { return admin_password_; }
    // True when both a user name and a password are configured.
    bool has_write_auth() const;

    // Reads the system information; any JSON object means the REST firmware is present.
    // Never false: a miner without it makes this raise a VuzizoApiError kind.
    bool probe();
    // An empty PATCH with the client's own credentials: write access without a change.
    ApiCommandResult test_write_auth();

    // The last system-information and ASIC objects read (absent at start).
    const std::optional<Json>& last_info() const { return last_info_; }
    const std::optional<Json>& last_asic() const { return last_asic_; }

    // Lower layers, public for the backend selector and for tests.
    Json _get_info();
    Json _get_asic();
    Json _get_json(const std::string& path);
    ApiCommandResult _patch_system(const Json& payload, const std::string& admin_username = "",
                                   const std::string& admin_password = "");
    Json _request_json(const std::string& method, const std::string& path,
                       const UlvoRequestOptions& options = {});
    static std::string _build_base_url(const std::string& host, int port);

private:
    std::string host_;
    int port_;
    double timeout_;
    std::shared_ptr<HttpSession> session_;
    std::string base_url_;
    std::string admin_username_;
    std::string admin_password_;
    std::optional<Json> last_info_;
    std::optional<Json> last_asic_;
};

// The JSON truth test: false, null, zero, empty text, an empty list and an empty object
// are false, every other value is true.
bool json_truth(const Json& value);

}  // namespace quillmont
