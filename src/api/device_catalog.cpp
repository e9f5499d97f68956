/*
 * Turns the free text of a miner's identity into a display name, a family and a confidence word.
 * identify_vuzizo_device joins the identity's texts, reduces them to one key with normalize_key
 * and searches it for known aliases; failing that, it cleans the firmware's own name, then falls
 * back to series and maker. The table keys are matched as plain substrings, so they must be
 * written in the form normalize_key produces. The only state is a few tables and expressions built
 * on first use and constant afterwards.
 */
#include "api/device_catalog.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "api/errors.hpp"
#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "foundation/config.hpp"

namespace quillmont {

namespace {

// One character may fold to several, so folded is a zero-terminated string that is appended whole.
struct Folding {
    char32_t code_point;
    const char32_t* folded;
};

// The non-ASCII entries of Unicode's full case folding whose result holds an ASCII
// letter. Every other non-ASCII character folds to non-ASCII text, which the key
// normalisation drops anyway, so keeping it unfolded changes no key.
constexpr Folding FOLDINGS[] = {
    {U'\u00DF', U"ss"},       // sharp s
    {U'\u0130', U"i\u0307"},  // capital I with dot above
    {U'\u0149', U"\u02BCn"},  // n preceded by apostrophe
    {U'\u017F', U"s"},        // long s
    {U'\u01F0', U"j\u030C"},  // j with caron
    {U'\u1E96', U"h\u0331"}, {U'\u1E97', U"t\u0308"}, {U'\u1E98', U"w\u030A"}, {U'\u1E99', U"y\u030A"},
    {U'\u1E9A', U"a\u02BE"}, {U'\u1E9E', U"ss"},  // capital sharp s
    {U'\u212A', U"k"},                            // Kelvin sign
    {U'\uFB00', U"ff"},      {U'\uFB01', U"fi"},      {U'\uFB02', U"fl"},      {U'\uFB03', U"ffi"},
    {U'\uFB04', U"ffl"},     {U'\uFB05', U"st"},      {U'\uFB06', U"st"},
};

const Regex& nano3s_word() {
    // Never destroyed: a detached thread may still name a miner while the process exits.
    static const NoDestructor<Regex> regex(R"(\bNano3s\b)", Regex::kIgnoreCase);
    return *regex;
}

// The word boundaries keep longer words intact: "mini3" matches, "Mini3x" does not.
const Regex& mini3_word() {
    static const NoDestructor<Regex> regex(R"(\bMini3\b)", Regex::kIgnoreCase);
    return *regex;
}

// The alias table longest key first, rows of equal length in table order.
const std::vector<const VuzizoModelAlias*>& aliases_by_length() {
    // Holds pointers into the constant table, so no rows are copied. Longest first matters because
    // some keys contain others: "vuzizonano3s" has 12 characters and contains "nano3s" with 6, and
    // the fuller key should be the one reported.
    static const NoDestructor<std::vector<const VuzizoModelAlias*>> ordered([] {
        std::vector<const VuzizoModelAlias*> rows;
        for (const VuzizoModelAlias& row : KNOWN_VUZIZO_MODELS) rows.push_back(&row);
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto* a, const auto* b) { return a->alias_key.size() > b->alias_key.size(); });
        return rows;
    }());
    return *ordered;
}

// The first row in table order wins, not the first position in the key: "a13a15" gives the A15
// row, because it stands before A13 in the table. Returns null when nothing matches.
const VuzizoSeriesPattern* find_series(std::string_view key) {
    for (const VuzizoSeriesPattern& row : SERIES_PATTERNS) {
        if (key.find(row.key) != std::string_view::npos) return &row;
    }
    return nullptr;
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// Works on code points rather than bytes, since the folding table is keyed by them. The result can
// have more characters than the input: U+FB03 becomes the three letters "ffi".
std::string case_fold_to_ascii_keys(std::string_view text) {
    std::u32string out;
    for (char32_t cp : to_u32(text)) {
        if (cp >= U'A' && cp <= U'Z') {
            out.push_back(cp - U'A' + U'a');
            continue;
        }
        const auto* hit = std::find_if(std::begin(FOLDINGS), std::end(FOLDINGS),
                                       [cp](const Folding& f) { return f.code_point == cp; });
        if (hit != std::end(FOLDINGS)) {
            out += hit->folded;
        } else {
            out.push_back(cp);
        }
    }
    return to_utf8(out);
}

// Separators disappear, so "A16-282T" and "a16 282t" both give "a16282t". The bytes of non-ASCII
// characters fall in neither range and are dropped. The result may be empty.
std::string normalize_key(std::string_view value) {
    const std::string folded = case_fold_to_ascii_keys(value);
    std::string key;
    for (char c : folded) {
        if (c == '+') {
            key += "plus";
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            key += c;
        }
    }
    return key;
}

// For example, "  Nano3s " is joined to "Nano3s", spelled out as "Nano 3S" and returned as "Vuzizo
// Nano 3S".
std::optional<std::string> clean_display_name(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text;
    for (const std::string& piece : split_whitespace(*value)) {
        if (!text.empty()) text += ' ';
        text += piece;
    }
    if (text.empty()) return std::nullopt;
    try {
        text = nano3s_word().replace_all(text, [](const RegexMatch&) { return std::string("Nano 3S"); });
        text = mini3_word().replace_all(text, [](const RegexMatch&) { return std::string("Mini 3"); });
    } catch (const RegexLimitError&) {
        // Nesting keeps the regex error attached as the cause while callers see an API error.
        std::throw_with_nested(VuzizoMalformedResponse(std::string(MODEL_NAME_TOO_LONG)));
    }
    // The folded copy serves the tests only; the returned text keeps the firmware's capitals.
    const std::string folded = case_fold_to_ascii_keys(text);
    // Without this case a lower-case "q" would come out as "Vuzizo q".
    if (folded == "q") return std::string("Vuzizo Q");
    // "vuzizominer" begins with "vuzizo", so one test covers both spellings.
    if (folded.starts_with("vuzizo")) return text;
    return "Vuzizo " + text;
}

// The series is tested first: "Vuzizo Miner A15-200T" becomes "vuzizominera15200t", which contains
// "a15". The label is then "Vuzizo Miner A15 Series", whereas the alias table uses "Vuzizo Miner
// A15".
std::string infer_family(std::string_view display_name) {
    const std::string key = normalize_key(display_name);
    if (const VuzizoSeriesPattern* series = find_series(key)) return std::string(series->series_name);
    // The Q model is searched with the maker's name in front, because a bare "q" would match any
    // key containing that letter.
    for (std::string_view word : {"nano", "mini", "vuzizoq"}) {
        if (key.find(word) != std::string::npos) return "Vuzizo Home";
    }
    return "Vuzizo";
}

// Returns at the first stage that matches, from the most specific to the least. matched_alias is
// set only when a table key or the maker's name was found in the key.
VuzizoDeviceMatch identify_vuzizo_device(const std::optional<MinerIdentity>& identity) {
    if (!identity) return {"Vuzizo Miner", "Vuzizo", "unknown", std::nullopt};

    // The blanks between the parts vanish in normalize_key, so an alias can span two fields:
    // product "A16XP" followed by model "300T" gives "a16xp300t".
    std::string search;
    for (const std::optional<std::string>* part :
         {&identity->product, &identity->model, &identity->hardware_type, &identity->software_type}) {
        if (!has_text(*part)) continue;
        if (!search.empty()) search += ' ';
        search += **part;
    }
    if (!identity->raw_response.empty()) {
        if (!search.empty()) search += ' ';
        search += identity->raw_response;
    }
    const std::string key = normalize_key(search);

    for (const VuzizoModelAlias* row : aliases_by_length()) {
        if (key.find(row->alias_key) != std::string::npos) {
            return {std::string(row->display_name), std::string(row->family), "exact", std::string(row->alias_key)};
        }
    }

    // An empty product gives way to the model. A product of blanks only still counts as text here;
    // clean_display_name then returns nothing and the series table is tried.
    const std::optional<std::string>& firmware_name = has_text(identity->product) ? identity->product : identity->model;
    if (std::optional<std::string> name = clean_display_name(firmware_name)) {
        // The family is worked out before the name is moved into the result.
        std::string family = infer_family(*name);
        return {std::move(*name), std::move(family), "firmware", std::nullopt};
    }

    // Reached only when the firmware gave no usable name, so the series label serves as both name
    // and family.
    if (const VuzizoSeriesPattern* series = find_series(key)) {
        return {std::string(series->series_name), std::string(series->series_name), "series", std::string(series->key)};
    }
    if (key.find("vuzizo") != std::string::npos) {
        return {"Vuzizo Miner", "Vuzizo", "generic", std::string("vuzizo")};
    }
    return {"Unknown Miner", "Unknown", "unknown", std::nullopt};
}

// Decides by display name, not by confidence, so a series match still appears in the title.
std::string format_controller_title(const VuzizoDeviceMatch& match) {
    if (match.display_name == "Vuzizo Miner" || match.display_name == "Unknown Miner") {
        return APP_NAME;
    }
    return std::string(APP_NAME) + " - " + match.display_name;
}

}  // namespace quillmont
