#include "platform/busmarker.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/process_name.h"

namespace morvane {
namespace {

// A marker name of this test run, so that a copy of the program or another
// test running on the machine does not meet it.
std::string TestName(const char* what) { return test::UniqueName("MorvaneTest", what); }

TEST(BusMarker, OneHolderAtATimeInThisProcess) {
  const std::string name = TestName("same");
  BusMarkerResult first = AcquireBusMarker(name);
  ASSERT_EQ(first.state, BusMarkerState::Acquired) << first.error;
  EXPECT_TRUE(first.handle.IsOpen());

  BusMarkerResult second = AcquireBusMarker(name);
  EXPECT_EQ(second.state, BusMarkerState::Held);
  EXPECT_FALSE(second.handle.IsOpen());

  first.handle.Close();
  EXPECT_FALSE(first.handle.IsOpen());
  first.handle.Close();  // closing twice is harmless
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

TEST(BusMarker, DestroyingOrMovingTheHandle) {
  const std::string name = TestName("raii");
  {
    BusMarkerResult r = AcquireBusMarker(name);
    ASSERT_EQ(r.state, BusMarkerState::Acquired);
    BusMarkerHandle moved = std::move(r.handle);
    EXPECT_FALSE(r.handle.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    r.handle.Close();  // the moved-from handle releases nothing
    EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Held);
  }
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

TEST(BusMarker, DifferentNamesDoNotMeet) {
  BusMarkerResult a = AcquireBusMarker(TestName("a"));
  BusMarkerResult b = AcquireBusMarker(TestName("b"));
  EXPECT_EQ(a.state, BusMarkerState::Acquired);
  EXPECT_EQ(b.state, BusMarkerState::Acquired);
}

TEST(BusMarker, UnusableNamesFailWithAReason) {
  for (const std::string& name : {std::string(), std::string(300, 'x')}) {
    BusMarkerResult r = AcquireBusMarker(name);
    EXPECT_EQ(r.state, BusMarkerState::Failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.handle.IsOpen());
  }
}

}  // namespace
}  // namespace morvane
