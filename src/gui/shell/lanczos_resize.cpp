/*
 * Scales an image by letting pixman composite it through a separable Lanczos filter. Both images
 * become premultiplied ARGB32, pixman works directly on their pixel memory, and each axis gets its
 * own scale and pair of kernels. Failure to create an image or the filter ends in a null image.
 */
#include "gui/shell/lanczos_resize.hpp"

#include <cstdlib>
#include <memory>

#include <pixman.h>

namespace quillmont::gui {

namespace {

struct ImageRelease {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, ImageRelease>;

struct FilterRelease {
    // Pixman allocates the filter table with malloc, so it goes back through free, not delete.
    void operator()(pixman_fixed_t* params) const { std::free(params); }
};

// Premultiplied ARGB32 is one native 32-bit word per pixel, as pixman's a8r8g8b8.
PixmanImage wrap(QImage& image) {
    // The pixman image borrows these pixels, so the QImage must outlive it. The non-const bits()
    // detaches shared data first.
    return PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width(), image.height(),
                                                reinterpret_cast<uint32_t*>(image.bits()),
                                                static_cast<int>(image.bytesPerLine())));
}

// Shrinking: the Lanczos lobes span destination pixels (the sampling kernel); growing:
// they span source pixels (the reconstruction kernel).
pixman_kernel_t reconstruction(double scale) { return scale > 1.0 ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3; }
// A scale of exactly 1.0 counts as growing here and in reconstruction, so the two kernels stay a
// matching pair.
pixman_kernel_t sampling(double scale) { return scale > 1.0 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE; }

constexpr int SUBSAMPLE_BITS = 4;

}  // namespace

QImage lanczos_resize(const QImage& image, int width, int height) {
    if (image.isNull() || width < 1 || height < 1) return {};
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);

    const PixmanImage src = wrap(source);
    const PixmanImage dst = wrap(target);
    if (!src || !dst) return {};

    // Pixman maps destination coordinates back to the source, hence source over target: 200 pixels
    // shrunk to 50 give 4.0.
    const double scale_x = static_cast<double>(source.width()) / width;
    const double scale_y = static_cast<double>(source.height()) / height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale_x), pixman_double_to_fixed(scale_y));
    pixman_image_set_transform(src.get(), &transform);

    int n_values = 0;
    const std::unique_ptr<pixman_fixed_t, FilterRelease> params(pixman_filter_create_separable_convolution(
        &n_values, pixman_double_to_fixed(scale_x), pixman_double_to_fixed(scale_y), reconstruction(scale_x),
        reconstruction(scale_y), sampling(scale_x), sampling(scale_y), SUBSAMPLE_BITS, SUBSAMPLE_BITS));
    if (!params) return {};
    pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(), n_values);
    // At the borders the kernel reaches outside the source; without padding it would mix in
    // transparent pixels and fade the edges.
    pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);

    pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, width, height);
    return target;
}

}  // namespace quillmont::gui
