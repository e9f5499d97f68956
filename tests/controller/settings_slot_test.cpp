/*
 * Checks that a slot refuses to start empty, ignores a null replacement, and can be read by one
 * thread while another keeps replacing the record.
 */
#include "controller/settings_slot.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/settings.hpp"

namespace quillmont {
namespace {

std::shared_ptr<const AppSettings> volume(int percent) {
    AppSettings settings;
    settings.miner_speaker_volume = percent;
    return std::make_shared<const AppSettings>(std::move(settings));
}

TEST(SettingsSlot, HoldsARecordAndIgnoresNull) {
    EXPECT_THROW(SettingsSlot(nullptr), std::invalid_argument);
    SettingsSlot slot(volume(10));
    slot.replace(nullptr);
    EXPECT_EQ(slot.get()->miner_speaker_volume, 10);
    slot.replace(volume(20));
    EXPECT_EQ(slot.get()->miner_speaker_volume, 20);
}

TEST(SettingsSlot, AReaderSeesTheOldOrTheNewRecordWhole) {
    // Starting at 0 keeps the reader's first read inside its 0 to 100 range check.
    SettingsSlot slot(volume(0));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const int seen = slot.get()->miner_speaker_volume;
            if (seen < 0 || seen > 100) ADD_FAILURE() << seen;
        }
    });
    for (int i = 0; i <= 100; ++i) slot.replace(volume(i));
    done = true;
    // The reader captures the slot and the flag by reference, so it has to be joined before they
    // go out of scope.
    reader.join();
    EXPECT_EQ(slot.get()->miner_speaker_volume, 100);
}

}  // namespace
}  // namespace quillmont
