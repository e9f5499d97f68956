/*
 * Exercises the KDIMG reader from raw bytes to extracted files. Images come from kdimg_builder
 * specs, are altered in one or two places, written into the fixture's folder and read back through
 * inspect_kdimg, whose result is compared by field, as a whole record or by its error text.
 * Structural faults must raise KdimgFormatError, while a wrong partition digest is recorded and
 * not raised. Later groups cover name lookup on bare records and extract_kdimg_partition. The
 * reader sorts partitions by NAND offset, so positions in a result can differ from those in the
 * spec.
 */
#include "firmware/tools/kdimg_reader.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../../fuzz/kdimg_reader_fuzz.hpp"
#include "common/gzip.hpp"
#include "firmware/tools/kdimg_payload.hpp"
#include "firmware/tools/kdimg_test_images.hpp"
#include "kdimg_builder.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;
using test::KdimgFilesTest;
using test::three_partition_image;

// Overwrites four bytes in place, lowest byte first: 0x27cb8f93 is stored as 93 8f cb 27. The
// string must already reach past at + 3, since it is not grown.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Turns the expected error into text that can be compared. A run without an error gives a fixed
// text that matches no expected message; an exception of another type passes through and fails the
// test.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const KdimgFormatError& error) {
        return error.what();
    }
    return "(no KdimgFormatError)";
}

// ---- Structural faults, in the order the reader checks them ---------------------------

struct FaultCase {
    // bytes is a function, so an image is built when its case runs. file_name is part of the
    // input, because the .gz ending decides whether the reader decompresses.
    const char* what;
    std::function<std::string()> bytes;
    std::string message;
    const char* file_name = "image.kdimg";
};

TEST_F(KdimgFilesTest, EveryStructuralFaultRaisesItsMessageInCheckOrder) {
    // Applies one edit to a valid spec and builds the image afterwards, so checksums the edit did
    // not set fit the altered data, and a case meets its own fault and not a stale checksum.
    const auto image = [](const std::function<void(kb::ImageSpec&)>& change) {
        kb::ImageSpec spec = three_partition_image();
        change(spec);
        return kb::build_image(spec);
    };
    const std::string good = kb::build_image(three_partition_image());
    // The header checksum covers the 512 header bytes with its own field, at offset 4, set to
    // zero. It is computed here apart from the reader, so the messages below hold independent
    // values.
    const std::uint32_t good_header_crc = kb::crc32([&] {
        std::string header = good.substr(0, 512);
        put32(header, 4, 0);
        return header;
    }());
    std::string tail_changed = good;
    tail_changed[400] = 'x';  // an unread header byte, still under the CRC
    // The stored field still holds the old checksum: the message has to show this value as got and
    // good_header_crc as expected.
    const std::uint32_t tail_crc = kb::crc32([&] {
        std::string header = tail_changed.substr(0, 512);
        put32(header, 4, 0);
        return header;
    }());
    const std::uint32_t table_crc = kb::crc32(good.substr(512, 3 * 256));

    // Several cases carry two faults, and the expected message shows which check runs first: a
    // wrong magic is reported over a count of 0, and a wrong count over a wrong header CRC. Gzip
    // data under a plain name is not decompressed; its first bytes 1f 8b 08 00 are read as the
    // magic 0x00088b1f. The content appended there keeps the compressed file at least as long as a
    // header.
    const std::vector<FaultCase> cases = {
        {"511 bytes", [] { return std::string(511, '\0'); }, "file is too small to contain a KDIMG header"},
        {"empty gzip file", [] { return std::string(); }, "file is too small to contain a KDIMG header",
         "image.kdimg.gz"},
        {"512 zero bytes", [] { return std::string(512, '\0'); }, "bad KDIMG magic 0x00000000; expected 0x27cb8f93"},
        {"magic before count",
         [&] {
             return image([](auto& s) {
                 s.magic = 0x12345678;
                 s.partition_count = 0;
             });
         },
         "bad KDIMG magic 0x12345678; expected 0x27cb8f93"},
        {"count 0 over a wrong header CRC",
         [&] {
             return image([](auto& s) {
                 s.partition_count = 0;
                 s.header_crc32 = 1;
             });
         },
         "invalid partition count: 0"},
        {"count 513 over a wrong header CRC",
         [&] {
             return image([](auto& s) {
                 s.partition_count = 513;
                 s.header_crc32 = 1;
             });
         },
         "invalid partition count: 513"},
        {"count 512 passes the count test", [&] { return image([](auto& s) { s.partition_count = 512; }); },
         "partition table extends past end of file"},
        {"header CRC", [&] { return image([](auto& s) { s.header_crc32 = 0xDEADBEEF; }); },
         fmt::format("header CRC32 mismatch: got 0x{:08x}, expected 0xdeadbeef", good_header_crc)},
        {"unread header byte changed", [&] { return tail_changed; },
         fmt::format("header CRC32 mismatch: got 0x{:08x}, expected 0x{:08x}", tail_crc, good_header_crc)},
        {"table one byte short",
         [&] {
             // An empty partition at offset 0 needs no room of its own, so the file can end at 767
             // bytes, one less than header and row take up.
             kb::ImageSpec spec;
             spec.partitions = {kb::partition("empty", 0, "")};
             spec.partitions[0].content_offset = 0;
             spec.total_size = 512 + 256 - 1;
             return kb::build_image(spec);
         },
         "partition table extends past end of file"},
        {"table CRC", [&] { return image([](auto& s) { s.table_crc32 = 0x01020304; }); },
         fmt::format("partition-table CRC32 mismatch: got 0x{:08x}, expected 0x01020304", table_crc)},
        {"row magic", [&] { return image([](auto& s) { s.partitions[1].row_magic = 0; }); },
         "bad partition magic at row 1"},
        {"first bad row wins",
         [&] {
             // Row 0 is fully checked before row 2 is reached, although the magic of row 2 is
             // wrong as well.
             return image([](auto& s) {
                 s.partitions[2].row_magic = 0;
                 s.partitions[0].content_size = 0xFFFFFFFF;
             });
         },
         "partition row 0 content extends past end of file"},
        {"content one byte past the end",
         [&] {
             // app's content is the last in the file.
             return image([](auto& s) {
                 s.partitions[2].content_size = static_cast<std::uint32_t>(s.partitions[2].content.size() + 1);
             });
         },
         "partition row 2 content extends past end of file"},
        {"offset and size summed without overflow",
         [&] {
             return image([](auto& s) {
                 s.partitions[1].content = "";
                 s.partitions[1].content_offset = 0xFFFFFFFF;
                 s.partitions[1].content_size = 0xFFFFFFFF;
             });
         },
         "partition row 1 content extends past end of file"},
        {"gzip data under a plain name", [&] { return kb::gzip(good + kb::mixed_content(4096, 1)); },
         fmt::format("bad KDIMG magic 0x{:08x}; expected 0x27cb8f93", 0x00088b1fu)},
        {"plain data under a gzip name", [&] { return good; },
         "could not decompress gzip image: incorrect header check", "image.KDIMG.Gz"},
    };
    for (const FaultCase& c : cases) {
        const fs::path path = write(c.file_name, c.bytes());
        EXPECT_EQ(message_of([&] { inspect_kdimg(path); }), c.message) << c.what;
        fs::remove(path);
    }
}

TEST_F(KdimgFilesTest, TableAndContentEndingExactlyAtThePayloadEndPass) {
    // 512 + 256 = 768 bytes is the smallest file that holds a header and one row; the limit checks
    // must accept an end equal to the file size.
    kb::ImageSpec table_only;
    table_only.partitions = {kb::partition("empty", 0, "")};
    table_only.partitions[0].content_offset = 0;
    const fs::path table_path = write_image("table.kdimg", table_only);
    EXPECT_EQ(fs::file_size(table_path), 512u + 256u);
    EXPECT_EQ(inspect_kdimg(table_path).partitions.size(), 1u);

    // app's content, placed last, is the file's last byte.
    const fs::path content_path = write_image("content.kdimg", three_partition_image());
    const KdimgInfo info = inspect_kdimg(content_path);
    // Second by NAND offset, although the spec lists it third.
    const KdimgPartition& app = info.partitions.at(1);
    EXPECT_EQ(app.name, "app");
    EXPECT_EQ(app.content_offset + app.content_size, info.file_size);
}

TEST_F(KdimgFilesTest, GzipFailuresNameTheDecompressorsErrorAndNestIt) {
    const std::string good = kb::build_image(three_partition_image());
    const auto with = [](auto change) {
        kb::GzipSpec spec;
        change(spec);
        return spec;
    };
    std::string truncated = kb::gzip(good);
    // Half the file is gone, including the end of the deflate stream, so the input runs out before
    // the trailer.
    truncated.resize(truncated.size() / 2);
    // Level 0 stores the data uncompressed, and the plain gzip header takes 10 bytes, so byte 10
    // is the first block header.
    std::string bad_deflate = kb::gzip(good, with([](auto& s) { s.level = 0; }));
    bad_deflate[10] = static_cast<char>(0x07);  // block type 3 (reserved) in the first block header
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"CRC-32 trailer", kb::gzip(good, with([](auto& s) { s.break_crc = true; })), "incorrect data check"},
        {"length trailer", kb::gzip(good, with([](auto& s) { s.break_length = true; })), "incorrect length check"},
        {"junk after a member", kb::gzip(good, with([](auto& s) { s.trailing_junk = "junk"; })),
         "incorrect header check"},
        {"junk after zero padding", kb::gzip(good, with([](auto& s) {
                                                 s.zero_padding = 3;
                                                 s.trailing_junk = "\x1f";
                                             })),
         "incorrect header check"},
        {"cut short", truncated, "compressed data ended before the end-of-stream marker was reached"},
        {"invalid deflate data", bad_deflate, "invalid block type"},
        {"not deflate",
         [&] {
             std::string g = kb::gzip(good);
             // Byte 2 of a gzip header names the compression method; deflate is 8.
             g[2] = 7;
             return g;
         }(),
         "unknown compression method"},
    };
    for (const auto& c : cases) {
        const fs::path path = write("image.kdimg.gz", c.bytes);
        try {
            inspect_kdimg(path);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const KdimgFormatError& error) {
            EXPECT_EQ(std::string(error.what()), "could not decompress gzip image: " + c.message) << c.what;
            // The original GzipError must travel inside the format error. rethrow_if_nested
            // returns quietly when nothing is nested, and that would fail this check.
            EXPECT_THROW(std::rethrow_if_nested(error), GzipError) << c.what;
        }
    }
    // Under a .gz name even a missing file comes out as a format error. rfind with position 0
    // tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(message_of([&] {
                  inspect_kdimg(dir_ / "missing.kdimg.gz");
              }).rfind("could not decompress gzip image: ", 0),
              0u);
    // Under a plain name the same miss stays a filesystem error, and so does a folder.
    EXPECT_THROW(inspect_kdimg(dir_ / "missing.kdimg"), fs::filesystem_error);
    EXPECT_THROW(inspect_kdimg(dir_.path()), fs::filesystem_error);
}

TEST_F(KdimgFilesTest, GzipAndPlainFormsGiveEqualRecordsButForThePath) {
    const std::string raw = kb::build_image(three_partition_image());
    const KdimgInfo plain = inspect_kdimg(write("image.kdimg", raw));
    // members splits the data over that many gzip members and padding appends zero bytes behind
    // them; the reader has to join the former and skip the latter.
    const auto gz = [](std::size_t members, std::size_t padding) {
        kb::GzipSpec spec;
        spec.members = members;
        spec.zero_padding = padding;
        return spec;
    };
    const struct {
        const char* name;
        kb::GzipSpec spec;
    } cases[] = {
        {"image.kdimg.gz", gz(1, 0)},  {"IMAGE.KDIMG.GZ", gz(1, 0)}, {"image.Gz", gz(3, 0)},
        {"image.kdimg.gz", gz(2, 17)}, {".kdimg.gz", gz(1, 1)},
    };
    for (const auto& c : cases) {
        const fs::path path = write(c.name, kb::gzip(raw, c.spec));
        KdimgInfo info = inspect_kdimg(path);
        EXPECT_EQ(info.path, path);
        // The size reported is that of the decompressed image and not of the file on disk.
        EXPECT_EQ(info.file_size, raw.size()) << c.name;
        // The path is the one field that may differ, so it is made equal before whole records are
        // compared.
        info.path = plain.path;
        EXPECT_EQ(info, plain) << c.name;
        fs::remove(path);
    }
    // A file named only ".gz" has no extension and is read as it is.
    EXPECT_EQ(inspect_kdimg(write(".gz", raw)).partitions, plain.partitions);
}

// A gzip image is hashed on a second thread while it is decompressed, block by block; the
// digests must be those of the plain form whatever the partitions look like against the
// blocks: spanning several, sharing a range, overlapping another, empty, wrong, or lying in
// the first block beside the table.
TEST_F(KdimgFilesTest, GzipImageHashedWhileDecompressedGivesThePlainFormsDigests) {
    const std::size_t block = KDIMG_GZIP_BLOCK;
    // Longer than three blocks, so its digest has to be carried across at least four of them.
    const std::string big = kb::mixed_content(3 * block + 12345, 11);
    kb::ImageSpec spec;
    spec.partitions.push_back(kb::partition("small", 0x0, "beside the table"));
    spec.partitions.push_back(kb::partition("big", 0x100000, big));
    kb::PartitionSpec same = kb::partition("same-range", 0x200000, "");
    // Start of big's content: 512 header bytes, 7 rows of 256 and the 16 characters of small's
    // text make 2320. Adding a row or changing that text moves big, and this sum and the one for
    // overlap must follow.
    same.content_offset = static_cast<std::uint32_t>(kb::HEADER_SIZE + 7 * kb::ROW_SIZE + 16);
    same.content_size = static_cast<std::uint32_t>(big.size());
    same.digest = kb::sha256(big);
    kb::PartitionSpec overlap = kb::partition("overlap", 0x300000, "");
    // Runs from block - 5 to 2 * block + 5 inside big, so these bytes count towards three digests:
    // big, same-range and overlap.
    overlap.content_offset = static_cast<std::uint32_t>(kb::HEADER_SIZE + 7 * kb::ROW_SIZE + 16 + block - 5);
    overlap.content_size = static_cast<std::uint32_t>(block + 10);
    overlap.digest = kb::sha256(big.substr(block - 5, block + 10));
    kb::PartitionSpec wrong = kb::partition("wrong", 0x500000, kb::mixed_content(block / 2, 12));
    wrong.digest = kb::sha256("something else");
    spec.partitions.push_back(wrong);
    spec.partitions.push_back(kb::partition("empty", 0x400000, ""));
    spec.partitions.push_back(kb::partition("tail", 0x600000, kb::mixed_content(1000, 13)));
    // Rows with a content of their own place come last: the others are laid out one behind
    // the other from the table on.
    spec.partitions.push_back(same);
    spec.partitions.push_back(overlap);
    const std::string raw = kb::build_image(spec);
    ASSERT_GT(raw.size(), 3 * block);

    const KdimgInfo plain = inspect_kdimg(write("image.kdimg", raw));
    // The plain form is checked on its own first, since two equal records could also share the
    // same wrong result. Positions follow the NAND offsets: 2 is same-range, 3 is overlap and 5 is
    // wrong.
    ASSERT_EQ(plain.partitions.size(), 7u);
    EXPECT_EQ(plain.partitions[2].sha256_ok, true);  // the shared range
    EXPECT_EQ(plain.partitions[3].sha256_ok, true);  // the overlapping one
    EXPECT_EQ(plain.partitions[5].sha256_ok, false);
    for (const std::size_t members : {std::size_t{1}, std::size_t{5}}) {
        kb::GzipSpec gz;
        gz.members = members;
        KdimgInfo info = inspect_kdimg(write("image.kdimg.gz", kb::gzip(raw, gz)));
        info.path = plain.path;
        EXPECT_EQ(info, plain) << members << " members";
    }
    // A gzip image cut short late still fails as a whole, after its first blocks were hashed.
    const std::string gz = kb::gzip(raw);
    // The lost 100 bytes hold the 8-byte trailer and the last of the deflate data, so most of the
    // image is decompressed before the failure shows.
    EXPECT_EQ(message_of([&] { inspect_kdimg(write("cut.kdimg.gz", gz.substr(0, gz.size() - 100))); }),
              "could not decompress gzip image: compressed data ended before the end-of-stream marker was reached");
}

// ---- Rows, order and text -------------------------------------------------------------

TEST_F(KdimgFilesTest, BothRowLayoutsReadFromTheSameBytes) {
    kb::ImageSpec spec;
    spec.partitions = {kb::partition("", 0, "")};
    std::string image = kb::build_image(spec);
    image.resize(4096, '\0');
    std::string row(256, '\0');
    // Word k sits at byte 4 * k, so a value tells where it was read. Below version 2 the flag is
    // word 5, offset and size are words 6 and 7, and the digest starts at byte 32 with words 8 and
    // 9. From version 2 on, word 5 is skipped, words 6 and 7 form the 64-bit flag, words 8 and 9
    // are offset and size, and the digest starts at byte 40.
    const std::uint32_t words[] = {KDIMG_PARTITION_MAGIC, 0x100, 0x200, 0x300, 0x400, 5, 6, 7, 8, 9};
    for (std::size_t k = 0; k < std::size(words); ++k) put32(row, 4 * k, words[k]);
    // These bytes equal their own offset, so a digest that reads 28292a2b shows that it began at
    // 0x28, or 40.
    for (std::size_t k = 40; k < 64; ++k) row[k] = static_cast<char>(k);
    // The name starts at byte 64 in the older layout and at 72 in the newer. The first text has no
    // zero byte behind it, so the older reading runs on into the second and gives
    // layout-alayout-b.
    row.replace(64, 8, "layout-a");
    row.replace(72, 9, std::string("layout-b\0", 9));
    image.replace(512, 256, row);

    const auto read = [&](std::uint32_t version) {
        std::string bytes = image;
        put32(bytes, 12, version);
        // Version and row were patched after the build, so both checksums have to be renewed, or
        // the read would stop at them.
        kb::repair_crcs(bytes);
        return inspect_kdimg(write(fmt::format("v{}.kdimg", version), bytes), {.verify_hashes = false})
            .partitions.at(0);
    };
    // Layout A below version 2; layout B widens the flag to 8 bytes and moves the rest on.
    const struct {
        std::uint32_t version;
        std::uint64_t flag;
        std::uint32_t content_offset;
        std::uint32_t content_size;
        const char* digest_start;
        const char* name;
    } cases[] = {
        {0, 5, 6, 7, "0800000009000000", "layout-alayout-b"},
        {1, 5, 6, 7, "0800000009000000", "layout-alayout-b"},
        {2, 0x0000000700000006ull, 8, 9, "28292a2b2c2d2e2f", "layout-b"},
        {7, 0x0000000700000006ull, 8, 9, "28292a2b2c2d2e2f", "layout-b"},
    };
    for (const auto& c : cases) {
        const KdimgPartition p = read(c.version);
        EXPECT_EQ(p.nand_offset, 0x100u) << c.version;
        EXPECT_EQ(p.partition_size, 0x200u) << c.version;
        EXPECT_EQ(p.erase_size, 0x300u) << c.version;
        EXPECT_EQ(p.max_size, 0x400u) << c.version;
        EXPECT_EQ(p.flag, c.flag) << c.version;
        EXPECT_EQ(p.content_offset, c.content_offset) << c.version;
        EXPECT_EQ(p.content_size, c.content_size) << c.version;
        EXPECT_EQ(p.expected_sha256.substr(0, 16), c.digest_start) << c.version;
        EXPECT_EQ(p.name, c.name) << c.version;
    }
}

TEST_F(KdimgFilesTest, PartitionsSortStablyByNandOffsetKeepingTheirRowIndex) {
    kb::ImageSpec spec;
    // a and b share a NAND offset, so their order has to come from the table, which a stable sort
    // keeps. index stays the row number in the table, giving 1, 2, 0 after sorting.
    spec.partitions = {kb::partition("c", 0x2000, "0"), kb::partition("a", 0x1000, "1"),
                       kb::partition("b", 0x1000, "2")};
    const KdimgInfo info = inspect_kdimg(write_image("sorted.kdimg", spec));
    ASSERT_EQ(info.partitions.size(), 3u);
    EXPECT_EQ(info.partitions[0].index, 1);
    EXPECT_EQ(info.partitions[1].index, 2);
    EXPECT_EQ(info.partitions[2].index, 0);
    EXPECT_EQ(info.partitions[0].name, "a");
    EXPECT_EQ(info.partition_count, 3u);
}

TEST(KdimgText, FieldsAreCutAtZeroStrippedOfHighBytesAndTrimmed) {
    // The field is cut at the first zero byte, bytes from 0x80 up are dropped wherever they stand,
    // and blanks are trimmed at the ends but kept inside. 0x1c and 0x1f count as blanks here,
    // unlike in C's isspace. The explicit length 9 keeps the zero byte inside the first string.
    const struct {
        std::string field;
        std::string text;
    } cases[] = {
        {std::string("boot\0junk", 9), "boot"},
        {"bo\x80ot\xff", "boot"},
        {"  boot  ", "boot"},
        {"\t\x0b\x1c boot\r\x1f", "boot"},
        {"in side", "in side"},
        {std::string(32, '\0'), ""},
        {"\x80\x81", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_decode_ascii(c.field), c.text) << c.field;
}

TEST_F(KdimgFilesTest, HeaderTextFieldsAndNumbersAreReported) {
    kb::ImageSpec spec = three_partition_image(3);
    spec.flag = 0xA5;
    spec.image_info = " image info ";
    spec.chip_info = std::string(32, 'c');            // fills its field: no zero byte
    spec.board_info = std::string(63, 'b') + "\x90";  // a high byte at the end is dropped
    const KdimgInfo info = inspect_kdimg(write_image("text.kdimg", spec));
    EXPECT_EQ(info.image_info, "image info");
    EXPECT_EQ(info.chip_info, std::string(32, 'c'));
    EXPECT_EQ(info.board_info, std::string(63, 'b'));
    EXPECT_EQ(info.version, 3u);
    EXPECT_EQ(info.flag, 0xA5u);
    EXPECT_TRUE(info.header_crc32_ok());
    EXPECT_TRUE(info.partition_table_crc32_ok());
}

// ---- Hashing ---------------------------------------------------------------------------

TEST_F(KdimgFilesTest, HashingOnOffAndAMismatchRecordedWithoutAnError) {
    kb::ImageSpec spec = three_partition_image();
    const fs::path good = write_image("good.kdimg", spec);

    // Not hashed is a state of its own: both fields and the summary stay absent and do not turn
    // into false.
    const KdimgInfo skipped = inspect_kdimg(good, {.verify_hashes = false});
    for (const KdimgPartition& p : skipped.partitions) {
        EXPECT_FALSE(p.actual_sha256.has_value());
        EXPECT_FALSE(p.sha256_ok.has_value());
    }
    EXPECT_FALSE(skipped.all_partition_hashes_ok().has_value());

    const KdimgInfo hashed = inspect_kdimg(good);
    EXPECT_EQ(hashed.all_partition_hashes_ok(), true);
    EXPECT_EQ(hashed.partitions[1].actual_sha256, kb::sha256_hex(std::string(2000, 'a')));

    // The digest of the old content is set explicitly, so the image does not store one that fits
    // the changed byte.
    spec.partitions[2].digest = kb::sha256(std::string(2000, 'a'));
    spec.partitions[2].content[1999] = 'b';  // app: one byte differs from the stored digest
    const KdimgInfo mismatch = inspect_kdimg(write_image("bad.kdimg", spec));
    EXPECT_EQ(mismatch.partitions[1].name, "app");
    EXPECT_EQ(mismatch.partitions[1].sha256_ok, false);
    EXPECT_EQ(mismatch.partitions[1].actual_sha256, kb::sha256_hex(spec.partitions[2].content));
    EXPECT_EQ(mismatch.partitions[0].sha256_ok, true);
    EXPECT_EQ(mismatch.all_partition_hashes_ok(), false);
}

TEST_F(KdimgFilesTest, EmptyPartitionHashesToTheDigestOfEmptyInput) {
    kb::ImageSpec spec = three_partition_image();
    // The highest NAND offset puts it at the back of the sorted list.
    spec.partitions.push_back(kb::partition("", 0x300000, ""));
    const KdimgInfo info = inspect_kdimg(write_image("empty.kdimg", spec));
    EXPECT_EQ(info.partitions.back().actual_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(info.partitions.back().sha256_ok, true);
}

TEST(KdimgRecord, AllPartitionHashesOkIsAbsentForNoPartitionsOrAnyUnhashedOne) {
    KdimgInfo info;
    // No partitions means nothing was checked, so the summary is absent and not true.
    EXPECT_FALSE(info.all_partition_hashes_ok().has_value());
    info.partitions = {test::partition_record(0, "a", "x"), test::partition_record(1, "b", "y")};
    EXPECT_EQ(info.all_partition_hashes_ok(), true);
    info.partitions[0].sha256_ok = false;
    EXPECT_EQ(info.all_partition_hashes_ok(), false);
    // A missing result outranks a failed one: partition 0 is still false, yet the summary is
    // absent.
    info.partitions[1].sha256_ok.reset();
    EXPECT_FALSE(info.all_partition_hashes_ok().has_value());
}

// ---- Lookup ----------------------------------------------------------------------------

TEST(KdimgLookup, NamesIndicesAndTheirMisses) {
    KdimgInfo info;
    // Row indices differ from list positions here, and Dup and dup are the same name once case is
    // ignored, which sets up the not-unique case.
    info.partitions = {test::partition_record(3, "boot", "1"), test::partition_record(0, "Dup", "2"),
                       test::partition_record(7, "dup", "3"), test::partition_record(1, "", "4")};
    // Text made of digits is taken as an index once blanks are trimmed and leading zeros dropped,
    // so 07 finds row 7. Other text is a name, compared without regard to case, and -3 counts as a
    // name. A number too long for 64 bits is reported in full and not wrapped into some index that
    // exists.
    const struct {
        KdimgPartitionChoice choice;
        std::int64_t index;  // -1: the message below
        std::string message;
    } cases[] = {
        {std::string(" BOOT "), 3, ""},
        {std::string(" 3 "), 3, ""},
        {std::string("3"), 3, ""},
        {std::int64_t{3}, 3, ""},
        {std::string(" 07 "), 7, ""},
        {std::string("000"), 0, ""},
        {std::string("\xc2\xa0"
                     "1\xe3\x80\x80"),
         1, ""},  // Unicode blanks around the digits
        {std::string("0009"), -1, "partition index not found: 9"},
        {std::int64_t{-1}, -1, "partition index not found: -1"},
        {std::string("00099999999999999999999999"), -1, "partition index not found: 99999999999999999999999"},
        {std::string("nope"), -1, "partition not found: nope"},
        {std::string(""), 1, ""},  // the unnamed partition's name is the empty text
        {std::string(" Dup "), -1, "partition name is not unique:  Dup "},
        {std::string("-3"), -1, "partition not found: -3"},
    };
    for (const auto& c : cases) {
        if (c.index >= 0) {
            EXPECT_EQ(_resolve_partition(info, c.choice).index, c.index) << c.choice.index();
        } else {
            EXPECT_EQ(message_of([&] { _resolve_partition(info, c.choice); }), c.message);
        }
    }
}

// ---- Extraction ------------------------------------------------------------------------

class KdimgExtraction : public KdimgFilesTest {
protected:
    // Adds four partitions whose names are not used as file names: one empty, three with a slash,
    // a backslash or a colon. They become rows 3 to 6 and are extracted under that index.
    KdimgExtraction() {
        kb::ImageSpec spec = three_partition_image();
        spec.partitions.push_back(kb::partition("", 0x300000, "unnamed"));
        spec.partitions.push_back(kb::partition("a/b", 0x310000, "slash"));
        spec.partitions.push_back(kb::partition("a\\b", 0x320000, "backslash"));
        spec.partitions.push_back(kb::partition("c:x", 0x330000, "colon"));
        image_ = write_image("image.kdimg", spec);
    }
    fs::path image_;
};

TEST_F(KdimgExtraction, DestinationRules) {
    fs::create_directories(dir_ / "existing");
    // One byte longer than the text of uboot_a, so a leftover from the old file would show in the
    // comparison.
    kb::write_file(dir_ / "old.img", "old contents");
    // An existing folder, a new path without an extension and one ending in a separator are taken
    // as folders, created if needed, and receive name.bin, or index.bin for the odd names. A path
    // with an extension is the file itself. By the filesystem library's rules .hidden has no
    // extension, so it becomes a folder.
    const struct {
        KdimgPartitionChoice partition;
        fs::path output;
        fs::path expected;
        std::string content;
    } cases[] = {
        {std::string("app"), dir_ / "existing", dir_ / "existing" / "app.bin", std::string(2000, 'a')},
        {std::string("uboot_a"), dir_ / "out2" / "part", dir_ / "out2" / "part" / "uboot_a.bin", "boot loader"},
        {std::string("rootfs"), dir_ / "out3" / "part.img", dir_ / "out3" / "part.img",
         "root file system " + std::string(300, 'r')},
        {std::int64_t{3}, dir_ / "unnamed", dir_ / "unnamed" / "3.bin", "unnamed"},
        {std::int64_t{4}, dir_ / "slash", dir_ / "slash" / "4.bin", "slash"},
        {std::int64_t{5}, dir_ / "backslash", dir_ / "backslash" / "5.bin", "backslash"},
        {std::int64_t{6}, dir_ / "colon", dir_ / "colon" / "6.bin", "colon"},
        {std::string("app"), dir_ / "trailing" / "", dir_ / "trailing" / "app.bin", std::string(2000, 'a')},
        {std::string("app"), dir_ / ".hidden", dir_ / ".hidden" / "app.bin", std::string(2000, 'a')},
        {std::string("uboot_a"), dir_ / "old.img", dir_ / "old.img", "boot loader"},
    };
    for (const auto& c : cases) {
        const fs::path written = extract_kdimg_partition(image_, c.partition, c.output);
        EXPECT_EQ(written, c.expected);
        EXPECT_TRUE(fs::is_regular_file(c.expected)) << c.expected;
        EXPECT_EQ(kb::read_file(c.expected), c.content) << c.expected;
    }
    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(KdimgExtraction, DigestMismatchStillExtractsAndHashingCanBeSkipped) {
    kb::ImageSpec spec = three_partition_image();
    // The digest is wrong and the content right: extraction goes by the bytes and does not refuse
    // on the mismatch.
    spec.partitions[1].digest = kb::sha256("something else");
    const fs::path image = write_image("mismatch.kdimg", spec);
    EXPECT_EQ(kb::read_file(extract_kdimg_partition(image, std::string("uboot_a"), dir_ / "x.bin")), "boot loader");
    // Index 1 is the row number of uboot_a; position 1 in NAND order would be app.
    EXPECT_EQ(kb::read_file(extract_kdimg_partition(image, std::int64_t{1}, dir_ / "y.bin", {.verify_hashes = false})),
              "boot loader");
    const std::string gz = kb::gzip(kb::build_image(spec));
    EXPECT_EQ(kb::read_file(extract_kdimg_partition(write("m.kdimg.gz", gz), std::string("APP"), dir_ / "z.bin")),
              std::string(2000, 'a'));
}

TEST_F(KdimgExtraction, AFailedExtractionLeavesTheEarlierFileAndNoTemporaryFile) {
    // The target name is taken by a folder with content, so the final rename fails after the
    // whole copy was written.
    fs::create_directories(dir_ / "out" / "app.bin" / "inner");
    kb::write_file(dir_ / "out" / "app.bin" / "inner" / "keep.txt", "earlier");
    EXPECT_THROW(extract_kdimg_partition(image_, std::string("app"), dir_ / "out"), fs::filesystem_error);
    EXPECT_EQ(kb::read_file(dir_ / "out" / "app.bin" / "inner" / "keep.txt"), "earlier");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        (void)entry;
        ++entries;
    }
    // The one entry is the app.bin folder; a second would be a temporary copy left behind.
    EXPECT_EQ(entries, 1u);

    // A lookup miss or a broken image fails before anything is written.
    kb::write_file(dir_ / "earlier.bin", "earlier");
    EXPECT_THROW(extract_kdimg_partition(image_, std::string("nope"), dir_ / "earlier.bin"), KdimgFormatError);
    EXPECT_EQ(kb::read_file(dir_ / "earlier.bin"), "earlier");
}

// ---- Seeds of the fuzz target ----------------------------------------------------------

TEST_F(KdimgFilesTest, FuzzSeedsKeepTheReadersGuarantees) {
    const fs::path corpus = fs::path(QUILLMONT_TEST_DATA_DIR) / "../../fuzz/corpus/kdimg_reader";
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        // Runs the fuzz target's own routine on a stored seed, with the fixture's folder as its
        // second argument; no exception may leave it, whatever the bytes are.
        EXPECT_NO_THROW(fuzz::exercise_kdimg_input(kb::read_file(entry.path()), dir_.path())) << entry.path();
        ++seeds;
    }
    // Without this an empty corpus folder would let the test pass with nothing tried.
    EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace quillmont
