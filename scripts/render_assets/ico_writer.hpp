#pragma once
// A Windows icon file holding one image per size: 32-bit images with their alpha below
// 256 pixels, the 256-pixel one as PNG, as Windows itself writes them. Pure encoding: any
// thread.

#include <vector>

#include <QByteArray>
#include <QImage>

namespace quillmont::render_assets {

// Square images of 1 to 256 pixels, in the order given. Throws std::invalid_argument for no
// image, one that is not square or one outside that range.
QByteArray encode_ico(const std::vector<QImage>& images);

}  // namespace quillmont::render_assets
