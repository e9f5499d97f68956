#pragma once
// The window's dashboard text variables, one per row of the tile table, each starting with
// its initial text. They belong to the window and outlive every rebuild of the tiles. UI
// thread only, as every window variable.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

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

private:
    std::map<std::string, TextVar, std::less<>> vars_;
};

}  // namespace quillmont::desktop
