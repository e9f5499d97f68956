// Renders the program's icon and animated header logo into a folder (the repository's
// assets/ by scripts/render-assets.sh): icon.ico with every size from 16 to 256 pixels,
// icon.png at 256, and orvix-logo-animated.gif for the header badge.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include <QFile>
#include <QGuiApplication>

#include "gif_writer.hpp"
#include "ico_writer.hpp"
#include "logo_art.hpp"

namespace {

using namespace quillmont::render_assets;

constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};
constexpr int PNG_SIZE = 256;
// The badge scales the frames down to 56..68 pixels; twice that keeps the scaling smooth.
constexpr int BADGE_SIZE = 128;
constexpr int BADGE_FRAMES = 24;
constexpr int BADGE_DELAY_CS = 7;
// The darkest of the themes' header colours lies near this one.
const QColor HEADER_MATTE(0x0b, 0x11, 0x18);

void write(const std::filesystem::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.string());
}

void render(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<QImage> icons;
    for (const int size : ICON_SIZES) icons.push_back(draw_logo(size));
    write(folder / "icon.ico", encode_ico(icons));
    if (!draw_logo(PNG_SIZE).save(QString::fromStdString((folder / "icon.png").string()), "PNG"))
        throw std::runtime_error("cannot write icon.png");
    std::vector<QImage> frames;
    for (int i = 0; i < BADGE_FRAMES; ++i)
        frames.push_back(draw_logo(BADGE_SIZE, static_cast<double>(i) / BADGE_FRAMES));
    write(folder / "orvix-logo-animated.gif", encode_animated_gif(frames, BADGE_DELAY_CS, HEADER_MATTE));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // Only images are painted: no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        render(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render-assets: %s\n", error.what());
        return 1;
    }
    return 0;
}
