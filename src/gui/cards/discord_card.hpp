#pragma once
// The "Discord" card of the Alerts tab: the webhook, its save and test, and which events are
// sent. Lives as long as the window; builds its widgets anew on every build of the window's
// tree. UI thread only; the test message goes out on a worker.
#include "desktop/settings_form/form_vars.hpp"
#include "foundation/secret_store.hpp"
#include "gui/shell/window_context.hpp"
#include "gui/widgets/style.hpp"

class QWidget;

namespace quillmont::gui {

class Card;

class DiscordCard final {
public:
    explicit DiscordCard(const WindowContext& context);

    // The card, unplaced.
    Card* build(QWidget* parent);

    // Stores the trimmed webhook entry in the secret store; quiet logs only a failure.
    void save_discord_webhook(bool quiet = false);
    // Sends a test message on a worker thread and returns at once.
    void test_notification();

private:
    const Style& style_;
    desktop::FormVars* form_vars_;
    SecretStore& secret_store_;
    WindowActions& actions_;
};

}  // namespace quillmont::gui
