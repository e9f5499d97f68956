/*
 * Pins how fleet telemetry, held as loosely typed Json, becomes the texts of tiles, detail view,
 * table and header line. A payload's "miners" list is first reduced to its map rows, each row gets
 * an id from its fields or its position, and the formatters turn readings into text, with a
 * placeholder for what is absent. The id is also what decides which row is marked as primary. The
 * last groups cover the fleet-wide line, which counts online rows only, and the summary left
 * behind when the fleet is stopped. Most expectations are literal strings, so a change of
 * rounding, width or wording shows up here.
 */
#include "desktop/fleet/fleet_status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "desktop/shell/window_constants.hpp"
#include "fleet/fleet_relay.hpp"

namespace quillmont::desktop {
namespace {

// A row as the fleet service first publishes it.
Json initial_row(const std::string& id, const std::string& name, const std::string& ip) {
    FleetMinerConfig miner;
    miner.id = id;
    miner.name = name;
    miner.ip = ip;
    // base_status supplies the rest of the row; the tests below rely on its state "Starting" and
    // its port 4028.
    return base_status(miner);
}

Json reporting_row() {
    Json row = initial_row("10-0-0-5", "Rack A", "10.0.0.5");
    row["connection_state"] = "Connected";
    row["device"] = "Nano 3S";
    // The readings sit where rounding shows: 65.25 is an exact tie and prints as 65.2, 71.26 goes
    // up to 71.3, and the fan's 87.9 is cut to 87 rather than rounded to 88.
    row["chip_temp_avg"] = 65.25;
    row["chip_temp_max"] = 71.26;
    row["fan_percent"] = 87.9;
    row["hashrate_ths"] = 5.1234;
    row["frequency_mhz"] = 432;
    row["frequency_profile"] = "500/500/500/500";
    row["accepted_shares"] = 1234567;
    row["rejected_shares"] = 3;
    row["found_blocks"] = 0;
    row["best_share"] = 1234567;
    row["trend_c_per_minute"] = 0.5;
    row["predicted_temperature"] = 72.0;
    row["last_fan_command"] = "fan 80%";
    row["last_update_time"] = "2026-12-18 17:00:00";
    return row;
}

// Returns the keys in the map's own iteration order, so a comparison with a key table checks the
// order as well as the set.
std::vector<std::string> keys(const Json& map) {
    std::vector<std::string> out;
    for (const auto& item : map.items()) out.push_back(item.key());
    return out;
}

TEST(FleetSummaryMiners, OnlyAMinersListGivesRowsAndOnlyItsMaps) {
    // The payloads cover a missing list, a null, a map and a text in its place, and a payload that
    // is itself no map. Each must give no rows rather than throw.
    for (const Json& payload : {Json::object(), Json{{"miners", nullptr}}, Json{{"miners", Json::object()}},
                                Json{{"miners", "rows"}}, Json(nullptr), Json::array()}) {
        SCOPED_TRACE(payload.dump());
        EXPECT_TRUE(fleet_summary_miners(payload).empty());
    }
    const Json payload{{"miners", Json::array({Json{{"id", "a"}}, "text", nullptr, 7, Json{{"id", "b"}}})}};
    // The text, the null and the number are skipped, and the two maps keep their order.
    EXPECT_EQ(fleet_summary_miners(payload), (std::vector<Json>{Json{{"id", "a"}}, Json{{"id", "b"}}}));
    // The same rows in place: the payload's own maps.
    const std::vector<const Json*> rows = fleet_summary_rows(payload);
    ASSERT_EQ(rows.size(), 2u);
    // Addresses are compared, not contents: the rows point into the payload, which must outlive
    // them. The second map is at index 4 of the list because skipped entries still take up their
    // places there.
    EXPECT_EQ(rows[0], &payload["miners"][0]);
    EXPECT_EQ(rows[1], &payload["miners"][4]);
    EXPECT_TRUE(fleet_summary_rows(Json{{"miners", "rows"}}).empty());
}

TEST(FleetStatusId, FirstSetOfIdIpNameDeviceElseThePosition) {
    struct Case {
        Json row;
        std::size_t index;
        std::string id;
    };
    // Empty text, null, 0, false and an empty list all count as unset, so the search moves on to
    // the next field. The index is zero-based but the fallback name counts from one: index 2 gives
    // "miner-3".
    const std::vector<Case> cases{
        {Json{{"id", "a1"}, {"ip", "10.0.0.5"}}, 0, "a1"},
        {Json{{"id", ""}, {"ip", "10.0.0.5"}}, 0, "10.0.0.5"},
        {Json{{"id", nullptr}, {"ip", ""}, {"name", "Rack"}}, 4, "Rack"},
        {Json{{"id", 0}, {"ip", false}, {"name", Json::array()}, {"device", "Nano"}}, 0, "Nano"},
        {Json{{"id", 42}}, 0, "42"},  // not a text: its plain text form
        {Json::object(), 2, "miner-3"},
        {Json{{"id", ""}, {"ip", nullptr}}, 0, "miner-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.dump());
        EXPECT_EQ(fleet_status_id(c.row, c.index), c.id);
    }
    // The index defaults to 0, hence the first position's name.
    EXPECT_EQ(fleet_status_id(Json::object()), "miner-1");
}

TEST(FindFleetStatusMiner, ExactIdAtEachRowsOwnPositionFirstMatchWins) {
    // The outer rows share the id "a" to show that the first one wins. The middle row has no
    // fields, so only its position names it.
    const std::vector<Json> rows{Json{{"id", "a"}, {"n", 1}}, Json::object(), Json{{"id", "a"}, {"n", 2}}};
    ASSERT_NE(find_fleet_status_miner(rows, "a"), nullptr);
    EXPECT_EQ((*find_fleet_status_miner(rows, "a"))["n"], 1);
    EXPECT_EQ(find_fleet_status_miner(rows, "miner-2"), &rows[1]);  // positional id of row 1
    // Row 0 has an id of its own, so its positional name does not find it.
    EXPECT_EQ(find_fleet_status_miner(rows, "miner-1"), nullptr);
    EXPECT_EQ(find_fleet_status_miner(rows, "A"), nullptr);  // case matters
    EXPECT_EQ(find_fleet_status_miner({}, "a"), nullptr);
    // In place, the same answers.
    const std::vector<const Json*> in_place{&rows[0], &rows[1], &rows[2]};
    EXPECT_EQ(find_fleet_status_row(in_place, "a"), &rows[0]);
    EXPECT_EQ(find_fleet_status_row(in_place, "miner-2"), &rows[1]);
    EXPECT_EQ(find_fleet_status_row(in_place, "miner-1"), nullptr);
    EXPECT_EQ(find_fleet_status_row({}, "a"), nullptr);
}

// The three dots count towards the limit. For a limit of 26, 23 characters remain: 11 from the
// front and 12 from the end. For 18, 15 remain: 7 and 8. A text that already fits is returned
// unchanged.
TEST(TruncateMiddle, KeepsBothEndsTheTailTakingTheOddCharacter) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(truncate_middle(thirty, 26), "abcdefghijk...stuvwxyz0123");
    EXPECT_EQ(truncate_middle(thirty, 19), "abcdefgh...wxyz0123");
    EXPECT_EQ(truncate_middle(thirty, 18), "abcdefg...wxyz0123");
    EXPECT_EQ(truncate_middle(thirty, 11), "abcd...0123");
    // At a limit of 3 the dots would leave no room for text, so the start of the text is kept
    // without them.
    EXPECT_EQ(truncate_middle(thirty, 3), "abc");
    EXPECT_EQ(truncate_middle(thirty, 0), "");
    EXPECT_EQ(truncate_middle(thirty.substr(0, 26), 26), thirty.substr(0, 26));
    // Code points, not bytes: nine of them in 18 bytes fit a limit of 9 ...
    EXPECT_EQ(truncate_middle("ÄÖÜäöüßéè", 9), "ÄÖÜäöüßéè");
    // ... and a cut never splits one.
    EXPECT_EQ(truncate_middle("ÄÖÜäöüßéè", 7), "ÄÖ...éè");
    // Of the limit of 8, 5 remain after the dots, split into 2 and 3 code points; the result must
    // fill the limit exactly.
    EXPECT_EQ(cp_length(truncate_middle("ÄÖÜäöüßéèÄÖÜäöüßéè", 8)), 8u);
}

TEST(FleetTileValues, EveryTileKeyInOrderFromAReportingRow) {
    const Json values = format_fleet_tile_values(reporting_row(), "other");
    // The order is checked against the shared key table, so adding a tile key means changing both
    // the table and the formatter.
    EXPECT_EQ(keys(values), std::vector<std::string>(FLEET_TILE_KEYS.begin(), FLEET_TILE_KEYS.end()));
    EXPECT_EQ(values, (Json{{"name", "Rack A"},
                            {"state", "Connected"},
                            {"temperature", "65.2 C avg / 71.3 C max"},
                            {"hashrate", "5.123 TH/s"},
                            {"fan", "Fan 87%"},
                            {"clock", "432 MHz"},
                            {"shares", "Shares 1,234,567"}}));
}

TEST(FleetTileValues, NullReadingsShowPlaceholdersAndThePrimaryIsMarked) {
    Json row = initial_row("b", "", "10.0.0.9");
    // Removing the field, rather than setting it to null, covers the absent case, while name and
    // device below cover null.
    row.erase("connection_state");
    row["name"] = nullptr;
    row["device"] = nullptr;
    const Json plain = format_fleet_tile_values(row, "a");
    EXPECT_EQ(plain["name"], "b");  // no name or device: the row id
    EXPECT_EQ(plain["state"], "--");
    EXPECT_EQ(plain["temperature"], "-- avg / -- max");
    EXPECT_EQ(plain["hashrate"], "--");
    EXPECT_EQ(plain["fan"], "Fan --");
    EXPECT_EQ(plain["clock"], "--");
    EXPECT_EQ(plain["shares"], "Shares --");
    // The mark is added even to a placeholder state; it depends only on the row's id matching the
    // given primary.
    EXPECT_EQ(format_fleet_tile_values(row, "b")["state"], "-- | Primary");
}

TEST(FleetTileValues, NameFallsBackToTheDeviceAndIsCutTo26) {
    Json row{{"id", "x"}, {"device", "Nano 3S"}};
    EXPECT_EQ(format_fleet_tile_values(row, "")["name"], "Nano 3S");
    row["name"] = "A very long miner name of thirty";  // 32 characters
    // 32 characters exceed 26, so 11 are kept from the front and 12 from the end around the dots.
    EXPECT_EQ(format_fleet_tile_values(row, "")["name"], "A very long...me of thirty");
}

TEST(FleetDetail, TitleAndEverySixteenValuesInOrder) {
    const Json row = reporting_row();
    EXPECT_EQ(format_fleet_detail_title(row, "10-0-0-5"), "Rack A | Primary View");
    // An empty primary id marks no row, so the title is the bare name.
    EXPECT_EQ(format_fleet_detail_title(row, ""), "Rack A");
    const Json values = format_fleet_detail_values(row, "10-0-0-5");
    std::vector<std::string> detail_keys;
    // FLEET_DETAIL_FIELDS is the reference for which values exist and in what order; the formatter
    // must produce exactly these keys.
    for (const FleetDetailField& f : FLEET_DETAIL_FIELDS) detail_keys.emplace_back(f.key);
    EXPECT_EQ(keys(values), detail_keys);
    // Here the fan value has no "Fan" prefix, unlike in a tile. The best share is shortened to
    // 1.23M although the equal accepted count is written in full, and the trend carries an
    // explicit plus sign.
    EXPECT_EQ(values, (Json{{"connection", "Connected | Primary View"},
                            {"device", "Nano 3S"},
                            {"address", "10.0.0.5:4028"},
                            {"temperature", "65.2 C avg / 71.3 C max"},
                            {"fan", "87%"},
                            {"hashrate", "5.123 TH/s"},
                            {"clock", "432 MHz | SF0 500/500/500/500"},
                            {"accepted", "1,234,567"},
                            {"rejected", "3"},
                            {"blocks", "0"},
                            {"best_share", "1.23M"},
                            {"trend", "+0.50 C/min"},
                            {"predicted", "72.0 C"},
                            {"last_command", "fan 80%"},
                            {"autotune", "Idle"},
                            {"updated", "2026-12-18 17:00:00"}}));
}

TEST(FleetDetail, MissingAndNullFieldsTakeTheirPlaceholders) {
    Json row = initial_row("a", "Rack", "10.0.0.5");
    row["frequency_mhz"] = 432;
    row["autotune_status"] = "";
    row["device"] = nullptr;
    const Json values = format_fleet_detail_values(row, "");
    EXPECT_EQ(values["clock"], "432 MHz | SF0 --");
    // An empty status reads as "Idle", not as the "--" the other fields take.
    EXPECT_EQ(values["autotune"], "Idle");
    EXPECT_EQ(values["device"], "--");
    EXPECT_EQ(values["best_share"], "--");
    EXPECT_EQ(values["trend"], "--");
    EXPECT_EQ(values["connection"], "Starting");
    // An address part that is absent or null shows "--", never "null".
    EXPECT_EQ(format_fleet_detail_values(Json{{"ip", "10.0.0.5"}}, "")["address"], "10.0.0.5:--");
    EXPECT_EQ(format_fleet_detail_values(Json{{"ip", nullptr}, {"port", 4029}}, "")["address"], "--:4029");
    // The row has no fields at all, so its id is the positional "miner-1", and that id still
    // matches the primary.
    const Json empty = format_fleet_detail_values(Json::object(), "miner-1");
    EXPECT_EQ(empty["connection"], "-- | Primary View");
    EXPECT_EQ(empty["updated"], "--");
    EXPECT_EQ(format_fleet_detail_title(Json::object(), ""), "miner-1");
}

TEST(FleetTable, EmptyPayloadSaysSo) {
    EXPECT_EQ(format_fleet_table(Json::object()), "No fleet telemetry yet.");
    // A list whose entries are all dropped counts as empty, just like a missing list.
    EXPECT_EQ(format_fleet_table(Json{{"miners", Json::array({"x"})}}), "No fleet telemetry yet.");
}

TEST(FleetTable, HeadingRuleAndPaddedCellsWithoutAFinalLineFeed) {
    Json plain = initial_row("b", "Backup", "10.0.0.6");
    const Json payload{{"miners", Json::array({reporting_row(), plain})},
                       {"primary_miner_id", "10-0-0-5"},
                       {"clock_mode", "Shared"}};
    const std::string table = format_fleet_table(payload);
    const std::vector<std::string> lines = split(table, "\n");
    // Six lines are the clock mode line, a blank one, the headings, the rule and two miners. A
    // final line feed would add a seventh, empty one.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Clock mode: Shared | Primary: 10-0-0-5");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2],
              "Miner              IP                 State          TAvg    TMax     Fan        Hash     Clock     "
              "Shares Last Update        ");
    // The columns are 18, 18, 11, 7, 7, 7, 11, 9, 10 and 19 wide, 117 in all, and nine single
    // spaces between them make 126.
    EXPECT_EQ(lines[2].size(), 126u);
    // The rule has a fixed length of 133, which is not derived from the 126 of the headings.
    EXPECT_EQ(lines[3], std::string(133, '-'));
    EXPECT_EQ(lines[4],
              "* Rack A           10.0.0.5:4028      Connected    65.2 C  71.3 C     87%  5.123 TH/s   432 MHz  "
              "1,234,567 2026-12-18 17:00:00");
    EXPECT_EQ(lines[5],
              "Backup             10.0.0.6:4028      Starting         --      --      --          --        --  "
              "       -- --                 ");
    EXPECT_NE(table.back(), '\n');
}

// Texts that are cut keep the columns aligned; numbers are left whole even when they outgrow their
// cell, since a shortened number would mislead.
TEST(FleetTable, OnlyNameAddressStateAndUpdateAreCut) {
    Json row{{"id", "p"},
             {"name", "Seventeen chars!!"},
             {"ip", "192.168.100.200"},
             {"port", 40280},
             {"connection_state", "Disconnected!"},
             {"hashrate_ths", 123.4567},
             {"last_update_time", "2026-12-18 17:00:00 local"}};
    // Index 4 is the first miner's line, after the four lines of heading.
    const std::string line =
        split(format_fleet_table(Json{{"miners", Json::array({row})}, {"primary_miner_id", "p"}}), "\n")[4];
    // "* " and the 17 characters cut to 18: 5 + "..." + 8 (the tail keeps the odd one).
    EXPECT_EQ(line.substr(0, 19), "* Seven... chars!! ");
    // The address and port are joined before the cut: 21 characters become 7, the dots and 8, so
    // the port stays readable.
    EXPECT_EQ(line.substr(19, 19), "192.168...00:40280 ");
    EXPECT_EQ(line.substr(38, 12), "Disc...ted! ");
    // 12 characters in a cell of 11: the rest of the line moves one place right.
    EXPECT_NE(line.find(" 123.457 TH/s "), std::string::npos);
    // The usual 126 plus the one character by which the hashrate overflows its cell.
    EXPECT_EQ(line.size(), 127u);
    EXPECT_EQ(line.substr(line.size() - 19), "2026-12-...00 local");

    row["name"] = "Ten chars!";
    const std::string short_name =
        split(format_fleet_table(Json{{"miners", Json::array({row})}, {"primary_miner_id", "p"}}), "\n")[4];
    // The primary mark takes two of the name cell's 18 places, and the padding is worked out after
    // it is added.
    EXPECT_EQ(short_name.substr(0, 19), "* Ten chars!       ");
}

TEST(FleetTable, NoClockModeAndNoPrimaryMarkNothing) {
    // The row's positional id is "miner-1" and the primary is empty, so the two differ and no mark
    // appears.
    const Json payload{{"miners", Json::array({Json{{"name", "No id"}}})}, {"primary_miner_id", ""}};
    const std::vector<std::string> lines = split(format_fleet_table(payload), "\n");
    EXPECT_EQ(lines[0], "Clock mode: -- | Primary: --");
    // Without a primary a row without an id is not the primary one.
    EXPECT_EQ(lines[4].substr(0, 19), "No id              ");
    EXPECT_EQ(lines[4].substr(19, 19), "--:--              ");
}

TEST(FleetSummaryLine, CountsOnlineSumsHashrateAndFindsTheHottestChip) {
    Json starting = initial_row("b", "B", "10.0.0.6");
    // An empty text as a reading must not break the sum. This row is "Starting", so it adds to the
    // total of 2 but not to the online count.
    starting["hashrate_ths"] = "";
    const Json payload{{"miners", Json::array({reporting_row(), starting})}, {"clock_mode", "Shared"}};
    EXPECT_EQ(fleet_summary_line(payload), "1/2 online | 5.123 TH/s | hottest 71.3 C | clock Shared");
}

// Eight rows come out: seven states plus one with no state at all. Only the two spellings of
// "connected" count as online, and a state that merely contains the word, like "Disconnected",
// does not.
TEST(FleetSummaryLine, OnlyConnectedInAnyCaseIsOnlineAndOddReadingsCountZero) {
    Json rows = Json::array();
    for (const Json& state : {Json("CONNECTED"), Json("connected"), Json("Offline"), Json("Error"),
                              Json("Disconnected"), Json("Starting"), Json(nullptr)})
        rows.push_back(Json{{"connection_state", state}});
    rows[0]["hashrate_ths"] = "2.5";  // a numeric text counts as its number
    // This row is online, so its unreadable text goes through the sum and adds 0, which leaves
    // 2.500 from the row before it.
    rows[1]["hashrate_ths"] = "fast";
    rows[2]["hashrate_ths"] = 1.25;
    rows[3]["chip_temp_max"] = "hot";
    rows[4]["chip_temp_max"] = -4.0;
    // A "nan" text parsed as a number would turn a whole sum into NaN; this row has no state
    // either, so it is not online.
    rows.push_back(Json{{"hashrate_ths", "nan"}});
    // Only the online rows are summed: the offline 1.25 TH/s is left out.
    EXPECT_EQ(fleet_summary_line(Json{{"miners", rows}, {"clock_mode", "Per Miner"}}),
              "2/8 online | 2.500 TH/s | hottest 0.0 C | clock Per Miner");
}

TEST(FleetSummaryLine, TheTotalAndTheHottestCountOnlyOnlineRows) {
    // A miner gone offline keeps its last figures in its row (its tile shows them), but the
    // fleet's total and hottest chip are of the miners that answer now.
    const auto miner = [](const char* state, double hashrate, double chip_max) {
        return Json{{"connection_state", state}, {"hashrate_ths", hashrate}, {"chip_temp_max", chip_max}};
    };
    struct Case {
        std::vector<Json> rows;
        const char* line;
    };
    // In every case an offline row holds the highest chip temperature, so counting it would show.
    // In the first, 6.103 + 6.109 = 12.212 and the hottest is 76.5, not the offline 81.0.
    const std::vector<Case> cases{
        {{miner("Connected", 6.103, 74.0), miner("Offline", 6.241, 81.0), miner("Connected", 6.109, 76.5)},
         "2/3 online | 12.212 TH/s | hottest 76.5 C | clock Shared"},
        {{miner("Error", 6.241, 81.0), miner("Starting", 1.0, 90.0), miner("Disconnected", 2.0, 95.0)},
         "0/3 online | 0.000 TH/s | hottest 0.0 C | clock Shared"},
        {{miner("connected", 5.0, 70.0), miner("Offline", 5.0, 99.0)},
         "1/2 online | 5.000 TH/s | hottest 70.0 C | clock Shared"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fleet_summary_line(Json{{"miners", c.rows}, {"clock_mode", "Shared"}}), c.line);
}

TEST(FleetSummaryLine, NoRowsAndNoClockMode) {
    EXPECT_EQ(fleet_summary_line(Json{{"miners", "x"}}), "0/0 online | 0.000 TH/s | hottest 0.0 C | clock --");
    // Every reading below zero: the hottest is the largest of them.
    const Json cold{{"miners", Json::array({Json{{"connection_state", "Connected"}, {"chip_temp_max", -4.0}},
                                            Json{{"connection_state", "Connected"}, {"chip_temp_max", -2.25}}})},
                    {"clock_mode", "Shared"}};
    // Starting the search for the maximum at zero would print 0.0 here. The exact tie -2.25 prints
    // as -2.2.
    EXPECT_EQ(fleet_summary_line(cold), "2/2 online | 0.000 TH/s | hottest -2.2 C | clock Shared");
}

TEST(StoppedFleetSummary, EveryRowDisconnectedTheRemovedGoneAndNothingSaidOnline) {
    // Every row carries readings and a time, so the test can tell a changed state from a wiped
    // row.
    const auto miner = [](const char* id, const char* state) {
        return Json{{"id", id},
                    {"name", id},
                    {"connection_state", state},
                    {"hashrate_ths", 6.1},
                    {"chip_temp_max", 74.0},
                    {"last_update_time", "12:00:01"}};
    };
    const Json running{{"miners",
                        Json::array({miner("a", "Connected"), miner("b", "Offline"), miner("c", "Connected")})},
                       {"primary_miner_id", "a"},
                       {"clock_mode", "Shared"}};
    ASSERT_FALSE(fleet_summary_stopped(running));
    // The second argument lists the ids that are still saved; "b" is not among them, so its row
    // goes, while "a" and "c" keep their order.
    const Json stopped = stopped_fleet_summary(running, {"a", "c"});
    EXPECT_TRUE(fleet_summary_stopped(stopped));
    // Once marked as stopped, the line drops the online count, hashrate and hottest chip and gives
    // only the number of rows.
    EXPECT_EQ(fleet_summary_line(stopped), "Fleet stopped | 2 miner(s) | clock Shared");
    const std::vector<Json> rows = fleet_summary_miners(stopped);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "a");
    EXPECT_EQ(rows[1]["id"], "c");
    // Each row says Disconnected, as the header does, and keeps its last figures and time.
    EXPECT_EQ(fleet_tile_texts(rows[0], "a")[1], "Disconnected | Primary");
    EXPECT_EQ(format_fleet_detail_values(rows[1], "a")["connection"], "Disconnected");
    EXPECT_EQ(rows[1]["hashrate_ths"], 6.1);
    EXPECT_EQ(rows[1]["last_update_time"], "12:00:01");
    EXPECT_EQ(stopped["primary_miner_id"], "a");
    // Once more, as after every later save, it changes nothing; a removal drops that row.
    EXPECT_EQ(stopped_fleet_summary(stopped, {"a", "c"}), stopped);
    EXPECT_EQ(fleet_summary_miners(stopped_fleet_summary(stopped, {"c"})).size(), 1u);
    EXPECT_EQ(fleet_summary_line(stopped_fleet_summary(stopped, {})), "Fleet stopped | 0 miner(s) | clock Shared");
    // A summary that is no map, or a mark that is no switch, is no stopped fleet's.
    EXPECT_EQ(fleet_summary_line(stopped_fleet_summary(Json("x"), {})), "Fleet stopped | 0 miner(s) | clock --");
    // Only a real boolean counts as the mark; a text such as "yes" does not.
    EXPECT_FALSE(fleet_summary_stopped(Json{{"fleet_stopped", "yes"}}));
}

TEST(FleetSummaryPrimaryId, TextOfTheSetValueElseEmpty) {
    EXPECT_EQ(fleet_summary_primary_id(Json{{"primary_miner_id", "a"}}), "a");
    // A null must give the empty text and not the word "null", which would be taken for an id.
    EXPECT_EQ(fleet_summary_primary_id(Json{{"primary_miner_id", nullptr}}), "");
    EXPECT_EQ(fleet_summary_primary_id(Json::object()), "");
}

}  // namespace
}  // namespace quillmont::desktop
