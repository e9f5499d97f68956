#include "common/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmont {

Json object_with_room(std::size_t count) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(count);
    return object;
}

bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string:
            // empty() is true only for containers; a text needs its own test.
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary: return !value.empty();
    }
    return true;
}

}  // namespace quillmont
