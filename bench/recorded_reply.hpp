#pragma once
// The replies recorded from real miners (tests/data), read whole for the benchmarks.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

inline std::string recorded_reply(const char* name) {
    const std::string path = std::string(QUILLMONT_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
