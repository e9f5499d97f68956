#pragma once
// One reusable HTTP connection context (a libcurl easy handle driven through its own multi
// handle), so consecutive requests to the same miner reuse the connection. A session is used
// by one thread at a time; it never logs and never puts credentials into texts it produces.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmont {

class StopSignal;

struct HttpBasicAuth {
    std::string username;
    std::string password;
};

struct HttpRequest {
    std::string method = "GET";  // sent upper-cased
    std::string url;
    // Limits connecting and every single wait for data (a header line, a piece of the body).
    // A reply that falls silent this long before its end fails with "timed out after <n> s:
    // reply incomplete": half a body is never a reply.
    std::chrono::milliseconds timeout{8000};
    // Limits the whole exchange, from the start of the request to the last byte of the reply:
    // a peer that sends a byte now and then keeps no request open beyond it. Absent means
    // EXCHANGE_TIMEOUT_FACTOR times `timeout`. A reply still arriving then fails with
    // "exchange took longer than <n> s: reply incomplete".
    std::optional<std::chrono::milliseconds> exchange_limit;
    std::optional<std::string> json_body;
    std::optional<HttpBasicAuth> basic_auth;
    // Where the trusted certificate authorities come from; absent means the system's store.
    // Only tests that run their own server set it.
    std::optional<std::filesystem::path> ca_file;
    bool https_only = false;  // refuses any other scheme before a connection is made
    std::string user_agent = "quillmont-controller";
    // Once raised, the request in progress is given up within a tenth of a second and none
    // is begun, both with ExchangeStopped; nothing is reported as a transport failure.
    std::shared_ptr<const StopSignal> stop;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A request that did not produce a response: no connection, time-out, broken transfer.
// The text never holds credentials or header values.
class HttpTransportError : public std::runtime_error {
public:
    explicit HttpTransportError(const std::string& what, bool unanswered = false, bool reply_incomplete = false)
        : std::runtime_error(what), unanswered_(unanswered), reply_incomplete_(reply_incomplete) {}

    // True when no peer answered at all: the name did not resolve, the connection was
    // refused or reset, or it timed out, all before the first byte of a reply.
    bool unanswered() const { return unanswered_; }
    // True when a reply began and did not end: it fell silent for the time-out, outlasted
    // the exchange's limit, or the peer closed the connection before the length it announced.
    bool reply_incomplete() const { return reply_incomplete_; }

private:
    bool unanswered_;
    bool reply_incomplete_;
};

class HttpSession {
public:
    HttpSession();  // throws std::runtime_error when libcurl cannot create its handles
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends one request and returns the status and body of any complete reply, whatever its
    // status. TLS peer and host-name checks stay on; redirects are not followed. Throws
    // HttpTransportError, or ExchangeStopped for a request's raised stop.
    HttpResponse perform(const HttpRequest& request);

    // Largest reply body accepted; a longer one fails the request.
    static constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;
    // The exchange's limit, in time-outs, when a request sets none of its own.
    static constexpr int EXCHANGE_TIMEOUT_FACTOR = 4;

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace quillmont
