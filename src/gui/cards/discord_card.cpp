/*
 * Builds the card where the user enters a Discord webhook, tests it and picks which events are
 * sent. The widgets work on the window's form variables, so the card itself keeps no settings.
 * Saving takes the webhook variable through trimming and validation to the secret store, while the
 * test asks the window's actions for the address and the notifier. The worker that posts the test
 * message holds only that notifier and never touches the card or its widgets.
 */
#include "gui/cards/discord_card.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include <QGridLayout>
#include <QLabel>

#include "common/text.hpp"
#include "desktop/shell/background.hpp"
#include "desktop/shell/window_constants.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "gui/cards/card_rows.hpp"
#include "gui/widgets/accessibility.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/entry.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/widgets.hpp"
#include "notifications/discord_notifier.hpp"

namespace quillmont::gui {

namespace {

constexpr int HEADING_FONT = 13;
constexpr char WEBHOOK_MASK = '*';
constexpr std::string_view WEBHOOK_PLACEHOLDER = "https://discord.com/api/webhooks/...";
constexpr const char* TEST_NOTIFICATION_MESSAGE =
    "Discord webhook is configured correctly. Future alerts will include quick visual status cues.";

}  // namespace

// Copies none of the services it is given, so the style, form variables, secret store and actions
// must all outlive the card.
DiscordCard::DiscordCard(const WindowContext& context)
    : style_(context.style), form_vars_(&context.vars), secret_store_(context.secrets), actions_(context.actions) {}

Card* DiscordCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    Card* discord = new Card(parent, "Discord", style_);
    discord->setObjectName("discord_card");
    QLabel* caption = make_label(discord, "Webhook URL", ui_font(style_, CARD_TEXT_FONT), ROLE_CAPTION);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid(discord->grid(), caption, {.row = 1, .column = 0, .sticky = "ew", .padx = 12, .pady = {2, 4}, .columnspan = 2},
         style_.scale);
    // Masked, so the address never shows on screen; the placeholder is no secret and shows
    // in clear while the entry is empty.
    auto* webhook = new Entry(discord, f.webhook_var, style_, WEBHOOK_MASK, EntryLook{.font_size = CARD_TEXT_FONT});
    webhook->setObjectName("webhook_entry");
    webhook->setPlaceholderText(qt_text(WEBHOOK_PLACEHOLDER));
    name_by_caption(caption, webhook);
    grid(discord->grid(), webhook, {.row = 2, .column = 0, .sticky = "ew", .padx = 12, .pady = {0, 8}, .columnspan = 2},
         style_.scale);

    // Both commands capture this and run long after build has returned, so the card object must
    // outlive the buttons it makes.
    add_button_pair(discord, 3, {8, 12}, "discord_buttons",
                    {"Save Webhook", false, "save_webhook_button", [this] { save_discord_webhook(); }},
                    {"Test Notification", true, "test_notification_button", [this] { test_notification(); }});

    QLabel* heading = make_label(discord, "Send To Discord", ui_font(style_, HEADING_FONT, true), ROLE_VALUE);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid(discord->grid(), heading, {.row = 4, .column = 0, .sticky = "ew", .padx = 12, .pady = {4, 4}, .columnspan = 2},
         style_.scale);
    const std::array<CheckRow, 6> checks{{
        {"App And Miner Status", &f.discord_status_var},
        {"Fan Speed Changes", &f.discord_fan_var},
        {"Safety And Errors", &f.discord_errors_var},
        {"Share Events", &f.discord_shares_var},
        {"Found Blocks", &f.discord_blocks_var},
        {"Hashrate Summaries", &f.discord_hashrate_var},
    }};
    // The heading sits in row 4, so the checks start at 5. Six checks fill rows 5 to 10 and leave
    // row at 11 for the interval option, which therefore moves down by itself if a check is added.
    int row = 5;
    for (const CheckRow& check : checks) add_check(discord, check, row++);
    discord->add_option("Summary Interval", f.discord_summary_interval_var, DISCORD_SUMMARY_CHOICES, row);
    return discord;
}

// Works in two stages, validation and then storage, and each stage logs its own failure and
// returns. Quiet mode silences only the success messages, so a failed save is reported either way.
void DiscordCard::save_discord_webhook(bool quiet) {
    Logger& logger = get_logger();
    const std::string webhook = trim(form_vars_->webhook_var.get());
    try {
        // Refused before the store: an address that cannot work is never kept, not even
        // by a quiet Save Config.
        check_discord_webhook(webhook);
    } catch (const std::invalid_argument& error) {
        logger.error(Category{CATEGORY_ERROR}, "%s", std::string(error.what()));
        return;
    }
    // The success messages below are reached only when the store has returned without a
    // SecretStoreError.
    try {
        secret_store_.set_discord_webhook(webhook);
    } catch (const SecretStoreError& error) {
        logger.error(Category{CATEGORY_ERROR}, "Discord webhook save failed: %s", std::string(error.what()));
        return;
    }
    if (quiet) return;
    // An empty entry that gets this far has been stored as an empty address, which the log reports
    // as a removal rather than a save.
    if (webhook.empty())
        logger.info(Category{CATEGORY_NORMAL}, "Discord webhook cleared");
    else
        logger.info(Category{CATEGORY_NORMAL}, "Discord webhook saved to encrypted local store");
}

void DiscordCard::test_notification() {
    // The address is read through the actions, not from the entry, and trimmed so that one made of
    // blanks counts as empty.
    const bool has_address = !trim(actions_.notifier_options().address).empty();
    std::shared_ptr<NotificationSink> notifier = actions_.make_notifier();
    if (!has_address) {
        get_logger().warning(Category{CATEGORY_WARNING},
                             "Discord webhook is empty; paste a webhook URL and press Save Webhook");
        return;
    }
    // The post may take the notifier's whole time-out: never on the UI thread.
    desktop::spawn_background("discord-test", [notifier = std::move(notifier)] {
        Logger& logger = get_logger();
        // The result is a single yes or no, so the log message cannot tell a skipped post from a
        // failed one.
        if (notifier->notify("test_notification", "Test Notification", TEST_NOTIFICATION_MESSAGE))
            logger.info(Category{CATEGORY_NORMAL}, "Discord test notification sent");
        else
            logger.warning(Category{CATEGORY_WARNING}, "Discord test notification skipped or failed");
    });
}

}  // namespace quillmont::gui
