// The GUI tests' main: one QApplication on the stack, on an offscreen screen of 1920 x 1080
// at 96 dpi, so sizes and screenshots do not depend on the machine.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>

#include <gtest/gtest.h>

#include "gui/widgets/style.hpp"

namespace {

constexpr const char* SCREEN_CONFIG = R"({
  "synchronousWindowSystemEvents": false,
  "windowFrameMargins": false,
  "screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1080,
               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]
})";

// Test processes run side by side: each writes its own copy.
std::filesystem::path write_screen_config() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quillmont-gui-screen-" + std::to_string(stamp) + "-" + std::to_string(id) + ".json");
    std::ofstream(path) << SCREEN_CONFIG;
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path config = write_screen_config();
    const std::string platform = "offscreen:configfile=" + config.string();
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    int result = 0;
    {
        QApplication app(argc, argv);
        quillmont::gui::install_application_style(app);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove(config, ignored);
    return result;
}
