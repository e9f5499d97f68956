// The Pools card of the Performance tab: one miner's pool rows as a status line and a detail
// box, copying one row into the form, the pool passwords in the secret store, and writing one
// pool slot. The miner is the one the title names: the fleet's primary in fleet mode (whose
// rows the fleet's snapshots bring), else the Connection card's. Reads and writes run on
// "pool-refresh" and "pool-apply" workers, each with a client of its own for the record taken
// when its button was pressed; they reach the card only through the UI dispatcher, and always
// address that one miner, whether or not a service runs.
#include "gui/cards/pools_card.hpp"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QPointer>

#include "api/errors.hpp"
#include "api/miner_client.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "desktop/pools/pool_texts.hpp"
#include "desktop/settings_form/service_target.hpp"
#include "desktop/shell/background.hpp"
#include "foundation/logger.hpp"
#include "foundation/presets.hpp"
#include "gui/widgets/button.hpp"
#include "gui/widgets/card.hpp"
#include "gui/widgets/card_buttons.hpp"
#include "gui/widgets/grid.hpp"
#include "gui/widgets/text_box.hpp"
#include "gui/widgets/widgets.hpp"

namespace quillmont::gui {

namespace {

constexpr int STATUS_WRAP = 300;
constexpr int INFO_BOX_HEIGHT = 170;
constexpr int INFO_BOX_FONT_SIZE = 10;
// An accepted write is read back once the miner has had a moment to switch.
constexpr int REFRESH_AFTER_WRITE_MS = 1500;

constexpr std::string_view NO_POOL_DATA_STATUS = "No pool data yet";
constexpr std::string_view REFRESHING_TEXT = "Refreshing pool status...";
constexpr std::string_view REFRESH_FAILED_PREFIX = "Pool refresh failed: ";
constexpr std::string_view LEGACY_STYLE = "Legacy Single";
constexpr std::string_view WEIGHTED_MODE = "Dual / Weighted Mining";
constexpr std::string_view STRATUM_V2 = "Stratum V2";
constexpr std::string_view CONFIRM_TITLE = "Apply Pool Slot";
constexpr std::string_view CONFIRM_TEXT =
    "Changing pool settings can redirect mining rewards. Quillmont OS applies supported pool changes live without "
    "restarting mining. Continue?";

// Which miner a record's rows come from, to tell one miner from another.
std::optional<std::string> address_of(const std::optional<desktop::PoolMiner>& miner) {
    if (!miner) return std::nullopt;
    return desktop::host_port_text(miner->settings->miner_ip, miner->settings->port);
}

// What one apply worker writes: the record of the press and the secrets as they were then.
struct PoolWrite {
    std::shared_ptr<const AppSettings> settings;
    int slot = 0;
    std::string admin_password;
    std::string worker_password;
    std::string authority_key;
};

// The write of the record's command style; the mode follows only a slot write.
ApiCommandResult write_pool(MinerClient& client, const PoolWrite& write) {
    const AppSettings& s = *write.settings;
    if (s.pool_command_style == LEGACY_STYLE)
        return client.set_pool_legacy_single(s.pool_url, s.pool_worker, write.worker_password, s.pool_admin_username,
                                             write.admin_password);
    ApiCommandResult result =
        client.set_pool_slot(write.slot, s.pool_url, s.pool_worker, write.worker_password, s.pool_admin_username,
                             write.admin_password, s.pool_quota, s.pool_protocol, write.authority_key);
    if (!result.success) return result;
    const ApiCommandResult mode = client.set_pool_mode(s.pool_mode == WEIGHTED_MODE ? 1 : 0);
    if (!mode.success)
        get_logger().warning(Category{CATEGORY_WARNING}, "pool saved, but pool mode apply failed: %s", mode.message);
    return result;
}

}  // namespace

PoolsCard::PoolsCard(const WindowContext& context)
    : style_(context.style),
      form_vars_(&context.vars),
      state_(context.state),
      scheduler_(&context.scheduler),
      dispatcher_(context.dispatcher),
      dialogs_(&context.dialogs),
      secret_store_(context.secrets),
      client_factory_(context.client_factory),
      actions_(context.actions) {
    const std::optional<desktop::PoolMiner> miner =
        current_miner(std::make_shared<const AppSettings>(actions_.settings()));
    title_var_.set(desktop::pool_card_title(miner));
    shown_address_ = address_of(miner);
}

Card* PoolsCard::build(QWidget* parent) {
    desktop::FormVars& f = *form_vars_;
    const desktop::Palette& c = style_.colors();
    Card* pools = new Card(parent, desktop::POOLS_TITLE, style_);
    pools->setObjectName("pool_card");
    pools->bind_title(title_var_);

    auto* status = new WrapLabel(pools, "", ui_font(style_, 12), ROLE_CAPTION, style_.px(STATUS_WRAP));
    status->setObjectName("pool_status");
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bind_text(status, f.pool_status_var);
    grid(pools->grid(), status, {.row = 1, .column = 0, .sticky = "ew", .padx = 12, .pady = {0, 6}, .columnspan = 2},
         style_.scale);

    auto* box = new TextBox(pools, style_,
                            {fixed_font(style_, INFO_BOX_FONT_SIZE), c.panel, c.text, Wrap::Word, c.tile_border});
    box->setObjectName("pool_info_box");
    box->setAccessibleName(QStringLiteral("Pool Details"));
    box->setFixedHeight(style_.px(INFO_BOX_HEIGHT));
    box->append_text(desktop::NO_POOL_DATA_TEXT);
    grid(pools->grid(), box, {.row = 2, .column = 0, .sticky = "ew", .padx = 12, .pady = 6, .columnspan = 2},
         style_.scale);
    state_.pool_info_box = box;

    add_button_pair(pools, 3, {4, 10}, "pool_read_buttons",
                    {"Refresh Pools", false, "pool_refresh_button", [this] { refresh_pool_info(); }},
                    {"Load Selected", false, "pool_load_button", [this] { load_selected_pool(); }});

    pools->add_option("Pool Slot", f.pool_slot_var, POOL_SLOT_CHOICES, 4);
    pools->add_option("Command Style", f.pool_command_style_var, POOL_COMMAND_STYLE_CHOICES, 5);
    pools->add_option("Pool Mode", f.pool_mode_var, POOL_MODE_CHOICES, 6);
    pools->add_option("Stratum Protocol", f.pool_protocol_var, POOL_PROTOCOL_CHOICES, 7);
    pools->add_entry("Pool Work Weight", f.pool_quota_var, 8);
    pools->add_entry("Miner Admin User", f.pool_admin_username_var, 9);
    pools->add_entry("Miner Admin Pass", f.pool_admin_password_var, 10, '*');
    pools->add_entry("Pool URL", f.pool_url_var, 11);
    pools->add_entry("Worker", f.pool_worker_var, 12);
    pools->add_entry("Worker Password", f.pool_worker_password_var, 13, '*');
    pools->add_entry("V2 Authority Key", f.pool_sv2_authority_key_var, 14);

    add_button_pair(pools, 15, {10, 12}, "pool_write_buttons",
                    {"Save Pool Login", false, "pool_save_login_button", [this] { save_pool_login(); }},
                    {"Apply Pool Slot", true, "pool_apply_button", [this] { apply_pool_config(); }});
    return pools;
}

void PoolsCard::apply_pool_snapshot(const Json& pools) {
    std::vector<Json> rows;
    if (pools.is_array())
        for (const Json& pool : pools)
            if (pool.is_object()) rows.push_back(pool);
    state_.latest_pools = std::move(rows);
    const Json shown(state_.latest_pools);
    form_vars_->pool_status_var.set_if_changed(desktop::format_pool_summary(shown));
    TextBox* box = state_.pool_info_box;
    if (box == nullptr) return;
    std::string details = desktop::format_pool_details(shown);
    // Snapshots repeat the same rows every poll: an unchanged text leaves the box (and
    // whatever the user has selected in it) alone.
    if (details == state_.last_pool_details_text) return;
    state_.last_pool_details_text = std::move(details);
    box->setReadOnly(false);
    box->clear_text();
    box->append_text(state_.last_pool_details_text);
    box->setReadOnly(true);
}

void PoolsCard::follow_settings(const AppSettings& settings) {
    const std::optional<desktop::PoolMiner> miner = current_miner(std::make_shared<const AppSettings>(settings));
    title_var_.set_if_changed(desktop::pool_card_title(miner));
    std::optional<std::string> address = address_of(miner);
    if (address == shown_address_) return;
    shown_address_ = std::move(address);
    show_no_pool_data();
}

std::optional<desktop::PoolMiner> PoolsCard::current_miner(std::shared_ptr<const AppSettings> record) const {
    // A running single-miner service keeps its address until the next Connect: the card is
    // about the miner whose pools the snapshots show, not an address typed since.
    return desktop::pool_miner(desktop::record_for_running_service(std::move(record), state_.service_address));
}

void PoolsCard::show_no_pool_data() {
    state_.latest_pools.clear();
    form_vars_->pool_status_var.set_if_changed(std::string(NO_POOL_DATA_STATUS));
    state_.last_pool_details_text = std::string(desktop::NO_POOL_DATA_TEXT);
    TextBox* box = state_.pool_info_box;
    if (box == nullptr) return;
    box->setReadOnly(false);
    box->clear_text();
    box->append_text(desktop::NO_POOL_DATA_TEXT);
    box->setReadOnly(true);
}

void PoolsCard::refresh_pool_info() {
    const std::shared_ptr<const AppSettings> record = actions_.save_settings(false);
    if (!record) return;
    const std::optional<desktop::PoolMiner> miner = current_miner(record);
    if (!miner) {
        get_logger().error(Category{CATEGORY_ERROR}, "miner IP is required");
        return;
    }
    form_vars_->pool_status_var.set(std::string(REFRESHING_TEXT));
    try {
        start_pool_refresh(*miner);
    } catch (...) {
        // No worker will report: the status line must not keep saying it refreshes.
        const std::string message = exception_message(std::current_exception());
        form_vars_->pool_status_var.set(std::string(REFRESH_FAILED_PREFIX) + message);
        get_logger().warning(Category{CATEGORY_WARNING}, "pool refresh failed: %s", message);
    }
}

void PoolsCard::start_pool_refresh(const desktop::PoolMiner& miner) {
    // The worker holds copies only; `this` is touched solely inside the calls it posts, which
    // the dispatcher drops once the window is gone. What it read is shown only while the card
    // still names the miner it read: the rows of another would appear under this one's name.
    desktop::spawn_background("pool-refresh", [this, record = miner.settings, address = address_of(miner),
                                               factory = client_factory_, dispatcher = dispatcher_] {
        try {
            const std::shared_ptr<MinerClient> client = factory(*record);
            Json rows = desktop::pool_rows(client->query_pools());
            const std::size_t count = rows.size();
            dispatcher->post([this, address, rows = std::move(rows)] {
                if (address == shown_address_) apply_pool_snapshot(rows);
            });
            get_logger().info(Category{CATEGORY_NORMAL}, "pool refresh found %s pool row(s)", count);
        } catch (...) {
            const std::string message = exception_message(std::current_exception());
            dispatcher->post([this, address, message] {
                if (address == shown_address_)
                    form_vars_->pool_status_var.set(std::string(REFRESH_FAILED_PREFIX) + message);
            });
            get_logger().warning(Category{CATEGORY_WARNING}, "pool refresh failed: %s", message);
        }
    });
}

void PoolsCard::load_selected_pool() {
    desktop::FormVars& f = *form_vars_;
    const std::int64_t slot = first_int(f.pool_slot_var.get());
    const Json* row = desktop::pool_row_for_slot(state_.latest_pools, slot);
    if (row == nullptr) {
        get_logger().warning(Category{CATEGORY_WARNING}, "no visible pool row for slot %s; press Refresh Pools first",
                             slot);
        return;
    }
    const desktop::LoadedPoolFields fields = desktop::loaded_pool_fields(*row);
    f.pool_url_var.set(fields.url);
    f.pool_worker_var.set(fields.worker);
    f.pool_quota_var.set(fields.quota);
    f.pool_protocol_var.set(fields.protocol);
    get_logger().info(Category{CATEGORY_NORMAL}, "loaded pool %s into edit form", slot);
}

void PoolsCard::save_pool_login() {
    save_pool_secrets(false);
    // The record carries the password to the service even when the store refused it: the
    // field is what the owner asked the miner to be written with.
    actions_.save_pool_login_settings();
}

void PoolsCard::save_pool_secrets(bool quiet) {
    try {
        secret_store_.set_pool_admin_password(form_vars_->pool_admin_password_var.get());
        secret_store_.set_pool_worker_password(form_vars_->pool_worker_password_var.get());
    } catch (const SecretStoreError& error) {
        get_logger().error(Category{CATEGORY_ERROR}, "pool secret save failed: %s", std::string(error.what()));
        return;
    }
    if (!quiet) get_logger().info(Category{CATEGORY_NORMAL}, "pool passwords saved to encrypted local store");
}

void PoolsCard::apply_pool_config() {
    const std::shared_ptr<const AppSettings> record = actions_.save_settings(false);
    if (!record) return;
    Logger& logger = get_logger();
    const std::optional<desktop::PoolMiner> miner = current_miner(record);
    if (!miner) {
        logger.error(Category{CATEGORY_ERROR}, "miner IP is required");
        return;
    }
    desktop::FormVars& f = *form_vars_;
    PoolWrite write{miner->settings, record->pool_slot, trim(f.pool_admin_password_var.get()),
                    trim(f.pool_worker_password_var.get()), trim(f.pool_sv2_authority_key_var.get())};
    if (write.admin_password.empty() || write.worker_password.empty()) {
        logger.error(Category{CATEGORY_ERROR}, "miner admin password and worker password are required");
        return;
    }
    if (record->pool_protocol == STRATUM_V2 && write.authority_key.empty()) {
        logger.error(Category{CATEGORY_ERROR}, "Stratum V2 requires the pool Noise authority public key");
        return;
    }
    if (!dialogs_->ask_yes_no(std::string(CONFIRM_TITLE), std::string(CONFIRM_TEXT))) return;
    save_pool_secrets(true);
    if (record->dry_run) {
        // The address goes to the log without any credentials written into it.
        logger.info(Category{CATEGORY_COMMAND},
                    "DRY RUN would apply pool %s using %s/%s/%s at weight %s: url=%s worker=%s", write.slot,
                    record->pool_command_style, record->pool_mode, record->pool_protocol, record->pool_quota,
                    desktop::pool_address_for_log(record->pool_url), record->pool_worker);
        return;
    }
    desktop::spawn_background("pool-apply", [this, write = std::move(write), factory = client_factory_,
                                             dispatcher = dispatcher_] {
        Logger& log = get_logger();
        ApiCommandResult result(false, "", "");
        try {
            const std::shared_ptr<MinerClient> client = factory(*write.settings);
            result = write_pool(*client, write);
        } catch (...) {
            log.error(Category{CATEGORY_ERROR}, "pool apply failed: %s", exception_message(std::current_exception()));
            return;
        }
        if (!result.success) {
            log.error(Category{CATEGORY_ERROR}, "pool apply rejected: %s", result.message);
            return;
        }
        log.info(Category{CATEGORY_COMMAND}, "pool %s config accepted: %s", write.slot, result.message);
        dispatcher->post([this] {
            scheduler_->after(REFRESH_AFTER_WRITE_MS, [card = QPointer<PoolsCard>(this)] {
                if (card) card->refresh_pool_info();
            });
        });
    });
}

}  // namespace quillmont::gui
