#pragma once
// An animated GIF from frames of equal size: one palette of at most 255 colours for all of
// them (median cut), plus one transparent index for what is less than half covered; the
// rest is laid on a dark matte, as the window's headers are dark in every theme. Each
// frame holds its delay and the file loops for ever. Pure encoding: any thread.

#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace quillmont::render_assets {

// Throws std::invalid_argument for no frames, frames of different sizes, or a delay
// outside 1..65535 hundredths of a second.
QByteArray encode_animated_gif(const std::vector<QImage>& frames, int delay_cs, QColor matte);

}  // namespace quillmont::render_assets
