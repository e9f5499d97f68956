#pragma once
// The miner API's error family. Every miner operation that fails to reach the miner or to
// understand its answer throws one of these; callers catch VuzizoApiError. A lower-level
// cause travels as a nested exception (std::throw_with_nested), never as an extra field.
// Invalid arguments are std::invalid_argument and deliberately not part of this family.

#include <stdexcept>
#include <string>
#include <string_view>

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

// Nothing answered at all: the connection was refused, reset or timed out (or the name did
// not resolve) before the first byte of a reply. Whoever is looking for a miner's backend
// learns nothing from it and asks again later.
class VuzizoUnreachableError : public VuzizoConnectionError {
public:
    using VuzizoConnectionError::VuzizoConnectionError;
};

// A reply began but did not end within the time-out (no NUL from the stock API, no end of
// the body over REST): the miner is there and speaks the API in use, yet what it sent is no
// reading. Never taken for a complete reply.
class VuzizoIncompleteReply : public VuzizoConnectionError {
public:
    using VuzizoConnectionError::VuzizoConnectionError;
};

// The miner answered with data that cannot be used.
class VuzizoMalformedResponse : public VuzizoApiError {
public:
    using VuzizoApiError::VuzizoApiError;
};

// A write the program refuses for a miner on the REST firmware before anything is sent:
// the caller's to fix in the settings, not the miner's failure, and no retry would change it.
class RestWriteRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The firmware asks for credentials on writes and none are set; the message names the
// place in the window where they are entered.
class RestCredentialsRequired : public RestWriteRefused {
public:
    static constexpr std::string_view MESSAGE =
        "REST writes need the miner's admin password: set it under Pools > Miner Admin Pass";
    RestCredentialsRequired() : RestWriteRefused(std::string(MESSAGE)) {}
};

// The firmware declares that it takes no writes over REST.
class RestWritesUnsupported : public RestWriteRefused {
public:
    static constexpr std::string_view MESSAGE = "this miner's REST firmware does not accept writes";
    RestWritesUnsupported() : RestWriteRefused(std::string(MESSAGE)) {}
};

}  // namespace quillmont
