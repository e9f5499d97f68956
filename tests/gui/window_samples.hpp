#pragma once
// Sample readings for the window's screenshots, so they show a live dashboard.

namespace quillmont::gui {

class VuzizoControllerApp;

// Dashboard tiles, the status and 120 values in each graph.
void fill_window_samples(VuzizoControllerApp& window);

}  // namespace quillmont::gui
