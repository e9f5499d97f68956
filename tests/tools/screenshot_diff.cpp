// Compares two folders of screenshots pixel by pixel: for every PNG in either folder it
// prints whether the two images are the same, differ (how many pixels, inside which box),
// or exist on one side only. With a third folder it also writes, for each image that
// differs, the "after" image with every changed pixel painted red, for a person to look at.
//
// Some screenshots show the time or a temporary folder's name, which differ from run to
// run. A fourth folder, a second run of the "before" build, tells those places apart: a
// pixel near one that differs between the two "before" runs (within a glyph's width) is
// noise, not counted (painted yellow).
//
// Usage: screenshot_diff BEFORE_DIR AFTER_DIR [DIFF_DIR [NOISE_DIR]]
// Exit code: 0 when every image is the same on both sides, 1 when any differs, 2 on misuse.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QString>

namespace {

namespace fs = std::filesystem;

std::set<std::string> png_names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

// Pixels within this distance of a changed one count as noise too, so that a clock's digits
// that happen to match in the two "before" runs are still covered.
constexpr int NOISE_REACH = 8;

// Where `a` and `b` differ, widened by NOISE_REACH in both directions.
std::vector<bool> noise_mask(const QImage& a, const QImage& b) {
    const int w = a.width(), h = a.height();
    std::vector<bool> rows(static_cast<std::size_t>(w) * h, false);
    for (int y = 0; y < h; ++y) {
        const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (row_a[x] == row_b[x]) continue;
            for (int dx = std::max(0, x - NOISE_REACH); dx <= std::min(w - 1, x + NOISE_REACH); ++dx)
                rows[static_cast<std::size_t>(y) * w + dx] = true;
        }
    }
    std::vector<bool> mask(rows.size(), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!rows[static_cast<std::size_t>(y) * w + x]) continue;
            for (int dy = std::max(0, y - NOISE_REACH); dy <= std::min(h - 1, y + NOISE_REACH); ++dy)
                mask[static_cast<std::size_t>(dy) * w + x] = true;
        }
    return mask;
}

QImage load(const fs::path& path) {
    QImage image(QString::fromStdString(path.string()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: screenshot_diff BEFORE_DIR AFTER_DIR [DIFF_DIR [NOISE_DIR]]\n");
        return 2;
    }
    const fs::path before_dir = argv[1];
    const fs::path after_dir = argv[2];
    const fs::path diff_dir = argc >= 4 ? fs::path(argv[3]) : fs::path();
    const fs::path noise_dir = argc == 5 ? fs::path(argv[4]) : fs::path();
    if (!fs::is_directory(before_dir) || !fs::is_directory(after_dir)) {
        std::fprintf(stderr, "screenshot_diff: both folders must exist\n");
        return 2;
    }
    if (!diff_dir.empty()) fs::create_directories(diff_dir);
    QGuiApplication app(argc, argv);

    std::set<std::string> names = png_names(before_dir);
    const std::set<std::string> after_names = png_names(after_dir);
    names.insert(after_names.begin(), after_names.end());

    int same = 0;
    int differ = 0;
    for (const std::string& name : names) {
        const bool in_before = fs::exists(before_dir / name);
        const bool in_after = fs::exists(after_dir / name);
        if (!in_before || !in_after) {
            std::printf("%-60s only %s\n", name.c_str(), in_before ? "before" : "after");
            ++differ;
            continue;
        }
        const QImage a = load(before_dir / name);
        QImage b = load(after_dir / name);
        if (a.size() != b.size()) {
            std::printf("%-60s size %dx%d -> %dx%d\n", name.c_str(), a.width(), a.height(), b.width(), b.height());
            ++differ;
            continue;
        }
        std::vector<bool> noise;
        if (!noise_dir.empty() && fs::exists(noise_dir / name)) {
            const QImage other = load(noise_dir / name);
            if (other.size() == a.size()) noise = noise_mask(a, other);
        }
        long changed = 0;
        long noisy = 0;
        int left = a.width(), top = a.height(), right = -1, bottom = -1;
        QImage marked = b;
        for (int y = 0; y < a.height(); ++y) {
            const auto* row_a = reinterpret_cast<const QRgb*>(a.constScanLine(y));
            const auto* row_b = reinterpret_cast<const QRgb*>(b.constScanLine(y));
            auto* row_m = reinterpret_cast<QRgb*>(marked.scanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                if (row_a[x] == row_b[x]) continue;
                if (!noise.empty() && noise[static_cast<std::size_t>(y) * a.width() + x]) {
                    ++noisy;
                    row_m[x] = qRgb(255, 255, 0);
                    continue;
                }
                ++changed;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                row_m[x] = qRgb(255, 0, 0);
            }
        }
        if (changed == 0) {
            if (noisy > 0) std::printf("%-60s same but for %ld pixels of noise\n", name.c_str(), noisy);
            ++same;
            continue;
        }
        ++differ;
        std::printf("%-60s %ld pixels differ in %dx%d+%d+%d\n", name.c_str(), changed, right - left + 1,
                    bottom - top + 1, left, top);
        if (!diff_dir.empty()) marked.save(QString::fromStdString((diff_dir / name).string()), "PNG");
    }
    std::printf("%d same, %d differ\n", same, differ);
    return differ == 0 ? 0 : 1;
}
