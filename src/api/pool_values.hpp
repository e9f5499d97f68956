#pragma once
// The text check of the values a pool write sends, shared by the stock and the REST pool
// writes. A pure function; any thread.

#include <string>
#include <vector>

namespace quillmont {

// None of the values may be blank, hold ",", "|", NUL, CR or LF, or leave ASCII. The first
// failing value and rule decide the std::invalid_argument; the values are not changed.
void validate_pool_values(const std::vector<std::string>& values);

}  // namespace quillmont
