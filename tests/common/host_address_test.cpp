#include "common/host_address.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(HostAddress, ConnectsToTheBareAddressAndWritesIPv6InBracketsInUrls) {
    const struct {
        const char* typed;
        const char* bare;
        const char* url_host;
        const char* with_port;  // at port 4028
        bool ipv6;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", "10.0.0.5", "10.0.0.5:4028", false},
        {"miner.local", "miner.local", "miner.local", "miner.local:4028", false},
        {"::1", "::1", "[::1]", "[::1]:4028", true},
        {"[::1]", "::1", "[::1]", "[::1]:4028", true},
        {"2001:db8::5", "2001:db8::5", "[2001:db8::5]", "[2001:db8::5]:4028", true},
        {"[FE80::A]", "FE80::A", "[FE80::A]", "[FE80::A]:4028", true},
        {"::ffff:10.0.0.5", "::ffff:10.0.0.5", "[::ffff:10.0.0.5]", "[::ffff:10.0.0.5]:4028", true},
        // A zone's "%" starts an escape in a URL, so it is written escaped there only.
        {"fe80::1%eth0", "fe80::1%eth0", "[fe80::1%25eth0]", "[fe80::1%eth0]:4028", true},
        {"[fe80::1%eth0]", "fe80::1%eth0", "[fe80::1%25eth0]", "[fe80::1%eth0]:4028", true},
        // Texts the settings refuse are kept whole, so the failure names what was typed.
        {"[10.0.0.5]", "[10.0.0.5]", "[10.0.0.5]", "[10.0.0.5]:4028", false},
        {"[::1]:4028", "[::1]:4028", "[::1]:4028", "[::1]:4028:4028", false},
        {"", "", "", ":4028", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const HostAddress host(c.typed);
        EXPECT_EQ(host.bare(), c.bare);
        EXPECT_EQ(host.url_host(), c.url_host);
        EXPECT_EQ(host.with_port(4028), c.with_port);
        EXPECT_EQ(host.is_ipv6(), c.ipv6);
    }
    EXPECT_EQ(HostAddress("::1"), HostAddress("[::1]"));
    EXPECT_NE(HostAddress("::1"), HostAddress("::2"));
}

TEST(HostAddress, ProblemsTellAPortABadBracketAndStrayColonsApart) {
    const struct {
        const char* text;
        HostProblem problem;
    } cases[] = {
        {"", HostProblem::none},
        {"10.0.0.5", HostProblem::none},
        {"miner.local", HostProblem::none},
        {"::1", HostProblem::none},
        {"[::1]", HostProblem::none},
        {"::1:4028", HostProblem::none},  // an address: its last group is a group
        {"10.0.0.5:4028", HostProblem::port_suffix},
        {"miner.local:4028", HostProblem::port_suffix},
        {"miner.local:", HostProblem::port_suffix},
        {"[::1]:4028", HostProblem::port_suffix},
        {"1:2:3:4:5:6:7:8:4028", HostProblem::port_suffix},
        {"[10.0.0.5]", HostProblem::brackets_without_ipv6},
        {"[]", HostProblem::brackets_without_ipv6},
        {"[::1", HostProblem::brackets_without_ipv6},
        {"::1]", HostProblem::brackets_without_ipv6},
        {"[::1]]", HostProblem::brackets_without_ipv6},
        {"[10.0.0.5]:4028", HostProblem::brackets_without_ipv6},
        {"1::2::3", HostProblem::colons_without_ipv6},
        {"10.0.0.5:4101:4102", HostProblem::colons_without_ipv6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host_problem(c.text), c.problem);
    }
    EXPECT_FALSE(is_ipv6_address(std::string("::1\0x", 5)));
    EXPECT_FALSE(is_ipv6_address("10.0.0.5"));
    EXPECT_FALSE(is_ipv6_address("[::1]"));
    EXPECT_TRUE(is_ipv6_address("::"));
}

TEST(HostAddress, SplitsOnlyAHostWrittenWithAPortInRange) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: not split
        int port;
    };
    const Case cases[] = {
        {"10.0.0.5:4028", "10.0.0.5", 4028},
        {"miner.local:1", "miner.local", 1},
        {"[::1]:65535", "[::1]", 65535},
        {"1:2:3:4:5:6:7:8:4028", "1:2:3:4:5:6:7:8", 4028},
        {"10.0.0.5:0", nullptr, 0},
        {"10.0.0.5:65536", nullptr, 0},
        {"miner.local:", nullptr, 0},
        {":4028", nullptr, 0},
        {"::1", nullptr, 0},
        {"10.0.0.5", nullptr, 0},
        {"10.0.0.5:40a8", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<HostAndPort> split = split_host_port(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(split.has_value());
            continue;
        }
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->host, c.host);
        EXPECT_EQ(split->port, c.port);
    }
}

TEST(HostAddress, TellsAURLFromAHostAndFindsItsLoginAndAuthority) {
    struct Case {
        const char* text;
        bool url;
        const char* login;  // nullptr: none
        const char* host_and_port;
    };
    const Case cases[] = {
        {"10.0.0.5", false, nullptr, "10.0.0.5"},
        {"[::1]:4028", false, nullptr, "[::1]:4028"},
        {"fe80::1%eth0", false, nullptr, "fe80::1%eth0"},
        {"http://127.0.0.1", true, nullptr, "127.0.0.1"},
        {"http://admin:pw@10.0.0.5:8080/api?x#y", true, "admin:pw", "10.0.0.5:8080"},
        {"stratum+tcp://user:pass@pool.example:3333", true, "user:pass", "pool.example:3333"},
        {"user@pool.example", true, "user", "pool.example"},
        {"a:b@c@pool.example", true, "a:b@c", "pool.example"},
        {"pool.example/path@x", true, nullptr, "pool.example"},
        {"pool.example?q=a@b", true, nullptr, "pool.example"},
        {"miner#1", true, nullptr, "miner"},
        {"", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looks_like_url(c.text), c.url);
        const std::optional<std::string_view> login = url_userinfo(c.text);
        if (c.login == nullptr)
            EXPECT_FALSE(login.has_value());
        else
            EXPECT_EQ(login, std::optional<std::string_view>(c.login));
        EXPECT_EQ(url_host_and_port(c.text), c.host_and_port);
    }
}

}  // namespace
}  // namespace quillmont
