#pragma once
// The text of "FLASH_INSTRUCTIONS.txt": how a person flashes a package's raw image by hand
// with the vendor's K230 burning tool. Nothing here flashes anything. Pure; any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "firmware/tools/kdimg_reader.hpp"

namespace quillmont {

// The preflight checker the instructions send the user to run against the live miner; it
// lies outside this program, which neither ships nor runs it.
inline constexpr std::string_view PREFLIGHT_CHECKER_PATH = "tools/nano3s_preflight_check.py";

// The whole file, ending in one line feed. Only the file name of `kdimg_path` is printed;
// `package_type` "stock_restore" selects the restore title and caution, any other value the
// custom ones; `approved_quillmont_release` selects the release-verification first step.
std::string _build_instructions(const std::filesystem::path& kdimg_path, std::string_view kdimg_sha256,
                                const KdimgInfo& info, std::string_view package_type, bool approved_quillmont_release);

// Common-indent removal: lines of only blanks and tabs become empty, then the longest run of
// leading blanks and tabs common to the other non-empty lines is removed from every line.
std::string _dedent(std::string_view text);

}  // namespace quillmont
