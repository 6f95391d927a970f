#include "Wrenlings/LiveSnapshotPort.h"

namespace wrenlings {

LiveSnapshotPort::LiveSnapshotPort(std::unique_ptr<LiveSnapshotSource> source) : source_(std::move(source)) {
    // The source asks for these on each capture and change; they reach the controller's hooks, which are
    // set after construction.
    source_->fullscreenDisplay = [this]() -> std::optional<std::uint32_t> {
        return fullscreenDisplay ? fullscreenDisplay() : std::nullopt;
    };
    source_->onQuietSignalChange = [this] {
        if (onQuietSignalChange)
            onQuietSignalChange();
    };
    source_->onFrontmostChange = [this] {
        if (onFrontmostChange)
            onFrontmostChange();
    };
}

} // namespace wrenlings
