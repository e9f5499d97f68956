#pragma once
// How a strip of buttons of equal share breaks into rows: as many side by side as the
// width lets every button show its whole text, the rows as even as they can be. A pure
// function over pixel widths: any thread.

#include <span>

namespace quillmont::desktop {

// The buttons per row for buttons that need `needed` pixels each, in `available` pixels
// with `gap` between neighbours: all in one row when each gets what it needs, else two
// rows, then three, ... (a row of n / rows, rounded up); one per row when nothing fits.
// At least 1, also for no buttons.
int button_columns(std::span<const int> needed, int available, int gap);

}  // namespace quillmont::desktop
