#pragma once
// The JSON value type of the whole system (keys keep their insertion order) and how an
// optional member is written. No file I/O here: records and payloads include this alone.
// Values are plain data; a value is used by one thread at a time.

#include <optional>

#include <nlohmann/json.hpp>

namespace quillmont {

using Json = nlohmann::ordered_json;

// The value, or null when it is absent: how an optional member is written.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The JSON truth test of payload values: false, null, 0, "", [] and {} are false, everything
// else true.
bool truthy(const Json& value);

}  // namespace quillmont
