#pragma once

#include "updates/AppcastItem.h"

#include "WrenlingsCore/Date.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// A verified package in the staging folder and the feed item it belongs to.
struct StagedUpdate {
    AppcastItem item;
    std::filesystem::path package;
    Date verifiedAt; // the `now` of the check that produced it

    friend bool operator==(const StagedUpdate&, const StagedUpdate&) = default;
};

enum class UpdateFailure { unreachable, untrustedSource, didNotVerify, changedOnDisk };

// The case name ("unreachable", "untrustedSource", "didNotVerify", "changedOnDisk"), as the log shows it.
std::string_view name(UpdateFailure failure);

// What the updater last found. Checks never fail as a whole: they end in one of these.
class UpdateState {
  public:
    enum class Kind { ready, failed, idle, checking, upToDate };

    // The application's name in the update texts.
    static constexpr std::string_view appName = "Wrenlings";

    static UpdateState ready(StagedUpdate staged) { return UpdateState(Kind::ready, std::move(staged), {}); }
    static UpdateState failed(UpdateFailure failure) { return UpdateState(Kind::failed, {}, failure); }
    static UpdateState idle() { return UpdateState(Kind::idle, {}, {}); }
    static UpdateState checking() { return UpdateState(Kind::checking, {}, {}); }
    static UpdateState upToDate() { return UpdateState(Kind::upToDate, {}, {}); }

    Kind kind() const { return kind_; }
    // The staged update of `ready`, else null.
    const StagedUpdate* staged() const { return staged_ ? &*staged_ : nullptr; }
    // The failure of `failed`, else absent.
    std::optional<UpdateFailure> failure() const { return failure_; }

    // The one-sentence text the update rows show.
    std::string statusText() const;
    // Every failure reads the same to the user.
    static const std::string& failedText();

    friend bool operator==(const UpdateState&, const UpdateState&) = default;

  private:
    UpdateState(Kind kind, std::optional<StagedUpdate> staged, std::optional<UpdateFailure> failure)
        : kind_(kind), staged_(std::move(staged)), failure_(failure) {}

    Kind kind_;
    std::optional<StagedUpdate> staged_;
    std::optional<UpdateFailure> failure_;
};

} // namespace wrenlings
