#pragma once
// Regular expressions through PCRE2: compiled once (UTF and UCP on, invalid UTF-8 in a
// subject never fails a match), match data made per call, so one Regex may be shared by
// threads. A bad pattern throws std::invalid_argument; a search that PCRE2 gives up at one
// of its limits throws RegexLimitError.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace quillmont {

// A search that stopped at PCRE2's match, depth or heap limit: the subject may hold a match
// or not, so it must never be taken for "no match". The message names the limit.
class RegexLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RegexMatch {
public:
    static constexpr std::size_t npos = std::string_view::npos;
    RegexMatch(std::string_view subject, std::vector<std::pair<std::size_t, std::size_t>> spans)
        : subject_(subject), spans_(std::move(spans)) {}

    std::size_t size() const { return spans_.size(); }  // groups, the whole match included
    bool matched(std::size_t group) const { return group < spans_.size() && spans_[group].first != npos; }
    // The group's text; empty when the group did not take part.
    std::string_view group(std::size_t group = 0) const;
    std::optional<std::string> optional_group(std::size_t group) const;
    std::size_t start(std::size_t group = 0) const { return spans_.at(group).first; }
    std::size_t end(std::size_t group = 0) const { return spans_.at(group).second; }

private:
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

class Regex {
public:
    enum Flag : unsigned { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };
    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Every search below throws RegexLimitError when PCRE2 gives up before it knows.
    // First match at or after byte offset `start`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
    // A match that spans the whole subject.
    std::optional<RegexMatch> full_match(std::string_view subject) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }
    // Every non-overlapping match, left to right.
    std::vector<RegexMatch> find_all(std::string_view subject) const;
    // Replaces every match with what `replacement` makes of it.
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const RegexMatch&)>& replacement) const;

    // A pattern that matches `literal` exactly.
    static std::string escape(std::string_view literal);

private:
    std::optional<RegexMatch> match_at(std::string_view subject, std::size_t start, unsigned options) const;
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
};

// `text` with every letter in lower case, by the one-to-one Unicode case mapping PCRE2
// carries (every script with case, not only ASCII); other characters stay as they are.
// Invalid UTF-8 is first replaced by U+FFFD.
std::string lower_case_letters(std::string_view text);

}  // namespace quillmont
