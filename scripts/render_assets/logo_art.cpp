#include "logo_art.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

namespace quillmont::render_assets {

namespace {

// The theme's accent blues, light at the top to deep at the bottom.
const QColor TILE_TOP(0x4a, 0x93, 0xff);
const QColor TILE_BOTTOM(0x16, 0x4b, 0xc4);
const QColor RANGE(0xe3, 0xef, 0xff);
const QColor SNOW(0xff, 0xff, 0xff);
const QColor EDGE_DIM(0xff, 0xff, 0xff, 90);
const QColor EDGE_LIT(0xff, 0xff, 0xff);

// Below this the second peak and the snow would be a blur of a few pixels.
constexpr int DETAIL_MIN_SIZE = 32;
// The lit part of the block's edge.
constexpr double LIT_SHARE = 0.34;

// Everything is laid out on a unit square.
constexpr double TILE_INSET = 0.04;
constexpr double TILE_RADIUS = 0.22;
constexpr double BLOCK_RADIUS = 0.33;

// A hexagon standing on a point, as a block of a chain is often drawn, from its top corner
// clockwise.
QPolygonF block(double radius) {
    QPolygonF corners;
    for (int k = 0; k < 6; ++k) {
        const double angle = (-90.0 + 60.0 * k) * std::numbers::pi / 180.0;
        corners << QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
    }
    return corners;
}

}  // namespace

QImage draw_logo(int size, std::optional<double> sweep) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size, size);
    const bool detailed = size >= DETAIL_MIN_SIZE;
    // Thin strokes vanish at 16 pixels: lines grow as the icon shrinks.
    const double stroke = detailed ? 0.07 : 0.1;

    QPainterPath tile;
    tile.addRoundedRect(QRectF(TILE_INSET, TILE_INSET, 1 - 2 * TILE_INSET, 1 - 2 * TILE_INSET), TILE_RADIUS,
                        TILE_RADIUS);
    QLinearGradient fill(0, 0, 0, 1);
    fill.setColorAt(0, TILE_TOP);
    fill.setColorAt(1, TILE_BOTTOM);
    p.fillPath(tile, fill);

    // The mountains, inside the block.
    const QPolygonF edge = block(BLOCK_RADIUS);
    p.save();
    QPainterPath inside;
    inside.addPolygon(block(BLOCK_RADIUS - stroke / 2));
    inside.closeSubpath();
    p.setClipPath(inside);
    p.setPen(Qt::NoPen);
    p.setBrush(RANGE);
    if (detailed)
        p.drawPolygon(QPolygonF({{0.16, 0.80}, {0.44, 0.40}, {0.55, 0.54}, {0.64, 0.45}, {0.86, 0.80}}));
    else
        p.drawPolygon(QPolygonF({{0.16, 0.80}, {0.48, 0.40}, {0.84, 0.80}}));
    if (detailed) {
        p.setBrush(SNOW);
        p.drawPolygon(
            QPolygonF({{0.44, 0.40}, {0.385, 0.478}, {0.415, 0.468}, {0.44, 0.49}, {0.465, 0.466}, {0.49, 0.46}}));
    }
    p.restore();

    // The block's edge: whole for the icon, one part of it lit and running round for the badge.
    QPainterPath outline;
    outline.addPolygon(edge);
    outline.closeSubpath();
    QPen pen(sweep ? EDGE_DIM : EDGE_LIT, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    if (sweep) {
        // Dashes count in pen widths: one lit dash a round, moved on by the sweep.
        const double round = 6.0 * BLOCK_RADIUS / stroke;
        pen.setColor(EDGE_LIT);
        pen.setDashPattern({LIT_SHARE * round, (1.0 - LIT_SHARE) * round});
        pen.setDashOffset(-std::clamp(*sweep, 0.0, 1.0) * round);
        p.setPen(pen);
        p.drawPath(outline);
    }
    p.end();
    return image;
}

}  // namespace quillmont::render_assets
