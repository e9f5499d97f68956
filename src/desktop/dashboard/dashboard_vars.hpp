#pragma once
// The window's dashboard text variables, one per row of the tile table, each starting with
// its initial text. They belong to the window and outlive every rebuild of the tiles. UI
// thread only, as every window variable.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/widgets/var.hpp"

namespace quillmont::desktop {

// The tiles themselves are in desktop/dashboard/tile_table.hpp; a new tile changes that
// header, and what only holds the variables does not depend on it.
enum class Tile : std::size_t;

class DashboardVars {
public:
    DashboardVars();
    DashboardVars(const DashboardVars&) = delete;
    DashboardVars& operator=(const DashboardVars&) = delete;

    TextVar& at(Tile tile);
    const TextVar& at(Tile tile) const;
    // By the tile's key; throws std::out_of_range for a key that is not a tile's.
    TextVar& at(std::string_view key);
    const TextVar& at(std::string_view key) const;
    std::size_t size() const { return vars_.size(); }
    // Every tile's variable in the order of the tile table, for what treats all tiles alike
    // without naming one.
    const std::vector<TextVar*>& in_table_order() const { return in_order_; }

private:
    std::map<std::string, TextVar, std::less<>> vars_;
    std::vector<TextVar*> in_order_;  // into vars_, whose entries never move
};

}  // namespace quillmont::desktop
