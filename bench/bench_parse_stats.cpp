// Time of the stock parsers on replies recorded from real miners, each against an nlohmann
// DOM parse of the same reply in the same run: parse_stats on the Nano 3S "stats" reply (12
// chips) and on the 480-chip reply of the larger model, parse_summary on the Nano 3S
// "summary+version+stats" reply, all three in their JSON form, and parse_summary on the text
// reply to "summary+lcd+coin+pools" that fleets poll, against a DOM parse of its JSON form. The parser and the DOM parse
// take turns in short slices, so machine load falls on both alike; a run gives the ratio of
// their times, the figure is the median of seven runs, and the program fails (exit status 1)
// when a median is past its goal. The text forms are timed beside them, without a goal.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/records.hpp"
#include "api/stock/stock_parser.hpp"
#include "api/stock/stock_summary_parser.hpp"
#include "recorded_reply.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 7;
constexpr int SLICES = 40;
constexpr int SLICE_ITERATIONS = 200;

template <class T>
void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

struct Case {
    const char* name;
    const char* reply_file;
    bool text_reply;  // the DOM baseline parses the reply's JSON form
    std::function<void(const std::string&)> parse;
    double goal;  // largest ratio to the DOM parse; 0 for none
};

double micros_per_call(Clock::duration total, int calls) {
    return std::chrono::duration<double, std::micro>(total).count() / calls;
}

// The same content as a JSON document, for the DOM baseline of a text reply: one object per
// "|" record, a value that is all number as a number, any other as a string.
std::string json_form(const std::string& text) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        const std::string record = text.substr(start, end - start);
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        std::size_t item_start = 0;
        while (item_start <= record.size()) {
            std::size_t item_end = record.find(',', item_start);
            if (item_end == std::string::npos) item_end = record.size();
            const std::string item = record.substr(item_start, item_end - item_start);
            const std::size_t eq = item.find('=');
            const std::string key = item.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
            char* stop = nullptr;
            const double number = std::strtod(value.c_str(), &stop);
            if (!key.empty()) {
                if (!value.empty() && stop == value.c_str() + value.size()) {
                    object[key] = number;
                } else {
                    object[key] = value;
                }
            }
            item_start = item_end + 1;
        }
        if (!object.empty()) records.push_back(object);
        start = end + 1;
    }
    return records.dump();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    using namespace quillmont;
    const std::vector<Case> cases = {
        {"parse_stats nano3s-stats.json", "nano3s-stats.json", false,
         [](const std::string& r) { keep(stock_parser::parse_stats(r)); }, 0.45},
        {"parse_stats stats-15series.json", "stats-15series.json", false,
         [](const std::string& r) { keep(stock_parser::parse_stats(r)); }, 0.45},
        {"parse_summary nano3s-summary-version-stats.json", "nano3s-summary-version-stats.json", false,
         [](const std::string& r) { keep(stock_parser::parse_summary(r)); }, 1.0},
        {"parse_summary cgminer/summary-lcd-coin-pools.txt", "cgminer/summary-lcd-coin-pools.txt", true,
         [](const std::string& r) { keep(stock_parser::parse_summary(r)); }, 1.0},
        {"text form nano3s-stats.json", "nano3s-stats.json", false,
         [](const std::string& r) { keep(stock_parser::_coerce_to_text(r)); }, 0.0},
    };
    bool failed = false;
    std::printf("%-50s %10s %10s %8s %6s\n", "case (median of 7 runs)", "parser us", "DOM us", "ratio", "goal");
    for (const Case& c : cases) {
        const std::string reply = recorded_reply(c.reply_file);
        const std::string dom_input = c.text_reply ? json_form(reply) : reply;
        std::vector<double> ratios, parser_us, dom_us;
        for (int run = 0; run < RUNS; ++run) {
            Clock::duration parser{}, dom{};
            for (int slice = 0; slice < SLICES; ++slice) {
                auto start = Clock::now();
                for (int k = 0; k < SLICE_ITERATIONS; ++k) c.parse(reply);
                parser += Clock::now() - start;
                start = Clock::now();
                for (int k = 0; k < SLICE_ITERATIONS; ++k) keep(nlohmann::json::parse(dom_input));
                dom += Clock::now() - start;
            }
            const int calls = SLICES * SLICE_ITERATIONS;
            parser_us.push_back(micros_per_call(parser, calls));
            dom_us.push_back(micros_per_call(dom, calls));
            ratios.push_back(parser_us.back() / dom_us.back());
        }
        const double ratio = median(ratios);
        const bool past = c.goal > 0.0 && ratio > c.goal;
        failed = failed || past;
        char goal[16] = "-";
        if (c.goal > 0.0) std::snprintf(goal, sizeof goal, "%.2f", c.goal);
        std::printf("%-50s %10.2f %10.2f %8.3f %6s%s\n", c.name, median(parser_us), median(dom_us), ratio, goal,
                    past ? "  FAILED" : "");
    }
    return failed ? 1 : 0;
}
