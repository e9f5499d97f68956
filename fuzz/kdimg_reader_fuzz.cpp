// Feeds arbitrary bytes to the KDIMG reader as a plain image, as a gzip file made of them
// or as gzip bytes, and checks what it returns (see kdimg_reader_fuzz.hpp).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "kdimg_reader_fuzz.hpp"

namespace {

std::filesystem::path work_path() {
    return std::filesystem::temp_directory_path() / ("kdimg-reader-fuzz-" + std::to_string(::getpid()));
}

void remove_work_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(work_path(), ignored);
}

// The reader takes a path, so every input goes through one file in a folder of this process.
const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path path = work_path();
        std::filesystem::create_directories(path);
        std::atexit(remove_work_dir);
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillmont::fuzz::exercise_kdimg_input(std::string_view(reinterpret_cast<const char*>(data), size), work_dir());
    return 0;
}
