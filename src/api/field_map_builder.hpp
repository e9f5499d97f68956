#pragma once
// How the records' field maps are built, shared by api/records.cpp and
// api/reply_records.cpp only: a record's members appended in their order to an object
// that has room for them all.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace quillmont::record_maps {

template <class T>
Json value_of(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <class T>
Json value_of(const T& value) {
    return Json(value);
}

// Builds an object of `count` members in the order they are listed. Each name is listed
// once, so a member is appended without looking for an earlier one of that name (which an
// ordered object does by walking all its members), and the object has room for them all
// from the start.
class FieldMap {
public:
    explicit FieldMap(std::size_t count) : object_(object_with_room(count)) {}

    template <class T>
    FieldMap& add(const char* name, const T& value) {
        members().emplace_back(name, value_of(value));
        return *this;
    }
    template <class R>
    FieldMap& add_list(const char* name, const std::vector<R>& values) {
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(values.size());
        for (const R& record : values) list.push_back(field_map(record));
        members().emplace_back(name, std::move(list));
        return *this;
    }
    Json take() { return std::move(object_); }

private:
    using Members = Json::object_t::Container;
    Members& members() { return object_.get_ref<Json::object_t&>(); }
    Json object_ = Json::object();
};

}  // namespace quillmont::record_maps
