#pragma once
// A settings error in the owner's words, the same wherever it is told: the form's line, the
// console, the reason a settings file was moved aside.

#include <exception>
#include <string>

namespace quillmont {

// One line: the validation error's findings ("<field>: <message>", or a record rule's
// message alone) joined by "; ", without the error's count-and-record header; any other
// error's text with its lines joined the same way.
std::string settings_error_text(const std::exception& error);

}  // namespace quillmont
