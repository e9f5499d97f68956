#pragma once
// The words for a pool's protocol, shared by the settings, the REST client and the backend
// selector: the three protocols, the words a user or a record may name each by, and the
// address schemes that stand for them. Written here once. Constants and pure functions;
// any thread.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace quillmont {

inline constexpr std::string_view POOL_PROTOCOL_V1 = "v1";
inline constexpr std::string_view POOL_PROTOCOL_V1_TLS = "v1-tls";
inline constexpr std::string_view POOL_PROTOCOL_V2 = "v2";

// The names of each protocol, trimmed and lower-cased.
inline constexpr std::array<std::string_view, 3> POOL_PROTOCOL_V1_WORDS = {"v1", "stratum v1", "stratum+tcp"};
inline constexpr std::array<std::string_view, 5> POOL_PROTOCOL_V1_TLS_WORDS = {"v1 tls", "stratum+tls", "v1-tls",
                                                                               "stratum+ssl", "stratum v1 tls"};
inline constexpr std::array<std::string_view, 4> POOL_PROTOCOL_V2_WORDS = {"v2", "stratum v2", "sv2", "stratum+v2"};

// Address schemes: the one each protocol is written with, and those read as TLS or V2 (any
// other scheme is V1).
inline constexpr std::string_view POOL_SCHEME_V1 = "stratum+tcp";
inline constexpr std::string_view POOL_SCHEME_V1_TLS = "stratum+tls";
inline constexpr std::string_view POOL_SCHEME_V2 = "sv2";
inline constexpr std::array<std::string_view, 2> POOL_V1_TLS_SCHEMES = {"stratum+tls", "stratum+ssl"};
inline constexpr std::array<std::string_view, 2> POOL_V2_SCHEMES = {"stratum+v2", "sv2"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The protocol a word (trimmed and lower-cased) names, or nullopt for any other word.
inline std::optional<std::string_view> pool_protocol_named(std::string_view word) {
    if (is_one_of(word, POOL_PROTOCOL_V2_WORDS)) return POOL_PROTOCOL_V2;
    if (is_one_of(word, POOL_PROTOCOL_V1_TLS_WORDS)) return POOL_PROTOCOL_V1_TLS;
    if (is_one_of(word, POOL_PROTOCOL_V1_WORDS)) return POOL_PROTOCOL_V1;
    return std::nullopt;
}

// The protocol an address scheme (as written, lower case) stands for.
inline std::string_view pool_protocol_of_scheme(std::string_view scheme) {
    if (is_one_of(scheme, POOL_V2_SCHEMES)) return POOL_PROTOCOL_V2;
    if (is_one_of(scheme, POOL_V1_TLS_SCHEMES)) return POOL_PROTOCOL_V1_TLS;
    return POOL_PROTOCOL_V1;
}

}  // namespace quillmont
