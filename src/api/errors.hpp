#pragma once
// The miner API's error family. Every miner operation that fails to reach the miner or to
// understand its answer throws one of these; callers catch VuzizoApiError. A lower-level
// cause travels as a nested exception (std::throw_with_nested), never as an extra field.
// Invalid arguments are std::invalid_argument and deliberately not part of this family.

#include <stdexcept>

namespace quillmont {

class VuzizoApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The miner cannot be reached: connection, time-out, transfer failure, empty reply, an
// HTTP error status or a REST reply that is not JSON.
class VuzizoConnectionError : public VuzizoApiError {
public:
    using VuzizoApiError::VuzizoApiError;
};

// The miner answered with data that cannot be used.
class VuzizoMalformedResponse : public VuzizoApiError {
public:
    using VuzizoApiError::VuzizoApiError;
};

}  // namespace quillmont
