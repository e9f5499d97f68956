/*
 * Tests the logger from the call to its outputs: a template and its values become one line of
 * text, which goes to the attached handlers, such as the log file, the window's queue, standard
 * error or a recorder. The tests mostly build a logger of their own, point it at a temporary
 * folder and compare what arrived in each place. Rotation tests move a manual clock by hand, so
 * days pass without waiting, and the disk tests put a failing file system under the file handler.
 * Prefixes and act numbers belong to a thread, and scoped objects set them and give the former
 * ones back.
 */
#include "foundation/logger.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "platform/file_system.hpp"
#include "support/captured_log.hpp"
#include "support/faulty_file_system.hpp"
#include "support/special_files.hpp"
#include "support/test_paths.hpp"
#include "support/time_zone.hpp"

namespace quillmont {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A local noon, so adding whole days never crosses midnight by accident.
WallTime local_noon(int year, int month, int day) { return test::local_time(year, month, day, 12, 0, 0); }

// A file that ends in a line feed splits into one empty piece too many; dropping it makes the
// number of lines the number of records. Only one is dropped, so a stray blank line still shows.
std::vector<std::string> lines_of(const fs::path& path) {
    auto lines = split(test::read_text(path), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(Logger, SetupTwiceKeepsOneFileHandlerOnTheFirstFile) {
    test::TempDir a, b;
    Logger logger("test");
    setup_logging(logger, a.path());
    setup_logging(logger, b.path());
    // The first folder wins: the second call neither adds a handler nor moves the log, and its
    // folder gets no file.
    EXPECT_EQ(logger.handlers().size(), 1u);
    logger.info("miner offline: %s", "10.0.0.5");
    const auto lines = lines_of(a / LOG_FILE_NAME);
    ASSERT_EQ(lines.size(), 1u);
    // The record bears the real time of the run, so the stamp is matched by its shape and only the
    // rest by its text.
    EXPECT_TRUE(Regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d INFO miner offline: 10\.0\.0\.5$)").contains(lines[0]));
    EXPECT_FALSE(fs::exists(b / LOG_FILE_NAME));
}

TEST(Logger, WindowRecordHasItsFiveKeysAndDefaultCategory) {
    Logger logger("test");
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    logger.warning("careful");
    logger.info("plain");
    logger.info(Category{"command"}, "sent %d", 3);
    std::vector<Json> records;
    while (auto r = queue->try_take()) records.push_back(*r);
    ASSERT_EQ(records.size(), 3u);
    std::vector<std::string> keys;
    for (auto it = records[0].begin(); it != records[0].end(); ++it) keys.push_back(it.key());
    // The keys are compared in the order of the record, which is not alphabetical. A record made
    // outside an act has just these five; no act key is added for it.
    EXPECT_EQ(keys, (std::vector<std::string>{"created", "timestamp", "level", "message", "category"}));
    // Without a category of its own a record takes one from its level, here WARNING and warning.
    // The third record is of level info too, but its given category replaces the default.
    EXPECT_EQ(records[0]["category"], "warning");
    EXPECT_EQ(records[0]["level"], "WARNING");
    EXPECT_EQ(records[1]["category"], "info");
    EXPECT_EQ(records[2]["category"], "command");
    EXPECT_EQ(records[2]["message"], "sent 3");
    const double created = records[2]["created"].get<double>();
    // The clock text is worked out again from the number, so both fields must name the same moment
    // in local time.
    EXPECT_EQ(records[2]["timestamp"], format_tm(local_tm(from_epoch_seconds(created)), "%H:%M:%S"));
}

TEST(Logger, SecondQueueReplacesTheFirst) {
    Logger logger("test");
    auto a = std::make_shared<LogQueue>(10), b = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, a);
    attach_gui_queue(logger, b);
    logger.info("x");
    // Attaching a queue takes the place of the earlier one, so a record is not delivered twice and
    // the number of handlers stays at one.
    EXPECT_EQ(a->size(), 0u);
    EXPECT_EQ(b->size(), 1u);
    EXPECT_EQ(logger.handlers().size(), 1u);
}

TEST(Logger, FullQueueDropsTheOldest) {
    Logger logger("test");
    auto queue = std::make_shared<LogQueue>(2000);
    attach_gui_queue(logger, queue);
    // One record more than the queue holds: record 0 makes room for record 2000, so record 1 is
    // the first to come out.
    for (int i = 0; i < 2001; ++i) logger.info("record %d", i);
    EXPECT_EQ(queue->size(), 2000u);
    EXPECT_EQ(queue->try_take()->at("message"), "record 1");
}

TEST(Logger, BadTemplateIsReportedAndLoggingGoesOn) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    testing::internal::CaptureStderr();
    // The wrapper puts off the check of the template until the call, which lets a template with
    // two placeholders and one value compile.
    logger.info(log_detail::RuntimeTemplate{"%s and %s"}, "only one");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not format log message"), std::string::npos);
    logger.info("after");
    // Only the later record arrived: a message that cannot be formatted reaches neither the window
    // nor the file, and the handlers keep working after it.
    EXPECT_EQ(queue->size(), 1u);
    EXPECT_EQ(lines_of(dir / LOG_FILE_NAME).size(), 1u);
}

TEST(Logger, TemplatesTakeValuesTheWayTheSystemWritesThem) {
    struct Case {
        std::string got;
        const char* expected;
    };
    using log_detail::format_message;
    // Here %s follows the type of its value: 5.0 keeps its decimal, and a bool is written as True
    // or False. %d cuts 2.7 down to 2, and %.1f takes the whole number 3. A star takes its width
    // or precision from the values, so 4, 42, 2, 3.14159 fill [%*d|%.*f] as [  42|3.14].
    const Case cases[] = {
        {format_message("miner offline: %s", "10.0.0.5"), "miner offline: 10.0.0.5"},
        {format_message("balanced chip %s to %s MHz", 3, 700u), "balanced chip 3 to 700 MHz"},
        {format_message("cap %s / %s", 5.0, 1e-05), "cap 5.0 / 1e-05"},
        {format_message("changed=%s, %s", true, false), "changed=True, False"},
        {format_message("set LED at %s%%", 40), "set LED at 40%"},
        {format_message("%d chips", 2.7), "2 chips"},
        {format_message("%.1f MB", 3), "3.0 MB"},
        {format_message("process memory %.1f MB", 88604672 / 1048576.0), "process memory 84.5 MB"},
        {format_message("[%5.2f|%-4d|%03d|%x|%c]", 1.234, 7, 5, 255, 'A'), "[ 1.23|7   |005|ff|A]"},
        {format_message("[%*d|%.*f]", 4, 42, 2, 3.14159), "[  42|3.14]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Logger, TemplatesWhoseArgumentsDoNotFitAreReported) {
    Logger logger("test");
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    // In turn: a value too few, a word where %d wants a number, and a value too many.
    const std::function<void()> bad[] = {
        // A template only known at run time is still checked when it is logged; a literal
        // one with too many or too few arguments does not compile (compile_fail/).
        [&] { logger.info(log_detail::RuntimeTemplate{"%s and %s"}, "only one"); },
        [&] { logger.info("%d chips", "three"); },
        [&] { logger.info(log_detail::RuntimeTemplate{"no placeholder"}, 1); },
    };
    for (const auto& log_it : bad) {
        // Captured anew for each call, so every misfit must be reported by itself and cannot pass
        // on the report of another.
        testing::internal::CaptureStderr();
        log_it();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("could not format log message"), std::string::npos);
    }
    EXPECT_EQ(queue->size(), 0u);
}

TEST(Logger, LogThatCannotBeOpenedGoesToStandardErrorWithOneLineSayingWhy) {
    const struct {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // the log folder, spoilt
        const char* reason;
    } cases[] = {
        {"a file where the folder should be",
         [](const fs::path& root) {
             // With a plain file named logs in the way, the log folder cannot be made and no file
             // can be opened beneath it.
             test::write_text(root / "logs", "x");
             return root / "logs";
         },
         "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path folder = c.make(dir.path());
        Logger logger("test");
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(setup_logging(logger, folder));
        setup_logging(logger, folder);  // a second call adds nothing
        logger.warning("miner offline: %s", "10.0.0.5");
        logger.debug("process memory %.1f MB", 84.5);
        // Four pieces are expected: the line with the reason, the two records, and the empty piece
        // behind the last line feed. A second notice from the repeated setup would make five.
        const std::vector<std::string> err = split(testing::internal::GetCapturedStderr(), "\n");
        ASSERT_EQ(err.size(), 4u) << testing::internal::GetCapturedStderr();
        EXPECT_EQ(err[0], "could not open the log file " + (folder / LOG_FILE_NAME).string() + ": " + c.reason +
                              "; the log goes to standard error");
        EXPECT_TRUE(Regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d WARNING miner offline: 10\.0\.0\.5$)").contains(err[1]))
            << err[1];
        EXPECT_TRUE(err[2].ends_with(" DEBUG process memory 84.5 MB")) << err[2];
        EXPECT_EQ(err[3], "");
        // The handler for standard error fills the place of the file handler, and the second setup
        // did not put another one beside it.
        EXPECT_EQ(logger.handlers().size(), 1u);
    }
}

#ifndef _WIN32
// Something at the log file's path that is no file: opened for writing, a FIFO would hold the
// start until a reader came. It is never opened: one warning on standard error, the same in
// the window's console once it is attached, and the log goes on without the file.
TEST(Logger, ALogPathThatIsNoRegularFileIsRefusedAndTheStartGoesOn) {
    for (const test::SpecialFile& special : test::special_files(1)) {
        if (special.kind == test::SpecialFile::Kind::oversized) continue;  // a file, appended to
        SCOPED_TRACE(special.name);
        test::TempDir dir;
        const fs::path log_path = dir.path() / LOG_FILE_NAME;
        test::make_special_file(special, log_path, 1);
        Logger logger("test");
        testing::internal::CaptureStderr();
        // The setup runs on a thread of its own, so a start held up by the path shows as a
        // timeout. The future of std::async waits for its task when it is destroyed, so a blocked
        // open has to be released before the test can leave.
        auto setup = std::async(std::launch::async, [&] { setup_logging(logger, dir.path()); });
        if (setup.wait_for(10s) != std::future_status::ready) {
            // Let the blocked open go, so that the test ends with its failure.
            const int reader = ::open(log_path.c_str(), O_RDONLY | O_NONBLOCK);
            setup.wait();
            if (reader >= 0) ::close(reader);
            (void)testing::internal::GetCapturedStderr();
            FAIL() << "the start waited on the log path";
        }
        logger.warning("miner offline: %s", "10.0.0.5");
        const std::vector<std::string> err = split(testing::internal::GetCapturedStderr(), "\n");
        const std::string warning = "log file " + log_path.string() + " was not opened: " + special.reason +
                                    "; this run logs to the console and standard error only";
        ASSERT_EQ(err.size(), 3u);
        // The warning comes without a stamp, as it is written before the log has an output of its
        // own, while the record after it is an ordinary line.
        EXPECT_EQ(err[0], warning);
        EXPECT_TRUE(err[1].ends_with(" WARNING miner offline: 10.0.0.5")) << err[1];
        EXPECT_TRUE(test::special_file_untouched(special, log_path, 1));

        // The console, made after the start, hears the warning first, then the records.
        auto queue = std::make_shared<LogQueue>(10);
        attach_gui_queue(logger, queue);
        logger.info("application started");
        const auto first = queue->try_take();
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)["message"], warning);
        EXPECT_EQ((*first)["level"], "WARNING");
        EXPECT_EQ((*first)["category"], "warning");
        const auto second = queue->try_take();
        ASSERT_TRUE(second);
        EXPECT_EQ((*second)["message"], "application started");
    }
}
#endif

TEST(Logger, StandardErrorHandlerWritesFromItsThresholdUp) {
    Logger logger("test");
    // The threshold itself is included: a warning is written, and only the info record below it is
    // left out.
    logger.add_handler(std::make_shared<StandardErrorHandler>(LogLevel::Warning));
    testing::internal::CaptureStderr();
    logger.info("quiet");
    logger.warning("heard");
    logger.error("heard too");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
    // The blank before the level and the line feed after the message show that the message ends
    // its line and that nothing is added to it.
    EXPECT_NE(err.find(" WARNING heard\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" ERROR heard too\n"), std::string::npos) << err;
}

TEST(Logger, ErrorTraceFollowsTheLineInTheFileOnly) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        // The error is not passed in, yet its type and text must appear in the trace, so the call
        // belongs inside the catch block, where the current exception can still be read.
        logger.exception("controller error: %s", "boom");
    }
    const auto lines = lines_of(dir / LOG_FILE_NAME);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("ERROR controller error: boom"));
    EXPECT_NE(lines[1].find("std::runtime_error: boom"), std::string::npos);
    // The window gets the message alone; the trace stays in the file.
    EXPECT_EQ(queue->try_take()->at("message"), "controller error: boom");
}

// No byte below 0x20 but the line feeds that end the lines.
bool only_line_feeds_below_blank(const std::string& text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters, so UTF-8 text would fail the check.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || static_cast<unsigned char>(c) >= 0x20; });
}

// What a miner may answer: a line break and a record of its own, a terminal escape, a CR.
const std::string kForged = "refused\n2026-12-18 00:00:00 CRITICAL injected line \x1b[31m...\r";
// Each control byte is written out as visible characters: the line feed as a backslash and n, the
// escape byte as \x1b, the carriage return as a backslash and r. The rest of the text is
// unchanged.
const std::string kForgedEscaped = "refused\\n2026-12-18 00:00:00 CRITICAL injected line \\x1b[31m...\\r";

TEST(Logger, EveryHandlerGetsAMessageAsOneEscapedLine) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    auto captured = std::make_shared<test::CapturedLog>();
    logger.add_handler(captured);

    // The text arrives here as a value and below as the template itself, so the finished message
    // has to be escaped and not just the values put into it.
    logger.error(Category{CATEGORY_ERROR}, "fan command failed: %s", kForged);
    logger.warning(log_detail::RuntimeTemplate{kForged.c_str()});  // a message without arguments too
    const std::string text = test::read_text(dir / LOG_FILE_NAME);
    EXPECT_TRUE(only_line_feeds_below_blank(text));
    const auto lines = lines_of(dir / LOG_FILE_NAME);
    // Unescaped, the line feed inside the text would split each of the two records and give four
    // lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" ERROR fan command failed: " + kForgedEscaped)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" WARNING " + kForgedEscaped)) << lines[1];
    EXPECT_EQ(queue->try_take()->at("message"), "fan command failed: " + kForgedEscaped);
    EXPECT_EQ(queue->try_take()->at("message"), kForgedEscaped);
    ASSERT_EQ(captured->records().size(), 2u);
    // A handler that has nothing to do with the file or the window receives the escaped text as
    // well.
    EXPECT_EQ(captured->records()[1].message, kForgedEscaped);
}

TEST(Logger, ATraceKeepsOneLinePerErrorWhateverTheErrorsSay) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    try {
        try {
            throw std::runtime_error(kForged);
        } catch (...) {
            // std::throw_with_nested stores the exception being handled at that moment, so it must
            // be called within the catch block. The trace then names the outer error first and the
            // inner one as its cause.
            std::throw_with_nested(std::logic_error("outer\r\nline"));
        }
    } catch (...) {
        logger.exception("controller error: %s", "outer");
    }
    const std::string text = test::read_text(dir / LOG_FILE_NAME);
    EXPECT_TRUE(only_line_feeds_below_blank(text));
    const auto lines = lines_of(dir / LOG_FILE_NAME);
    // One line for the record and one for each of the two errors. Each error text contains a line
    // feed, so unescaped they would make five.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(lines[0].ends_with("ERROR controller error: outer"));
    EXPECT_NE(lines[1].find("Traceback: "), std::string::npos) << lines[1];
    // The outer error is thrown as a library type that joins std::logic_error with the nested
    // exception. Its name is not fixed by the standard, so only the text around it is compared.
    EXPECT_TRUE(lines[1].ends_with(": outer\\r\\nline")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("caused by std::runtime_error: ")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(kForgedEscaped)) << lines[2];
}

TEST(Logger, ManyThreadsGiveWholeLines) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    std::vector<std::thread> threads;
    // Eight threads with 200 records each give the 1600 lines counted below. One lost, split or
    // joined record changes the count or breaks the pattern.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) logger.info("thread %d record %d with some padding text", t, i);
        });
    for (auto& t : threads) t.join();
    const auto lines = lines_of(dir / LOG_FILE_NAME);
    ASSERT_EQ(lines.size(), 1600u);
    const Regex whole(R"(^\S+ \S+ INFO thread \d record \d+ with some padding text$)");
    // An assertion, so the first torn line ends the test instead of up to 1600 failures being
    // printed.
    for (const auto& line : lines) ASSERT_TRUE(whole.contains(line)) << line;
}

// A thread's prefix starts every message it logs, the same in the file, on standard error,
// in the window's record and for any other handler; other threads' messages and the
// thread's own after the scope stay as they were.
TEST(Logger, AThreadsPrefixStartsItsMessagesInEveryOutput) {
    test::TempDir dir;
    Logger logger("test");
    setup_logging(logger, dir.path());
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    logger.add_handler(std::make_shared<StandardErrorHandler>());
    auto captured = std::make_shared<test::CapturedLog>();
    logger.add_handler(captured);

    testing::internal::CaptureStderr();
    {
        const ScopedLogPrefix rack("[Rack 1] ");
        logger.warning(Category{CATEGORY_WARNING}, "critical temperature %.1f C", 96.0);
        // A new thread starts without a prefix, even when its creator has one. It is joined at
        // once so that its record has a fixed place in the order compared below.
        std::thread([&] { logger.info("from another thread"); }).join();
        {
            // A nested scope replaces the prefix and gives the outer one back.
            const ScopedLogPrefix other("[Rack\n2] ");
            logger.info("inner");
        }
        EXPECT_EQ(thread_log_prefix(), "[Rack 1] ");
        logger.info("outer again");
    }
    EXPECT_EQ(thread_log_prefix(), "");
    logger.info("no prefix");
    const std::string err = testing::internal::GetCapturedStderr();

    // The second prefix contains a line feed and appears escaped here, so a prefix is covered by
    // the same one-line rule as the message.
    const std::vector<std::string> expected = {"[Rack 1] critical temperature 96.0 C", "from another thread",
                                               "[Rack\\n2] inner", "[Rack 1] outer again", "no prefix"};
    std::vector<std::string> handled, windowed;
    for (const LogRecord& record : captured->records()) handled.push_back(record.message);
    while (auto record = queue->try_take()) windowed.push_back(record->at("message").get<std::string>());
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(windowed, expected);
    const auto lines = lines_of(dir / LOG_FILE_NAME);
    const auto err_lines = split(err, "\n");
    ASSERT_EQ(lines.size(), expected.size());
    // Splitting standard error leaves an empty piece behind the last line feed, which lines_of
    // removes for the file, so the sizes may differ.
    ASSERT_GE(err_lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with(" " + expected[i])) << lines[i];
        // Both outputs must agree to the letter, time stamp included, since they write the same
        // record.
        EXPECT_EQ(err_lines[i], lines[i]);
    }
}

TEST(Logger, ARecordCarriesTheActItsThreadWorksForAsFarAsTheWindowRecord) {
    Logger logger("test");
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    auto captured = std::make_shared<test::CapturedLog>();
    logger.add_handler(captured);
    // Zero stands for no act, so a new number must differ from zero as well as from the number
    // handed out before.
    const std::uint64_t press = new_log_act();
    const std::uint64_t other = new_log_act();
    EXPECT_NE(press, 0u);
    EXPECT_NE(press, other);
    logger.info("before");
    {
        const ScopedLogAct act(press);
        logger.info("pool passwords saved to encrypted local store");
        // Another thread has its own act: none unless it was handed one.
        std::thread([&] { logger.info("from another thread"); }).join();
        {
            const ScopedLogAct inner(other);
            logger.info("inner");
        }
        EXPECT_EQ(current_log_act(), press);
        logger.info("outer again");
    }
    EXPECT_EQ(current_log_act(), 0u);
    logger.info("after");

    // In the order of logging: before the scope, in it, from the other thread, in the nested
    // scope, back in the outer one, and after it.
    const std::vector<std::uint64_t> expected{0, press, 0, other, press, 0};
    std::vector<std::uint64_t> handled, windowed;
    for (const LogRecord& record : captured->records()) handled.push_back(record.act);
    // A window record made outside an act lacks the key altogether; it is read as 0 here so that
    // both lists can be compared.
    while (auto record = queue->try_take())
        windowed.push_back(record->contains("act") ? record->at("act").get<std::uint64_t>() : 0);
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(windowed, expected);
}

// A shared prefix changed while a thread logs under it names the lines of that thread anew
// from the change on (a fleet miner renamed while its service runs).
TEST(Logger, ASharedPrefixIsFollowedFromItsChangeOn) {
    Logger logger("test");
    auto captured = std::make_shared<test::CapturedLog>();
    logger.add_handler(captured);
    auto prefix = std::make_shared<SharedLogPrefix>("[Rack 1] ");
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;  // guarded by mutex
    const auto advance_to = [&](int next) {
        {
            std::scoped_lock lock(mutex);
            step = next;
        }
        changed.notify_all();
    };
    // The condition is tested under the lock before waiting, so a step that was reached earlier is
    // noticed even though its notification has already passed.
    const auto wait_for = [&](int wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return step == wanted; });
    };
    // The two threads take turns: the child logs and sets step 1, the test then changes the prefix
    // and sets step 2, and only then does the child log again. Without this order the change could
    // fall before the first record or after the second.
    std::thread child([&] {
        // The scope is given the shared object and not its text, so a later change reaches it
        // without a new scope.
        const ScopedLogPrefix scoped(prefix);
        logger.info("before");
        advance_to(1);
        wait_for(2);
        logger.info("after");
        EXPECT_EQ(thread_log_prefix(), "[Rack A] ");
    });
    wait_for(1);
    prefix->set("[Rack A] ");
    advance_to(2);
    child.join();
    std::vector<std::string> messages;
    for (const LogRecord& record : captured->records()) messages.push_back(record.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"[Rack 1] before", "[Rack A] after"}));
    // Changing the shared prefix does not put it on the thread that changed it; this thread has
    // opened no scope.
    EXPECT_EQ(thread_log_prefix(), "");
}

TEST(LogRotation, OldFileTakesTheDateOfItsLastDay) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(local_noon(2026, 3, 10));
    {
        // This logger ends with the block, as a run of the program would, so the next one can
        // learn the file's day only from the file. The write time is set by hand because the real
        // one bears the date of the test run, not that of the manual clock.
        Logger logger("test", clock);
        setup_logging(logger, dir.path());
        logger.info("day one");
    }
    // The file was last written on that day.
    fs::last_write_time(dir / LOG_FILE_NAME, std::chrono::file_clock::from_sys(local_noon(2026, 3, 10)));
    clock->advance(48h);  // the program starts again two days later
    Logger logger("test", clock);
    setup_logging(logger, dir.path());
    logger.info("day three");
    // The name is that of the last day written to, the 10th, and not of the 11th, the day before
    // the restart.
    EXPECT_EQ(lines_of(dir / "vuzizo-controller.log.2026-03-10").size(), 1u);
    const auto current = lines_of(dir / LOG_FILE_NAME);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_TRUE(current[0].ends_with("day three"));
}

TEST(LogRotation, FourteenDatedFilesRemainAfterTheFifteenthRotation) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(local_noon(2026, 1, 1));
    Logger logger("test", clock);
    setup_logging(logger, dir.path());
    // Look-alikes of a dated file that must neither count nor be deleted.
    const std::vector<std::string> decoys = {"unrelated.log.2020-01-01",
                                             "vuzizo-controller.log.\u0662\u0660\u0662\u0666-\u0660\u0661-\u0660\u0661",
                                             "vuzizo-controller.log.2026-01-01.bak"};
    for (const auto& name : decoys) test::write_text(dir / name, "keep");
    // A folder whose name fits and whose date is older than the rest: it would be the first to go
    // if folders were taken for old logs.
    fs::create_directory(dir / "vuzizo-controller.log.2020-01-01");
    logger.info("start");
    // Each step goes past one midnight, so the files of 1 to 15 January are set aside in turn. The
    // fifteenth rotation leaves one too many, and the oldest, 1 January, is deleted, which leaves
    // the 2nd to the 15th.
    for (int day = 0; day < 15; ++day) {
        clock->advance(24h);
        logger.info("day %d", day);
    }
    std::vector<std::string> dated;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (Regex(R"(^vuzizo-controller\.log\.2026-\d\d-\d\d$)").contains(e.path().filename().string()))
            dated.push_back(e.path().filename());
    // A folder is listed in no fixed order, so the names are sorted before the first and last are
    // compared; with such dates the order of the text is that of the days.
    std::sort(dated.begin(), dated.end());
    ASSERT_EQ(dated.size(), 14u);
    EXPECT_EQ(dated.front(), "vuzizo-controller.log.2026-01-02");
    EXPECT_EQ(dated.back(), "vuzizo-controller.log.2026-01-15");
    for (const auto& name : decoys) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / "vuzizo-controller.log.2020-01-01"));
}

TEST(LogRotation, ExistingDatedFileIsKeptAndExtended) {
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(local_noon(2026, 5, 1));
    Logger logger("test", clock);
    setup_logging(logger, dir.path());
    logger.info("ours");
    // The name that the coming rotation needs is already taken. A plain rename would replace this
    // file on POSIX systems, so the day's records have to be added behind what is there.
    test::write_text(dir / "vuzizo-controller.log.2026-05-01", "theirs\n");
    clock->advance(24h);
    logger.info("next day");
    const auto kept = lines_of(dir / "vuzizo-controller.log.2026-05-01");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "theirs");
    EXPECT_TRUE(kept[1].ends_with("ours"));
}

// ---- a log folder that fills up ------------------------------------------------------

// The application's log on a clock at 10:00 local time, its file written through a file
// system that can be filled, and the window's console queue.
class LogOnAFullDisk : public ::testing::Test {
protected:
    // The file handler is added before the window's queue. The tests rely on this order: a notice
    // raised while a record is being written shows in the console ahead of that record.
    LogOnAFullDisk() {
        logger.add_handler(std::make_shared<RotatingFileHandler>(dir.path(), clock, disk));
        attach_gui_queue(logger, console);
    }
    // Each record a second after the last.
    void log_at_next_second(const std::string& message) {
        // The clock moves first, so the first record of a test bears 10:00:01 and not 10:00:00.
        clock->advance(1s);
        logger.info("%s", message);
    }
    // Empties the queue while reading it, so a second call returns only what has come since. Each
    // line joins level, category and message.
    std::vector<std::string> console_lines() {
        std::vector<std::string> out;
        while (auto r = console->try_take())
            out.push_back(r->at("level").get<std::string>() + " " + r->at("category").get<std::string>() + " " +
                          r->at("message").get<std::string>());
        return out;
    }
    // Every line starts with its time stamp and a level.
    static void expect_stamped(const std::vector<std::string>& lines) {
        const Regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (DEBUG|INFO|WARNING|ERROR|CRITICAL) )");
        for (const std::string& line : lines) EXPECT_TRUE(stamped.contains(line)) << line;
    }
    // Writes a moment of December 2026 the way the log stamps its lines; the day is the 20th, on
    // which the clock starts, unless another is given.
    static std::string at(int hour, int minute, int second, int day = 20) {
        return format_tm(local_tm(test::local_time(2026, 12, day, hour, minute, second)), "%Y-%m-%d %H:%M:%S");
    }

    // Declared first and therefore destroyed last: the logger below, with its open file, is gone
    // before the folder is.
    test::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(test::local_time(2026, 12, 20, 10, 0, 0));
    std::shared_ptr<test::FaultyFileSystem> disk = std::make_shared<test::FaultyFileSystem>();
    std::shared_ptr<LogQueue> console = std::make_shared<LogQueue>(2000);
    Logger logger{"test", clock};
};

TEST_F(LogOnAFullDisk, LostRecordsAreCountedInTheNextLineAndTheConsoleHearsOnceEachWay) {
    log_at_next_second("before");
    disk->set_fault(test::FaultyFileSystem::Fault::disk_full);
    testing::internal::CaptureStderr();
    // These ten take the seconds from 10:00:02 to 10:00:11. The first of them is the time named in
    // the count, and the next record, at 10:00:12, is the first to be written again.
    for (int i = 0; i < 10; ++i) log_at_next_second("lost " + std::to_string(i));
    disk->set_fault(test::FaultyFileSystem::Fault::none);
    log_at_next_second("settings updated");
    log_at_next_second("after");
    const std::string err = testing::internal::GetCapturedStderr();

    // The first write was cut by the full disk; nothing of it stays.
    ASSERT_GT(disk->refusals(), 0);
    const std::vector<std::string> lines = lines_of(dir / LOG_FILE_NAME);
    expect_stamped(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         at(10, 0, 1) + " INFO before",
                         at(10, 0, 12) + " WARNING 10 log records could not be written since " + at(10, 0, 2) +
                             ": No space left on device",
                         at(10, 0, 12) + " INFO settings updated",
                         at(10, 0, 13) + " INFO after",
                     }));
    // The console had every record, and one notice as the failure began and one as it ended.
    std::vector<std::string> expected = {"INFO info before",
                                         "ERROR error could not write the log file vuzizo-controller.log: No space "
                                         "left on device"};
    // The notice of the failure stands before lost 0, because it is raised while that record is on
    // its way to the file. The lost records themselves still reach the console.
    for (int i = 0; i < 10; ++i) expected.push_back("INFO info lost " + std::to_string(i));
    expected.push_back("INFO normal the log file vuzizo-controller.log is written again");
    expected.push_back("INFO info settings updated");
    expected.push_back("INFO info after");
    EXPECT_EQ(console_lines(), expected);
    // Standard error heard of it once too, not per record.
    EXPECT_EQ(split(err, "\n").size(), 3u) << err;
    EXPECT_NE(err.find("could not write log record: No space left on device"), std::string::npos) << err;
}

TEST_F(LogOnAFullDisk, AFailureAcrossMidnightIsCountedInTheNewDaysFileAndRotationGoesOn) {
    log_at_next_second("first day");
    disk->set_fault(test::FaultyFileSystem::Fault::disk_full);
    log_at_next_second("lost before midnight");
    clock->advance(14h);  // 00:00:02 of the next day
    // The first record of the new day, at 00:00:03, still sets the old file aside, although the
    // disk takes no data.
    log_at_next_second("lost after midnight");
    disk->set_fault(test::FaultyFileSystem::Fault::none);
    log_at_next_second("second day");

    const std::vector<std::string> old_day = lines_of(dir / "vuzizo-controller.log.2026-12-20");
    // The old day's file has no word of the record lost at 10:00:02. That loss is carried across
    // the rotation and counted with the later one in the new file, which is why the line there
    // says 2 and names a time of the day before.
    EXPECT_EQ(old_day, (std::vector<std::string>{at(10, 0, 1) + " INFO first day"}));
    const std::vector<std::string> new_day = lines_of(dir / LOG_FILE_NAME);
    expect_stamped(new_day);
    ASSERT_EQ(new_day.size(), 2u);
    EXPECT_TRUE(new_day[0].ends_with(" WARNING 2 log records could not be written since " + at(10, 0, 2) +
                                     ": No space left on device"))
        << new_day[0];
    EXPECT_TRUE(new_day[1].ends_with(" INFO second day")) << new_day[1];
    const std::vector<std::string> seen = console_lines();
    // The failure lasts through the rotation and is still announced only once.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& l) { return l.starts_with("ERROR"); }), 1);
    EXPECT_EQ(seen.back(), "INFO info second day");
}

TEST_F(LogOnAFullDisk, AFolderThatCannotTakeTheFileIsSaidWithItsReasonAndTheLogGoesOnWhenItCan) {
    log_at_next_second("first day");
    // At midnight the file moves aside and a new one cannot be made in a read-only folder.
    disk->set_fault(test::FaultyFileSystem::Fault::read_only);
    // From 10:00:01 this leads to 00:00:01 on the 21st, so the next three records bear the seconds
    // 2, 3 and 4. The first two are lost, and the third carries the count.
    clock->advance(14h);
    log_at_next_second("lost");
    log_at_next_second("lost too");
    disk->set_fault(test::FaultyFileSystem::Fault::none);
    log_at_next_second("written");
    EXPECT_EQ(lines_of(dir / LOG_FILE_NAME),
              (std::vector<std::string>{at(0, 0, 4, 21) + " WARNING 2 log records could not be written since " +
                                            at(0, 0, 2, 21) + ": Read-only file system",
                                        at(0, 0, 4, 21) + " INFO written"}));
    // The old day was moved to its dated name even though no new file could be made after it, and
    // it is neither lost nor extended.
    EXPECT_EQ(lines_of(dir / "vuzizo-controller.log.2026-12-20"),
              (std::vector<std::string>{at(10, 0, 1) + " INFO first day"}));
    const std::vector<std::string> seen = console_lines();
    EXPECT_THAT(seen, ::testing::ElementsAre(
                          "INFO info first day",
                          "ERROR error could not write the log file vuzizo-controller.log: Read-only file system",
                          "INFO info lost", "INFO info lost too",
                          "INFO normal the log file vuzizo-controller.log is written again", "INFO info written"));
}

// Another program appends to the same file between our cut record and its taking back: our
// bytes can no longer be taken back alone, so the next record starts a line of its own.
TEST(LogOnASharedFile, ARecordCutBeforeAnotherWritersBytesIsFollowedByANewLine) {
    // Plays a disk that fills up in the middle of a record while another program is writing. The
    // first write after full is set takes half of the bytes; each later one adds the other
    // program's text and fails.
    class SharedDisk final : public platform::FileSystem {
    public:
        explicit SharedDisk(fs::path file) : file_(std::move(file)) {}
        // The method overrides a const one, so the two switches it reads and sets are mutable.
        ssize_t write(int fd, const char* data, std::size_t size) const override {
            if (!full) return FileSystem::write(fd, data, size);
            if (!cut) {
                cut = true;
                // A short count is no error for write: the caller learns that only half went in
                // and has to try again with the rest, which leads to the failing branch.
                return ::write(fd, data, size / 2);
            }
            // The temporary stream is closed at the end of this statement, so its bytes are in the
            // file before the failure is reported. errno is set only afterwards, because the
            // stream's own calls may change it.
            std::ofstream(file_, std::ios::app | std::ios::binary) << "theirs";
            errno = ENOSPC;
            return -1;
        }
        mutable bool full = false;
        mutable bool cut = false;

    private:
        fs::path file_;
    };
    test::TempDir dir;
    auto clock = std::make_shared<ManualClock>(local_noon(2026, 12, 20));
    auto disk = std::make_shared<SharedDisk>(dir / LOG_FILE_NAME);
    Logger logger("test", clock);
    logger.add_handler(std::make_shared<RotatingFileHandler>(dir.path(), clock, disk));
    logger.info("before");
    disk->full = true;
    testing::internal::CaptureStderr();
    logger.info("cut in half");
    (void)testing::internal::GetCapturedStderr();
    disk->full = false;
    // Only the first record after the cut one starts with a line end: each record is one line.
    for (int i = 0; i < 5; ++i) logger.info("after %d", i);
    // The clock is not moved in this test, so every record bears noon.
    const std::string noon = "2026-12-20 12:00:00";
    const std::vector<std::string> lines = lines_of(dir / LOG_FILE_NAME);
    // The record before, the cut piece with the other program's bytes, the line with the count,
    // and the five later records.
    ASSERT_EQ(lines.size(), 8u) << test::read_text(dir / LOG_FILE_NAME);
    EXPECT_EQ(lines[0], noon + " INFO before");
    // What of ours went in stays before their bytes; ours then start on a line of their own.
    ASSERT_TRUE(lines[1].ends_with("theirs")) << lines[1];
    // Takes the six letters of theirs off the end, which leaves what our first write put in.
    const std::string our_piece = lines[1].substr(0, lines[1].size() - 6);
    EXPECT_FALSE(our_piece.empty());
    // The piece must be the beginning of the record that was cut, without fixing where the cut
    // fell.
    EXPECT_TRUE((noon + " INFO cut in half").starts_with(our_piece)) << lines[1];
    EXPECT_EQ(lines[2],
              noon + " WARNING 1 log records could not be written since " + noon + ": No space left on device");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lines[3 + i], noon + " INFO after " + std::to_string(i));
}

TEST(LogSnapshot, MemoryLineHasOneDecimal) {
    // The snapshot is logged through the program's shared logger, so the queue is attached to that
    // one and not to a logger made for the test.
    Logger& logger = get_logger();
    auto queue = std::make_shared<LogQueue>(10);
    attach_gui_queue(logger, queue);
    log_system_snapshot();
    const auto record = queue->try_take();
    ASSERT_TRUE(record);
    EXPECT_TRUE(Regex(R"(^process memory \d+\.\d MB$)").contains(record->at("message").get<std::string>()));
    EXPECT_EQ(record->at("category"), "debug");
    // The memory of the running test differs each time, so the line above is matched by its shape;
    // this known size checks the rounding: 88604672 / 1048576 is 84.5.
    EXPECT_EQ(fmt::sprintf("process memory %.1f MB", 88604672 / 1048576.0), "process memory 84.5 MB");
}

}  // namespace
}  // namespace quillmont
