#pragma once
// Describing exceptions for logs and standard error: type name, message and nested causes.

#include <exception>
#include <string>
#include <vector>

namespace quillmont {

// "TypeName: message", followed by "caused by TypeName: message" lines for nested causes.
std::string describe_exception(const std::exception& error);
// The same for an exception pointer (any type, also non-std ones).
std::string describe_exception(std::exception_ptr error);
// The same, one entry per exception: the outermost first, then each nested cause.
std::vector<std::string> describe_exception_chain(const std::exception& error);
std::vector<std::string> describe_exception_chain(std::exception_ptr error);
// Only the message: a standard exception's what(), else the description above.
std::string exception_message(std::exception_ptr error);
// The readable (demangled) type name of an exception object.
std::string exception_type_name(const std::exception& error);

}  // namespace quillmont
