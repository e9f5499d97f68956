#pragma once
// Loosely typed reads of the REST firmware's JSON values (numbers inside texts, truth words,
// members that may be missing or null). Pure functions; any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file.hpp"

namespace quillmont::rest_values {

std::optional<double> number(const Json& value);
std::optional<std::int64_t> integer(const Json& value);
std::optional<std::string> string(const Json& value);
std::optional<bool> optional_bool(const Json& value);
// The first of `keys` present in `payload` and not null, or nullptr.
const Json* first_present(const Json& payload, std::initializer_list<const char*> keys);
// The member `key` of an object, or nullptr when missing or null.
const Json* member(const Json& payload, const char* key);
// The value itself when it is an object, else an empty object.
const Json& as_dict(const Json* value);
// The object members of an array, in order; nothing for any other value.
std::vector<Json> dict_list(const Json* value);
// The text form used by _string, neither trimmed nor dropped when empty.
std::string text_form(const Json& value);

}  // namespace quillmont::rest_values
