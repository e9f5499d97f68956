/*
 * Packs square images into one icon file: a header, a directory entry for each image, then the
 * image data in the same order. encode_ico encodes every image first, through png() or bitmap(),
 * because an entry needs its image's length and the offsets follow from the lengths before it.
 */
#include "ico_writer.hpp"

#include <stdexcept>

#include <QBuffer>

namespace quillmont::render_assets {

namespace {

constexpr int HEADER_SIZE = 6;
constexpr int ENTRY_SIZE = 16;
constexpr int BITMAP_HEADER_SIZE = 40;
constexpr int PNG_FROM = 256;

void put16(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

void put32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xff));
}

// The buffer writes straight into bytes; a failed save throws, so no partial image reaches the
// icon.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode an icon image as PNG");
    return bytes;
}

// A device-independent bitmap as an icon holds it: twice the height (colour, then mask),
// rows bottom up, blue-green-red-alpha; the mask is left clear, the alpha decides.
QByteArray bitmap(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    // One mask bit a pixel, with rows padded to 4 bytes: 16 pixels take 4 bytes, 48 take 8.
    const int mask_row = ((size + 31) / 32) * 4;
    QByteArray out;
    put32(out, BITMAP_HEADER_SIZE);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(2 * size));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // no compression
    // Colour and mask bytes together, without the header: for 48 pixels, 9216 + 384 = 9600.
    put32(out, static_cast<std::uint32_t>(size * size * 4 + mask_row * size));
    // Resolution across and down, colours used and colours important, all left at 0.
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            const QRgb p = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(p)));
            out.append(static_cast<char>(qGreen(p)));
            out.append(static_cast<char>(qRed(p)));
            out.append(static_cast<char>(qAlpha(p)));
        }
    out.append(QByteArray(mask_row * size, '\0'));
    return out;
}

}  // namespace

QByteArray encode_ico(const std::vector<QImage>& images) {
    if (images.empty()) throw std::invalid_argument("an icon needs an image");
    std::vector<QByteArray> data;
    for (const QImage& image : images) {
        // bitmap() relies on this check, as it takes the width for the height too.
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            throw std::invalid_argument("icon images must be squares of 1 to 256 pixels");
        data.push_back(image.width() >= PNG_FROM ? png(image) : bitmap(image));
    }
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<int>(images.size()));
    // Image data starts right after the directory: with two images, at 6 + 2 * 16 = 38. If the
    // first is a 16-pixel bitmap of 40 + 1024 + 64 = 1128 bytes, the second starts at 1166.
    std::uint32_t offset = HEADER_SIZE + ENTRY_SIZE * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        // 256 is written as 0: the field is one byte.
        out.append(static_cast<char>(size == 256 ? 0 : size));
        out.append(static_cast<char>(size == 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');
        // Planes and bits per pixel, matching what bitmap() writes in its own header.
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(data[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    // Must keep the order of the entries, since their offsets were summed in it.
    for (const QByteArray& bytes : data) out.append(bytes);
    return out;
}

}  // namespace quillmont::render_assets
