/*
 * Tests for NotificationCenter, which calls the observers registered for a name and sender when a
 * matching notification is posted. A parameterised table checks matching, where an empty name or a
 * null sender observes any. Further tests check that delivery is synchronous on the posting thread
 * in registration order, and that the Subscription from addObserver ends the registration when
 * reset or destroyed. They also cover removal, addition and posting from inside an observer,
 * registering and posting from several threads, and that defaultCenter is one shared instance.
 */
#include "vemo/core/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using vemo::Notification;
using vemo::NotificationCenter;
using vemo::Subscription;

namespace {

// Senders are compared by address only, so these two distinct objects act as different senders
// although their values are equal.
const int senderA = 0;
const int senderB = 0;

struct MatchRow {
    const char* observedName; // "" for any
    const void* observedSender; // nullptr for any
    const char* postedName;
    const void* postedSender;
    bool delivered;
};

// gtest calls PrintTo to describe a failing row, so the sender pointers print as A, B or null
// instead of as raw addresses.
void PrintTo(const MatchRow& row, std::ostream* out)
{
    auto sender = [](const void* pointer) { return pointer == &senderA ? "A" : pointer == &senderB ? "B" : "null"; };
    *out << "observe \"" << row.observedName << "\" from " << sender(row.observedSender) << ", post \""
         << row.postedName << "\" from " << sender(row.postedSender);
}

// Names match case-sensitively. An observer bound to a sender ignores posts from other senders and
// posts with no sender, while an observer of any sender also takes posts that give none.
const MatchRow kMatchRows[] = {
    {"Changed", nullptr, "Changed", nullptr, true},
    {"Changed", nullptr, "Changed", &senderA, true},
    {"Changed", nullptr, "Other", &senderA, false},
    {"Changed", nullptr, "changed", nullptr, false},
    {"Changed", &senderA, "Changed", &senderA, true},
    {"Changed", &senderA, "Changed", &senderB, false},
    {"Changed", &senderA, "Changed", nullptr, false},
    {"", &senderA, "Anything", &senderA, true},
    {"", &senderA, "Anything", &senderB, false},
    {"", nullptr, "Anything", &senderB, true},
    {"", nullptr, "Anything", nullptr, true},
};

} // namespace

class NotificationMatching : public ::testing::TestWithParam<MatchRow> { };

TEST_P(NotificationMatching, ByNameAndSender)
{
    const MatchRow& row = GetParam();
    NotificationCenter center;
    int calls = 0;
    // The subscription is held in a local so the observer stays registered until the post has run.
    auto observer = center.addObserver(row.observedName, row.observedSender, [&](const Notification&) { ++calls; });
    center.post(row.postedName, row.postedSender);
    EXPECT_EQ(calls, row.delivered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, NotificationMatching, ::testing::ValuesIn(kMatchRows));

TEST(NotificationCenter, DeliversSynchronouslyInRegistrationOrder)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    auto caller = std::this_thread::get_id();
    std::vector<Subscription> observers;
    for (const char* observer : {"first", "second", "third"}) {
        // observer is captured by value because the loop variable changes; everything else is
        // captured by reference.
        observers.push_back(center.addObserver("Changed", nullptr, [&, observer](const Notification& notification) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(notification.name, "Changed");
            EXPECT_EQ(notification.sender, &senderA);
            EXPECT_EQ(*notification.userInfo.find("key")->text(), "value");
            calls.push_back(observer);
        }));
    }
    // The post carries a sender and user info that each observer checks, and calls being full when
    // post returns shows delivery finished inside the call.
    center.post("Changed", &senderA, {{"key", "value"}});
    EXPECT_EQ(calls, (std::vector<std::string> {"first", "second", "third"}));
}

TEST(NotificationCenter, RemovedObserversAreNotCalled)
{
    NotificationCenter center;
    int calls = 0;
    auto subscription = center.addObserver("", nullptr, [&](const Notification&) { ++calls; });
    EXPECT_TRUE(subscription);
    // reset ends the registration and leaves the Subscription empty; a second reset on the empty
    // one is expected to do nothing.
    subscription.reset();
    EXPECT_FALSE(subscription);
    subscription.reset();
    {
        auto scoped = center.addObserver("", nullptr, [&](const Notification&) { ++calls; });
        // The registration moves with the Subscription, and it ends when moved goes out of scope,
        // so the later post reaches no one.
        auto moved = std::move(scoped);
    }
    center.post("Changed");
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, RemovingObserversDuringDelivery)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    Subscription first, self, later;
    first = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("first"); });
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        // The observer runs on after removing itself and an observer already called.
        self.reset();
        first.reset();
        later.reset();
        calls.push_back("self after removal");
    });
    later = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("later"); });
    auto last = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("last"); });

    // Delivery of this post goes on past the removals: first was already called, later is skipped,
    // and last still runs.
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string> {"first", "self", "self after removal", "last"}));
    calls.clear();
    // On the second post only last is still registered.
    center.post("N");
    EXPECT_EQ(calls, (std::vector<std::string> {"last"}));
}

TEST(NotificationCenter, ObserversAddedDuringDeliveryWaitForTheNextPost)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    Subscription added;
    auto adder = center.addObserver("N", nullptr, [&](const Notification& notification) {
        calls.push_back("adder " + std::string(*notification.userInfo.find("n")->text()));
        // Registers only once, on the first call; the new observer misses post 1, which is being
        // delivered, and receives post 2.
        if (!added) {
            added = center.addObserver("N", nullptr, [&](const Notification& inner) {
                calls.push_back("added " + std::string(*inner.userInfo.find("n")->text()));
            });
        }
    });
    center.post("N", nullptr, {{"n", "1"}});
    center.post("N", nullptr, {{"n", "2"}});
    EXPECT_EQ(calls, (std::vector<std::string> {"adder 1", "adder 2", "added 2"}));
}

TEST(NotificationCenter, ObserversMayPostInTurn)
{
    NotificationCenter center;
    std::vector<std::string> calls;
    auto outer = center.addObserver("Outer", nullptr, [&](const Notification&) {
        calls.push_back("outer");
        // The nested post is delivered completely before the outer observer returns.
        center.post("Inner");
    });
    auto inner = center.addObserver("Inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });
    center.post("Outer");
    EXPECT_EQ(calls, (std::vector<std::string> {"outer", "inner"}));
}

TEST(NotificationCenter, RegistryIsSafeAcrossThreads)
{
    NotificationCenter center;
    std::atomic<int> delivered = 0;
    auto steady = center.addObserver("N", nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Each of 4 threads registers and posts 500 times, and its subscription ends at
                // the end of each iteration, so steady counts exactly 4 × 500 = 2000 deliveries.
                auto subscription = center.addObserver("N", nullptr, [](const Notification&) {});
                center.post("N");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(delivered.load(), 2000);
}

TEST(NotificationCenter, SubscriptionOutlivingItsCentreEndsQuietly)
{
    // Declared outside the block so that it outlives the center it registers with.
    Subscription subscription;
    {
        NotificationCenter center;
        subscription = center.addObserver("N", nullptr, [](const Notification&) {});
    }
    // The test passes if this reset, made after the center was destroyed, returns normally.
    subscription.reset();
}

TEST(NotificationCenter, DefaultCenterIsShared)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto subscription = NotificationCenter::defaultCenter().addObserver(
        "VemoTestNotification", nullptr, [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("VemoTestNotification");
    // After the reset the second post reaches no observer, so calls stays at 1.
    subscription.reset();
    NotificationCenter::defaultCenter().post("VemoTestNotification");
    EXPECT_EQ(calls, 1);
}
