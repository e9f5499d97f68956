#pragma once
// The JSON value type of the whole system (keys keep their insertion order) and how an
// optional member is written. No file I/O here: records and payloads include this alone.
// Values are plain data; a value is used by one thread at a time.

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillmont {

using Json = nlohmann::ordered_json;

// The value, or null when it is absent: how an optional member is written.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An empty object with room for `count` members. An object that outgrows its room copies
// every member it holds, keys and values, since its keys are const and cannot move: one
// built member by member is given its size first, above all one that holds large maps.
Json object_with_room(std::size_t count);

// The JSON truth test of payload values: false, null, 0, "", [] and {} are false, everything
// else true.
bool truthy(const Json& value);

}  // namespace quillmont
