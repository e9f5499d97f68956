#pragma once
// A stock Nano 3S image and the release candidate built from it, shared by the release gate
// and the flash package tests: the candidate changes exactly the two U-Boot slots (both
// holding the approved boot image) and app_ubi.

#include <string>

#include "kdimg_builder.hpp"

namespace quillmont::test {

inline const std::string APPROVED_BOOT = "approved quillmont boot image";
inline const std::string APPROVED_BOOT_SHA256 = kdimg_builder::sha256_hex(APPROVED_BOOT);

// uboot_a, uboot_b, app_ubi and rootfs, one MiB apart on the NAND and in that table order.
inline kdimg_builder::ImageSpec stock_release_image() {
    kdimg_builder::ImageSpec spec;
    spec.partitions = {kdimg_builder::partition("uboot_a", 0x000000, "stock boot"),
                       kdimg_builder::partition("uboot_b", 0x100000, "stock boot"),
                       kdimg_builder::partition("app_ubi", 0x200000, "stock app"),
                       kdimg_builder::partition("rootfs", 0x300000, "root file system")};
    return spec;
}

inline kdimg_builder::ImageSpec release_candidate_image() {
    kdimg_builder::ImageSpec spec = stock_release_image();
    spec.partitions[0].content = APPROVED_BOOT;
    spec.partitions[1].content = APPROVED_BOOT;
    spec.partitions[2].content = "quillmont app";
    return spec;
}

}  // namespace quillmont::test
