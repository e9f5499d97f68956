/*
 * Runs the control service against a scripted stock miner and checks what comes out: published
 * events, notifications, log records and the commands the miner received. Each test sets the
 * miner's replies first, then starts the service, which makes its first poll, and then moves the
 * manual clock with turn to bring on the next poll or a posted command. Taking the events empties
 * the queue, so each later check sees just what its own step published. The last test also hooks
 * the real file and window log handlers to the application logger.
 */
#include "controller/fan_control_service.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "controller/fan_control_service_fixture.hpp"
#include "support/fake_miner.hpp"
#include "support/recording_notifier.hpp"
#include "support/test_paths.hpp"

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

using test::StockMinerEndToEnd;

// ---- end to end ------------------------------------------------------------------------

TEST_F(StockMinerEndToEnd, TheFirstPollConnectsReadsTheIdentityAndPublishesTheReading) {
    answer(miner);
    start_service(miner.port());
    EXPECT_EQ(connection_notices(),
              (std::vector<test::Notification>{
                  {"miner_connected", "Miner Connected", "Connected to 127.0.0.1:" + std::to_string(miner.port())}}));
    const auto published = take_events();
    ASSERT_THAT(names(published), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(published[0].payload["product"], "Vuzizo Nano3s");
    EXPECT_EQ(published[0].payload["model"], "Nano3s");
    EXPECT_EQ(published[0].payload["firmware_version"], "25021401_56abae7");
    const Json& snapshot = published[1].payload;
    EXPECT_EQ(snapshot["device"], published[0].payload);
    EXPECT_EQ(snapshot["stats"]["chip_temp_avg"], 90.0);
    EXPECT_EQ(snapshot["stats"]["chip_temp_max"], 96.0);
    EXPECT_EQ(snapshot["stats"]["fan_percent"], 36);
    // An assertion that ends the test here keeps get<double>() from throwing on a value that is
    // null or text.
    ASSERT_TRUE(snapshot["stats"]["display_hashrate_ths"].is_number());
    EXPECT_NEAR(snapshot["stats"]["display_hashrate_ths"].get<double>(), 6.42303, 1e-9);
    EXPECT_EQ(snapshot["poll_count"], 1);
    // The identity costs one version command per connection; the outage test sees a second one
    // after reconnecting.
    EXPECT_EQ(count(miner, "version"), 1);
    EXPECT_THAT(log.messages(),
                Contains("detected miner: " + published[0].payload["display_name"].get<std::string>() +
                         " (PROD=Vuzizo Nano3s, MODEL=Nano3s, HWTYPE=N_MM1v1_X1, FW=25021401_56abae7)"));
}

// Walks one connection through two different failures and a recovery, to show which outputs repeat
// on each failed poll and which come once per outage.
TEST_F(StockMinerEndToEnd, OutagesFromClosedConnectionsAndGarbageThenANewConnection) {
    answer(miner);
    // One entry is used per poll, in order: a good reading, a dropped connection, a reply without
    // readings, and a good reading again. An added poll would shift every step after it.
    miner.on_sequence("estats", {test::FakeStep::reply(stats_reply()), test::FakeStep::close_at_once(),
                                 test::FakeStep::reply("STATUS=S,Msg=Garbage|no readings here|"),
                                 test::FakeStep::reply(stats_reply())});
    start_service(miner.port());
    take_events();

    turn(5s);  // the miner closes the connection without a word
    std::vector<ControllerEvent> published = take_events();
    ASSERT_THAT(names(published), ElementsAre("status"));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    // The reason is taken from the event instead of being spelled out, then compared with both
    // notices and the log line, so all of them must carry the same text.
    const std::string closed = published[0].payload["controller_state"];
    EXPECT_FALSE(closed.empty());
    EXPECT_EQ(connection_notices(),
              (std::vector<test::Notification>{{"miner_connected", "Miner Connected",
                                                "Connected to 127.0.0.1:" + std::to_string(miner.port())},
                                               {"miner_disconnected", "Miner Disconnected", closed},
                                               {"miner_offline", "Miner Offline", closed}}));
    EXPECT_THAT(log.messages(), Contains("miner offline: " + closed));

    turn(5s);  // an answer without temperatures
    published = take_events();
    ASSERT_THAT(names(published), ElementsAre("status"));
    EXPECT_EQ(published[0].payload["connection_state"], "Offline");
    const std::string garbage = published[0].payload["controller_state"];
    EXPECT_THAT(log.messages(), Contains("miner offline: " + garbage));
    EXPECT_EQ(published[0].payload["watchdog"]["missed_polls"], 2);
    // The second failure belongs to the same outage: it publishes a status and logs its own
    // reason, but the three notices from before stay the only ones.
    EXPECT_EQ(connection_notices().size(), 3u);

    turn(5s);  // answering again: a new connection
    published = take_events();
    ASSERT_THAT(names(published), ElementsAre("identity", "snapshot"));
    EXPECT_EQ(published[1].payload["stats"]["chip_temp_max"], 96.0);
    EXPECT_EQ(published[1].payload["watchdog"]["missed_polls"], 0);
    EXPECT_EQ(connection_notices().back().event, "miner_connected");
    EXPECT_EQ(count(miner, "version"), 2);
    // Four polls have run, yet the count is 2, because the two failed ones are not counted.
    EXPECT_EQ(published[1].payload["poll_count"], 2);
}

TEST_F(StockMinerEndToEnd, TheScanLogsTheVersionTheHelpTheCapabilitiesAndThePoolRows) {
    answer(miner);
    const std::string help = "ascset|0,help:\n fan-spd <percent>\n ledset <effect-bright-temp-r-g-b>\n audio <volume>";
    miner.on("ascset|0,help", test::FakeStep::reply(help));
    miner.on("pools", test::FakeStep::reply(test::read_text(test::data_path("cgminer/pools.txt"))));
    start_service(miner.port());
    take_events();
    // Marks where the scan's records begin, so that the lines logged while connecting do not count
    // among the eight.
    const std::size_t before = log.records().size();

    service->post(ScanCapabilities{});
    // Far shorter than the 5 s the other tests use to reach the next poll, so the posted scan runs
    // without a reading mixed into its log lines or events.
    turn(250ms);
    std::vector<std::string> lines;
    const auto records = log.records();
    for (std::size_t i = before; i < records.size(); ++i) lines.push_back(records[i].message);
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "API scan version: " + compact_api_text(version_reply()));
    EXPECT_EQ(lines[1], "API scan help command completed");
    EXPECT_EQ(lines[2], "API scan ascset help: " + compact_api_text(help, 1800));
    EXPECT_THAT(lines[3], ::testing::StartsWith("API capabilities: vuzizo-tcp Vuzizo Nano3s fw=25021401_56abae7 "));
    EXPECT_THAT(lines[3], ::testing::HasSubstr("led,audio"));
    EXPECT_EQ(lines[4], "API scan pools: 3 pool row(s) visible");
    EXPECT_EQ(lines[5], "pool 0: status=Alive priority=1 user=peer.worker1 url=stratum+tcp://127.0.0.1:33333");
    EXPECT_EQ(lines[6], "pool 1: status=Alive priority=0 user=peer.worker2 url=stratum+tcp://127.0.0.1:33334");
    // The user name holds both an equals sign and a comma, the characters that separate fields in
    // the miner's replies, and must still come through whole.
    EXPECT_EQ(lines[7], "pool 2: status=Dead priority=2 user=peer.worker3=odd,name url=stratum+tcp://127.0.0.1:1");
    EXPECT_THAT(names(take_events()), ElementsAre("identity"));
}

// A handler of the application logger for the lifetime of the object.
class ScopedHandler {
public:
    explicit ScopedHandler(std::shared_ptr<LogHandler> handler) : handler_(std::move(handler)) {
        get_logger().add_handler(handler_);
    }
    ~ScopedHandler() { get_logger().remove_handler(handler_); }
    // A copy would remove the handler in its own destructor while the original still relies on it
    // being registered.
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

private:
    std::shared_ptr<LogHandler> handler_;
};

// Anyone who can answer on the miner's port can put text into its refusals: here a line
// break with a record of its own, a terminal escape and a carriage return. The reads and
// writes it refuses are logged with that text on every poll, and still every record is one
// line of the log file and one clean message of the window's queue.
TEST_F(StockMinerEndToEnd, ARefusalThatForgesLogLinesGivesOneEscapedLinePerRecord) {
    // Holds no comma, so a message cut at the first comma still contains the whole forged text.
    const std::string forged = "refused\n2026-12-18 00:00:00 CRITICAL injected line \x1b[31m...\r";
    const test::FakeStep refusal =
        test::FakeStep::reply("STATUS=E,When=1797599092,Code=45,Msg=" + forged + ",Description=cgminer 4.11.1|");
    // Sets the normal replies first; the refusals below then replace those for version and the fan
    // command, while readings go on succeeding.
    answer(miner);
    miner.on("version", refusal);
    miner.on("ascset|0,fan-spd,100", refusal);
    miner.otherwise(refusal);  // the clock commands, and the REST probe
    test::TempDir logs;
    // Declared after the temporary directory, so it is destroyed first and the handler leaves the
    // logger before the directory goes.
    const ScopedHandler file(std::make_shared<RotatingFileHandler>(logs.path(), clock));
    auto window = std::make_shared<LogQueue>(2000);
    const ScopedHandler queue(std::make_shared<QueueLogHandler>(window));

    start_service(miner.port());
    turn(5s);
    const std::vector<LogRecord> records = log.records();
    const std::string text = test::read_text(logs / LOG_FILE_NAME);

    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare
    // as negative and fail the check.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return c == '\n' || static_cast<unsigned char>(c) >= 0x20; }));
    std::vector<std::string> lines = split(text, "\n");
    ASSERT_FALSE(lines.empty());
    // The file ends in a line break, so splitting leaves one empty piece at the end; it is dropped
    // to make the count below match.
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    std::size_t expected_lines = 0;
    // A record takes one line, plus one for each line of its error text: a record with a two-line
    // error adds 3.
    for (const LogRecord& record : records)
        expected_lines += 1 + (record.error_text ? split(*record.error_text, "\n").size() : 0);
    EXPECT_EQ(lines.size(), expected_lines);
    // A read's refusal and a write's both end their message at the first comma.
    const std::string escaped = "refused\\n2026-12-18 00:00:00 CRITICAL injected line \\x1b[31m...";
    const auto lines_with = [&](const std::string& part) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(lines_with(" WARNING device identity detection failed: miner refused 'version': " + escaped), 1);
    EXPECT_EQ(lines_with(" ERROR fan command failed: " + escaped), 1);  // one failure, two polls
    EXPECT_EQ(lines_with("Description=cgminer"), 0);
    // Equal counts mean that each line with the word CRITICAL also holds the complete escaped
    // text, so no piece of it stands on a line alone.
    EXPECT_EQ(lines_with("CRITICAL"), lines_with(escaped));
    // An unescaped line break would have left the rest of the forged text at the start of a line,
    // beginning with this date.
    for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("2026-12-18 00:00:00 ")) << line;

    const std::vector<Json> shown = window->take_up_to(2000);
    EXPECT_EQ(shown.size(), records.size());
    for (const Json& record : shown) {
        const std::string message = record["message"].get<std::string>();
        // Stricter than the check on the file: here a line break fails too, since each message
        // must be a single line.
        EXPECT_TRUE(std::all_of(message.begin(), message.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20;
        })) << message;
    }
}

}  // namespace
}  // namespace quillmont
