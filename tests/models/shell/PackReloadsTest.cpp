/*
 * Checks that PackReloads gathers reported pack ids and hands them to its callback in one reload.
 * That reload comes a fixed delay after the last install, unless a flush or the end of the
 * outermost batch triggers it sooner. Each test moves time by advancing a shared ManualClock,
 * which runs the calls PackReloads scheduled on it. The fixture's callback records each id set
 * with the clock time it arrived at, so the expectations pin both content and timing.
 */
#include "WrenlingsUI/models/shell/PackReloads.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings {
namespace {

using Ids = std::set<std::string>;

class PackReloadsTest : public testing::Test {
  protected:
    // One callback call: the set it received and the clock time it came at. The defaulted equality
    // compares both, so the right ids at the wrong moment still fail, and PrintTo keeps failure
    // output short.
    struct Reload {
        Ids ids;
        double at;
        friend bool operator==(const Reload&, const Reload&) = default;
        friend void PrintTo(const Reload& r, std::ostream* os) { *os << r.ids.size() << " ids @" << r.at; }
    };

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<Reload> reloads;
    // Declared after clock and reloads, so it is built after them and destroyed before them, while
    // the members its callback uses still exist.
    std::unique_ptr<PackReloads> packs = std::make_unique<PackReloads>(clock, [this](const Ids& ids) {
        reloads.push_back({ids, clock->now()});
    });
};

// Installs land at 0, 0.5 and 1.0, and the single reload must come one second after the last, at
// 2.0, not one second after the first.
TEST_F(PackReloadsTest, ABurstReloadsOnceASecondAfterTheLastInstall) {
    packs->installed("a");
    clock->advance(0.5);
    packs->installed("b");
    clock->advance(0.5);
    packs->installed("c");
    // Time is now 1.999999, a microsecond short of the deadline.
    clock->advance(0.999999);
    EXPECT_TRUE(reloads.empty());
    clock->advance(0.000001);
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a", "b", "c"}, 2.0}}));
    EXPECT_TRUE(packs->pending().empty());
    // The reload emptied the pending set, so no further reload comes however long time runs.
    clock->advance(10);
    EXPECT_EQ(reloads.size(), 1u);
}

TEST_F(PackReloadsTest, TheSameIdTwiceIsListedOnce) {
    packs->installed("a");
    packs->installed("a");
    // The reload lands at 1.0 from a start of 0, so the delay here is one second.
    clock->advance(PackReloads::delay);
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a"}, 1.0}}));
}

// flush at time 0 reloads a at once. b, installed at 0.5, must then wait until 1.5, which means
// the call that was due for a at 1.0 must produce nothing.
TEST_F(PackReloadsTest, FlushReloadsAtOnceAndVoidsTheDelayedCall) {
    packs->installed("a");
    packs->flush();
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a"}, 0.0}}));
    // An install after the flush starts its own delay; the old closure must not cut it short.
    clock->advance(0.5);
    packs->installed("b");
    clock->advance(0.5);
    EXPECT_EQ(reloads.size(), 1u) << "the first delayed call fired for the second install";
    clock->advance(0.5);
    // b reloads alone at 0.5 + 1.0.
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a"}, 0.0}, {{"b"}, 1.5}}));
    // Nothing pending: flush does nothing.
    packs->flush();
    EXPECT_EQ(reloads.size(), 2u);
}

// Nested batches count depth, and installs inside them schedule nothing on the clock. The five
// seconds spent inside bring no reload until the depth returns to zero at time 5.0.
TEST_F(PackReloadsTest, BatchesHoldInstallsUntilTheOutermostEnds) {
    packs->beginBatch();
    packs->installed("a");
    EXPECT_EQ(clock->pendingCount(), 0u) << "no delay inside a batch";
    packs->beginBatch();
    packs->installed("b");
    clock->advance(5);
    packs->endBatch();
    EXPECT_TRUE(reloads.empty()) << "an inner end does not reload";
    EXPECT_EQ(packs->batches(), 1);
    packs->endBatch();
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a", "b"}, 5.0}}));
    EXPECT_EQ(packs->batches(), 0);
}

// a starts a delay at 0. Ending the batch reloads a and b together at once, and the call still due
// at 1.0 adds no second reload.
TEST_F(PackReloadsTest, ABatchEndsADelayAlreadyRunning) {
    packs->installed("a");
    packs->beginBatch();
    packs->installed("b");
    packs->endBatch();
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a", "b"}, 0.0}}));
    clock->advance(PackReloads::delay);
    EXPECT_EQ(reloads.size(), 1u);
}

// An empty batch reloads nothing, and an extra end keeps the depth at zero. A following batch
// still reloads when it closes.
TEST_F(PackReloadsTest, EmptyOrUnmatchedBatchesDoNothing) {
    packs->beginBatch();
    packs->endBatch();
    EXPECT_TRUE(reloads.empty());
    packs->endBatch();
    EXPECT_EQ(packs->batches(), 0) << "an unmatched end does not go below zero";
    packs->beginBatch();
    packs->installed("a");
    packs->endBatch();
    EXPECT_EQ(reloads.size(), 1u);
}

// Replacing packs destroys the fixture's instance; the new callback reports b from inside the
// reload of a.
TEST_F(PackReloadsTest, AReloadMayReportAnotherInstall) {
    packs = std::make_unique<PackReloads>(clock, [this](const Ids& ids) {
        reloads.push_back({ids, clock->now()});
        if (ids.contains("a"))
            packs->installed("b");
    });
    packs->installed("a");
    // The reload of a at 1.0 does not take b in. b starts its own delay and reloads at 2.0.
    clock->advance(PackReloads::delay);
    clock->advance(PackReloads::delay);
    EXPECT_EQ(reloads, (std::vector<Reload>{{{"a"}, 1.0}, {{"b"}, 2.0}}));
}

// Advancing past the delay after reset must not reach the destroyed instance's callback.
TEST_F(PackReloadsTest, ADelayedCallAfterDestructionDoesNothing) {
    packs->installed("a");
    packs.reset();
    clock->advance(PackReloads::delay);
    EXPECT_TRUE(reloads.empty());
}

} // namespace
} // namespace wrenlings
