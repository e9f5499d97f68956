#include "common/gzip.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "kdimg_builder.hpp"

namespace quillmont {
namespace {

namespace kb = kdimg_builder;

std::string error_of(std::string_view data, std::size_t max_size) {
    try {
        gunzip(data, max_size);
    } catch (const GzipError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(Gunzip, MembersJoinedZeroPaddingSkippedEmptyInputEmpty) {
    const std::string data = kb::mixed_content(300000, 7);
    kb::GzipSpec spec;
    EXPECT_EQ(gunzip(kb::gzip(data, spec), SIZE_MAX), data);
    spec.members = 4;
    spec.zero_padding = 9;
    EXPECT_EQ(gunzip(kb::gzip(data, spec), SIZE_MAX), data);
    EXPECT_EQ(gunzip(kb::gzip(data) + std::string(3, '\0') + kb::gzip("tail"), SIZE_MAX), data + "tail");
    EXPECT_EQ(gunzip("", 0), "");
    EXPECT_EQ(gunzip(kb::gzip(""), 0), "");
}

TEST(Gunzip, FaultsGiveTheDecompressorsMessage) {
    const std::string good = kb::gzip(kb::mixed_content(5000, 3));
    kb::GzipSpec crc;
    crc.break_crc = true;
    kb::GzipSpec length;
    length.break_length = true;
    const struct {
        const char* what;
        std::string data;
        const char* message;
    } cases[] = {
        {"not gzip", "plain text that is long enough", "incorrect header check"},
        {"leading zeros", std::string(4, '\0') + good, "incorrect header check"},
        {"zero bytes only", std::string(20, '\0'), "incorrect header check"},
        {"crc trailer", kb::gzip(kb::mixed_content(5000, 3), crc), "incorrect data check"},
        {"length trailer", kb::gzip(kb::mixed_content(5000, 3), length), "incorrect length check"},
        {"cut in the trailer", good.substr(0, good.size() - 1),
         "compressed data ended before the end-of-stream marker was reached"},
        {"header only", good.substr(0, 10), "compressed data ended before the end-of-stream marker was reached"},
        {"one junk byte after a member", good + "x", "incorrect header check"},
        {"a cut second member", good + good.substr(0, 12),
         "compressed data ended before the end-of-stream marker was reached"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.data, SIZE_MAX), c.message) << c.what;
}

TEST(Gunzip, OutputLimitMetExactlyAndMissedByOne) {
    const std::string data(100000, 'z');  // compresses to a few hundred bytes
    const std::string gz = kb::gzip(data);
    EXPECT_EQ(gunzip(gz, data.size()), data);
    EXPECT_EQ(error_of(gz, data.size() - 1), "decompressed image is larger than 99999 bytes");
    kb::GzipSpec members;
    members.members = 2;
    EXPECT_EQ(error_of(kb::gzip(data, members), data.size() - 1), "decompressed image is larger than 99999 bytes");
    EXPECT_EQ(error_of(gz, 0), "decompressed image is larger than 0 bytes");
}

TEST(Gunzip, TheLengthTrailerIsOnlyAHintForTheBuffer) {
    const std::string data = kb::mixed_content(70000, 5);
    for (const std::uint32_t claimed : {0u, 1u, 69999u, 0xFFFFFFFFu}) {
        std::string gz = kb::gzip(data);
        for (std::size_t k = 0; k < 4; ++k) gz[gz.size() - 4 + k] = static_cast<char>(claimed >> (8 * k));
        EXPECT_EQ(error_of(gz, SIZE_MAX), "incorrect length check") << claimed;
    }
}

}  // namespace
}  // namespace quillmont
