#pragma once
// The "Firmware Tools" card of the Settings tab and its buttons: choosing, inspecting,
// comparing and packing firmware images. Lives as long as the window and builds its widgets
// anew on every build of the window's tree; its report box shows the last report again.
// UI thread only; the tools run on workers.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "desktop/settings_form/form_vars.hpp"
#include "desktop/shell/dialogs.hpp"
#include "desktop/shell/ui_dispatcher.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/shell/window_state.hpp"
#include "gui/widgets/style.hpp"
#include "gui/widgets/text_box.hpp"

class QWidget;

namespace quillmont {
struct FirmwareRiskReport;
struct FlashPackageOptions;
struct PreparedFirmwareImage;
}  // namespace quillmont

namespace quillmont::desktop {
struct FirmwarePackingAction;
}  // namespace quillmont::desktop

namespace quillmont::gui {

class Card;

// The card's work on its workers: rating a candidate image against a stock image
// (analyze_flash_risk) and packing an image into a folder (prepare_flash_package).
using FirmwareRiskTool =
    std::function<FirmwareRiskReport(const std::filesystem::path& stock, const std::filesystem::path& candidate)>;
using FirmwarePackingTool =
    std::function<PreparedFirmwareImage(const std::filesystem::path& image, const std::filesystem::path& folder,
                                        const FlashPackageOptions& options)>;

class FirmwareToolsCard final : public QObject {
    Q_OBJECT
public:
    // Empty tools mean the real ones.
    FirmwareToolsCard(const WindowContext& context, FirmwareRiskTool risk_tool, FirmwarePackingTool packing_tool);

    // The card, unplaced; its report box becomes the state's firmware_report_box.
    Card* build(QWidget* parent);

    // The card's buttons. Inspection runs here on the UI thread; comparison and packing on
    // workers whose one result comes back through the dispatcher.
    void choose_firmware_image();
    void choose_stock_firmware_image();
    void inspect_firmware_image();
    void compare_firmware_against_stock();
    void prepare_firmware_flash_package();
    void prepare_stock_restore_package();
    void open_official_firmware_page();
    // The workers' results, on the UI thread.
    void finish_firmware_risk_report(const FirmwareRiskReport& report);
    void finish_firmware_prep_error(std::exception_ptr error);
    void finish_firmware_prep_success(const PreparedFirmwareImage& prepared);
    // Replaces the report box's text; without a card it does nothing. The page's own
    // sentences wrap at the box's width; a report laid out in columns (Wrap::None) keeps
    // its lines and scrolls sideways.
    void set_firmware_report(const std::string& text, Wrap wrap = Wrap::Word);
    // Whether a flash or restore packing runs; a further one is refused meanwhile.
    bool firmware_packing_running() const { return firmware_packing_running_; }

private:
    // One packing of the image the text names, with the action's parameters.
    void prepare_selected_firmware_package(const std::string& path_text, const desktop::FirmwarePackingAction& action);
    // Starts the packing worker; its result clears the one-packing guard as it is shown.
    void start_firmware_packing(const std::string& image_path, const std::string& folder, std::string package_type,
                                std::optional<std::string> stock_path, std::string thread_name);
    // When nothing exists at the path: shows the status and the report head with the path,
    // and says so.
    bool shows_missing_image(const std::string& path, std::string_view status, std::string_view report_head);

    QWidget& window_;
    const Style& style_;
    desktop::FormVars* form_vars_;
    WindowState& state_;
    desktop::Dialogs* dialogs_;
    std::shared_ptr<desktop::UiDispatcher> dispatcher_;
    FirmwareRiskTool risk_tool_;
    FirmwarePackingTool packing_tool_;
    // The last text of a report box, shown again by the next card.
    std::optional<std::string> last_firmware_report_;
    Wrap last_firmware_report_wrap_ = Wrap::Word;
    bool firmware_packing_running_ = false;
};

}  // namespace quillmont::gui
