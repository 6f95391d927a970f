/*
 * Gathers pack installs into single reload calls. Each install outside a batch bumps token_ and
 * schedules a delayed flush whose callback reaches the object through a weak handle to self_,
 * acting only if its token is still current. flush clears the pending set before it reloads and
 * also bumps the token, so earlier timers do nothing.
 */
#include "WrenlingsUI/models/shell/PackReloads.h"

#include <utility>

namespace wrenlings {

PackReloads::PackReloads(std::shared_ptr<StageClock> clock, Reload reload)
    : clock_(std::move(clock)), reload_(std::move(reload)), self_(std::make_shared<PackReloads*>(this)) {}

PackReloads::~PackReloads() = default;

void PackReloads::installed(const std::string& id) {
    pending_.insert(id);
    if (batches_ > 0)
        return;
    const std::uint64_t token = ++token_;
    std::weak_ptr<PackReloads*> weak = self_;
    clock_->after(delay, [weak, token] {
        if (const auto self = weak.lock(); self && (*self)->token_ == token)
            (*self)->flush();
    });
}

void PackReloads::flush() {
    if (pending_.empty())
        return;
    // Emptied before reload runs, so installs reported during the reload start a fresh set.
    const std::set<std::string> installed = std::exchange(pending_, {});
    ++token_;
    if (reload_)
        reload_(installed);
}

void PackReloads::beginBatch() {
    ++batches_;
}

void PackReloads::endBatch() {
    if (batches_ < 1)
        return;
    if (--batches_ == 0)
        flush();
}

} // namespace wrenlings
