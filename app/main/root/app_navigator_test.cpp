/*
 * Tests how back requests move through the navigator's page stack and then to the frame's tabs.
 * They also check that a page's leave check blocks only back requests, not back(). A closed page's
 * task is checked after queued events are drained.
 */
#include "app/main/root/app_navigator.h"

#include <gtest/gtest.h>

#include "app/async/clock.h"
#include "platform/toolkit/testing.h"

namespace ostrevane::app {
namespace {

TEST(FrameModel, BackOnTheProfileTabShowsHomeAndOnHomeIsPassedOn) {
  FrameModel frame;
  // On the home tab the frame does not use the request.
  EXPECT_FALSE(frame.handleBack());
  frame.select(1);
  EXPECT_TRUE(frame.handleBack());
  EXPECT_EQ(frame.tabIndex(), 0);
  frame.select(0);  // the tab already shown
  EXPECT_EQ(frame.tabIndex(), 0);
  frame.select(5);
  EXPECT_EQ(frame.tabIndex(), 0);
}

TEST(AppNavigator, PagesCloseInOrderThenTheHomeHandlerDecides) {
  toolkit::testing::EnsureApp();
  AppNavigator navigator;
  FrameModel frame;
  // The home handler gets the request only when no page is open.
  navigator.setHomeBackHandler([&] { return frame.handleBack(); });
  frame.select(1);
  Task<Done> page = navigator.push(QUrl("qrc:/a.qml"));
  EXPECT_EQ(navigator.depth(), 1);
  // The first back closes the page, and the frame keeps its tab.
  EXPECT_TRUE(navigator.handleBack());
  DrainEvents();
  EXPECT_TRUE(page.done());
  EXPECT_EQ(frame.tabIndex(), 1);
  // With no page left, the frame uses the request to return from tab 1 to tab 0.
  EXPECT_TRUE(navigator.handleBack());
  EXPECT_EQ(frame.tabIndex(), 0);
  // No page and the home tab: nothing uses the request, so it is reported unused.
  EXPECT_FALSE(navigator.handleBack());
}

TEST(AppNavigator, APageThatMayNotBeLeftIgnoresBackButClosesItself) {
  toolkit::testing::EnsureApp();
  AppNavigator navigator;
  bool saving = true;
  Task<Done> page = navigator.push(QUrl("qrc:/a.qml"), {}, [&] { return !saving; });
  // The refusal is reported as used and the page stays on the stack.
  EXPECT_TRUE(navigator.handleBack());  // used, but the page stays
  EXPECT_EQ(navigator.depth(), 1);
  saving = false;
  EXPECT_TRUE(navigator.handleBack());
  EXPECT_EQ(navigator.depth(), 0);
  DrainEvents();
  EXPECT_TRUE(page.done());

  saving = true;
  Task<Done> second = navigator.push(QUrl("qrc:/a.qml"), {}, [&] { return !saving; });
  // back() skips the leave check, so the page closes even while saving is still true.
  EXPECT_TRUE(navigator.back());  // the page's own close after a save
  DrainEvents();
  EXPECT_TRUE(second.done());
}

}  // namespace
}  // namespace ostrevane::app
