#include "platform/process_info.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quillmont::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("could not read the executable path: " + ec.message());
    return std::filesystem::weakly_canonical(path);
}

std::uint64_t resident_memory_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size_pages = 0, resident_pages = 0;
    if (!(statm >> size_pages >> resident_pages))
        throw std::runtime_error("could not read /proc/self/statm");
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) throw std::runtime_error("could not read the page size");
    return resident_pages * static_cast<std::uint64_t>(page);
}

}  // namespace quillmont::platform
