#pragma once
// What lies at a reader's path without being a file the reader may read: a FIFO (opening it
// for reading would wait for a writer forever), a link to /dev/zero (endless bytes), a
// folder, and a regular file one byte over the reader's limit (sparse, so it costs no disk).
// Each case knows the reason the reader must give and how to tell that nothing moved it.
// POSIX only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmont::test {

struct SpecialFile {
    const char* name;
    enum class Kind { fifo, link_to_dev_zero, folder, oversized } kind;
    std::string reason;  // what the refusal gives as its reason
};

// The four cases for a reader that takes at most `limit` bytes.
std::vector<SpecialFile> special_files(std::uintmax_t limit);

// Makes the case's thing at `path` (the folder of `path` must exist).
void make_special_file(const SpecialFile& special, const std::filesystem::path& path, std::uintmax_t limit);

// Whether the case's thing is still at `path` as it was made: not read away, moved or replaced.
bool special_file_untouched(const SpecialFile& special, const std::filesystem::path& path, std::uintmax_t limit);

// A file that is there but cannot be read for a reason that says nothing of its content, as
// an I/O error or a lock held by another program makes it: a symbolic link to itself, whose
// every open fails (ELOOP), for root too. A reader must neither move it nor write over it.
inline constexpr const char* UNREADABLE_FILE_REASON = "Too many levels of symbolic links";
void make_unreadable_file(const std::filesystem::path& path);
// Whether it is still at `path` as it was made.
bool unreadable_file_untouched(const std::filesystem::path& path);
// Puts a regular file holding `content` in its place, as the passing fault's end does.
void mend_unreadable_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quillmont::test
