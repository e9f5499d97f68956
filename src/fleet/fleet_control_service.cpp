#include "fleet/fleet_control_service.hpp"

#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "common/thread_name.hpp"
#include "controller/event_keys.hpp"
#include "controller/fan_control_service.hpp"
#include "fleet/fleet_miner_settings.hpp"
#include "fleet/miner_prefixed_notifier.hpp"
#include "foundation/config.hpp"
#include "foundation/logger.hpp"
#include "notifications/notification_sink.hpp"

namespace quillmont {

namespace {

constexpr const char* CHILD_NAME_PREFIX = "fan-control-";

template <class T>
std::shared_ptr<T> required(std::shared_ptr<T> value, const char* what) {
    if (!value) throw std::invalid_argument(what);
    return value;
}

FleetChildFactory default_child_factory(std::shared_ptr<const Clock> clock, MinerClientFactory client_factory) {
    return [clock = std::move(clock), client_factory = std::move(client_factory)](const FleetChildSpec& spec) {
        FanControlServiceOptions options;
        options.learning_path = spec.learning_path;
        options.service_name = spec.service_name;
        options.clock = clock;
        options.client_factory = client_factory;
        options.defer_snapshot_statistics = true;
        options.log_prefix = spec.log_prefix;
        return std::make_shared<FanControlService>(spec.settings, spec.queue, spec.notifier, std::move(options));
    };
}

std::shared_ptr<const AppSettings> copy_for(const AppSettings& settings, const FleetMinerConfig& profile) {
    return std::make_shared<const AppSettings>(settings_for_fleet_miner(settings, profile));
}

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

FleetControlService::FleetControlService(std::shared_ptr<const AppSettings> settings,
                                         std::shared_ptr<EventQueue> event_queue,
                                         std::shared_ptr<NotificationSink> notifier, FleetControlServiceOptions options)
    : clock_(options.clock ? std::move(options.clock) : system_clock_instance()),
      client_factory_(std::move(options.client_factory)),
      child_factory_(options.child_factory ? std::move(options.child_factory)
                                           : default_child_factory(clock_, client_factory_)),
      learning_dir_(options.learning_dir.empty() ? CONFIG_DIR() : std::move(options.learning_dir)),
      event_queue_(required(std::move(event_queue), "a fleet service needs an event queue")),
      notifier_(std::move(notifier)),
      logger_(get_logger()),
      settings_(required(std::move(settings), "a fleet service needs settings")),
      primary_miner_id_(resolve_primary_miner_id(*settings_)),
      relay_(event_queue_) {}

FleetControlService::~FleetControlService() = default;

// ---- window operations ---------------------------------------------------------------------

void FleetControlService::start() {
    std::shared_ptr<FleetControlService> self = shared_from_this();
    if (started_.exchange(true)) return;
    std::thread([self = std::move(self)] { self->thread_body(); }).detach();
}

void FleetControlService::request_stop() {
    stop_event_.set();
    for_each_child([](ControlService& child) { child.request_stop(); });
}

void FleetControlService::post(ServiceCommand command) {
    if (auto* update = std::get_if<ApplySettings>(&command)) return update_settings(std::move(update->settings));
    for_each_child([&command](ControlService& child) { child.post(command); });
}

void FleetControlService::update_settings(std::shared_ptr<const AppSettings> settings) {
    if (!settings) return;
    std::scoped_lock update(update_mutex_);
    std::vector<std::shared_ptr<const AppSettings>> copies;
    std::vector<std::shared_ptr<ControlService>> services;
    for (;;) {
        std::vector<FleetMinerConfig> profiles;
        {
            std::scoped_lock lock(mutex_);
            for (const FleetMinerRuntime& child : children_) profiles.push_back(child.profile);
        }
        // The copies are built and validated here, outside the lock, before anything changes.
        copies.clear();
        for (FleetMinerConfig& profile : profiles) {
            if (std::optional<FleetMinerConfig> entry = profile_by_id(*settings, profile.id)) profile = *entry;
            copies.push_back(copy_for(*settings, profile));
        }
        const std::string primary = resolve_primary_miner_id(*settings);
        std::scoped_lock lock(mutex_);
        // A child registered meanwhile needs its copy too; one started after this point
        // sees the new settings itself.
        if (children_.size() != profiles.size()) continue;
        settings_ = settings;
        primary_miner_id_ = primary;
        services.clear();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            children_[i].profile = std::move(profiles[i]);
            children_[i].settings = copies[i];
            services.push_back(children_[i].service);
        }
        break;
    }
    for (std::size_t i = 0; i < services.size(); ++i) services[i]->post(ApplySettings{copies[i]});
}

template <class Operation>
void FleetControlService::for_each_child(Operation operation) const {
    // The children are called outside the lock: a child call may take its own locks.
    for (const std::shared_ptr<ControlService>& child : child_services()) operation(*child);
}

// ---- any thread ----------------------------------------------------------------------------

std::shared_ptr<const AppSettings> FleetControlService::settings() const {
    std::scoped_lock lock(mutex_);
    return settings_;
}

std::string FleetControlService::primary_miner_id() const {
    std::scoped_lock lock(mutex_);
    return primary_miner_id_;
}

std::vector<FleetMinerRuntime> FleetControlService::children() const {
    std::scoped_lock lock(mutex_);
    return children_;
}

std::vector<std::shared_ptr<ControlService>> FleetControlService::child_services() const {
    std::scoped_lock lock(mutex_);
    std::vector<std::shared_ptr<ControlService>> out;
    out.reserve(children_.size());
    for (const FleetMinerRuntime& child : children_) out.push_back(child.service);
    return out;
}

bool FleetControlService::wait_stopped(std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(ended_mutex_);
    return ended_changed_.wait_for(lock, real_timeout, [&] { return ended_ || !started_; });
}

// ---- fleet thread --------------------------------------------------------------------------

void FleetControlService::thread_body() {
    set_current_thread_name(THREAD_NAME);
    try {
        run();
    } catch (...) {
        // Children already started run on until a stop request reaches them.
        report_failure();
    }
    {
        std::scoped_lock lock(ended_mutex_);
        ended_ = true;
    }
    ended_changed_.notify_all();
}

void FleetControlService::report_failure() noexcept {
    try {
        std::string text = "unknown failure";
        try {
            throw;
        } catch (const std::exception& error) {
            text = error.what();
        } catch (...) {
        }
        logger_.log_with_error(LogLevel::Error, CATEGORY_ERROR, std::current_exception(), "fleet service error: %s",
                               text);
        relay_.publish_event({event_kind::STATUS, Json{{event_keys::CONNECTION_STATE, "Error"},
                                                       {event_keys::CONTROLLER_STATE, text},
                                                       {event_keys::LAST_UPDATE_TIME, "--"}}});
    } catch (...) {
        // Nothing is left to report with.
    }
}

void FleetControlService::run() {
    const std::vector<FleetMinerConfig> profiles = enabled_profiles(*settings());
    if (profiles.empty()) {
        relay_.publish_event({event_kind::STATUS, no_enabled_miner_status()});
        return;
    }
    logger_.info(Category{CATEGORY_NORMAL}, "fleet service started with %s miner(s)", profiles.size());
    FleetLearningFiles learning_files(learning_dir_);
    for (const FleetMinerConfig& profile : profiles) start_child(profile, learning_files);

    const FleetTurn first = current_turn();
    relay_.publish_fleet_summary(*first.settings, first.primary_miner_id);
    // A stop asked before this point still let every child start; they are stopped below.
    while (!stop_event_.is_set()) {
        relay_.drain_child_events(current_turn());
        clock_->wait_for(stop_event_, RELAY_WAIT_SECONDS);
    }
    for (const std::shared_ptr<ControlService>& child : child_services()) {
        child->post(StopAutotune{});
        child->request_stop();
    }
    logger_.info(Category{CATEGORY_NORMAL}, "fleet service stopped");
}

void FleetControlService::start_child(const FleetMinerConfig& profile, FleetLearningFiles& learning_files) {
    std::shared_ptr<const AppSettings> base = settings();
    std::shared_ptr<const AppSettings> copy = copy_for(*base, profile);
    auto queue = std::make_shared<EventQueue>(FLEET_EVENT_QUEUE_MAX);
    const FleetLearningFiles::Assignment learning = learning_files.assign(profile);
    if (learning.clash)
        logger_.warning(Category{CATEGORY_WARNING},
                        "learning file %s is already used by fleet miner %s; fleet miner %s uses %s",
                        path_text(learning.clash->wanted), learning.clash->used_by, profile.id,
                        path_text(learning.path));
    const FleetChildSpec spec{copy,
                              queue,
                              std::make_shared<MinerPrefixedNotifier>(notifier_, profile),
                              learning.path,
                              CHILD_NAME_PREFIX + profile.id,
                              miner_log_prefix(profile)};
    std::shared_ptr<ControlService> service;
    {
        // What the child logs while it is built (its learning file, say) names its miner too.
        const ScopedLogPrefix prefix(spec.log_prefix);
        service = child_factory_(spec);
    }
    if (!service) throw std::logic_error("the fleet child factory gave no service");

    // Settings updates that came while the child was being built do not know it yet: hand
    // it their copy before it becomes visible to them, so that it never sees an older copy
    // after a newer one.
    FleetMinerConfig current = profile;
    for (;;) {
        {
            std::scoped_lock lock(mutex_);
            if (settings_ == base) {
                children_.push_back(FleetMinerRuntime{current, copy, queue, service});
                break;
            }
            base = settings_;
        }
        if (std::optional<FleetMinerConfig> entry = profile_by_id(*base, current.id)) current = *entry;
        copy = copy_for(*base, current);
        service->post(ApplySettings{copy});
    }
    relay_.add_miner(profile);
    // A stop that came before this child was registered did not reach it: it starts
    // stopped, so it never writes to its miner.
    if (stop_event_.is_set()) service->request_stop();
    service->start();
}

FleetTurn FleetControlService::current_turn() const {
    std::scoped_lock lock(mutex_);
    FleetTurn turn{settings_, primary_miner_id_, {}};
    turn.children.reserve(children_.size());
    for (const FleetMinerRuntime& child : children_) turn.children.push_back({child.profile, child.queue});
    return turn;
}

}  // namespace quillmont
