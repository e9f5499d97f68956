/*
 * Fills the map of text variables once from the tile table; every lookup, by tile or by key, then
 * ends in the const search by key.
 */
#include "desktop/dashboard/dashboard_vars.hpp"

#include <stdexcept>
#include <tuple>

#include "desktop/dashboard/tile_table.hpp"

namespace quillmont::desktop {

DashboardVars::DashboardVars() {
    // A key repeated in the table gets no second variable: emplace returns the first entry, which
    // in_order_ then lists twice.
    for (const TileRow& row : tile_rows())
        in_order_.push_back(&vars_
                                 .emplace(std::piecewise_construct, std::forward_as_tuple(row.key),
                                          std::forward_as_tuple(std::string(row.initial)))
                                 .first->second);
}

TextVar& DashboardVars::at(Tile tile) { return at(tile_key(tile)); }

const TextVar& DashboardVars::at(Tile tile) const { return at(tile_key(tile)); }

// The cast only takes off the const added by as_const.
TextVar& DashboardVars::at(std::string_view key) { return const_cast<TextVar&>(std::as_const(*this).at(key)); }

const TextVar& DashboardVars::at(std::string_view key) const {
    const auto it = vars_.find(key);
    if (it == vars_.end()) throw std::out_of_range("unknown dashboard key: " + std::string(key));
    return it->second;
}

}  // namespace quillmont::desktop
