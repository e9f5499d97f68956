#pragma once
// Writing a file in pieces without ever leaving it half-written: the bytes go to a uniquely
// named temporary file in the target's folder (named as platform::temporary_path names
// them), which replaces the target only on commit.
// Until then an earlier file at the target stays untouched, and a writer that goes away
// without committing (an error on the way) removes its temporary file. One thread per writer.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace quillmont {

class ReplacingFileWriter {
public:
    // Creates the temporary file; the target's folder must exist. Throws
    // std::filesystem::filesystem_error.
    explicit ReplacingFileWriter(std::filesystem::path target);
    ~ReplacingFileWriter();
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    void write(std::string_view bytes);
    // Flushes and closes the temporary file and renames it over the target.
    void commit();

    const std::filesystem::path& temporary_path() const { return temporary_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool committed_ = false;
};

}  // namespace quillmont
