#pragma once

#include "WrenlingsCore/Executor.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"
#include "updates/PackageKitInstaller.h"
#include "updates/UpdateCheckWorker.h"
#include "updates/UpdateController.h"
#include "updates/UpdateSource.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// The updater as the application runs it: old installer copies swept, the running build read, the checker
// over the live source and a curl transport on a worker thread, PackageKit as the installer, the update
// controller with its daily wall-clock schedule, and the updates model, whose state changes are logged.
// Built once at launch; the caller then starts the model. Main thread only.
class LiveUpdater {
  public:
    struct Options {
        std::shared_ptr<Executor> main;           // the main queue
        UpdateSchedule::After after;              // a main-loop timer
        std::function<Date()> now;                // the wall clock
        std::shared_ptr<UpdateDefaults> defaults; // kept for the run only when absent
        std::optional<std::string> buildNumber;   // the build's number (digits); updates are off without one
        std::optional<std::string> shortVersion;  // the build's short version, for the version label
        std::string publicKey;                    // the trusted update key, standard base64
        FileStore::Environment environment;
        std::function<void(LogLevel, std::string_view)> log;

        // Seams for tests; the shipped places when absent.
        std::optional<UpdateSource> source;
        std::optional<std::filesystem::path> stagingDirectory;
        std::optional<std::filesystem::path> copiesFolder;
        std::optional<std::string> busAddress;
    };

    // Absent (after logging why) when the build number is missing or not a whole number.
    static std::unique_ptr<LiveUpdater> create(Options options);
    ~LiveUpdater();
    LiveUpdater(const LiveUpdater&) = delete;
    LiveUpdater& operator=(const LiveUpdater&) = delete;

    const std::shared_ptr<UpdatesModel>& model() const { return model_; }
    const std::shared_ptr<UpdateController>& controller() const { return controller_; }

    // The log line of a state, as the application writes it; absent for states it does not log.
    static std::optional<std::pair<LogLevel, std::string>> logLine(const UpdateState& state);

  private:
    LiveUpdater() = default;

    // Declared first, destroyed last: their threads end after everything that could ask them for work.
    std::unique_ptr<UpdateCheckWorker> worker_;
    std::unique_ptr<PackageKitInstaller> installer_;
    std::shared_ptr<UpdateController> controller_;
    std::shared_ptr<UpdatesModel> model_;
};

} // namespace wrenlings
