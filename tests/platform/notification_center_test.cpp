/*
 * Checks how NotificationCenter registers observers, posts to them and removes them. A post runs
 * the matching observers before it returns, so the tests compare plain local counters and lists
 * straight afterwards.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(NotificationCenter, DeliversSynchronouslyInOrderWithUserInfoAndObjectFilter) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Equal values on purpose: the filter has to tell senders apart by address.
  const int sender = 0, otherSender = 0;
  center.addObserver("ReaderConnected", [&](const Notification& n) {
    calls.push_back("a:" + stringFor(n.userInfo, "name").value_or("?"));
  });
  center.addObserver("ReaderConnected", [&](const Notification&) { calls.push_back("b"); }, &sender);
  center.addObserver("Other", [&](const Notification&) { calls.push_back("other"); });

  center.post("ReaderConnected", Dictionary{{"name", Value("R1")}}, &sender);
  center.post("ReaderConnected", {}, &otherSender);
  // The second post comes from another sender and carries no name, so only the unfiltered observer
  // runs.
  EXPECT_EQ(calls, (std::vector<std::string>{"a:R1", "b", "a:?"}));
  EXPECT_EQ(center.observerCount("ReaderConnected"), 2u);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersWhileCalled) {
  NotificationCenter center;
  int first = 0, second = 0, third = 0;
  // Declared before the observers, which capture the tokens by reference and read them only during
  // a post.
  NotificationCenter::Token t1 = 0, t3 = 0;
  t1 = center.addObserver("N", [&](const Notification&) {
    ++first;
    center.removeObserver(t1);
  });
  center.addObserver("N", [&](const Notification&) {
    ++second;
    center.removeObserver(t3);  // removed before its turn: not called
    center.addObserver("N", [](const Notification&) {});  // added during a post: not called in it
  });
  t3 = center.addObserver("N", [&](const Notification&) { ++third; });
  center.post("N");
  center.post("N");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 0);
}

TEST(NotificationCenter, ObserverTokenRemovesOnDestruction) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  int calls = 0;
  {
    // The observer refers to a local counter, so it must not stay registered in the default center
    // after this test.
    ObserverToken token(center, center.addObserver("Scoped", [&](const Notification&) { ++calls; }));
    center.post("Scoped");
  }
  center.post("Scoped");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
