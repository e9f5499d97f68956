/*
 * Takes host names, IPv6 addresses, ports and URL authorities apart and puts them together again.
 * Colons are the difficulty, as they occur inside IPv6 addresses and also before a port; the
 * checks therefore ask the address parser before they call a colon a port separator. The URL
 * functions return views into the caller's text, which must outlive them.
 */
#include "common/host_address.hpp"

#include <algorithm>

#include <asio/ip/address_v6.hpp>

namespace quillmont {

namespace {

// True for empty text as well; split_host_port therefore tests for missing digits itself.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The address inside "[...]" when the text is exactly that, else the text itself.
std::string_view without_brackets(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
}

// "scheme://" ends where the authority begins; a text without one is all authority and path.
std::size_t authority_start(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    return scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
}

std::string_view authority_of(std::string_view url) {
    const std::size_t start = authority_start(url);
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    return url.substr(start, end - start);
}

}  // namespace

bool looks_like_url(std::string_view text) {
    return text.find("://") != std::string_view::npos || text.find_first_of("/?#@") != std::string_view::npos;
}

std::optional<std::string_view> url_userinfo(std::string_view url) {
    const std::string_view authority = authority_of(url);
    // The last '@' divides, so "a@b@h" has the userinfo "a@b". "@h" gives an empty userinfo, which
    // differs from having none.
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return authority.substr(0, at);
}

std::string_view url_host_and_port(std::string_view url) {
    const std::string_view authority = authority_of(url);
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

bool is_ipv6_address(std::string_view text) {
    // The parser stops at a NUL; a text holding one is no address.
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    asio::error_code ec;
    (void)asio::ip::make_address_v6(std::string(text), ec);
    return !ec;
}

HostProblem host_problem(std::string_view text) {
    if (text.empty()) return HostProblem::none;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || !is_ipv6_address(text.substr(1, close - 1)))
            return HostProblem::brackets_without_ipv6;
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return HostProblem::none;
        // "[::1]:80" leaves ":80", a port suffix; "[::1]x" leaves text that belongs to neither an
        // address nor a port.
        return rest.front() == ':' ? HostProblem::port_suffix : HostProblem::brackets_without_ipv6;
    }
    if (text.find_first_of("[]") != std::string_view::npos) return HostProblem::brackets_without_ipv6;
    const std::size_t first_colon = text.find(':');
    // The whole text is tried as an address before any colon is taken for a port separator, so
    // "::1" is not read as a host with port 1.
    if (first_colon == std::string_view::npos || is_ipv6_address(text)) return HostProblem::none;
    const std::size_t last_colon = text.rfind(':');
    if (first_colon == last_colon) return HostProblem::port_suffix;
    // An IPv6 address with a port after it, unbracketed: "2001:db8::5:4028" would already
    // have read as an address, so this is what is left, such as "1:2:3:4:5:6:7:8:4028".
    if (all_digits(text.substr(last_colon + 1)) && is_ipv6_address(text.substr(0, last_colon)))
        return HostProblem::port_suffix;
    return HostProblem::colons_without_ipv6;
}

std::optional<HostAndPort> split_host_port(std::string_view text) {
    if (host_problem(text) != HostProblem::port_suffix) return std::nullopt;
    // The last colon, since an IPv6 host holds colons of its own: "[::1]:4028" gives the host
    // "[::1]", brackets kept, and port 4028.
    const std::size_t colon = text.rfind(':');
    const std::string_view host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    // Five digits at most keep the sum below from overflowing: it cannot pass 99999, and the range
    // check then refuses what is above 65535.
    if (host.empty() || digits.empty() || digits.size() > 5 || !all_digits(digits)) return std::nullopt;
    int port = 0;
    for (const char c : digits) port = port * 10 + (c - '0');
    if (port < 1 || port > 65535) return std::nullopt;
    return HostAndPort{std::string(host), port};
}

HostAddress::HostAddress(std::string_view text) {
    const std::string_view inner = without_brackets(text);
    ipv6_ = is_ipv6_address(inner);
    // Brackets are dropped only around a real IPv6 address; any other text is kept as given.
    bare_ = std::string(ipv6_ ? inner : text);
}

std::string HostAddress::url_host() const {
    if (!ipv6_) return bare_;
    std::string out = "[";
    for (const char c : bare_) {
        // A zone's '%' must itself be escaped in a URL: "fe80::1%eth0" becomes "[fe80::1%25eth0]".
        if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out + "]";
}

std::string HostAddress::with_port(int port) const {
    // The brackets keep the port apart from the address: "::1" with port 80 gives "[::1]:80". A
    // '%' stays unescaped here, unlike in url_host.
    return (ipv6_ ? "[" + bare_ + "]" : bare_) + ":" + std::to_string(port);
}

}  // namespace quillmont
