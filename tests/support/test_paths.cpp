/*
 * Creates and removes temporary folders and reads and writes whole files for tests. Files are
 * opened in binary mode, so line endings pass through unchanged, and a failed open or write throws
 * with the path in the message.
 */
#include "support/test_paths.hpp"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quillmont::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("quillmont-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        // create_directory returns false when the folder already exists, so a taken name leads to
        // another attempt, while other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which would end the program in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path data_path(const std::string& name) {
    return std::filesystem::path(QUILLMONT_TEST_DATA_DIR) / name;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("could not read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace quillmont::test
