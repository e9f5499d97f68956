// The secret store on arbitrary key and secrets file bytes: reading never fails and gives
// UTF-8 text, and a set either fails cleanly or stores a value that reads back while every
// other member of the file stays as it was (secret_store_fuzz.hpp gives the input's layout).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "secret_store_fuzz.hpp"

namespace {

// The inputs' folder, on a memory file system where there is one (every set syncs its file),
// removed when the fuzzer ends.
struct Folder {
    Folder() {
        std::error_code ec;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
        path = base / ("quillmont-secret-store-fuzz-" + std::to_string(::getpid()));
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    quillmont::fuzz::exercise_secret_store(std::string_view(reinterpret_cast<const char*>(data), size), folder.path);
    return 0;
}
