/*
 * Assembles the running updater in a fixed order. It sweeps old installer copies, reads the
 * running build and returns no updater when that fails, then builds the checker inside a worker,
 * the PackageKit installer, the controller and the updates model. The controller opens private
 * copies through the installer, and logLine turns model state changes into log lines. RunDefaults
 * keeps preferences in memory when no defaults store is given.
 */
#include "Wrenlings/LiveUpdater.h"

#include "Wrenlings/UpdateControllerPort.h"

#include "updates/CurlUpdateTransport.h"
#include "updates/InstallerHandoff.h"

#include <fmt/format.h>

#include <map>

namespace wrenlings {

namespace {

// Without a user defaults file (no home folder) the preferences last for the run.
class RunDefaults final : public UpdateDefaults {
  public:
    // Bools and numbers sit in separate maps, so a key set only through setBool reads as absent
    // through numberValue.
    std::optional<bool> boolValue(std::string_view key) const override { return find(bools_, key); }
    std::optional<double> numberValue(std::string_view key) const override { return find(numbers_, key); }
    void setBool(std::string_view key, bool value) override { bools_[std::string(key)] = value; }
    void setNumber(std::string_view key, double value) override { numbers_[std::string(key)] = value; }

  private:
    template <class T>
    static std::optional<T> find(const std::map<std::string, T, std::less<>>& map, std::string_view key) {
        const auto it = map.find(key);
        return it == map.end() ? std::nullopt : std::optional<T>(it->second);
    }
    std::map<std::string, bool, std::less<>> bools_;
    std::map<std::string, double, std::less<>> numbers_;
};

} // namespace

// Only outcomes log: ready names the staged version and build, failed is an error naming the
// failure, and idle and checking give nothing.
std::optional<std::pair<LogLevel, std::string>> LiveUpdater::logLine(const UpdateState& state) {
    switch (state.kind()) {
    case UpdateState::Kind::ready:
        return std::pair{LogLevel::defaultLevel,
                         fmt::format("update {} (build {}) staged and verified", state.staged()->item.version,
                                     state.staged()->item.build)};
    case UpdateState::Kind::upToDate:
        return std::pair{LogLevel::defaultLevel, std::string("updates: up to date")};
    case UpdateState::Kind::failed:
        return std::pair{LogLevel::error, fmt::format("update refused: {}", name(*state.failure()))};
    case UpdateState::Kind::idle:
    case UpdateState::Kind::checking:
        break;
    }
    return std::nullopt;
}

std::unique_ptr<LiveUpdater> LiveUpdater::create(Options options) {
    // Captures options by reference and is called only inside create; the closures kept after
    // create copy options.log as logFunction instead.
    const auto log = [&options](LogLevel level, const std::string& line) {
        if (options.log) {
            options.log(level, line);
        }
    };
    // Copies the optional folder because the private-copy closure below outlives create; when it
    // is absent, the handoff's default folder is asked on each call.
    const auto copiesFolder = [folder = options.copiesFolder] {
        return folder ? *folder : InstallerHandoff::copiesFolder();
    };
    // Runs before the build check, so old copies are swept even when updates end up off.
    for (const auto& removed :
         InstallerHandoff::removeStaleCopies(copiesFolder(), UpdateSchedule::interval, options.now())) {
        log(LogLevel::defaultLevel, "removed an old install copy: " + removed.filename().string());
    }
    const auto build = UpdateChecker::runningBuild(options.buildNumber, false);
    // Stops here with null, so no checker, installer or controller is made.
    if (!build) {
        log(LogLevel::error, "updates off: CFBundleVersion is missing or not a whole number");
        return nullptr;
    }

    const UpdateSource source =
        options.source ? *options.source : UpdateSource::resolve(options.environment, false);
    const auto key = AppcastSignature::publicKey(options.publicKey);
    UpdateChecker checker(
        source, UpdateChecker::runningSystemVersion(), std::make_shared<CurlUpdateTransport>(source),
        options.stagingDirectory ? *options.stagingDirectory
                                 : UpdateChecker::stagingDirectory(options.environment, false),
        key);

    // Uses new because the constructor is private, which make_unique cannot reach.
    std::unique_ptr<LiveUpdater> updater(new LiveUpdater());
    updater->worker_ = std::make_unique<UpdateCheckWorker>(std::move(checker), *build, options.main);
    updater->installer_ = std::make_unique<PackageKitInstaller>(
        PackageKitInstaller::Options{options.busAddress, std::chrono::seconds(25), std::chrono::hours(1)},
        options.main);
    const auto logFunction = options.log;
    updater->controller_ = UpdateController::create({
        updater->worker_->operation(),
        options.defaults ? options.defaults : std::make_shared<RunDefaults>(),
        options.now,
        UpdateSchedule::wallClock(options.after, options.now),
        [opener = updater->installer_->opener(), logFunction](const std::filesystem::path& copy) {
            // A failure to open the copy is only logged as an error; nothing here retries it.
            InstallerHandoff::open(copy, opener, [logFunction](const std::string& error) {
                if (logFunction) {
                    logFunction(LogLevel::error, "Installer did not open the update: " + error);
                }
            });
        },
        [key, copiesFolder](const StagedUpdate& staged) {
            // Passes the same public key the checker was given, and puts the copy in the folder
            // swept at launch.
            return InstallerHandoff::privateCopy(staged, key, InstallerHandoff::quarantines(false),
                                                 copiesFolder());
        },
        {},
    });
    updater->model_ =
        std::make_shared<UpdatesModel>(std::make_shared<UpdateControllerPort>(updater->controller_),
                                       UpdatesModel::version(options.shortVersion, options.buildNumber));
    // The hook holds only logFunction, not the updater, so it needs nothing of the updater to log.
    updater->model_->onStateChange = [logFunction](const UpdateState& state) {
        if (const auto line = logLine(state); line && logFunction) {
            logFunction(line->first, line->second);
        }
    };
    return updater;
}

// Members are destroyed in reverse order: model, controller, installer, then worker.
LiveUpdater::~LiveUpdater() = default;

} // namespace wrenlings
