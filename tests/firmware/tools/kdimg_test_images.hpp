#pragma once
// Images and records shared by the firmware tool tests: a folder to write images into, the
// builder's three-partition image, and partition records made in memory for the tests that
// need no file.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/tools/kdimg_reader.hpp"
#include "kdimg_builder.hpp"
#include "support/test_paths.hpp"

namespace quillmont::test {

// uboot_a at NAND 0x0, app at 0x100000, rootfs at 0x200000, in table order rootfs, uboot_a, app.
inline kdimg_builder::ImageSpec three_partition_image(std::uint32_t version = 2) {
    kdimg_builder::ImageSpec spec;
    spec.version = version;
    spec.partitions = {kdimg_builder::partition("rootfs", 0x200000, "root file system " + std::string(300, 'r')),
                       kdimg_builder::partition("uboot_a", 0x0, "boot loader"),
                       kdimg_builder::partition("app", 0x100000, std::string(2000, 'a'))};
    return spec;
}

class KdimgFilesTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = dir_ / name;
        kdimg_builder::write_file(path, bytes);
        return path;
    }
    std::filesystem::path write_image(const std::string& name, const kdimg_builder::ImageSpec& spec) const {
        return write(name, kdimg_builder::build_image(spec));
    }

    TempDir dir_;
};

// A hashed partition record with a digest made from `content`, as the reader gives it.
inline KdimgPartition partition_record(std::int64_t index, std::string name, const std::string& content,
                                       std::uint32_t nand_offset = 0) {
    KdimgPartition p;
    p.index = index;
    p.name = std::move(name);
    p.nand_offset = nand_offset;
    p.partition_size = 0x10000;
    p.erase_size = 0x1000;
    p.max_size = 0x20000;
    p.content_offset = 0x1000;
    p.content_size = static_cast<std::uint32_t>(content.size());
    p.expected_sha256 = kdimg_builder::sha256_hex(content);
    p.actual_sha256 = p.expected_sha256;
    p.sha256_ok = true;
    return p;
}

inline KdimgInfo image_record(std::string path, std::vector<KdimgPartition> partitions, std::string chip = "k230",
                              std::string board = "nano3s") {
    KdimgInfo info;
    info.path = std::move(path);
    info.file_size = 0x400000;
    info.version = 2;
    info.partition_count = static_cast<std::uint32_t>(partitions.size());
    info.chip_info = std::move(chip);
    info.board_info = std::move(board);
    info.partitions = std::move(partitions);
    return info;
}

}  // namespace quillmont::test
