#pragma once
// Helpers of the GUI tests: screenshots for a person to look at, running the event loop
// until something happened, and the contrast of text measured on drawn pixels.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>

class QString;
class QWidget;

namespace quillmont::gui {
class OptionMenu;
}
namespace quillmont::desktop {
class DashboardVars;
}

namespace quillmont::test {

// Saves what the widget shows as build/screenshots/<name>.png.
std::filesystem::path save_screenshot(QWidget& widget, const std::string& name);
// Processes events until `done` holds or `limit` passed; whether it holds.
bool process_events_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// Every dashboard tile's text, in the tile table's order, to see that something changed
// nothing.
std::vector<std::string> dashboard_texts(const desktop::DashboardVars& vars);

// Picks a choice of an option menu as a person does: a click opens its drop-down, and a
// click on the entry, once the drop-down runs, picks it.
void pick(gui::OptionMenu* menu, const QString& choice);

// What text drawn in an area of an image reads like. The background is the area's most
// frequent colour; the text's pixels are those that stand out from it (a contrast of 1.25
// or more: glyph cores and the stronger part of their smoothed edges). The ratio is the one
// that a tenth of those pixels reach: the glyph cores', not one stray pixel's and not that
// of the smoothed edges, which make up most of small text; `text` is a pixel of that ratio.
// No text pixel leaves the ratio at 1.
struct TextContrast {
    QColor background;
    QColor text;
    double ratio = 1.0;
    int text_pixels = 0;
};
TextContrast text_contrast(const QImage& image, const QRect& area);

// Installed on the application, it keeps the texts the notification widgets appeared with,
// in order: what a screen reader reads out. Every object of the application passes it,
// windows of menus too.
class NotificationShows final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::vector<std::string> texts;
};

}  // namespace quillmont::test
