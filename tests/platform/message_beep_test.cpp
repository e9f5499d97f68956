/*
 * Outside Windows, checks that no beep is reported as available and that calling for one anyway
 * throws nothing.
 */
#include "platform/message_beep.hpp"

#include <gtest/gtest.h>

namespace quillmont::platform {
namespace {

#ifndef _WIN32
TEST(MessageBeep, ThisPlatformHasNoneAndSoundsNothing) {
    EXPECT_FALSE(message_beep_available());
    EXPECT_NO_THROW(message_beep(MessageBeepKind::Exclamation));
    EXPECT_NO_THROW(message_beep(MessageBeepKind::Ok));
}
#endif

}  // namespace
}  // namespace quillmont::platform
