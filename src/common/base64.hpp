#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding). Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

// One line, padded.
std::string base64_encode(std::string_view bytes);

// Lenient about what is not Base64 and strict about the groups: characters outside the
// alphabet (line breaks, blanks, anything else) are skipped, but the last group must be
// complete or padded. nullopt for an incomplete group or "=" followed by more data.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace quillmont
