#include "api/reply_ends.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

// Where the text stops tells a JSON reply broken off from one that is whole or never was
// JSON: only a document still open at the text's end was cut short.
TEST(ReplyEnds, OnlyJsonStillOpenAtTheEndIsCutShort) {
    struct Case {
        const char* name;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {"whole object", R"({"STATUS":[{"STATUS":"S"}]})", false},
        {"whole object, white space around", " \r\n{\"a\":1}\n", false},
        {"whole list", "[1,2]", false},
        {"inside a member name", R"({"STATUS":[{"STA)", true},
        {"inside a string value", R"({"x":"TAvg[7)", true},
        {"inside a number", R"({"x":12)", true},
        {"inside a literal", R"({"x":tru)", true},
        {"after a comma", R"([1,)", true},
        {"the opening brace alone", "{", true},
        {"open, then white space", "{\"a\":1   ", true},
        {"a fault inside the text", R"({"a":1}x)", false},
        {"a fault at the last character", R"({x)", false},
        {"not JSON from its start", "STATUS=S,TAvg[7", false},
        {"empty", "", false},
        {"only white space", " \n", false},
        {"with a NUL", std::string("{\"a\":\0", 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_cut_short(c.text), c.cut);
    }
}

}  // namespace
}  // namespace quillmont
