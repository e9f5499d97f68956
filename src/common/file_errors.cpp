#include "common/file_errors.hpp"

#include <new>
#include <system_error>

#include "platform/file_system.hpp"

namespace quillmont {

std::string file_error_reason(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error); system != nullptr && system->code())
        return system->code().message();
    if (const auto* refused = dynamic_cast<const platform::RefusedFileError*>(&error)) return refused->reason();
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
    return error.what();
}

std::string file_error_text(const std::filesystem::path& file, const std::exception& error) {
    const std::filesystem::path name = file.filename();
    return (name.empty() ? file.string() : name.string()) + ": " + file_error_reason(error);
}

}  // namespace quillmont
