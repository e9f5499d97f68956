#pragma once
// One miner's status tile on the Fleet Status tab: a rounded card with the miner's name, a
// state line and five metrics, each label showing one of the tile's text variables. Only
// its border colour changes after it is built. A left press anywhere on it (its labels
// included) runs its command. UI thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QFrame>

#include "desktop/var.hpp"
#include "gui/style.hpp"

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

private:
    const desktop::Palette* colors_;
    std::function<void()> on_press_;
    std::string border_key_;
    QColor fill_;
    QColor border_;
    int border_width_;
    int radius_;
};

}  // namespace quillmont::gui
