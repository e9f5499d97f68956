/*
 * Checks the two-column grid of a Card, the rows it binds to variables, and the look of a full
 * card. The first two tests read widgets back by grid cell and compare them with sizes scaled by
 * the Style. SampleCard then fills one card with rows made by the card, by the slider builders and
 * by hand, over variables it owns. The last test builds a sample per theme, shows it, and only
 * then measures it and saves a picture.
 */
#include "gui/widgets/card.hpp"

#include <array>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "desktop/settings_form/form_captions.hpp"
#include "gui/gui_support.hpp"
#include "gui/settings_form/slider_controls.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/check_box.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {
namespace {

// The tests work out their expected sizes from the Style returned here, so the expectations follow
// the profile's numbers when those change.
Style style_for(std::string_view theme, std::string_view size) {
    return Style::of(desktop::resolve_theme(theme), desktop::resolve_ui_size_profile(size));
}

// None of the starting values bound to these choices is in the list, so the text a menu first
// shows can come only from its variable.
constexpr std::array<std::string_view, 3> DEADBANDS{"1 C", "2 C", "3 C"};

TEST(Card, ColumnsTakeTheProfilesMinimumWidthsAndTheTitleSpansRowZero) {
    for (const char* profile : {"Compact", "Comfortable", "Large"}) {
        SCOPED_TRACE(profile);
        const Style style = style_for("Graphite", profile);
        const desktop::SizeProfile& size = style.size();
        Card card(nullptr, "Control", style);
        QGridLayout* grid = card.grid();
        EXPECT_EQ(grid->columnMinimumWidth(0), style.px(size.form_label_width));
        EXPECT_EQ(grid->columnMinimumWidth(1), style.px(size.form_value_min_width));
        // With a stretch of 0 beside 1, spare width goes to the value column alone and the
        // captions keep theirs.
        EXPECT_EQ(grid->columnStretch(0), 0);
        EXPECT_EQ(grid->columnStretch(1), 1);
        // Item 0 is the first thing put in the layout. The row and column start at -1, which no
        // real cell has, so a position that was not filled in fails the checks below.
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(0, &row, &column, &rows, &columns);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(columns, 2);
        auto* title = qobject_cast<QLabel*>(grid_widget_at(grid, 0, 0));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), "Control");
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(title->font().pixelSize(), style.px(16));

        desktop::TextVar ip("10.0.0.5");
        card.add_entry("Miner IP", ip, 1);
        auto* label = qobject_cast<QLabel*>(grid_widget_at(grid, 1, 0));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Miner IP");
        EXPECT_EQ(label->width(), style.px(size.form_label_width));
        // A caption too long for the scaled width of column 0 adds lines instead of pushing the
        // values to the right.
        EXPECT_TRUE(label->wordWrap());
        EXPECT_NE(qobject_cast<Entry*>(grid_widget_at(grid, 1, 1)), nullptr);
    }
}

TEST(Card, RowsBindTheirVariablesAndMaskWhatTheyAreToldTo) {
    const Style style;
    desktop::TextVar password("secret");
    desktop::TextVar deadband("4 C");
    Card card(nullptr, "Pools", style);
    Entry* entry = card.add_entry("Worker Password", password, 1, '*');
    OptionMenu* menu = card.add_option("Deadband", deadband, DEADBANDS, 2);
    // The mask changes only what is displayed: six characters give six stars, while text() still
    // returns the value itself.
    EXPECT_EQ(entry->displayText(), "******");
    EXPECT_EQ(entry->text(), "secret");
    // A value that is not among the choices is shown as it stands, not replaced by the first
    // choice.
    EXPECT_EQ(menu->text(), "4 C");
    // The index counts from zero, so 1 picks "2 C", and the pick is written through to the
    // variable.
    menu->choose(1);
    EXPECT_EQ(deadband.get(), "2 C");
    EXPECT_EQ(grid_widget_at(card.grid(), 2, 1), menu);
}

// Every kind of row a card holds, over variables of its own, as a stand-in sidebar shows it.
class SampleCard {
public:
    // Builds the card from top to bottom. The body runs after all members are initialised, so rows
    // can bind to variables declared below host_. Row numbers are set by hand: the title has row
    // 0, and the fan slider gets 5 with the next row at 7, so nothing else here claims 6.
    explicit SampleCard(const Style& style) : style_(style) {
        host_.setObjectName("host");
        apply_style(host_, style);
        // Auto fill paints the widget with its palette's Window colour, the role set just below;
        // both are needed for the sidebar colour to show behind the card.
        host_.setAutoFillBackground(true);
        QPalette fill = host_.palette();
        fill.setColor(QPalette::Window, qt_color(style.colors().sidebar));
        host_.setPalette(fill);
        auto* layout = new QVBoxLayout(&host_);
        const int pad = style.px(12);
        layout->setContentsMargins(pad, pad, pad, pad);
        card_ = new Card(&host_, "Sample Card", style);
        layout->addWidget(card_);
        // The stretch takes any spare height, so the card stays at the top at its own height.
        layout->addStretch(1);

        card_->add_entry("Miner IP", ip_, 1);
        card_->add_entry("Worker Password", password_, 2, '*');
        card_->add_option("Deadband", deadband_, DEADBANDS, 3);
        build_target_temperature_control(*card_, 4, {target_, target_slider_, target_caption_}, {});
        build_fan_slider(*card_, fan_caption_, fan_, 5, {});
        card_->add_option("Base Frequency", base_, DEADBANDS, 7);
        auto* status = new WrapLabel(card_, "", ui_font(style, 12), ROLE_CAPTION, style.px(300));
        bind_text(status, status_);
        // Rows without a caption column span both columns. Padding is given in units, with the
        // scale passed beside it.
        grid(card_->grid(), status, {.row = 8, .column = 0, .sticky = "w", .padx = 12, .pady = {0, 6}, .columnspan = 2},
             style.scale);
        auto* check = new CheckBox(card_, "Dry Run Mode", dry_run_, style);
        grid(card_->grid(), check, {.row = 9, .column = 0, .sticky = "w", .padx = 12, .pady = 4, .columnspan = 2},
             style.scale);
        auto* adaptive = new CheckBox(card_, "Enable Adaptive Learning", adaptive_, style);
        grid(card_->grid(), adaptive, {.row = 10, .column = 0, .sticky = "w", .padx = 12, .pady = 4, .columnspan = 2},
             style.scale);
        // The buttons get empty commands, as they are only drawn and nothing presses them.
        auto* save =
            new Button(card_, "Save Config", style, &desktop::Palette::accent, &desktop::Palette::accent_hover, [] {});
        grid(card_->grid(), save, {.row = 11, .column = 0, .sticky = "ew", .padx = 12, .pady = 8, .columnspan = 2},
             style.scale);
        auto* restore = new Button(card_, "Restore Auto Fan", style, &desktop::Palette::secondary,
                                   &desktop::Palette::secondary_hover, [] {});
        grid(card_->grid(), restore,
             {.row = 12, .column = 0, .sticky = "ew", .padx = 12, .pady = {0, 12}, .columnspan = 2}, style.scale);
        // Sized last, because sizeHint counts only the rows that are in the layout when it is
        // called.
        host_.resize(style.px(470), host_.sizeHint().height());
    }
    QWidget& host() { return host_; }
    Card& card() { return *card_; }
    // Processing events lets the pending layout and paint work run, so call this before reading
    // heights or taking a picture.
    void show() {
        host_.show();
        QCoreApplication::processEvents();
    }

private:
    Style style_;
    QWidget host_;
    // Belongs to host_ as its child widget, which deletes it, so there is no delete here.
    Card* card_;
    desktop::TextVar ip_{"192.168.1.44"};
    desktop::TextVar password_{"hunter2"};
    desktop::TextVar deadband_{"2.5 C - Custom"};
    // One temperature held three ways, as text, slider position and caption. All start from 82.5
    // so that the control agrees with itself when first drawn.
    desktop::TextVar target_{"82.5"};
    desktop::DoubleVar target_slider_{82.5};
    desktop::TextVar target_caption_{desktop::target_temperature_caption("82.5")};
    desktop::DoubleVar fan_{25.0};
    // Made from the same 25.0 as fan_; change the two together or the caption and the slider will
    // disagree in the pictures.
    desktop::TextVar fan_caption_{desktop::fan_caption(desktop::FAN_CAPTION_PREFIXES[0], 25.0, 45)};
    desktop::TextVar base_{"432 MHz - Stock High"};
    desktop::TextVar status_{"Selected 432 MHz | live 431.8 MHz | SF0 432"};
    desktop::BoolVar dry_run_{true};
    desktop::BoolVar adaptive_{false};
};

TEST(Card, ScreenshotsOfASampleCardInEveryTheme) {
    for (std::string_view theme : desktop::THEME_NAMES) {
        SCOPED_TRACE(std::string(theme));
        SampleCard sample(style_for(theme, "Compact"));
        sample.show();
        // Nothing is cut: every row gets at least the height it asks for.
        EXPECT_GE(sample.card().height(), sample.card().minimumSizeHint().height());
        test::save_screenshot(sample.host(), "card-" + std::string(theme) + "-Compact");
    }
    // The loop draws every theme in Compact; the Large size gets one picture, in Graphite only.
    SampleCard large(style_for("Graphite", "Large"));
    large.show();
    test::save_screenshot(large.host(), "card-Graphite-Large");
}

}  // namespace
}  // namespace quillmont::gui
