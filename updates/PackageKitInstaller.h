#pragma once

#include "updates/InstallerHandoff.h"

#include "WrenlingsCore/Executor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace wrenlings {

// The system installer: a PackageKit transaction on the system bus that installs local package files.
// polkit asks the user for consent. Each hand-off runs on a thread of its own: create a transaction, ask
// for an interactive one, InstallFiles, then wait for its outcome. The completion runs on the main
// executor, at most once: an error for a failed call, an ErrorCode or an unsuccessful end; nothing when
// the installation finished or nothing was heard before `outcomeTimeout`.
class PackageKitInstaller {
  public:
    struct Options {
        std::optional<std::string> busAddress; // the system bus when absent
        std::chrono::milliseconds callTimeout{25'000};
        std::chrono::milliseconds outcomeTimeout{3'600'000};
    };

    PackageKitInstaller(Options options, std::shared_ptr<Executor> main);
    // Stops waiting for outcomes and joins the threads; their completions are dropped.
    ~PackageKitInstaller();
    PackageKitInstaller(const PackageKitInstaller&) = delete;
    PackageKitInstaller& operator=(const PackageKitInstaller&) = delete;

    // An opener for `InstallerHandoff::open`; it holds the installer weakly (a call after the installer
    // is gone reports an error).
    InstallerHandoff::Opener opener();

    // Main thread.
    void install(std::vector<std::filesystem::path> files, InstallerHandoff::OpenCompletion completion);

    static constexpr const char* service = "org.freedesktop.PackageKit";
    static constexpr const char* managerPath = "/org/freedesktop/PackageKit";
    static constexpr const char* managerInterface = "org.freedesktop.PackageKit";
    static constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";

  private:
    struct State;
    static void start(const std::shared_ptr<State>& state, std::vector<std::filesystem::path> files,
                      InstallerHandoff::OpenCompletion completion);
    std::shared_ptr<State> state_;
};

} // namespace wrenlings
