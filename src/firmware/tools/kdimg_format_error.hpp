#pragma once
// The error of every structural fault of a KDIMG image (wrong magic, count, CRC, a table or
// content past the end, a gzip file that does not decompress) and of a partition lookup that
// misses. Its text is the message alone; a lower-level cause travels as a nested exception.

#include <stdexcept>

namespace quillmont {

class KdimgFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace quillmont
