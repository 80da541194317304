#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/busmarker.h"
#include "tests/platform/process_name.h"
#include "tests/platform/win_child.h"

namespace morvane {
namespace {

using test::ChildProcess;

std::string TestName(const char* what) { return test::UniqueName("MorvaneTest", what); }

const std::filesystem::path& Helper() {
  static const std::filesystem::path helper =
      test::ProgramBesideThisOne("platform_busmarker_helper.exe");
  return helper;
}

// Exit code of "busmarker_helper try NAME": 0 took it, 1 held, 2 failed.
DWORD TryInOtherProcess(const std::string& name) {
  ChildProcess helper(Helper(), {"try", name});
  EXPECT_TRUE(helper.Started());
  return helper.Started() ? helper.Wait() : 99;
}

// The marker is the named section itself: while it is held, the system
// knows a section of that name, and it is gone once released.
TEST(BusMarkerWindows, IsANamedSectionWhileHeld) {
  const std::string name = TestName("section");
  BusMarkerResult mine = AcquireBusMarker(name);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  HANDLE seen = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_NE(seen, nullptr);
  if (seen) CloseHandle(seen);
  mine.handle.Close();
  seen = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (seen) CloseHandle(seen);
}

// A section made by someone else under the name, as a copy of the program
// that knows nothing of this one would make it, holds the bus just as well.
TEST(BusMarkerWindows, SectionMadeByAnotherHolderIsHeld) {
  const std::string name = TestName("foreign");
  HANDLE other = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                    name.c_str());
  ASSERT_NE(other, nullptr);
  const BusMarkerResult refused = AcquireBusMarker(name);
  EXPECT_EQ(refused.state, BusMarkerState::Held);
  EXPECT_EQ(refused.holderPid, 0);  // it left no process id: the holder is not named
  EXPECT_EQ(refused.holderName, "");
  CloseHandle(other);
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

// Another kind of object under the name: no holder, and no bus either.
TEST(BusMarkerWindows, NameOfAnotherKindOfObjectFailsWithAReason) {
  const std::string name = TestName("event");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const BusMarkerResult r = AcquireBusMarker(name);
  EXPECT_EQ(r.state, BusMarkerState::Failed);
  EXPECT_NE(r.error.find("another kind of system object"), std::string::npos) << r.error;
  CloseHandle(event);
}

TEST(BusMarkerWindows, NamesTheSystemRefusesFailWithItsReason) {
  const BusMarkerResult r = AcquireBusMarker("Nowhere\\" + TestName("bad"));
  EXPECT_EQ(r.state, BusMarkerState::Failed);
  EXPECT_NE(r.error.find("Cannot take the bus marker: "), std::string::npos) << r.error;
  EXPECT_FALSE(r.handle.IsOpen());
  const BusMarkerResult nul = AcquireBusMarker(std::string("Morvane\0x", 9));
  EXPECT_EQ(nul.state, BusMarkerState::Failed);
}

TEST(BusMarkerWindows, SecondProcessIsRefusedWhileThisOneHolds) {
  const std::string name = TestName("other");
  BusMarkerResult mine = AcquireBusMarker(name);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired) << mine.error;
  EXPECT_EQ(TryInOtherProcess(name), 1u);
  mine.handle.Close();
  EXPECT_EQ(TryInOtherProcess(name), 0u);
}

TEST(BusMarkerWindows, ThisProcessIsRefusedWhileAnotherHolds) {
  const std::string name = TestName("held");
  ChildProcess holder(Helper(), {"hold", name});
  ASSERT_EQ(holder.ReadLine(), "held");
  // The refused process learns who holds the bus: the holder leaves its
  // process id in the section, and the system names its program.
  const BusMarkerResult refused = AcquireBusMarker(name);
  EXPECT_EQ(refused.state, BusMarkerState::Held);
  EXPECT_EQ(refused.holderPid, static_cast<long>(holder.ProcessId()));
  EXPECT_EQ(refused.holderName, "platform_busmarker_helper.exe");
  EXPECT_EQ(TryInOtherProcess(name), 1u);
  holder.CloseInput();  // the holder ends normally
  EXPECT_EQ(holder.Wait(), 0u);
  EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
}

// However the holder ends, killed or crashed, the system releases the marker
// with it.
TEST(BusMarkerWindows, ReleasedWhenTheHolderIsKilledOrCrashes) {
  {
    const std::string name = TestName("killed");
    ChildProcess holder(Helper(), {"hold", name});
    ASSERT_EQ(holder.ReadLine(), "held");
    ASSERT_EQ(AcquireBusMarker(name).state, BusMarkerState::Held);
    holder.Terminate(9);
    EXPECT_EQ(holder.Wait(), 9u);
    EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
  }
  {
    const std::string name = TestName("crashed");
    ChildProcess holder(Helper(), {"crash", name});
    ASSERT_EQ(holder.ReadLine(), "held");
    ASSERT_EQ(AcquireBusMarker(name).state, BusMarkerState::Held);
    holder.Send("x");  // the helper crashes on the byte
    EXPECT_EQ(holder.Wait(), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(AcquireBusMarker(name).state, BusMarkerState::Acquired);
  }
}

// Of many copies started at about the same time, one gets the bus and every
// other is refused while it holds it.
TEST(BusMarkerWindows, OfManyCopiesOneHolds) {
  const std::string name = TestName("many");
  std::vector<std::unique_ptr<ChildProcess>> copies;
  for (int i = 0; i < 6; ++i)
    copies.push_back(std::make_unique<ChildProcess>(Helper(), std::vector<std::string>{"hold", name}));
  int held = 0, refused = 0;
  for (auto& copy : copies) {
    const std::string answer = copy->ReadLine();
    held += answer == "held";
    refused += answer == "refused";
  }
  EXPECT_EQ(held, 1);
  EXPECT_EQ(refused, 5);
}

// A program started by the holder, even one that inherits handles, does not
// get the marker, so the bus is free again as soon as the holder lets it go.
TEST(BusMarkerWindows, NotInheritedByStartedPrograms) {
  const std::string name = TestName("exec");
  BusMarkerResult mine = AcquireBusMarker(name);
  ASSERT_EQ(mine.state, BusMarkerState::Acquired);
  ChildProcess child(Helper(), {"hold", TestName("exec-child")});  // inherits handles
  ASSERT_EQ(child.ReadLine(), "held");
  mine.handle.Close();
  EXPECT_EQ(TryInOtherProcess(name), 0u);
}

}  // namespace
}  // namespace morvane
