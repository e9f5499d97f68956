// Uses the core through its public headers only, the way an embedding program would.
#include <cstdio>

#include "common/json_file.hpp"
#include "common/numbers.hpp"

int main() {
    const std::string text = quillmont::json_text(quillmont::Json{{"target_temperature", 80.0}});
    const bool ok = text == "{\n  \"target_temperature\": 80.0\n}\n" && quillmont::format_real(0.1) == "0.1";
    std::puts(ok ? "core linked" : "core gave wrong results");
    return ok ? 0 : 1;
}
