#pragma once
// A network host as a person types it for a miner: an IPv4 address, a host name, or an IPv6
// address written bare or in brackets. Sockets and resolvers want the bare address, while a
// URL (and any "host:port" text) needs an IPv6 address in brackets, or its last group reads
// as the port; one value gives both forms so no caller has to guess which one it was handed.
// Pure values and functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

// Why a text cannot name a host, as far as its colons and brackets tell.
enum class HostProblem {
    none,
    port_suffix,            // "10.0.0.5:4028", "miner.local:4028", "[::1]:4028": a port written into the host
    brackets_without_ipv6,  // "[10.0.0.5]", "[::1", "::1]": brackets hold exactly one IPv6 address
    colons_without_ipv6,    // "1:2::3::4": colons belong to IPv6 addresses only
};

// The first problem of `text` (trimmed by the caller); `none` for an empty text, since an
// empty host means "no miner" and is judged where that matters.
HostProblem host_problem(std::string_view text);

// A host written with its port ("10.0.0.5:4028", "[::1]:4028") split into the host and a
// port from 1 to 65535; none for any other text, a bare IPv6 address among them.
struct HostAndPort {
    std::string host;
    int port = 0;
};
std::optional<HostAndPort> split_host_port(std::string_view text);

// Whether `text` is written as a URL, or a piece of one, rather than as a bare host: a
// scheme ("http://"), a path, query or fragment ("/", "?", "#") or a login ("admin@").
bool looks_like_url(std::string_view text);
// The login of a URL's authority: "user:pass" of "stratum+tcp://user:pass@pool:3333", of
// "user:pass@pool:3333" too; none when the authority holds no "@".
std::optional<std::string_view> url_userinfo(std::string_view url);
// A URL's authority without its login: "10.0.0.5:8080" of "http://admin@10.0.0.5:8080/api".
std::string_view url_host_and_port(std::string_view url);

// Whether `text` is an IPv6 address (a zone such as "%eth0" allowed), without brackets.
bool is_ipv6_address(std::string_view text);

class HostAddress {
public:
    // Any text is taken: one with a problem is kept as it is in every form, so that using it
    // fails where it is used (the settings rules refuse such texts before they get here).
    explicit HostAddress(std::string_view text);

    // What a resolver or socket is given: an IPv6 address without its brackets.
    const std::string& bare() const { return bare_; }
    // What goes between "//" and the port of a URL: an IPv6 address in brackets, its zone's
    // "%" written "%25".
    std::string url_host() const;
    // "host:port" for messages: an IPv6 address in brackets, as a URL writes it.
    std::string with_port(int port) const;
    bool is_ipv6() const { return ipv6_; }

    // Two spellings of one address ("::1" and "[::1]") are the same host.
    bool operator==(const HostAddress& other) const = default;

private:
    std::string bare_;
    bool ipv6_ = false;
};

}  // namespace quillmont
