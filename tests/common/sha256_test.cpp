/*
 * Compares SHA-256 and CRC-32 results with published values, and the different ways of feeding
 * data with each other. A digest object takes pieces until it is finished and then throws on
 * further use, while a CRC is continued by passing in the previous result.
 */
#include "common/sha256.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/crc32.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1000000, 'a');
    Sha256 pieces;
    // 65537 is one more than a multiple of the 64-byte block, so each piece starts at another
    // offset within a block. Fifteen full pieces leave a last one of 16945 bytes.
    for (std::size_t at = 0; at < million.size(); at += 65537)
        pieces.update(std::string_view(million).substr(at, 65537));
    pieces.update("");
    EXPECT_EQ(pieces.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, ASpentDigestRefusesFurtherUse) {
    Sha256 digest;
    digest.update("x");
    const Sha256::Digest raw = digest.finish();
    EXPECT_EQ(hex_lower(raw), sha256_hex("x"));
    EXPECT_THROW(digest.update("y"), std::logic_error);
    EXPECT_THROW(digest.finish(), std::logic_error);
}

TEST(Sha256, FileDigestOverPieceBoundaries) {
    const test::TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{1048576}, std::size_t{1048577}, std::size_t{3000001}}) {
        std::string bytes(size, '\0');
        // The shifted term changes every 512 bytes, so blocks that are lost, repeated or swapped
        // do not simply look like their neighbours.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
        test::write_text(dir / "file", bytes);
        EXPECT_EQ(sha256_of_file(dir / "file"), sha256_hex(bytes)) << size;
    }
    EXPECT_THROW(sha256_of_file(dir / "missing"), std::filesystem::filesystem_error);
    EXPECT_THROW(sha256_of_file(dir.path()), std::filesystem::filesystem_error);
}

TEST(Crc32, StandardCheckValueWholeAndContinued) {
    EXPECT_EQ(crc32_of(""), 0u);
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_of("56789", crc32_of("1234")), 0xCBF43926u);
}

}  // namespace
}  // namespace quillmont
