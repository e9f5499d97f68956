// Writes the seed inputs of the KDIMG reader fuzz target (fuzz/corpus/kdimg_reader/):
//   write_kdimg_seeds FOLDER          writes them
//   write_kdimg_seeds --check FOLDER  fails unless FOLDER holds exactly these bytes
// Each seed is one mode byte (see fuzz/kdimg_reader_fuzz.hpp) and the bytes to read.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kdimg_builder.hpp"

using namespace kdimg_builder;

namespace {

// Bits of the mode byte, combined with |. PLAIN is zero and only marks that no other source of
// bytes is chosen.
constexpr char PLAIN = 0x00;
constexpr char OWN_GZIP = 0x01;
constexpr char GZIP_BYTES = 0x02;
constexpr char REPAIR = 0x04;
constexpr char NO_HASHES = 0x08;

ImageSpec small_image(std::uint32_t version) {
    ImageSpec spec;
    spec.version = version;
    spec.partitions = {partition("uboot_a", 0x2000, "boot loader bytes"),
                       partition("app", 0x1000, std::string(40, 'a')), partition("", 0x1000, "")};
    // The halves differ so that a row shows which were stored: layout A keeps only 0x55667788.
    spec.partitions[1].flag = 0x1122334455667788ull;
    return spec;
}

std::vector<std::pair<std::string, std::string>> seeds() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto add = [&](const char* name, char mode, const std::string& bytes) {
        // The count constructor keeps a mode of 0x00 as a real byte; a C string would end there
        // and lose it.
        out.emplace_back(name, std::string(1, mode) + bytes);
    };
    add("layout-b", PLAIN, build_image(small_image(2)));
    add("layout-a", PLAIN, build_image(small_image(1)));
    add("layout-b-no-hashes", PLAIN | NO_HASHES, build_image(small_image(3)));

    // A value set in an optional replaces the computed one, so zeros are stored here for both CRCs
    // and the first digest.
    ImageSpec stale = small_image(2);
    stale.header_crc32 = 0;
    stale.table_crc32 = 0;
    stale.partitions[0].digest = std::array<unsigned char, 32>{};
    add("stale-crcs-repaired", PLAIN | REPAIR, build_image(stale));
    add("own-gzip-repaired", OWN_GZIP | REPAIR, build_image(stale));

    ImageSpec twice = small_image(0);
    twice.partitions.push_back(partition("APP", 0x1000, "second app"));
    // The row claims bytes 0 to 511, but its content is empty, so build_image copies nothing over
    // the header.
    twice.partitions.push_back(partition("rootfs", 0x8000, ""));
    twice.partitions.back().content_offset = 0;  // overlaps the header and the table
    twice.partitions.back().content_size = 512;
    add("duplicate-names-overlap", PLAIN, build_image(twice));

    GzipSpec members;
    // The image is 512 + 3 * 256 + 17 + 40 = 1337 bytes, split into members of 446, 446 and 445.
    members.members = 3;
    members.zero_padding = 5;
    add("gzip-members-padding", GZIP_BYTES, gzip(build_image(small_image(2)), members));
    GzipSpec broken;
    broken.break_crc = true;
    add("gzip-broken-trailer", GZIP_BYTES, gzip(build_image(small_image(2)), broken));

    ImageSpec past_end = small_image(2);
    // This row's content starts at 1280 + 17 = 1297, so a claimed 4096 bytes would end at 5393,
    // far behind the image's end at 1337.
    past_end.partitions[1].content_size = 4096;
    add("content-past-end", PLAIN, build_image(past_end));
    ImageSpec short_table = small_image(2);
    // One byte less than header and three rows need: 1279 instead of 1280. The CRCs were computed
    // before the cut.
    short_table.total_size = 512 + 256 * 3 - 1;
    add("table-past-end", PLAIN, build_image(short_table));
    add("header-only-bad-magic", PLAIN, std::string(512, '\0'));
    return out;
}

}  // namespace

// Returns 0 when the seeds were written or match, 1 when the check finds a difference and 2 for a
// wrong number of arguments.
int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: write_kdimg_seeds [--check] FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[argc - 1];
    const auto expected = seeds();
    if (!check) {
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : expected) write_file(folder / name, bytes);
        return 0;
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    // The count catches extra files, which the loop over the expected names cannot see; the loop
    // catches missing and changed ones and goes on after the first, so that each is reported.
    bool same = files == expected.size();
    for (const auto& [name, bytes] : expected) {
        if (!std::filesystem::exists(folder / name) || read_file(folder / name) != bytes) {
            std::fprintf(stderr, "seed differs from the builder's: %s\n", name.c_str());
            same = false;
        }
    }
    if (files != expected.size()) std::fprintf(stderr, "%zu seed files, %zu expected\n", files, expected.size());
    return same ? 0 : 1;
}
