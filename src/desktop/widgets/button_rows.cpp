#include "desktop/widgets/button_rows.hpp"

#include <algorithm>

namespace quillmont::desktop {

int button_columns(std::span<const int> needed, int available, int gap) {
    const int count = static_cast<int>(needed.size());
    if (count <= 1) return 1;
    const int widest = *std::max_element(needed.begin(), needed.end());
    for (int rows = 1; rows < count; ++rows) {
        const int columns = (count + rows - 1) / rows;
        // Buttons share a row equally, so the widest text decides.
        if ((available - gap * (columns - 1)) / columns >= widest) return columns;
    }
    return 1;
}

}  // namespace quillmont::desktop
