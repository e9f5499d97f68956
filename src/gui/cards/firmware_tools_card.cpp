// The Firmware Tools card of the Settings tab: choosing a custom and a stock KDIMG image,
// inspecting the custom one, rating it against the stock one and packing either into a folder for flashing by
// hand. The inspection runs on the UI thread; comparison and packing run on workers that
// take their inputs by value and hand their one result back through the dispatcher.
#include "gui/cards/firmware_tools_card.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>

#include "common/errors.hpp"
#include "common/user_path.hpp"
#include "desktop/firmware/firmware_page_texts.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/window_constants.hpp"
#include "firmware/flasher/flash_package.hpp"
#include "firmware/tools/firmware_reports.hpp"
#include "firmware/tools/firmware_text.hpp"
#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_reader.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/button_rows.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr std::string_view FIRMWARE_INTRO = "Select a Vuzizo K230 .kdimg or .kdimg.gz image to inspect or prepare.";
// This and the sizes below are unscaled. The wrap and height go through style.px where they are
// used, the fonts through the font helpers.
constexpr int FIRMWARE_WRAP = 300;
constexpr int REPORT_HEIGHT = 330;
constexpr int REPORT_FONT = 10;
constexpr int LABEL_FONT = 12;
// Each button keeps this much room on either side of it, in units.
constexpr int BUTTON_GAP = 5;
// The restore button warns in the same red whatever the theme.
constexpr std::string_view RESTORE_FILL = "#9f3333";
constexpr std::string_view RESTORE_HOVER = "#b84646";

// Shown in the status label when a second packing is asked for while one is running.
constexpr std::string_view PACKING_BUSY = "A firmware package is already being prepared";
constexpr std::string_view RESTORE_QUESTION_TITLE = "Prepare Stock Restore";
constexpr std::string_view RESTORE_QUESTION =
    "Use this only with an official Vuzizo stock Nano 3S KDIMG/KDIMG.GZ. This will not flash the miner "
    "automatically; it prepares the rollback package and recovery instructions. Continue?";

// One of the two image choices.
struct ImageChoice {
    // The views point at string literals, which live as long as the program, so a choice can be
    // returned by value freely. Status goes to the status label and report to the report box once
    // a file has been picked.
    std::string_view dialog_title;
    std::vector<desktop::FileFilter> filters;
    std::string_view status;
    std::string_view report;
};

// The wider second filter also offers .img and .bin files. Filters only narrow what the dialog
// lists, and nothing is verified when a file is chosen.
ImageChoice custom_image_choice() {
    return {"Choose Vuzizo KDIMG",
            {{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"},
             {"Firmware images", "*.kdimg *.kdimg.gz *.img *.bin"},
             {"All files", "*.*"}},
            "Image selected",
            "Press Inspect Image to verify this firmware image, or Prepare Flash to make a manual K230 burning tool "
            "package."};
}

// Unlike the custom choice, its firmware filter offers no raw .img or .bin files, though All files
// still lets the user pick one.
ImageChoice stock_image_choice() {
    return {"Choose Official Stock KDIMG",
            {{"Vuzizo KDIMG", "*.kdimg *.kdimg.gz"}, {"Firmware images", "*.kdimg *.kdimg.gz"}, {"All files", "*.*"}},
            "Stock image selected",
            "Press Prepare Restore to validate this stock KDIMG and build a rollback package for the manual "
            "K230 recovery/burning tool."};
}

// Serves both image buttons, which differ only in the choice and the path variable they pass. The
// report goes through a callback because this free function has no access to the card.
void choose_image(desktop::Dialogs& dialogs, const ImageChoice& choice, desktop::TextVar& path_var,
                  desktop::TextVar& status_var, const std::function<void(const std::string&)>& set_report) {
    const std::string home = path_text(expand_user("~"));
    const std::string chosen = dialogs.open_file(std::string(choice.dialog_title), home, choice.filters);
    // An empty result means that no file was picked. Returning before the first set keeps the
    // earlier path, status and report together.
    if (chosen.empty()) return;
    path_var.set(chosen);
    status_var.set(std::string(choice.status));
    set_report(std::string(choice.report));
}

// A strip of buttons across the card: side by side while every text fits whole, in the
// font of every other button, else on two rows (or more).
QFrame* add_button_strip(Card* card, int row, Pad pady) {
    const Style& style = card->style();
    QFrame* strip = make_frame(card, ROLE_TRANSPARENT);
    // The gap is doubled because BUTTON_GAP is the room on one side of a button: two neighbours
    // with 5 units each stand 10 units apart, before scaling.
    new ButtonRowsLayout(strip, style.px(2 * BUTTON_GAP), style.px(2 * BUTTON_GAP));
    grid(card->grid(), strip, {.row = row, .column = 0, .sticky = "ew", .padx = 12, .pady = pady, .columnspan = 2},
         style.scale);
    // Returned empty. The caller adds its buttons through the strip's layout, in the order they
    // should appear.
    return strip;
}

// A label across the card that shows the variable's text in lines of at most the wrap
// length, at the card's left.
QLabel* add_bound_label(Card* card, desktop::TextVar& var, const char* role, int row, Pad pady) {
    const Style& style = card->style();
    // The constructor gets the variable's present text, and the binding below makes the label
    // follow later changes. Handlers therefore set only the form variable and never touch the
    // label.
    auto* label = new WrapLabel(card, var.get(), ui_font(style, LABEL_FONT), role, style.px(FIRMWARE_WRAP));
    bind_text(label, var);
    // The label is never wider than its lines, so where it sits in the cell is where its
    // text goes: at the left, as a left-justified text in a full-width label would be.
    grid(card->grid(), label, {.row = row, .column = 0, .sticky = "w", .padx = 12, .pady = pady, .columnspan = 2},
         style.scale);
    return label;
}

// An empty std::function tests false and is replaced by the real analysis, so the worker can call
// its tool without checking it. Stock comes first and candidate second. Both are plain paths, so
// swapping them would still compile and would reverse the comparison.
FirmwareRiskTool firmware_risk_tool(FirmwareRiskTool given) {
    if (given) return given;
    return [](const std::filesystem::path& stock, const std::filesystem::path& candidate) {
        return analyze_flash_risk(stock, candidate);
    };
}

// Follows the same rule as the risk tool: a given function is used as it is, an empty one becomes
// prepare_flash_package.
FirmwarePackingTool firmware_packing_tool(FirmwarePackingTool given) {
    if (given) return given;
    return [](const std::filesystem::path& image, const std::filesystem::path& folder,
              const FlashPackageOptions& package_options) {
        return prepare_flash_package(image, folder, package_options);
    };
}

}  // namespace

// The form variables, dialogs, style, state and window are held by reference or pointer and must
// outlive the card. The dispatcher is shared, since a worker may still need it after the card has
// gone. Both tools are settled here, so neither member is empty afterwards.
FirmwareToolsCard::FirmwareToolsCard(const WindowContext& context, FirmwareRiskTool risk_tool,
                                     FirmwarePackingTool packing_tool)
    : window_(context.window),
      style_(context.style),
      form_vars_(&context.vars),
      state_(context.state),
      dialogs_(&context.dialogs),
      dispatcher_(context.dispatcher),
      risk_tool_(firmware_risk_tool(std::move(risk_tool))),
      packing_tool_(firmware_packing_tool(std::move(packing_tool))) {}

// Lays the card out in rows 1 to 7: status, custom image, its buttons, stock caption, stock image,
// its buttons, report. The labels are bound to form variables and the report is kept in the card,
// so a rebuilt card shows the same paths, status and last report.
Card* FirmwareToolsCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    const desktop::Palette& c = style_.colors();
    auto* firmware = new Card(parent, "Firmware Tools", style_);
    firmware->setObjectName("firmware_card");
    add_bound_label(firmware, f.firmware_status_var, ROLE_CAPTION, 1, {0, 6})->setObjectName("firmware_status");
    add_bound_label(firmware, f.firmware_image_var, ROLE_VALUE, 2, {0, 8})->setObjectName("firmware_image");

    QFrame* image_buttons = add_button_strip(firmware, 3, {4, 10});
    image_buttons->setObjectName("firmware_image_buttons");

    QLabel* stock_caption = make_label(firmware, "Stock Restore Image", ui_font(style_, LABEL_FONT), ROLE_CAPTION);
    stock_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid(firmware->grid(), stock_caption,
         {.row = 4, .column = 0, .sticky = "ew", .padx = 12, .pady = {4, 2}, .columnspan = 2}, style_.scale);
    add_bound_label(firmware, f.stock_firmware_image_var, ROLE_VALUE, 5, {0, 8})->setObjectName("stock_firmware_image");

    QFrame* stock_buttons = add_button_strip(firmware, 6, {0, 10});
    stock_buttons->setObjectName("firmware_stock_buttons");

    // One table row describes one button, with its strip, text, colours, handler and object name.
    // Handlers are member function pointers, so a single loop can connect them all.
    struct ButtonSpec {
        QFrame* strip;
        std::string_view text;
        std::string_view fill;
        std::string_view hover;
        void (FirmwareToolsCard::*command)();
        const char* name;
    };
    // Order within a strip is the order here: the first three go to the custom image strip, the
    // last four to the stock strip. The array size must change with the number of rows.
    const std::array<ButtonSpec, 7> buttons{{
        {image_buttons, "Choose KDIMG", c.secondary, c.secondary_hover, &FirmwareToolsCard::choose_firmware_image,
         "choose_firmware_button"},
        {image_buttons, "Inspect Image", c.accent, c.accent_hover, &FirmwareToolsCard::inspect_firmware_image,
         "inspect_firmware_button"},
        {image_buttons, "Prepare Flash", c.secondary, c.secondary_hover,
         &FirmwareToolsCard::prepare_firmware_flash_package, "prepare_flash_button"},
        {stock_buttons, "Official Firmware", c.secondary, c.secondary_hover,
         &FirmwareToolsCard::open_official_firmware_page, "official_firmware_button"},
        {stock_buttons, "Choose Stock", c.secondary, c.secondary_hover, &FirmwareToolsCard::choose_stock_firmware_image,
         "choose_stock_button"},
        {stock_buttons, "Compare Stock", c.accent, c.accent_hover, &FirmwareToolsCard::compare_firmware_against_stock,
         "compare_stock_button"},
        {stock_buttons, "Prepare Restore", RESTORE_FILL, RESTORE_HOVER,
         &FirmwareToolsCard::prepare_stock_restore_package, "prepare_restore_button"},
    }};
    for (const ButtonSpec& spec : buttons) {
        // The handler pointer is copied into the lambda, because the table and spec are locals
        // that are gone when the button is pressed. The captured this means the card must outlive
        // its buttons.
        auto* button = new Button(spec.strip, spec.text, style_, spec.fill, spec.hover,
                                  [this, command = spec.command] { (this->*command)(); });
        button->setObjectName(spec.name);
        spec.strip->layout()->addWidget(button);
    }

    // Wrap::None is only the starting mode. The set_firmware_report call below sets the mode that
    // belongs to the text shown.
    auto* report =
        new TextBox(firmware, style_, {fixed_font(style_, REPORT_FONT), c.panel, c.text, Wrap::None, c.tile_border});
    report->setObjectName("firmware_report_box");
    report->setAccessibleName(QStringLiteral("Firmware Report"));
    report->setFixedHeight(style_.px(REPORT_HEIGHT));
    grid(firmware->grid(), report,
         {.row = 7, .column = 0, .sticky = "nsew", .padx = 12, .pady = {0, 12}, .columnspan = 2}, style_.scale);
    // Must come before set_firmware_report, which writes to whatever box the state names. In the
    // other order the text would go to an earlier box or, with a null pointer, nowhere.
    state_.firmware_report_box = report;
    // On the first build no report is remembered, so the intro appears with word wrap. After an
    // inspection the same columns come back with Wrap::None. value_or yields a copy, so the text
    // passed in is not the member that the call assigns to.
    set_firmware_report(last_firmware_report_.value_or(std::string(FIRMWARE_INTRO)), last_firmware_report_wrap_);
    return firmware;
}

// Every report of this card passes through here, which is what keeps the remembered text and wrap
// in step with the box. With no box the call returns before remembering anything, so that text is
// not shown by a later build either.
void FirmwareToolsCard::set_firmware_report(const std::string& text, Wrap wrap) {
    TextBox* box = state_.firmware_report_box;
    if (box == nullptr) return;
    // The box stays read-only: only the program replaces what it shows.
    box->set_wrap(wrap);
    // The box is emptied first because append_text adds to what is there.
    box->clear_text();
    box->append_text(text);
    // Text and wrap are stored as a pair, since a column report shown again with word wrap would
    // lose its alignment.
    last_firmware_report_ = text;
    last_firmware_report_wrap_ = wrap;
}

// A true result means the problem has already been shown and the caller should simply return. The
// head ends in a line break, so "Missing file:\n" puts the path on a line of its own.
bool FirmwareToolsCard::shows_missing_image(const std::string& path, std::string_view status,
                                            std::string_view report_head) {
    if (desktop::something_exists_at(path)) return false;
    form_vars_->firmware_status_var.set(std::string(status));
    set_firmware_report(std::string(report_head) + path);
    return true;
}

// Sets only the custom image path. The stock path stays, but both choosers share one status label
// and one report box, so the latest choice is the one described there.
void FirmwareToolsCard::choose_firmware_image() {
    desktop::FormVars& f = *form_vars_;
    choose_image(*dialogs_, custom_image_choice(), f.firmware_image_var, f.firmware_status_var,
                 [this](const std::string& text) { set_firmware_report(text); });
}

void FirmwareToolsCard::choose_stock_firmware_image() {
    desktop::FormVars& f = *form_vars_;
    choose_image(*dialogs_, stock_image_choice(), f.stock_firmware_image_var, f.firmware_status_var,
                 [this](const std::string& text) { set_firmware_report(text); });
}

// The status and the report both depend on the same answer from open_url, so they cannot disagree
// about whether the page opened.
void FirmwareToolsCard::open_official_firmware_page() {
    // Said as the desktop answered: a machine without a browser gets the address to open.
    const bool opened = dialogs_->open_url(std::string(desktop::OFFICIAL_VUZIZO_FIRMWARE_URL));
    form_vars_->firmware_status_var.set(opened ? "Opened official firmware page"
                                               : "Could not open official firmware page");
    set_firmware_report(desktop::official_firmware_report(desktop::OFFICIAL_VUZIZO_FIRMWARE_URL,
                                                          desktop::OFFICIAL_NANO3S_SOURCE_URL, opened));
}

// Runs in stages that each return early: a path must be chosen, it must exist, and reading and
// formatting must succeed. Only then are the final status and report set.
void FirmwareToolsCard::inspect_firmware_image() {
    desktop::FormVars& f = *form_vars_;
    // The variable holds either a path or the label shown while nothing is chosen. Passing that
    // label along lets the helper return no path instead of treating the label as a file name.
    const std::optional<std::string> path =
        desktop::chosen_image_path(f.firmware_image_var.get(), desktop::NO_IMAGE_SELECTED);
    if (!path) {
        f.firmware_status_var.set("Choose an image first");
        return;
    }
    if (shows_missing_image(*path, "Image not found", "Missing file:\n")) return;
    f.firmware_status_var.set("Inspecting image...");
    // The window answers nothing until the image is hashed, so the status is painted now:
    // pending layouts first, then one immediate paint of the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // repaint draws at once, where update would wait for the event loop that the inspection is
    // about to block. Only layout events were delivered before it, so no click can start another
    // handler in between.
    window_.repaint();
    // Declared outside the try block because the status and report are set after it. Formatting
    // stays inside, so an error there is handled like one from the reader.
    KdimgInfo info;
    std::string report;
    try {
        info = inspect_kdimg(desktop::utf8_path(*path));
        report = format_kdimg_report(info);
    } catch (...) {
        // Not only the reader's and the file system's errors: nothing may leave a button.
        const std::string message = exception_message(std::current_exception());
        f.firmware_status_var.set("Inspection failed");
        set_firmware_report(message);
        get_logger().warning(Category{CATEGORY_WARNING}, "firmware inspection failed: %s", message);
        return;
    }
    // Reached only after both reading and formatting succeeded, so the status never announces a
    // result whose report could not be made.
    f.firmware_status_var.set(desktop::inspection_status(info));
    set_firmware_report(report, Wrap::None);
    get_logger().info(Category{CATEGORY_NORMAL}, "firmware image inspected: %s", *path);
}

// Checks both images on the UI thread, starts a worker for the slow comparison and returns. The
// outcome arrives later in finish_firmware_risk_report or finish_firmware_prep_error.
void FirmwareToolsCard::compare_firmware_against_stock() {
    desktop::FormVars& f = *form_vars_;
    const std::optional<std::string> custom =
        desktop::chosen_image_path(f.firmware_image_var.get(), desktop::NO_IMAGE_SELECTED);
    const std::optional<std::string> stock =
        desktop::chosen_image_path(f.stock_firmware_image_var.get(), desktop::NO_STOCK_IMAGE_SELECTED);
    // Emptiness is tested custom first, existence stock first.
    if (!custom) {
        f.firmware_status_var.set("Choose a custom image first");
        return;
    }
    if (!stock) {
        f.firmware_status_var.set("Choose a stock image first");
        return;
    }
    // The || stops at the first missing image, so when both are gone only the stock image is
    // reported and its message is not overwritten by the second.
    if (shows_missing_image(*stock, "Stock image not found", "Missing stock image:\n") ||
        shows_missing_image(*custom, "Custom image not found", "Missing custom image:\n"))
        return;
    f.firmware_status_var.set("Comparing firmware risk...");
    set_firmware_report("Hashing stock and candidate partitions...");
    // The worker holds the dispatcher, never the card: once the window (and with it the card)
    // is gone its result is dropped there.
    try {
        // Everything is captured by value because this function returns while the worker runs. The
        // card pointer is only passed on to the result closure and is not dereferenced on the
        // worker.
        desktop::spawn_background("firmware-risk-compare", [dispatcher = dispatcher_, card = this, tool = risk_tool_,
                                                            stock_path = *stock, custom_path = *custom] {
            // Either the try or the catch branch fills this, so one run posts one result, whether
            // it succeeds or fails.
            std::function<void()> result;
            try {
                FirmwareRiskReport report = tool(desktop::utf8_path(stock_path), desktop::utf8_path(custom_path));
                result = [card, report = std::move(report)] { card->finish_firmware_risk_report(report); };
            } catch (...) {
                // The exception pointer carries the error to the UI thread, where it is turned
                // into text. An exception leaving the worker's function would otherwise not reach
                // the card.
                result = [card, error = std::current_exception()] { card->finish_firmware_prep_error(error); };
            }
            dispatcher->post(std::move(result));
        });
    } catch (...) {
        // No worker could be started: the comparison failed as it began.
        finish_firmware_prep_error(std::current_exception());
    }
}

// The report is laid out in columns, hence Wrap::None. An unfavourable verdict is still a
// completed comparison: it is logged as a warning but does not take the error path.
void FirmwareToolsCard::finish_firmware_risk_report(const FirmwareRiskReport& report) {
    form_vars_->firmware_status_var.set(desktop::risk_status(report));
    set_firmware_report(format_flash_risk_report(report), Wrap::None);
    const bool safe = report.safe_to_flash;
    get_logger().log(safe ? LogLevel::Info : LogLevel::Warning, safe ? CATEGORY_NORMAL : CATEGORY_WARNING,
                     "firmware risk report: %s, changed=%s", report.risk_level,
                     desktop::changed_partitions_text(report));
}

// Passes the custom image's variable with the flash action. The restore button uses the same
// routine with the stock variable and its own action.
void FirmwareToolsCard::prepare_firmware_flash_package() {
    prepare_selected_firmware_package(form_vars_->firmware_image_var.get(), desktop::FLASH_PACKING);
}

// The question comes before any other check, and a refusal leaves the status and report as they
// were.
void FirmwareToolsCard::prepare_stock_restore_package() {
    if (!dialogs_->ask_yes_no(std::string(RESTORE_QUESTION_TITLE), std::string(RESTORE_QUESTION))) return;
    prepare_selected_firmware_package(form_vars_->stock_firmware_image_var.get(), desktop::RESTORE_PACKING);
}

// The order matters: the running guard, the chosen path and its existence are settled before the
// folder dialog, so the user is not asked for a folder in vain. The busy text and the worker come
// only after a folder is picked.
void FirmwareToolsCard::prepare_selected_firmware_package(const std::string& path_text,
                                                          const desktop::FirmwarePackingAction& action) {
    desktop::FormVars& f = *form_vars_;
    // Two packings into one folder would interleave their writes: one at a time.
    if (firmware_packing_running_) {
        f.firmware_status_var.set(std::string(PACKING_BUSY));
        return;
    }
    const std::optional<std::string> path = desktop::chosen_image_path(path_text, action.empty_label);
    if (!path) {
        f.firmware_status_var.set("Choose an image first");
        return;
    }
    if (shows_missing_image(*path, "Image not found", "Missing file:\n")) return;
    // A package usually goes beside its image; the program folder when that folder has gone.
    const std::string folder = dialogs_->choose_folder(std::string(action.dialog_title),
                                                       desktop::package_folder_suggestion(*path, PROJECT_ROOT()));
    // Cancelling the folder dialog ends here, before the status, the report or the running flag
    // has changed.
    if (folder.empty()) return;
    f.firmware_status_var.set(std::string(action.status_text));
    set_firmware_report("Validating, decompressing, and hashing the firmware image...");
    // Only a flash package is rated against the stock image, read here on the UI thread.
    std::optional<std::string> stock;
    // For a restore the optional stays empty, as it does when no stock image has been chosen, and
    // the worker then sets no comparison at all.
    if (action.package_type == desktop::PACKAGE_TYPE_CUSTOM)
        stock = desktop::chosen_image_path(f.stock_firmware_image_var.get(), desktop::NO_STOCK_IMAGE_SELECTED);
    start_firmware_packing(*path, folder, std::string(action.package_type), std::move(stock),
                           std::string(action.thread_name));
}

// Sets the running flag and hands the work to a thread. From here each outcome must clear the
// flag, or the card would refuse every later packing: the success result, the error result and a
// failed thread start each do so.
void FirmwareToolsCard::start_firmware_packing(const std::string& image_path, const std::string& folder,
                                               std::string package_type, std::optional<std::string> stock_path,
                                               std::string thread_name) {
    // Set before the worker starts. It is read and written only on the UI thread, the posted
    // results included, so a plain bool is enough.
    firmware_packing_running_ = true;
    try {
        desktop::spawn_background(std::move(thread_name),
                                  [dispatcher = dispatcher_, card = this, tool = packing_tool_, image_path, folder,
                                   package_type = std::move(package_type), stock_path = std::move(stock_path)] {
                                      std::function<void()> result;
                                      try {
                                          // Built on the worker from its own copies, so a stock
                                          // image chosen meanwhile does not affect this run.
                                          FlashPackageOptions options;
                                          options.package_type = package_type;
                                          if (stock_path) {
                                              // With a stock path there are two cases. If the file
                                              // exists, both the comparison and the low-risk
                                              // demand are set. If it has vanished, the path is
                                              // still passed but the demand is not, and the
                                              // failure comes from the comparison itself.
                                              options.stock_compare_path = desktop::utf8_path(*stock_path);
                                              // A stock image that is there must rate the candidate low risk; one that is
                                              // not makes the comparison, and so the packing, fail.
                                              options.require_low_risk = desktop::something_exists_at(*stock_path);
                                          }
                                          options.overwrite = true;
                                          PreparedFirmwareImage prepared =
                                              tool(desktop::utf8_path(image_path), desktop::utf8_path(folder), options);
                                          // The closure owns the prepared result, as the worker's
                                          // locals are gone by the time it runs. It lowers the
                                          // flag before showing the outcome, so the card accepts a
                                          // new packing by then.
                                          result = [card, prepared = std::move(prepared)] {
                                              card->firmware_packing_running_ = false;
                                              card->finish_firmware_prep_success(prepared);
                                          };
                                      } catch (...) {
                                          // Lowers the flag just as the success branch does, so a
                                          // failed packing can be tried again at once.
                                          result = [card, error = std::current_exception()] {
                                              card->firmware_packing_running_ = false;
                                              card->finish_firmware_prep_error(error);
                                          };
                                      }
                                      // The worker's last step. Until the posted closure runs on
                                      // the UI thread the flag stays up, even though the packing
                                      // itself has ended.
                                      dispatcher->post(std::move(result));
                                  });
    } catch (...) {
        // No worker could be started: the packing failed as it began.
        firmware_packing_running_ = false;
        // Called directly rather than posted, because this catch block already runs on the UI
        // thread.
        finish_firmware_prep_error(std::current_exception());
    }
}

// Shared by failed comparisons and failed packings, so both show the same status and only the
// message tells them apart. It leaves the running flag alone, which is the packing closures' task.
void FirmwareToolsCard::finish_firmware_prep_error(std::exception_ptr error) {
    const std::string message = exception_message(error);
    form_vars_->firmware_status_var.set("Flash prep failed");
    set_firmware_report(message);
    get_logger().warning(Category{CATEGORY_WARNING}, "firmware flash prep failed: %s", message);
}

// The title follows the package type, so flash and restore packages share this one ending. The log
// names the output folder, which the packing tool reports in its result.
void FirmwareToolsCard::finish_firmware_prep_success(const PreparedFirmwareImage& prepared) {
    form_vars_->firmware_status_var.set(desktop::package_title(prepared.package_type));
    set_firmware_report(desktop::package_report(prepared), Wrap::None);
    get_logger().info(Category{CATEGORY_NORMAL}, "firmware flash package prepared: %s", path_text(prepared.output_dir));
}

}  // namespace quillmont::gui
