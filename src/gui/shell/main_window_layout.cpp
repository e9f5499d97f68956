// The main window's set-up and layout: the window's title, size, place and icon, and the
// widget tree of header, sidebar tabs with their cards, and main tabs with their pages.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "desktop/shell/logo_frames.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/config.hpp"
#include "gui/cards/app_settings_card.hpp"
#include "gui/cards/connection_card.hpp"
#include "gui/cards/control_card.hpp"
#include "gui/cards/discord_card.hpp"
#include "gui/cards/fleet_miners_card.hpp"
#include "gui/cards/performance_card.hpp"
#include "gui/cards/pools_card.hpp"
#include "gui/cards/safety_card.hpp"
#include "gui/cards/visual_events_card.hpp"
#include "gui/dashboard/metric_graph.hpp"
#include "gui/pages/diagnostics_page.hpp"
#include "gui/pages/fleet_status_page.hpp"
#include "gui/pages/help_page.hpp"
#include "gui/pages/live_view_page.hpp"
#include "gui/shell/log_console.hpp"
#include "gui/shell/main_window.hpp"
#include "gui/shell/orvix_logo_badge.hpp"
#include "gui/widgets/announcer.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/fitted_label.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/tab_view.hpp"
#include "gui/widgets/var_binding.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr const char* ICON_PATH = "assets/icon.ico";
constexpr int STATUS_PILL_WIDTH = 140;
constexpr int STATUS_PILL_RADIUS = 14;
constexpr int STATUS_PILL_HEIGHT = 28;
constexpr int SIDEBAR_TAB_RADIUS = 0;
constexpr int MAIN_TAB_RADIUS = 8;
constexpr int SETTINGS_NOT_SAVED_FONT = 12;
// The room the line keeps under the sidebar's tabs: two lines hold the usual reasons at
// every size; a longer one is shortened, with its whole text as the line's tooltip.
constexpr int SETTINGS_NOT_SAVED_LINES = 2;

// A page or body of a tab view: its one column and row take all space.
void fill_page(QWidget* page, const char* role) {
    set_role(*page, role);
    QGridLayout* layout = make_grid(page);
    grid_column(layout, 0, 1);
    grid_row(layout, 0, 1);
}

QGridLayout* page_grid(QWidget* page) { return static_cast<QGridLayout*>(page->layout()); }

}  // namespace

void VuzizoControllerApp::configure_window() {
    style_ = Style::of(*colors_, *size_profile_);
    setWindowTitle(QString::fromUtf8(APP_NAME));
    const QScreen* display = screen();
    const QSize screen_size = display != nullptr ? display->size() : QSize(1920, 1080);
    const desktop::SizeProfile& profile = *size_profile_;
    const desktop::WindowGeometry bounded =
        desktop::bounded_window_geometry(profile.geometry, profile.minsize,
                                         {screen_size.width(), screen_size.height()});
    const desktop::WindowPlacement placement = desktop::parse_window_geometry(bounded.geometry);
    // Shown, the window stays where its owner and the window manager have it: a rebuild for
    // a new size moves nothing, and a maximised window is not made normal by a new size.
    if (!isVisible()) {
        resize(placement.width, placement.height);
        move(placement.x, placement.y);
    } else if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        resize(placement.width, placement.height);
    }
    setMinimumSize(bounded.minimum.width, bounded.minimum.height);
    // The palette and style sheet of the whole tree, the window's own root colour among them;
    // the dialogs it opens are windows of their own and take the application's palette,
    // which follows the theme from here, a rebuild's theme included.
    apply_style(*this, style_);
    apply_application_palette(*colors_);
    std::error_code error;
    const std::filesystem::path icon = resource(ICON_PATH);
    if (std::filesystem::is_regular_file(icon, error)) setWindowIcon(QIcon(QString::fromStdString(icon.string())));
}

std::filesystem::path VuzizoControllerApp::resource(const std::filesystem::path& relative_path) const {
    return options_.resource_root ? *options_.resource_root / relative_path : resource_path(relative_path);
}

ScrollableFrame* VuzizoControllerApp::build_tab_body(QWidget* parent, std::string_view tab_name) {
    auto* body = new ScrollableFrame(parent, style_);
    // A reader scrolling the body hears which tab it is in.
    body->setAccessibleName(qt_text(tab_name));
    set_role(*body, ROLE_SIDEBAR);
    grid(page_grid(parent), body, {.row = 0, .column = 0, .sticky = "nsew"}, style_.scale);
    grid_column(body->grid(), 0, 1);
    return body;
}

QWidget* VuzizoControllerApp::build_settings_not_saved_line(QWidget* parent) {
    // The line's room is kept while it is hidden: a failed save showing it, or the next good
    // one hiding it, must not move the form under the pointer of someone typing into it.
    auto* room = new QWidget(parent);
    room->setObjectName("settings_not_saved_room");
    auto* line =
        new FittedLabel(room, ui_font(style_, SETTINGS_NOT_SAVED_FONT, true), ROLE_VALUE, SETTINGS_NOT_SAVED_LINES);
    line->setObjectName("settings_not_saved");
    line->setStyleSheet(
        QStringLiteral("QLabel#settings_not_saved { color: %1; }").arg(qt_color(colors_->error).name()));
    line->setContentsMargins(style_.px(4), 0, style_.px(4), 0);
    const QFontMetrics metrics(line->font());
    room->setFixedHeight(metrics.height() + (SETTINGS_NOT_SAVED_LINES - 1) * metrics.lineSpacing());
    auto* column = new QVBoxLayout(room);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(line);
    new VarBinding<std::string>(line, saver_.not_saved_line(), [line](const std::string& text) {
        line->set_text(qt_text(text));
        line->setVisible(!text.empty());
    });
    return room;
}

void VuzizoControllerApp::build_ui() {
    // A rebuild replaces the tree at once, so nothing of the old one (timers included)
    // outlives this call.
    delete takeCentralWidget();
    const desktop::Palette& c = *colors_;
    const desktop::SizeProfile& size = *size_profile_;
    const double scale = style_.scale;

    auto* root = new QWidget(this);
    root->setObjectName("window_root");
    QGridLayout* window_grid = make_grid(root);
    // The sidebar keeps its width, the main area takes all extra width, and the row under
    // the header all extra height.
    grid_column(window_grid, 0, 0);
    grid_column(window_grid, 1, 1);
    grid_row(window_grid, 0, 0);
    grid_row(window_grid, 1, 1);

    // 1. Header: logo, title, status pill.
    QFrame* header = make_frame(root, ROLE_HEADER);
    header->setObjectName("header");
    QGridLayout* header_grid = make_grid(header);
    grid_column(header_grid, 1, 1);
    grid(window_grid, header, {.row = 0, .column = 0, .sticky = "ew", .columnspan = 2}, scale);
    std::vector<std::filesystem::path> logo_candidates;
    for (std::string_view candidate : desktop::LOGO_CANDIDATES) logo_candidates.push_back(resource(candidate));
    auto* badge =
        new OrvixLogoBadge(header, c, desktop::logo_badge_size(size.header_font), scheduler_, logo_candidates);
    grid(header_grid, badge, {.row = 0, .column = 0, .sticky = "w", .padx = {22, 8}, .pady = 10}, scale);
    QLabel* title =
        make_bound_label(header, form_vars_->header_title_var, ui_font(style_, size.header_font, true), ROLE_VALUE);
    title->setObjectName("header_title");
    grid(header_grid, title, {.row = 0, .column = 1, .sticky = "w", .padx = {0, 22}, .pady = 16}, scale);
    QLabel* pill = make_bound_label(header, form_vars_->status_var, ui_font(style_, 13, true), ROLE_VALUE);
    pill->setObjectName("status_pill");
    pill->setAlignment(Qt::AlignCenter);
    // At least its width, and wider for a state that names its reason ("Offline: connection
    // refused"), which a fixed width would cut at both ends.
    pill->setMinimumWidth(style_.px(STATUS_PILL_WIDTH));
    pill->setFixedHeight(style_.px(STATUS_PILL_HEIGHT));
    pill->setContentsMargins(style_.px(STATUS_PILL_HEIGHT) / 2, 0, style_.px(STATUS_PILL_HEIGHT) / 2, 0);
    pill->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    pill->setStyleSheet(QStringLiteral("QLabel#status_pill { background-color: %1; color: %2; border-radius: %3px; }")
                            .arg(qt_color(c.secondary).name(), qt_color(c.text).name())
                            // Qt draws no rounding at all past half the height.
                            .arg(std::min(style_.px(STATUS_PILL_RADIUS), style_.px(STATUS_PILL_HEIGHT) / 2)));
    grid(header_grid, pill, {.row = 0, .column = 2, .padx = 22, .pady = 16}, scale);
    status_label_ = pill;

    // 2. Sidebar: exactly the profile's width, whatever its cards ask for.
    QFrame* sidebar = make_frame(root, ROLE_SIDEBAR);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(style_.px(size.sidebar_width));
    QGridLayout* sidebar_grid = make_grid(sidebar);
    grid_column(sidebar_grid, 0, 1);
    grid_row(sidebar_grid, 0, 1);
    grid(window_grid, sidebar, {.row = 1, .column = 0, .sticky = "ns", .padx = {size.sidebar_left_gutter, 0}}, scale);

    // 3-5. Sidebar tabs, their pages and bodies.
    auto* sidebar_tabs = new TabView(sidebar, style_, c.sidebar, SIDEBAR_TAB_RADIUS);
    sidebar_tabs->setObjectName("control_tabs");
    grid(sidebar_grid, sidebar_tabs,
         {.row = 0, .column = 0, .sticky = "nsew", .padx = size.sidebar_tab_pad, .pady = 10}, scale);
    control_tabs_ = sidebar_tabs;
    sidebar_tabs->add_under_strip(build_settings_not_saved_line(sidebar_tabs));
    for (std::string_view name : desktop::CONTROL_TAB_NAMES) fill_page(sidebar_tabs->add(name), ROLE_SIDEBAR);

    // 6. Cards, in their order of building. The pages the first frame does not show are
    // built when first selected, so the window opens without making and styling their
    // widgets. The Fleet tab is built at once, as its editor loads the selected miner, and
    // so is the Settings tab: a firmware report that finds no card is dropped.
    using CardBuilder = std::function<QWidget*(QWidget*)>;
    auto fill_body = [this, scale](QWidget* page, std::string_view name, const std::vector<CardBuilder>& cards) {
        ScrollableFrame* body = build_tab_body(page, name);
        int row = 0;
        for (const CardBuilder& card : cards) {
            grid(body->grid(), card(body->content()),
                 {.row = row, .column = 0, .sticky = "ew", .padx = 8, .pady = row == 0 ? Pad{12, 8} : Pad{8}}, scale);
            ++row;
        }
        // The cards stay at the top of a body taller than they are.
        body->grid()->setRowStretch(body->grid()->rowCount(), 1);
    };
    auto deferred_body = [&](std::string_view name, std::vector<CardBuilder> cards) {
        sidebar_tabs->fill_when_selected(name, [fill_body, name, cards = std::move(cards)](QWidget* page) {
            fill_body(page, name, cards);
        });
    };
    fill_body(sidebar_tabs->tab("Control"), "Control",
              {[this](QWidget* body) { return cards_.connection->build(body); },
               [this](QWidget* body) { return cards_.control->build(body); }});
    deferred_body("Performance", {[this](QWidget* body) { return cards_.performance->build(body); },
                                  [this](QWidget* body) {
                                      QWidget* card = cards_.pools->build(body);
                                      // The pools already read show in the new box.
                                      if (!state_.latest_pools.empty()) {
                                          state_.last_pool_details_text.clear();
                                          cards_.pools->apply_pool_snapshot(Json(state_.latest_pools));
                                      }
                                      return card;
                                  }});
    fill_body(sidebar_tabs->tab("Fleet"), "Fleet",
              {[this](QWidget* body) { return cards_.fleet_miners->build(body); }});
    deferred_body("Safety", {[this](QWidget* body) { return cards_.safety->build(body); }});
    deferred_body("Alerts", {[this](QWidget* body) { return cards_.discord->build(body); },
                             [this](QWidget* body) { return cards_.visual_events->build(body); }});
    fill_body(sidebar_tabs->tab("Settings"), "Settings",
              {[this](QWidget* body) { return cards_.app_settings->build(body); },
               [this](QWidget* body) { return cards_.firmware->build(body); }});
    sidebar_tabs->fill_when_selected("Help", [this, scale](QWidget* help_page) {
        grid(page_grid(help_page), cards_.help->build(help_page),
             {.row = 0, .column = 0, .sticky = "nsew", .padx = 8, .pady = 12}, scale);
    });

    // 7-9. Main area and its tabs.
    QFrame* main_frame = make_frame(root, ROLE_MAIN);
    main_frame->setObjectName("main_area");
    QGridLayout* main_grid = make_grid(main_frame);
    grid_column(main_grid, 0, 1);
    grid_row(main_grid, 0, 1);
    grid(window_grid, main_frame, {.row = 1, .column = 1, .sticky = "nsew"}, scale);
    auto* tabs = new TabView(main_frame, style_, c.main, MAIN_TAB_RADIUS);
    tabs->setObjectName("main_tabs");
    grid(main_grid, tabs, {.row = 0, .column = 0, .sticky = "nsew", .padx = 16, .pady = 14}, scale);
    main_tabs_ = tabs;
    for (std::string_view name : desktop::MAIN_TAB_NAMES) fill_page(tabs->add(name), ROLE_MAIN);

    // 10-14. Live View: overview dashboard, graphs, log console.
    QWidget* live_page = tabs->tab("Live View");
    auto* live_view = new LiveViewPage(live_page, style_, form_vars_->dashboard_vars, clock_, scheduler_,
                                       [this] { log_->clear_log(); });
    grid(page_grid(live_page), live_view, {.row = 0, .column = 0, .sticky = "nsew"}, scale);
    graphs_ = {live_view->temp_graph(), live_view->fan_graph(), live_view->hash_graph()};
    log_->set_log_box(live_view->log_box());

    // 15. Fleet Status.
    tabs->fill_when_selected("Fleet Status", [this, scale](QWidget* fleet_page) {
        grid(page_grid(fleet_page), cards_.fleet_status->build(fleet_page),
             {.row = 0, .column = 0, .sticky = "nsew", .pady = 8}, scale);
        // The tiles of the summary already held.
        if (!state_.latest_fleet_summary.empty()) cards_.fleet_status->apply_fleet_summary(state_.latest_fleet_summary);
    });

    // 16. Diagnostics: the full dashboard fills its page.
    tabs->fill_when_selected("Diagnostics", [this, scale](QWidget* details_tab) {
        grid(page_grid(details_tab), new DiagnosticsPage(details_tab, style_, form_vars_->dashboard_vars),
             {.row = 0, .column = 0, .sticky = "nsew", .pady = 8}, scale);
    });

    // Return on a tab says which page shows, by its name, without moving the focus.
    for (TabView* view : {sidebar_tabs, tabs})
        view->answer_return_with([announcer = QPointer<Announcer>(voice_->announcer())](std::string_view name) {
            if (announcer) announcer->announce(std::string(name) + " page");
        });

    setCentralWidget(root);
}

}  // namespace quillmont::gui
