/*
 * Checks gunzip, which returns the whole output, and gunzip_blocks, which hands it to a callback
 * piece by piece. The input comes from kdimg_builder, which can split data into members, pad with
 * zeros and break a trailer; other faults are made by cutting or adding bytes. Small helpers turn
 * a result or a GzipError into one string, so that table rows can compare outcomes directly, and
 * the block test takes gunzip as its reference.
 */
#include "common/gzip.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kdimg_builder.hpp"

namespace quillmont {
namespace {

namespace kb = kdimg_builder;

// A call that succeeds gives "(no error)", which equals none of the expected messages, so a
// missing error fails the comparison.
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
    // A limit of 0 is no error as long as no output comes.
    EXPECT_EQ(gunzip("", 0), "");
    EXPECT_EQ(gunzip(kb::gzip(""), 0), "");
}

// Zero bytes count as padding only after a member; at the front they are a bad header. The rows
// that cut the data take one byte off the 8-byte trailer, or keep just the 10 bytes of the fixed
// gzip header.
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
    // The members share data between them, so the limit has to count their joined output and not
    // start afresh with each one.
    EXPECT_EQ(error_of(kb::gzip(data, members), data.size() - 1), "decompressed image is larger than 99999 bytes");
    EXPECT_EQ(error_of(gz, 0), "decompressed image is larger than 0 bytes");
}

TEST(Gunzip, TheLengthTrailerIsOnlyAHintForTheBuffer) {
    const std::string data = kb::mixed_content(70000, 5);
    // Each claim is wrong for 70000 bytes: nothing, far too small, one short, and almost 4 GiB.
    // The error must still be the length check at the end, not a failure to get a buffer of the
    // claimed size.
    for (const std::uint32_t claimed : {0u, 1u, 69999u, 0xFFFFFFFFu}) {
        std::string gz = kb::gzip(data);
        // Overwrites the last four bytes, the gzip length field, least significant byte first:
        // 69999 is 0x1116F and becomes 6F 11 01 00.
        for (std::size_t k = 0; k < 4; ++k) gz[gz.size() - 4 + k] = static_cast<char>(claimed >> (8 * k));
        EXPECT_EQ(error_of(gz, SIZE_MAX), "incorrect length check") << claimed;
    }
}

// ---- In blocks ---------------------------------------------------------------------------

// The joined blocks, or the error; blocks that are not block_size long but for the last, or
// empty, are an error of their own.
std::string blocks_outcome(std::string_view data, std::size_t max_size, std::size_t block_size) {
    std::string joined;
    std::vector<std::size_t> sizes;
    try {
        gunzip_blocks(data, max_size, block_size, [&](GunzipBlock block) {
            sizes.push_back(block->size());
            joined += *block;
        });
    } catch (const GzipError& error) {
        // Blocks that arrived before the fault are dropped, so that the outcome matches gunzip,
        // which returns no part of the output when it throws.
        return std::string("error: ") + error.what();
    }
    // With 300000 bytes in blocks of 65536, the sizes must be four times 65536 and then 37856.
    // Empty output must come as no block at all, not as an empty one.
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k] == 0 || (k + 1 < sizes.size() && sizes[k] != block_size)) return "(uneven blocks)";
    }
    return joined;
}

std::string whole_outcome(std::string_view data, std::size_t max_size) {
    try {
        return gunzip(data, max_size);
    } catch (const GzipError& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(GunzipBlocks, SameBytesAndErrorsAsTheWholeOutputAtEveryBlockSize) {
    const std::string data = kb::mixed_content(300000, 7);
    const std::string runs(100000, 'z');
    kb::GzipSpec padded;
    padded.members = 4;
    padded.zero_padding = 9;
    kb::GzipSpec crc;
    crc.break_crc = true;
    const std::string good = kb::gzip(data);
    const struct {
        const char* what;
        std::string gz;
        std::size_t max_size;
    } cases[] = {
        {"one member", good, SIZE_MAX},
        {"members and zero padding", kb::gzip(data, padded), SIZE_MAX},
        {"empty input", "", SIZE_MAX},
        {"empty member", kb::gzip(""), 0},
        {"limit met exactly", kb::gzip(runs), runs.size()},
        {"limit missed by one", kb::gzip(runs), runs.size() - 1},
        {"crc trailer", kb::gzip(data, crc), SIZE_MAX},
        {"cut short", good.substr(0, good.size() / 2), SIZE_MAX},
        {"junk after a member", good + "x", SIZE_MAX},
        {"not gzip", "plain text that is long enough", SIZE_MAX},
    };
    for (const auto& c : cases) {
        // From one byte per block up to 1048576, which is more than the 300000 bytes of data, so
        // everything comes in one block; 4093 is odd, so its block edges fall at uneven offsets.
        for (const std::size_t block_size :
             {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
            // The test goes by compressed size, so the runs of 'z' stay in and are delivered as
            // 100000 blocks of one byte.
            if (block_size == 1 && c.gz.size() > 100000) continue;  // a byte at a time: only the small ones
            EXPECT_EQ(blocks_outcome(c.gz, c.max_size, block_size), whole_outcome(c.gz, c.max_size))
                << c.what << ", blocks of " << block_size;
        }
    }
}

}  // namespace
}  // namespace quillmont
