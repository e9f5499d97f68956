// Interim definition of the stock pool value check declared in stock_client.hpp, used until
// the stock client's own definition is merged; removed then.
#include "api/stock_client.hpp"

#include <stdexcept>

#include "common/text.hpp"

namespace quillmont {

void VuzizoApiClient::_validate_pool_values(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        if (trim(value).empty()) throw std::invalid_argument("pool fields cannot be blank");
        if (value.find_first_of(std::string(",|\0\r\n", 5)) != std::string::npos) {
            throw std::invalid_argument("pool fields cannot contain commas, pipes, or newlines");
        }
        if (!is_ascii(value)) throw std::invalid_argument("pool fields must use ASCII characters");
    }
}

}  // namespace quillmont
