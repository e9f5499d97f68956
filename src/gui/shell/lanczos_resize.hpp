#pragma once
// Resizing an image with a Lanczos-3 filter, through pixman's separable convolution. Qt's
// smooth scaling is bilinear or box, which softens a small logo; pixman has the kernel.
// Works on plain images, so any thread may call it.

#include <QImage>

namespace quillmont::gui {

// The image scaled to `width` x `height` pixels, each axis on its own (the aspect ratio is
// not kept), as premultiplied ARGB. Shrinking spreads the kernel over the source pixels one
// destination pixel covers; growing interpolates with it. Edge pixels repeat outward. A
// null image or a size below 1 gives a null image.
QImage lanczos_resize(const QImage& image, int width, int height);

}  // namespace quillmont::gui
