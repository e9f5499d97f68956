#include "api/pool_values.hpp"

#include <stdexcept>
#include <string_view>

#include "common/text.hpp"

namespace quillmont {

void validate_pool_values(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (value.empty() || trim(value).empty()) throw std::invalid_argument("pool fields cannot be blank");
        // These would split the value into further command fields or end the command.
        if (value.find_first_of(std::string_view(",|\0\r\n", 5)) != std::string::npos) {
            throw std::invalid_argument("pool fields cannot contain commas, pipes, or newlines");
        }
        if (!is_ascii(value)) throw std::invalid_argument("pool fields must use ASCII characters");
    }
}

}  // namespace quillmont
