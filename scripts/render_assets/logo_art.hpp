#pragma once
// The program's own mark, drawn with Qt's painter: a rounded blue tile holding a block, a
// hexagon on its point, with snow-capped mountains inside, for Quillmont. The animated
// badge lights one part of the block's edge and runs it round, as a busy miner would.
// Pure drawing into images: any thread.

#include <optional>

#include <QImage>

namespace quillmont::render_assets {

// The mark on a transparent square of `size` pixels. `sweep` (0 up to 1, once round the
// edge) lights that part of the block's edge; none draws the edge evenly bright, as the
// icon has it. Small sizes keep one peak without snow and draw a bolder edge.
QImage draw_logo(int size, std::optional<double> sweep = std::nullopt);

}  // namespace quillmont::render_assets
