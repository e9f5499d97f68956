#pragma once
// One miner's status tile on the Fleet Status tab: a rounded card with the miner's name, a
// state line and five metrics, each label showing one of the tile's text variables. Only
// its border colour changes after it is built. A left press anywhere on it (its labels
// included) runs its command. UI thread only.
//
// The tile places its labels itself, at fixed sizes that follow only the tile's own size:
// a fleet's summary rewrites hundreds of these texts at once, and a label of fixed size
// asks for a repaint of its own area and nothing else (no layout pass, no measuring of its
// text, nothing at all while the tile is scrolled out of sight).

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QFrame>

class QLabel;

#include "desktop/widgets/var.hpp"
#include "gui/widgets/style.hpp"

namespace quillmont::gui {

class FleetTile final : public QFrame {
    Q_OBJECT
public:
    // One text variable per tile key, made by the caller, who keeps them.
    using Vars = std::map<std::string, std::shared_ptr<desktop::TextVar>>;

    FleetTile(QWidget* parent, const Style& style, const Vars& vars, std::function<void()> on_press);

    // The border's palette key ("accent", "success" or "tile_border").
    void set_border(std::string_view palette_key);
    const std::string& border_key() const { return border_key_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives every label and the metrics area its place and size for the tile's width.
    void place_content();

    const desktop::Palette* colors_;
    std::function<void()> on_press_;
    std::string border_key_;
    QColor fill_;
    // The face of the tile area around the tile (its "card" colour).
    QColor behind_;
    QColor border_;
    int border_width_;
    int radius_;
    QLabel* name_ = nullptr;
    QLabel* state_ = nullptr;
    QWidget* metrics_ = nullptr;
    std::array<QLabel*, 5> metric_labels_{};
    // Pixels: the paddings of the tile's rows and metric cells, and one line of each font.
    int pad_x_;
    int name_top_;
    int state_bottom_;
    int metric_gap_;
    int metric_pad_y_;
    int name_height_;
    int line_height_;
};

}  // namespace quillmont::gui
