#pragma once
// The window's styling: the applied palette and size profile with the widget scale, the
// fonts, the dark QPalette and the one style sheet of a widget build. A Style is a value
// the window owns and hands to its builders; there is no global scale. UI thread only.
//
// Themed widgets take sizes, paddings, wrap lengths, radii and fonts in units: pixels
// before the scale. Fonts are pixel sizes. Plain canvases (graphs, the logo) are not scaled.

#include <string_view>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include "desktop/shell/appearance.hpp"

class QApplication;
class QWidget;

namespace quillmont::gui {

struct Style {
    const desktop::Palette* palette = &desktop::resolve_theme(desktop::DEFAULT_THEME);
    const desktop::SizeProfile* profile = &desktop::resolve_ui_size_profile(desktop::DEFAULT_UI_SIZE);
    double scale = profile->widget_scale;

    static Style of(const desktop::Palette& palette, const desktop::SizeProfile& profile) {
        return Style{&palette, &profile, profile.widget_scale};
    }
    const desktop::Palette& colors() const { return *palette; }
    const desktop::SizeProfile& size() const { return *profile; }
    // Units to pixels, rounded half to even.
    int px(double units) const;
};

inline constexpr int CORNER_RADIUS = 8;
// Requested by name; the system's sans-serif and fixed-width fonts stand in where missing.
inline constexpr const char* UI_FONT_FAMILY = "Segoe UI";
inline constexpr const char* FIXED_FONT_FAMILY = "Consolas";

QColor qt_color(std::string_view hex);
// The theme's text colour on `fill`, or its darkest colour where the text colour would not
// read (the light accents of some themes).
QColor readable_text(const QColor& fill, const desktop::Palette& colors);
// A font of `size` units as a pixel size, in "Segoe UI" or the fallback.
QFont ui_font(const Style& style, int size, bool bold = false);
// The same in "Consolas" or the fallback.
QFont fixed_font(const Style& style, int size);

// Colours the palette leaves open (Fusion's own widgets, disabled texts) from the theme.
QPalette dark_palette(const desktop::Palette& colors);
// Colours, borders and radii by widget role (the "role" property), and the look of the
// push buttons of the dialogs the window opens, which its sheet reaches.
QString style_sheet(const Style& style);
// Palette and style sheet on a top-level widget, for the whole tree below it, and the ring
// around the widget of its tree that has the focus (focus_ring.hpp).
void apply_style(QWidget& top, const Style& style);
// The theme's palette for every widget that gets no palette of its own. A window's palette
// reaches neither its style-sheeted children nor the windows it opens: the dialogs (those
// the window opens and those Qt opens from them, such as a file dialog's warnings) take the
// application's, so it follows the window's theme.
void apply_application_palette(const desktop::Palette& colors);
// Once per process, before any window: the Fusion style.
void install_application_style(QApplication& app);

// Roles of the style sheet; set before the widget is first shown.
inline constexpr const char* ROLE_PROPERTY = "role";
inline constexpr const char* ROLE_PANEL = "panel";
inline constexpr const char* ROLE_TILE = "tile";
inline constexpr const char* ROLE_CARD = "card";
inline constexpr const char* ROLE_CAPTION = "caption";
inline constexpr const char* ROLE_VALUE = "value";
inline constexpr const char* ROLE_TRANSPARENT = "transparent";
// The window's three areas: the header, the sidebar and the main area.
inline constexpr const char* ROLE_HEADER = "header";
inline constexpr const char* ROLE_SIDEBAR = "sidebar";
inline constexpr const char* ROLE_MAIN = "main";
void set_role(QWidget& widget, const char* role);

}  // namespace quillmont::gui
