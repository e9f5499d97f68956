/*
 * Turns equally sized images into the bytes of one looping GIF89a. A first pass over all frames
 * counts the colours they show, median_cut reduces these to a shared palette, and each exact
 * colour is tied to its nearest entry. A second pass writes every frame as palette indices,
 * compressed by an LzwWriter of its own. Both passes judge pixels through shown() with the same
 * matte, so the second meets no colour the first has not mapped.
 */
#include "gif_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace quillmont::render_assets {

namespace {

// Real colours take indices 0 to 254, which leaves 255 free for transparency. Raising this without
// moving TRANSPARENT_INDEX would make some visible pixels vanish.
constexpr int PALETTE_COLOURS = 255;
constexpr int TRANSPARENT_INDEX = 255;
constexpr int LZW_MIN_CODE_SIZE = 8;
constexpr int LZW_MAX_CODES = 4096;

using Rgb = std::array<int, 3>;

// Low byte first, as GIF stores its 16-bit fields: 300 (0x012c) becomes 0x2c, 0x01.
void put16(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

void put(QByteArray& out, std::initializer_list<int> bytes) {
    for (const int b : bytes) out.append(static_cast<char>(b));
}

// What a pixel (not premultiplied) shows: none where it is mostly transparent, else its
// colour laid over the matte.
std::optional<Rgb> shown(QRgb pixel, const QColor& matte) {
    const int alpha = qAlpha(pixel);
    if (alpha < 128) return std::nullopt;
    // Adding 127 before dividing by 255 rounds to the nearest value. With alpha 128, a channel of
    // 200 over a matte of 20 gives (25600 + 2540 + 127) / 255 = 110; with alpha 255 the channel
    // comes back unchanged.
    const auto over = [&](int c, int m) { return (c * alpha + m * (255 - alpha) + 127) / 255; };
    return Rgb{over(qRed(pixel), matte.red()), over(qGreen(pixel), matte.green()), over(qBlue(pixel), matte.blue())};
}

// Packs a colour into one int, red highest, to serve as a map key; encode_animated_gif unpacks it
// with the same shifts.
int key(const Rgb& c) { return (c[0] << 16) | (c[1] << 8) | c[2]; }

struct Weighted {
    Rgb colour;
    std::int64_t count;
};

// Median cut: the box with the widest channel range is split at its weighted median along
// that channel, until there are enough boxes; each box gives its weighted mean.
std::vector<Rgb> median_cut(std::vector<Weighted> colours, int wanted) {
    using Box = std::vector<Weighted>;
    std::vector<Box> boxes{std::move(colours)};
    const auto widest = [](const Box& box) {
        int best_channel = 0;
        int best_range = -1;
        for (int ch = 0; ch < 3; ++ch) {
            int low = 255;
            int high = 0;
            for (const Weighted& w : box) {
                low = std::min(low, w.colour[ch]);
                high = std::max(high, w.colour[ch]);
            }
            // Starting from -1, the first channel always wins at first, and a later one must be
            // strictly wider to replace it.
            if (high - low > best_range) {
                best_range = high - low;
                best_channel = ch;
            }
        }
        return std::pair{best_channel, best_range};
    };
    while (static_cast<int>(boxes.size()) < wanted) {
        int pick = -1;
        // A range must exceed 0 to be picked, so a box that cannot be divided is passed over. When
        // no box qualifies the loop stops early, with fewer boxes than wanted.
        int pick_range = 0;
        int pick_channel = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].size() < 2) continue;
            const auto [channel, range] = widest(boxes[i]);
            if (range > pick_range) {
                pick = static_cast<int>(i);
                pick_range = range;
                pick_channel = channel;
            }
        }
        if (pick < 0) break;
        Box box = std::move(boxes[static_cast<std::size_t>(pick)]);
        std::sort(box.begin(), box.end(), [&](const Weighted& a, const Weighted& b) {
            return a.colour[pick_channel] < b.colour[pick_channel];
        });
        std::int64_t total = 0;
        for (const Weighted& w : box) total += w.count;
        std::int64_t running = 0;
        // The cut moves right until the colours before it hold at least half the pixels. Counts 5,
        // 1, 1, 1 cut after the first colour, since 2 * 5 >= 8.
        std::size_t cut = 1;
        for (; cut < box.size(); ++cut) {
            running += box[cut - 1].count;
            if (2 * running >= total) break;
        }
        // Counts 1, 1, 1, 5 never reach half before the last colour, so the loop ends with cut at
        // 4. Clamping to 3 keeps the second box from being empty.
        cut = std::clamp<std::size_t>(cut, 1, box.size() - 1);
        boxes[static_cast<std::size_t>(pick)] = Box(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(cut));
        boxes.emplace_back(box.begin() + static_cast<std::ptrdiff_t>(cut), box.end());
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        std::int64_t total = 0;
        std::array<std::int64_t, 3> sum{};
        for (const Weighted& w : box) {
            total += w.count;
            for (int ch = 0; ch < 3; ++ch) sum[static_cast<std::size_t>(ch)] += w.colour[ch] * w.count;
        }
        // An empty colour list leaves one empty box, which would otherwise divide by zero.
        if (total == 0) continue;
        palette.push_back(
            {static_cast<int>(sum[0] / total), static_cast<int>(sum[1] / total), static_cast<int>(sum[2] / total)});
    }
    return palette;
}

// Squared distance over the three channels; a tie keeps the lower index. The largest possible
// distance is 3 * 255 * 255 = 195075, well below the starting value.
int nearest(const std::vector<Rgb>& palette, const Rgb& c) {
    int best = 0;
    int best_distance = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int diff = palette[i][static_cast<std::size_t>(ch)] - c[static_cast<std::size_t>(ch)];
            d += diff * diff;
        }
        if (d < best_distance) {
            best_distance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Variable-width LZW codes, packed from the low bit up, in sub-blocks of at most 255 bytes.
class LzwWriter {
public:
    explicit LzwWriter(QByteArray& out) : out_(out) {}

    // Extends the current run while the table knows it, then emits its code and stores the run
    // plus the new index under the next free code. Indices 5, 5, 5, 5 give CLEAR, 5, 258, 5, END:
    // 258 was stored for the pair 5, 5 after the first 5 went out.
    void encode(const std::vector<unsigned char>& indices) {
        reset_table();
        put_code(CLEAR);
        int prefix = -1;
        for (const unsigned char index : indices) {
            if (prefix < 0) {
                prefix = index;
                continue;
            }
            // A run is identified by its prefix code and the index that follows. Codes stay below
            // 4096 and an index fills 8 bits, so two runs cannot share a key.
            const int k = (prefix << 8) | index;
            if (const auto found = table_.find(k); found != table_.end()) {
                prefix = found->second;
                continue;
            }
            put_code(prefix);
            if (next_code_ < LZW_MAX_CODES) {
                // Code 511 still leaves the width at 9 bits; storing code 512 brings next_code_ to
                // 513 and the width to 10.
                table_.emplace(k, next_code_++);
                // The decoder widens one code later than the table grows past the width.
                if (next_code_ > (1 << code_width_) && code_width_ < 12) ++code_width_;
            } else {
                // CLEAR must go out before the reset, because the decoder still reads at the old
                // width of 12 bits.
                put_code(CLEAR);
                reset_table();
            }
            prefix = index;
        }
        if (prefix >= 0) put_code(prefix);
        put_code(END);
        // Up to 7 bits may be left over; they go out as a last byte padded with zero bits.
        if (bits_ > 0) block_.append(static_cast<char>(buffer_ & 0xff));
        flush_block(true);
        // A sub-block of length zero ends the image data.
        out_.append('\0');
    }

private:
    static constexpr int CLEAR = 1 << LZW_MIN_CODE_SIZE;
    static constexpr int END = CLEAR + 1;

    void reset_table() {
        table_.clear();
        // With 8-bit indices CLEAR is 256 and END is 257, so the first run gets code 258.
        next_code_ = END + 1;
        code_width_ = LZW_MIN_CODE_SIZE + 1;
    }
    void put_code(int code) {
        // At most 7 bits wait here between calls and a code adds at most 12, so 32 bits are
        // enough.
        buffer_ |= static_cast<std::uint32_t>(code) << bits_;
        bits_ += code_width_;
        while (bits_ >= 8) {
            block_.append(static_cast<char>(buffer_ & 0xff));
            buffer_ >>= 8;
            bits_ -= 8;
            flush_block(false);
        }
    }
    // Writes full sub-blocks of 255 bytes, each after its length byte; a shorter one is written
    // only when all is set, at the end of the image.
    void flush_block(bool all) {
        while (block_.size() >= 255 || (all && !block_.isEmpty())) {
            const qsizetype n = std::min<qsizetype>(255, block_.size());
            out_.append(static_cast<char>(n));
            out_.append(block_.left(n));
            block_.remove(0, n);
        }
    }

    QByteArray& out_;
    QByteArray block_;
    std::unordered_map<int, int> table_;
    int next_code_ = 0;
    int code_width_ = 0;
    std::uint32_t buffer_ = 0;
    int bits_ = 0;
};

}  // namespace

QByteArray encode_animated_gif(const std::vector<QImage>& frames, int delay_cs, QColor matte) {
    if (frames.empty()) throw std::invalid_argument("an animated GIF needs a frame");
    if (delay_cs < 1 || delay_cs > 65535) throw std::invalid_argument("GIF frame delay out of range");
    const QSize size = frames.front().size();
    std::vector<QImage> images;
    for (const QImage& frame : frames) {
        if (frame.size() != size) throw std::invalid_argument("GIF frames differ in size");
        // shown() expects colours not multiplied by their alpha, which this format guarantees
        // whatever the frame came in.
        images.push_back(frame.convertToFormat(QImage::Format_ARGB32));
    }

    // One palette for every frame, from every colour any of them shows.
    std::map<int, std::int64_t> counts;
    for (const QImage& image : images)
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (const std::optional<Rgb> c = shown(image.pixel(x, y), matte)) ++counts[key(*c)];
    std::vector<Weighted> colours;
    for (const auto& [k, n] : counts) colours.push_back({{(k >> 16) & 0xff, (k >> 8) & 0xff, k & 0xff}, n});
    // median_cut gets a copy, as the list is walked again below to map each colour. Fully
    // transparent frames leave the palette empty.
    std::vector<Rgb> palette = colours.empty() ? std::vector<Rgb>{} : median_cut(colours, PALETTE_COLOURS);
    std::unordered_map<int, unsigned char> index_of;
    for (const Weighted& w : colours)
        index_of.emplace(key(w.colour), static_cast<unsigned char>(nearest(palette, w.colour)));
    // Padding to the declared 256 entries has to wait until the mapping is done, or nearest()
    // could choose a filler black or the transparent index.
    palette.resize(256, Rgb{0, 0, 0});

    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    put(out, {0xf7, TRANSPARENT_INDEX, 0});  // a global table of 256 colours
    for (const Rgb& c : palette) put(out, {c[0], c[1], c[2]});
    // Loop for ever.
    put(out, {0x21, 0xff, 0x0b});
    out.append("NETSCAPE2.0");
    // A 3-byte sub-block: the id 1, then a 16-bit repeat count where 0 means without end; the last
    // zero closes the extension.
    put(out, {0x03, 0x01, 0x00, 0x00, 0x00});

    for (const QImage& image : images) {
        // Each frame replaces the whole picture: restore to the background before the next.
        put(out, {0x21, 0xf9, 0x04, (2 << 2) | 1});
        put16(out, delay_cs);
        put(out, {TRANSPARENT_INDEX, 0});
        put(out, {0x2c});
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        // No colour table of its own, so the frame uses the global one; the LZW code size follows.
        put(out, {0, LZW_MIN_CODE_SIZE});
        std::vector<unsigned char> indices;
        indices.reserve(static_cast<std::size_t>(size.width() * size.height()));
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const std::optional<Rgb> c = shown(image.pixel(x, y), matte);
                indices.push_back(c ? index_of.at(key(*c)) : static_cast<unsigned char>(TRANSPARENT_INDEX));
            }
        // A fresh writer for each frame starts with an empty table and no leftover bits.
        LzwWriter(out).encode(indices);
    }
    out.append(';');
    return out;
}

}  // namespace quillmont::render_assets
