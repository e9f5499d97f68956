#pragma once
// Whether a reply the peer ended by closing its connection was whole: a close ends a reply
// as well as its proper end does, so the text itself has to show that it ran on. Pure
// functions; any thread.

#include <string_view>

namespace quillmont {

// True when `text` (white space around it allowed) begins as a JSON object or list and ends
// before that document closes, as a JSON reply broken off by the peer's close does. Text
// that is whole JSON, or that is not JSON from its start, is not cut short by this test.
bool json_cut_short(std::string_view text);

}  // namespace quillmont
