/*
 * Turns updater outcomes into text: log names for failures, and the one-sentence status for each
 * kind of state.
 */
#include "updates/UpdateState.h"

namespace wrenlings {

std::string_view name(UpdateFailure failure) {
    switch (failure) {
    case UpdateFailure::unreachable:
        return "unreachable";
    case UpdateFailure::untrustedSource:
        return "untrustedSource";
    case UpdateFailure::didNotVerify:
        return "didNotVerify";
    case UpdateFailure::changedOnDisk:
        return "changedOnDisk";
    }
    // An out-of-range enum value falls back to the first case's name.
    return "unreachable";
}

const std::string& UpdateState::failedText() {
    // Built once from appName on first call.
    static const std::string text =
        "The update couldn't be checked. " + std::string(appName) + " will try again tomorrow.";
    return text;
}

std::string UpdateState::statusText() const {
    switch (kind_) {
    case Kind::ready:
        // Only the ready factory stores a staged update, so it is present here.
        return "Version " + staged_->item.version + " is ready to install.";
    case Kind::failed:
        return failedText();
    case Kind::idle:
        return "Wrenlings checks for updates once a day.";
    case Kind::checking:
        return "Checking for updates";
    case Kind::upToDate:
        return "Wrenlings is up to date.";
    }
    // An out-of-range kind yields an empty string.
    return {};
}

} // namespace wrenlings
