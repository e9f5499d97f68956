#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 or ::1 (ephemeral port) that stands in for a miner with
// the REST firmware, or for any other HTTP(S) peer such as a webhook: it answers scripted
// status codes and bodies per method and path, records every request, and can stall or drop
// a connection to exercise time-outs and broken transfers. Its own thread runs the server;
// the test thread scripts it and reads the record.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_file.hpp"
#include "support/loopback.hpp"
#include "support/test_certificates.hpp"

namespace quillmont::test {

struct RecordedRequest {
    std::string method;
    std::string path;                                          // the request target as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::size_t connection = 0;  // which accepted connection carried it, counting from 1

    std::optional<std::string> header(std::string_view name) const;
    Json json() const;  // the body parsed; null when it is not JSON
};

enum class ReplyBehaviour {
    Normal,
    Stall,              // read the request, never answer
    CloseWithoutReply,  // read the request, close the connection
    StallMidBody,       // send the headers and half the body, then nothing more
    Drip,               // send the headers, then the body one byte per drip_interval
    CloseMidBody,       // send the headers (the whole body's length) and half the body, then close
    CloseMidOpenBody,   // send headers without a length and half the body, then close: the close
                        // is the body's only end
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    ReplyBehaviour behaviour = ReplyBehaviour::Normal;
    std::chrono::milliseconds drip_interval{20};
    std::vector<std::pair<std::string, std::string>> extra_headers;  // e.g. a Location

    static ScriptedReply json(const Json& value, int status = 200);
    static ScriptedReply text(std::string body, int status = 200);
    static ScriptedReply with(ReplyBehaviour behaviour, std::string body = "{}");
};

class FakeRestMiner {
public:
    // Tls serves HTTPS with a certificate from a fresh authority that nobody trusts.
    enum class Transport { Plain, Tls };
    explicit FakeRestMiner(Transport transport = Transport::Plain);
    // Plain HTTP on the given loopback address (see ipv6_loopback_available before ::1).
    explicit FakeRestMiner(Loopback loopback);
    // Plain HTTP on 127.0.0.1 at this port: a miner that comes up where a test found
    // nothing listening (FakeMiner::unused_port).
    explicit FakeRestMiner(std::uint16_t port);
    // HTTPS with this certificate and key.
    explicit FakeRestMiner(const TlsIdentity& identity);
    ~FakeRestMiner();
    FakeRestMiner(const FakeRestMiner&) = delete;
    FakeRestMiner& operator=(const FakeRestMiner&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>" ("https" with Tls; "[::1]" on ::1)
    std::string host() const;      // the bare address it listens on: "127.0.0.1" or "::1"

    // Replies for a method and path; an unscripted request gets 404 with a JSON body.
    void set_reply(const std::string& method, const std::string& path, ScriptedReply reply);
    void set_json(const std::string& method, const std::string& path, const Json& body, int status = 200);

    // While on, every new connection is accepted and then left silent: no TLS handshake, no
    // request read, no reply.
    void hold_new_connections(bool hold);

    std::vector<RecordedRequest> requests() const;
    // What connections sent that was no HTTP request (stock API text, for one), each
    // connection's bytes as one entry, in the order the connections ended.
    std::vector<std::string> stray_bytes() const;
    // Blocks until at least `count` requests have arrived or `real_timeout` has passed in
    // real time; true when they have.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(20)) const;
    std::size_t connection_count() const;
    void clear_requests();  // the stray bytes too

    // "Basic " and the Base64 of "user:password", as a client sends it.
    static std::string basic_auth_header(const std::string& user, const std::string& password);

private:
    FakeRestMiner(const std::optional<TlsIdentity>& identity, Loopback loopback, std::uint16_t port = 0);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Scripts `rest` as the REST firmware of the recorded identity that asks for a login to
// write (basic auth), with an empty ASIC map, accepting every PATCH of /api/system.
void answer_as_rest_firmware_with_login(FakeRestMiner& rest);

}  // namespace quillmont::test
