// The [SIM] settings parsed into the simulator's configuration.
#include <gtest/gtest.h>

#include "sim/machine.h"

namespace morvane::sim {
namespace {

// Each case applies one key and value to a fresh default Config, expects an empty string back for
// success, and checks one field. Keys match in any case. Address, Port, VgaId and SecondSlave read
// bare digits as hex ("7c" gives 0x7C). FlashSize reads bare digits as decimal ("262144" gives
// 0x40000), and it also takes 0x and $ hex.
TEST(SimSettings, ValuesReachTheirFields) {
  struct Case {
    const char* key;
    const char* value;
    // A plain function pointer, so each case's lambda must capture nothing; a captureless lambda
    // converts to it.
    bool (*check)(const Config&);
  };
  // Booleans take 0, 1, yes and false. FlashFile loses its surrounding spaces. Rates are compared
  // with ==, so the parse must give exactly the double of the literal.
  const Case cases[] = {
      {"Address", "7c", [](const Config& c) { return c.address == 0x7C; }},
      {"address", "0x86", [](const Config& c) { return c.address == 0x86; }},
      {"PORT", "3D4", [](const Config& c) { return c.port == 0x3D4; }},
      {"Port", "0x278", [](const Config& c) { return c.port == 0x278; }},
      {"VgaId", "D3", [](const Config& c) { return c.vgaId == 0xD3; }},
      {"ChipId", "690100", [](const Config& c) { return c.chipId == 0x690100; }},
      {"FlashId", "0xBF02", [](const Config& c) { return c.flashId == 0xBF02; }},
      {"FlashSize", "262144", [](const Config& c) { return c.flashSize == 0x40000; }},
      {"FlashSize", "0x100000", [](const Config& c) { return c.flashSize == 0x100000; }},
      {"FlashSize", "$2000", [](const Config& c) { return c.flashSize == 0x2000; }},
      {"BootSize", "0x2000", [](const Config& c) { return c.bootSize == 0x2000; }},
      {"Iap", "0", [](const Config& c) { return !c.iap; }},
      {"BootLocked", "1", [](const Config& c) { return c.bootLocked; }},
      {"Protect", "yes", [](const Config& c) { return c.protect; }},
      {"Present", "false", [](const Config& c) { return !c.present; }},
      {"SclStuck", "1", [](const Config& c) { return c.sclStuck; }},
      {"SecondSlave", "40", [](const Config& c) { return c.secondSlave == 0x40; }},
      {"FlashFile", " /tmp/flash.bin ", [](const Config& c) { return c.flashFile == "/tmp/flash.bin"; }},
      {"TraceFile", "bus.vcd", [](const Config& c) { return c.traceFile == "bus.vcd"; }},
      {"NakRate", "0.05", [](const Config& c) { return c.nakRate == 0.05; }},
      {"DataNakRate", "1e-4", [](const Config& c) { return c.dataNakRate == 1e-4; }},
      {"Seed", "12345", [](const Config& c) { return c.seed == 12345; }},
      {"Stretch", "20", [](const Config& c) { return c.stretch == 20; }},
      {"TakeUpMicros", "5", [](const Config& c) { return c.takeUpMicros == 5; }},
      {"PulseMicros", "7", [](const Config& c) { return c.pulseMicros == 7; }},
      {"CommandMicros", "0", [](const Config& c) { return c.commandMicros == 0; }},
      {"ProgramMicros", "20", [](const Config& c) { return c.programMicros == 20; }},
      {"ReadMicros", "2", [](const Config& c) { return c.readMicros == 2; }},
      {"EraseMicros", "1000000", [](const Config& c) { return c.eraseMicros == 1'000'000; }},
      {"RestartMicros", "10", [](const Config& c) { return c.restartMicros == 10; }},
      {"ResetMicros", "3000000", [](const Config& c) { return c.resetMicros == 3'000'000; }},
      {"PowerBlipAtMicros", "2500000", [](const Config& c) { return c.powerBlipAtMicros == 2'500'000; }},
      {"SclStuckAtMicros", "0x100000", [](const Config& c) { return c.sclStuckAtMicros == 0x100000; }},
      {"sclstuckatmicros", "0", [](const Config& c) { return c.sclStuckAtMicros == 0; }},
  };
  for (const Case& c : cases) {
    // Labels any failure with its key=value pair, since every case runs the same loop body.
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // A fresh Config per case, so one case's value cannot hide another's failure.
    Config config;
    EXPECT_EQ(ApplySetting(config, c.key, c.value), "");
    EXPECT_TRUE(c.check(config));
  }
}

// A rejected value must give an error naming the key and the quoted value, and must leave the five
// checked fields at their defaults. Bare hex that does not fit is refused: Address "100" is 0x100,
// over a byte, and Port "10000" is 0x10000, one past 0xFFFF. Seed 4294967296 is 2^32, one past
// what 32 bits hold.
TEST(SimSettings, BadValuesNameKeyAndValueAndChangeNothing) {
  struct Case {
    const char* key;
    const char* value;
  };
  // FlashSize refuses 0 as well as 0x1000001. PulseMicros refuses 0, while CommandMicros accepts
  // it in the test above.
  const Case cases[] = {
      {"Address", "7G"},     {"Address", "100"},    {"Address", ""},       {"Port", "10000"},
      {"ChipId", "1000000"}, {"FlashId", "x"},      {"FlashSize", "0"},    {"FlashSize", "0x1000001"},
      {"FlashSize", "12ab"}, {"BootSize", "-1"},    {"Iap", "maybe"},      {"NakRate", "1.5"},
      {"NakRate", "abc"},    {"NakRate", "-0.1"},   {"DataNakRate", "2"},  {"Seed", "4294967296"},
      {"Stretch", "-3"},     {"PulseMicros", "0"},  {"EraseMicros", "1s"},
      {"PowerBlipAtMicros", "soon"},                {"SclStuckAtMicros", "-1"},
      {"PowerBlipAtMicros", "100000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Config config;
    // Copied before the call so the fields can be compared after it.
    const Config before = config;
    const std::string error = ApplySetting(config, c.key, c.value);
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    // The value is searched for inside quotes, so the empty Address value still needs a literal ""
    // in the message.
    EXPECT_NE(error.find(std::string("\"") + c.value + "\""), std::string::npos) << error;
    EXPECT_EQ(config.address, before.address);
    EXPECT_EQ(config.port, before.port);
    EXPECT_EQ(config.flashSize, before.flashSize);
    EXPECT_EQ(config.nakRate, before.nakRate);
    EXPECT_EQ(config.iap, before.iap);
  }
}

// DeafCells takes comma-separated hex addresses, each with an optional *count. An address without
// a count is stored with -1.
TEST(SimSettings, DeafCellsAreAListOfAddressesWithCounts) {
  Config c;
  EXPECT_EQ(ApplySetting(c, "DeafCells", "1234, 0x8000*2"), "");
  EXPECT_EQ(c.deafCells, (std::vector<std::pair<uint32_t, int>>{{0x1234, -1}, {0x8000, 2}}));
  // Each bad list is refused whole, and the list from the good call keeps its two entries. A count
  // of 0 is refused too.
  for (const char* bad : {"12G4", "1234*0", "1234*x", "1000000"}) {
    EXPECT_NE(ApplySetting(c, "DeafCells", bad), "") << bad;
    EXPECT_EQ(c.deafCells.size(), 2u);
  }
  // An empty value is not an error here; it clears the list.
  EXPECT_EQ(ApplySetting(c, "DeafCells", ""), "");
  EXPECT_TRUE(c.deafCells.empty());
}

// A misspelt key is echoed in quotes, and the error lists the known keys, checked through two of
// them.
TEST(SimSettings, UnknownKeyListsTheKnownOnes) {
  Config config;
  const std::string error = ApplySetting(config, "Adress", "7E");
  EXPECT_NE(error.find("\"Adress\""), std::string::npos) << error;
  EXPECT_NE(error.find("Address"), std::string::npos) << error;
  EXPECT_NE(error.find("FlashFile"), std::string::npos) << error;
}

// The default Config must hold together with no setting applied.
TEST(SimSettings, DefaultsMakeASupportedChip) {
  const Config c;
  EXPECT_EQ(c.address, 0x7E);
  EXPECT_EQ(c.port, 0x378);
  EXPECT_EQ(c.vgaId, 0xF3);
  EXPECT_EQ(c.flashSize, 0x80000u);
  EXPECT_EQ(c.bootSize, 0x4000u);
  EXPECT_TRUE(c.iap);
  EXPECT_GT(c.resetMicros, 1'000'000u);  // an ordinary presence query never resets the board
  // Erasing must take longer than programming every byte. With the default 0x80000 bytes that is
  // 0x800 units of 0x100 bytes, so eraseMicros must exceed commandMicros plus 2048 times
  // programMicros.
  EXPECT_GT(c.eraseMicros, c.commandMicros + c.flashSize / 0x100 * c.programMicros);
}

}  // namespace
}  // namespace morvane::sim
