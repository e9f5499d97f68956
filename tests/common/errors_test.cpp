/*
 * Checks that exception_message turns an exception_ptr into text: what() for a standard exception,
 * fixed words for a thrown value of another type, such as an int, and for a null pointer.
 */
#include "common/errors.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace quillmont {
namespace {

TEST(ExceptionMessage, IsTheTextOfWhatWasThrownWithoutItsType) {
    EXPECT_EQ(exception_message(std::make_exception_ptr(std::runtime_error("firmware risk check failed"))),
              "firmware risk check failed");
    const std::filesystem::filesystem_error os("cannot open", "/x.kdimg",
                                               std::make_error_code(std::errc::no_such_file_or_directory));
    // The library decides how what() joins path and reason, so the expected text comes from os
    // itself.
    EXPECT_EQ(exception_message(std::make_exception_ptr(os)), os.what());
    EXPECT_EQ(exception_message(std::make_exception_ptr(42)), "unknown error");
    EXPECT_EQ(exception_message(nullptr), "no error");
}

}  // namespace
}  // namespace quillmont
