// Device set-up: the entry format of the configuration file and the search
// for the chip's flash id.
#include "flash/device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "chiplink/linkstate.h"
#include "flash/iap.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::SimLink;

// Decimal may carry leading blanks and a minus sign, and hex needs 0x, 0X or $; 0xFFFFFFFF wraps
// to -1. Empty or blank text, unprefixed hex, trailing blanks, a bare prefix, stray letters and
// decimals beyond 32 bits throw DeviceEntryError.
TEST(ConfigInteger, DecimalOrHexadecimalWithPrefixAndLeadingBlanks) {
  const struct {
    const char* text;
    int32_t value;
  } good[] = {{"0", 0}, {"  42", 42}, {"0x7F", 0x7F}, {"$FF", 0xFF}, {"0XBF01", 0xBF01}, {"-1", -1}, {"0xFFFFFFFF", -1}};
  for (const auto& c : good) EXPECT_EQ(ParseConfigInteger(c.text), c.value) << c.text;
  for (const char* bad : {"", "  ", "BF01", "12 ", "0x", "$", "1a", "0x7FG", "99999999999"})
    EXPECT_THROW(ParseConfigInteger(bad), DeviceEntryError) << bad;
}

TEST(DeviceEntryFields, ReadByCharacterPositions) {
  // The fields are flash id, page field, unprotect, whole-chip and end address, and text after the
  // end is ignored. Here the page field 0x7F gives a page size of 128.
  DeviceEntry e = ParseDeviceEntry("SIM", "0xBF01,0x7F,1,0,0x3FFFF and a comment");
  EXPECT_EQ(e.flashId, 0xBF01);
  EXPECT_EQ(e.pageSize, 128);
  EXPECT_TRUE(e.unprotect);
  EXPECT_FALSE(e.wholeChip);
  EXPECT_EQ(e.deviceEnd, 0x3FFFFu);
  // A value that stops before the end address is refused, and the error names both the entry and
  // the missing field.
  try {
    ParseDeviceEntry("SHORT", "0xBF01,0x7F,1,0");
    FAIL() << "a value too short for its end address converted";
  } catch (const DeviceEntryError& error) {
    EXPECT_NE(std::string(error.what()).find("SHORT"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("device end address"), std::string::npos) << error.what();
  }
}

TEST(BootArea, FollowsTheDeviceEnd) {
  // The boot size follows the end address: 0x7FFFF gives 0x4000, while 0x3FFFF and 0xFFFFF both
  // give 0x2000.
  EXPECT_EQ(BootSizeFor(0x7FFFF), 0x4000);
  EXPECT_EQ(BootSizeFor(0x3FFFF), 0x2000);
  EXPECT_EQ(BootSizeFor(0xFFFFF), 0x2000);
}

// Each test starts with IapAnswer at 5 and puts the global BootSize back to 0x4000, because set-up
// writes the size it chose there.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() { IapAnswer = 5; }
  ~SetupTest() override { BootSize = 0x4000; }
  std::filesystem::path Config(const std::string& devices) {
    // The process id in the name gives separate test processes separate files. The device entries
    // sit between an [I2C] section with WAIT=0 and an unrelated [Olders] section.
    auto file = std::filesystem::path(::testing::TempDir()) / ("morvane-device-" + std::to_string(getpid()) + ".ini");
    std::ofstream(file) << "[I2C]\nWAIT=0\n[DEVICE]\n" << devices << "[Olders]\n1=x\n";
    return file;
  }
  SimLink link_;
};

TEST_F(SetupTest, FirstMatchingEntryInFileOrderWins) {
  // OTHER does not match BF01; FIRST matches and wins over SECOND, and BROKEN is never converted.
  // FIRST's end 0x3FFFF gives boot size 0x2000, which also lands in the global BootSize.
  auto file = Config(
      "OTHER=0x1234,0xFF,0,0,0x7FFFF\n"
      "FIRST=0xBF01,0x7F,1,1,0x3FFFF\n"
      "SECOND=0xBF01,0xFF,0,0,0x7FFFF\n"
      "BROKEN=not read at all\n");
  DeviceSetup setup = SetupDevice(file);
  ASSERT_EQ(setup.outcome, DeviceSetup::Outcome::kReady);
  EXPECT_EQ(setup.device->name, "FIRST");
  EXPECT_EQ(setup.device->pageSize, 128);
  EXPECT_TRUE(setup.device->unprotect);
  EXPECT_TRUE(setup.device->wholeChip);
  EXPECT_EQ(setup.word, 0xBF01);
  EXPECT_EQ(setup.bootSize, 0x2000);
  EXPECT_EQ(BootSize, 0x2000);
  EXPECT_TRUE(setup.bootStateRead);
  EXPECT_FALSE(setup.bootLocked);
  // The chip was put into its programming state first.
  EXPECT_EQ(link_.machine().Register(0x10, 0x20), 0x49);
}

TEST_F(SetupTest, BootLockIsReported) {
  // The block is locked on the chip before set-up, so set-up reads it back as locked; the 512 KiB
  // entry keeps boot size 0x4000.
  ASSERT_EQ(IapLockBootBlock(), 0);
  DeviceSetup setup = SetupDevice(Config("SIM=0xBF01,0xFF,0,0,0x7FFFF\n"));
  EXPECT_TRUE(setup.bootLocked);
  EXPECT_EQ(setup.bootSize, 0x4000);
}

TEST_F(SetupTest, AnEmptyEntryBeforeTheMatchIsAConversionError) {
  // A malformed entry met during the search throws. In the first case it stands before a matching
  // entry and still stops the search.
  EXPECT_THROW(SetupDevice(Config("EMPTY=\nSIM=0xBF01,0xFF,0,0,0x7FFFF\n")), DeviceEntryError);
  EXPECT_THROW(SetupDevice(Config("HEXNOPREFIX=BF0100,0xFF,0,0,0x7FFFF\n")), DeviceEntryError);
  EXPECT_THROW(SetupDevice(Config("BADPAGE=0xBF01,0xZZ,0,0,0x7FFFF\n")), DeviceEntryError);
}

TEST_F(SetupTest, NoMatchingEntryIsAnUnsupportedDevice) {
  // No entries, a different id, and 0x1BF01, which differs from the chip's BF01, all give
  // kUnsupported with the same message.
  for (const char* devices : {"", "OTHER=0x1234,0xFF,0,0,0x7FFFF\n", "WIDE=0x1BF01,0xFF,0,0,0x7FFFF\n"}) {
    DeviceSetup setup = SetupDevice(Config(devices));
    EXPECT_EQ(setup.outcome, DeviceSetup::Outcome::kUnsupported) << devices;
    EXPECT_EQ(setup.message, "Don't support this kind of device!");
  }
}

TEST_F(SetupTest, UnreadableFlashIdStopsWithAClearMessage) {
  // The read-info command is forced to status 6, so set-up reports the id as unreadable and
  // chooses no device, not even the ZERO entry.
  link_.machine().ForceStatus(kCmdReadInfo, 0x06, 2);
  DeviceSetup setup = SetupDevice(Config("SIM=0xBF01,0xFF,0,0,0x7FFFF\nZERO=0x0000,0xFF,0,0,0x7FFFF\n"));
  EXPECT_EQ(setup.outcome, DeviceSetup::Outcome::kFlashIdUnreadable);
  EXPECT_FALSE(setup.flashIdRead);
  EXPECT_NE(setup.message.find("flash id could not be read"), std::string::npos) << setup.message;
  EXPECT_FALSE(setup.device.has_value());
}

TEST_F(SetupTest, BusThatFailsDuringSetUpChoosesNoDevice) {
  link_.machine().InjectNaks(5, 3 * 10);  // a write of the register table lost
  DeviceSetup setup = SetupDevice(Config("SIM=0xBF01,0xFF,0,0,0x7FFFF\n"));
  EXPECT_NE(setup.outcome, DeviceSetup::Outcome::kReady);
  EXPECT_EQ(setup.busError.rfind("I2C bus error: register write ", 0), 0u) << setup.busError;
  // On a bus failure the message is the bus error text itself.
  EXPECT_EQ(setup.message, setup.busError);
  EXPECT_FALSE(setup.device.has_value());
}

}  // namespace
}  // namespace morvane
