#include "fleet/fleet_control_service.hpp"

#include <algorithm>
#include <chrono>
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
#include "platform/process_info.hpp"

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
        // Children started one after the other (each reads its learning file first) would
        // otherwise poll spread over the whole interval, each on a processor woken for it.
        options.poll_on_shared_grid = true;
        options.shared_log_prefix = spec.log_prefix;
        options.learning_write_phase = spec.learning_write_phase;
        options.poll_grid_offset = spec.poll_grid_offset;
        return std::make_shared<FanControlService>(spec.settings, spec.queue, spec.notifier, std::move(options));
    };
}

std::shared_ptr<const AppSettings> copy_for(const AppSettings& settings, const FleetMinerConfig& profile) {
    return std::make_shared<const AppSettings>(settings_for_fleet_miner(settings, profile));
}

// The entries a fleet of these settings runs, one per id: the first enabled entry of each.
std::vector<std::reference_wrapper<const FleetMinerConfig>> wanted_entries(const AppSettings& settings) {
    std::vector<std::reference_wrapper<const FleetMinerConfig>> out;
    for (const FleetMinerConfig& entry : settings.enabled_fleet_miners()) {
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const FleetMinerConfig& m) { return m.id == entry.id; });
        if (!seen) out.push_back(entry);
    }
    return out;
}

bool same_miner(const FleetMinerConfig& a, const FleetMinerConfig& b) {
    return a.id == b.id && a.ip == b.ip && a.port == b.port;
}

// The entry a child started for `profile` still serves: the wanted entry of its id when it
// keeps the child's address and port. A miner removed, disabled or re-addressed has none.
std::optional<FleetMinerConfig> served_entry(const AppSettings& settings, const FleetMinerConfig& profile) {
    for (const FleetMinerConfig& entry : wanted_entries(settings))
        if (entry.id == profile.id) return same_miner(entry, profile) ? std::optional(entry) : std::nullopt;
    return std::nullopt;
}

// A kept child's labels take its entry's current name: from here on its log lines and
// notifications name the miner as the settings do.
void follow_name(FleetMinerRuntime& child) {
    if (child.notifier) child.notifier->follow(child.profile);
    if (child.log_prefix) child.log_prefix->set(miner_log_prefix(child.profile));
}

bool has_child(const std::vector<FleetMinerRuntime>& children, const std::string& miner_id) {
    return std::any_of(children.begin(), children.end(),
                       [&](const FleetMinerRuntime& child) { return child.profile.id == miner_id; });
}

// How many wanted miners of `before` are gone from `after`, and how many are new there.
std::pair<std::size_t, std::size_t> membership_change(const AppSettings& before, const AppSettings& after) {
    const auto old_entries = wanted_entries(before);
    const auto new_entries = wanted_entries(after);
    const auto count_missing = [](const auto& from, const auto& in) {
        return static_cast<std::size_t>(std::count_if(from.begin(), from.end(), [&](const FleetMinerConfig& m) {
            return std::none_of(in.begin(), in.end(), [&](const FleetMinerConfig& n) { return same_miner(m, n); });
        }));
    };
    return {count_missing(old_entries, new_entries), count_missing(new_entries, old_entries)};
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
    std::shared_ptr<const AppSettings> before;
    std::vector<std::shared_ptr<const AppSettings>> copies;  // per kept child
    std::vector<std::shared_ptr<ControlService>> kept;
    std::vector<std::shared_ptr<ControlService>> stopped;
    for (;;) {
        std::vector<FleetMinerConfig> profiles;
        {
            std::scoped_lock lock(mutex_);
            for (const FleetMinerRuntime& child : children_) profiles.push_back(child.profile);
        }
        // The copies are built and validated here, outside the lock, before anything changes:
        // those of the kept children and those the fleet thread will build for new entries.
        std::vector<std::optional<FleetMinerConfig>> entries;
        std::vector<std::shared_ptr<const AppSettings>> candidate_copies;
        for (const FleetMinerConfig& profile : profiles) {
            entries.push_back(served_entry(*settings, profile));
            candidate_copies.push_back(entries.back() ? copy_for(*settings, *entries.back()) : nullptr);
        }
        for (const FleetMinerConfig& entry : wanted_entries(*settings)) {
            const bool served =
                std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e && e->id == entry.id; });
            if (!served) copy_for(*settings, entry);
        }
        const std::string primary = resolve_primary_miner_id(*settings);
        std::scoped_lock lock(mutex_);
        // Only the fleet thread adds children, and only this update removes them: a child
        // registered meanwhile needs its copy too. One started after this point sees the new
        // settings itself.
        if (children_.size() != profiles.size()) continue;
        before = settings_;
        settings_ = settings;
        primary_miner_id_ = primary;
        std::vector<FleetMinerRuntime> remaining;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (!entries[i]) {
                stopped.push_back(children_[i].service);
                continue;
            }
            children_[i].profile = std::move(*entries[i]);
            children_[i].settings = candidate_copies[i];
            follow_name(children_[i]);
            kept.push_back(children_[i].service);
            copies.push_back(candidate_copies[i]);
            remaining.push_back(std::move(children_[i]));
        }
        children_ = std::move(remaining);
        // Kept until they have ended, so that the close can still wait for them; those that
        // have ended already are let go here.
        std::erase_if(retired_, [](const std::shared_ptr<ControlService>& child) {
            return child->wait_finished(std::chrono::milliseconds(0));
        });
        retired_.insert(retired_.end(), stopped.begin(), stopped.end());
        break;
    }
    // Out of the list now, so no later operation reaches them; neither call waits.
    for (const std::shared_ptr<ControlService>& child : stopped) {
        child->post(StopAutotune{});
        child->request_stop();
    }
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i]->post(ApplySettings{copies[i]});
    // Only a running fleet follows the list; one not started yet starts from it, and one
    // whose thread has ended starts nothing more.
    bool running = false;
    {
        std::scoped_lock lock(ended_mutex_);
        running = started_ && !ended_;
    }
    const auto [gone, joined] = membership_change(*before, *settings);
    if (running && (gone > 0 || joined > 0))
        logger_.info(Category{CATEGORY_NORMAL}, "fleet changed: %s miner(s) stopped, %s started", gone, joined);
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

bool FleetControlService::wait_finished(std::chrono::milliseconds real_timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + real_timeout;
    if (!wait_stopped(real_timeout)) return false;
    std::vector<std::shared_ptr<ControlService>> children = child_services();
    {
        std::scoped_lock lock(mutex_);
        children.insert(children.end(), retired_.begin(), retired_.end());
    }
    for (const std::shared_ptr<ControlService>& child : children) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!child->wait_finished(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
}

void FleetControlService::note_end_of_process() {
    std::vector<std::shared_ptr<ControlService>> children = child_services();
    {
        std::scoped_lock lock(mutex_);
        children.insert(children.end(), retired_.begin(), retired_.end());
    }
    for (const std::shared_ptr<ControlService>& child : children) child->note_end_of_process();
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
    reconcile_children(learning_files);

    // One record for every turn: its list keeps its room from turn to turn.
    FleetTurn turn;
    read_turn(turn);
    relay_.publish_fleet_summary(*turn.settings, turn.primary_miner_id);
    // A stop asked before this point still let every child start; they are stopped below.
    while (!stop_event_.is_set()) {
        // Entries a settings update added or re-addressed start here, a turn after the save.
        const bool members_changed = reconcile_children(learning_files);
        read_turn(turn);
        if (!relay_.drain_child_events(turn) && members_changed)
            relay_.publish_fleet_summary(*turn.settings, turn.primary_miner_id);
        clock_->wait_for(stop_event_, RELAY_WAIT_SECONDS);
    }
    for (const std::shared_ptr<ControlService>& child : child_services()) {
        child->post(StopAutotune{});
        child->request_stop();
    }
    logger_.info(Category{CATEGORY_NORMAL}, "fleet service stopped");
}

bool FleetControlService::reconcile_children(FleetLearningFiles& learning_files) {
    // Only a settings update changes which miners should run, and every update puts its own
    // record in place: a turn under the settings already reconciled has nothing to do.
    {
        std::scoped_lock lock(mutex_);
        if (settings_ == reconciled_settings_) return false;
    }
    bool changed = false;
    std::shared_ptr<const AppSettings> base;
    for (;;) {
        std::optional<FleetMinerConfig> missing;
        FleetPlace place;
        {
            std::scoped_lock lock(mutex_);
            base = settings_;
            const auto entries = wanted_entries(*settings_);
            place.count = entries.size();
            for (place.index = 0; place.index < entries.size(); ++place.index)
                if (!has_child(children_, entries[place.index].get().id)) {
                    missing = entries[place.index];
                    break;
                }
        }
        if (!missing) break;
        start_child(base, *missing, place, learning_files);
        changed = true;
    }
    // Each child read its learning file here, on this thread: what the reading left free is
    // given back, so that it neither stays resident nor slows this thread's later
    // allocations (the relay's), which come from the same pool.
    if (changed) platform::release_free_memory();
    // Settings that came after `base` are reconciled on the next turn.
    reconciled_settings_ = std::move(base);
    std::vector<FleetMinerConfig> running;
    {
        std::scoped_lock lock(mutex_);
        for (const FleetMinerRuntime& child : children_) running.push_back(child.profile);
    }
    std::vector<std::string> running_ids;
    for (const FleetMinerConfig& profile : running) running_ids.push_back(profile.id);
    // A stopped miner's row goes with it; its events still queued are never relayed.
    const bool forgotten = relay_.retain_miners(running_ids);
    // A renamed miner's tile shows its new name from this turn's summary on.
    const bool renamed = relay_.follow_names(running);
    return forgotten || renamed || changed;
}

bool FleetControlService::start_child(std::shared_ptr<const AppSettings> base, const FleetMinerConfig& profile,
                                      FleetPlace place, FleetLearningFiles& learning_files) {
    std::shared_ptr<const AppSettings> copy = copy_for(*base, profile);
    auto queue = std::make_shared<EventQueue>(FLEET_EVENT_QUEUE_MAX);
    const FleetLearningFiles::Assignment learning = learning_files.assign(profile);
    if (learning.clash)
        logger_.warning(Category{CATEGORY_WARNING},
                        "learning file %s is already used by fleet miner %s; fleet miner %s uses %s",
                        path_text(learning.clash->wanted), learning.clash->used_by, profile.id,
                        path_text(learning.path));
    auto notifier = std::make_shared<MinerPrefixedNotifier>(notifier_, profile);
    auto log_prefix = std::make_shared<SharedLogPrefix>(miner_log_prefix(profile));
    // Children started together so poll one after the other and write their learning files
    // spread over the write period.
    const FleetChildSpec spec{.settings = copy,
                              .queue = queue,
                              .notifier = notifier,
                              .learning_path = learning.path,
                              .service_name = CHILD_NAME_PREFIX + profile.id,
                              .log_prefix = log_prefix,
                              .learning_write_phase =
                                  static_cast<double>(place.index) / static_cast<double>(place.count),
                              .poll_grid_offset = static_cast<double>(place.index) * FLEET_POLL_SPACING_SECONDS};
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
                children_.push_back(FleetMinerRuntime{current, copy, queue, service, notifier, log_prefix});
                // Renamed while it was built: it starts under the new name.
                follow_name(children_.back());
                break;
            }
            base = settings_;
        }
        // Removed, disabled or re-addressed while it was built: it is dropped unstarted, so
        // it never reaches the miner.
        std::optional<FleetMinerConfig> entry = served_entry(*base, current);
        if (!entry) return false;
        current = std::move(*entry);
        copy = copy_for(*base, current);
        service->post(ApplySettings{copy});
    }
    relay_.add_miner(current);
    // A stop that came before this child was registered did not reach it: it starts
    // stopped, so it never writes to its miner.
    if (stop_event_.is_set()) service->request_stop();
    service->start();
    return true;
}

void FleetControlService::read_turn(FleetTurn& turn) const {
    std::scoped_lock lock(mutex_);
    turn.settings = settings_;
    turn.primary_miner_id = primary_miner_id_;
    // Assigned in place: the entries' texts keep their room too.
    turn.children.resize(children_.size());
    for (std::size_t i = 0; i < children_.size(); ++i) {
        turn.children[i].profile = children_[i].profile;
        turn.children[i].queue = children_[i].queue;
    }
}

}  // namespace quillmont
