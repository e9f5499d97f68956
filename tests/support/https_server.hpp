#pragma once
// An in-process HTTPS server on 127.0.0.1 for tests of outgoing webhook requests. The server
// runs on its own thread; every method may be called from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_certificates.hpp"

namespace quillmont::test {

struct HttpsRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
public:
    enum class Behaviour {
        Reply,                 // answer every request with the scripted status
        StallBeforeHandshake,  // accept the connection and never speak
        StallAfterRequest,     // read the whole request and never answer
    };

    explicit HttpsServer(const TlsIdentity& identity);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    unsigned short port() const;
    // "https://127.0.0.1:<port>" followed by `target`.
    std::string url(std::string_view target) const;

    void set_status(int status);
    void set_behaviour(Behaviour behaviour);

    // Every complete request read so far, in arrival order.
    std::vector<HttpsRequest> requests() const;
    std::size_t connections_accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillmont::test
