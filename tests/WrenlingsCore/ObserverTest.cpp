/*
 * Checks the observer contract and the test executor. Handlers run in the order they subscribed.
 * Cancelling or destroying a Subscription removes its handler, and a cancel made during notify
 * takes effect at once. A Subscription can still be cancelled after its Observable is gone.
 * ManualExecutor runs posted work only when runUntilIdle is called, including work posted while it
 * drains.
 */
#include "WrenlingsCore/Observer.h"

#include "support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace wrenlings;

namespace {

TEST(Observer, NotifiesLiveSubscriptionsInOrder) {
    Observable<int> changed;
    std::vector<std::string> calls;
    auto a = changed.subscribe([&](int v) { calls.push_back("a" + std::to_string(v)); });
    auto b = changed.subscribe([&](int v) { calls.push_back("b" + std::to_string(v)); });
    changed.notify(1);
    // Once b is cancelled only a runs, so the second notify adds just "a2".
    b.cancel();
    changed.notify(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2"}));
    {
        // scoped is destroyed at the end of the block, and count() falls from 2 to 1, so
        // destroying a Subscription unsubscribes it; b was already cancelled above.
        auto scoped = changed.subscribe([&](int) { calls.push_back("scoped"); });
        EXPECT_EQ(changed.count(), 2u);
    }
    EXPECT_EQ(changed.count(), 1u);
}

TEST(Observer, HandlersMayUnsubscribeOthersDuringNotify) {
    Observable<> changed;
    int secondCalls = 0;
    Subscription second;
    // first is called before second, so this cancel happens mid-notify; the expected 0 calls means
    // the cancelled handler is skipped in the same notify.
    auto first = changed.subscribe([&] { second.cancel(); });
    second = changed.subscribe([&] { ++secondCalls; });
    changed.notify();
    EXPECT_EQ(secondCalls, 0);
}

TEST(Observer, SubscriptionMayOutliveTheObservable) {
    Subscription subscription;
    {
        Observable<> changed;
        // The Observable is destroyed at the end of this block while the Subscription still refers
        // to it.
        subscription = changed.subscribe([] {});
    }
    subscription.cancel(); // nothing to do, and no crash
    EXPECT_FALSE(subscription.active());
}

TEST(ManualExecutor, RunsWorkOnlyWhenAsked) {
    wrenlings::testing::ManualExecutor executor;
    std::vector<int> ran;
    executor.post([&] {
        ran.push_back(1);
        executor.post([&] { ran.push_back(3); });
    });
    executor.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(executor.pending(), 2u);
    // The count is 3 though only 2 jobs were pending, because the job posted from inside the first
    // job is drained too; it runs after job 2 since it joins the back of the queue.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

} // namespace
