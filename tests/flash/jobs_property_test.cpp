// Write with verify and Write Till Success on the simulated chip, over many
// random combinations of the range fields, boot sizes, whole-chip and
// locked-boot devices, cells that do not take their values and noise on the
// bus. The test keeps its own model of what the flash must hold afterwards:
// every run either ends in success with the flash equal to the model, or
// ends with a failure status (a refused range leaving the chip untouched).
//
// MORVANE_PROPERTY_RUNS sets the number of runs (default 300), and
// MORVANE_PROPERTY_SEED the seed; each failing run prints its case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "chiplink/linkstate.h"
#include "flash/jobs.h"
#include "chiplink/i2c.h"
#include "flash/device.h"
#include "sim/machine.h"
#include "tests/flash/fake_host.h"
#include "tests/support/sim_link.h"

namespace morvane {
namespace {

using testing::FakeHost;
using testing::SimLink;

constexpr uint32_t kFlashSize = 0x10000;

struct Case {
  int32_t devStart, devEnd, bufStart;
  uint16_t bootSize;
  bool wholeChip, bootLocked;
  uint32_t imageLength;
  std::vector<std::pair<uint32_t, int>> deaf;
  double nakRate, dataNakRate;
  uint32_t seed;
};

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// A field value near the places where the arithmetic differs: the boot
// block, the never-programmed gap after it, the device end, 16 MiB, the sign.
int32_t Address(std::mt19937& rng, uint16_t bootSize) {
  const int64_t spots[] = {0,      0x100,  bootSize - 0x100, bootSize - 1, bootSize, bootSize + 0x80,
                           bootSize + 0xFF, bootSize + 0x100, 0x6000, 0x8000, 0xC000, kFlashSize - 0x100};
  if (rng() % 40 == 0) {
    const int64_t far[] = {0xFFF000, 0xFFFFFF, 0x1000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    return static_cast<int32_t>(static_cast<uint32_t>(far[rng() % std::size(far)]));
  }
  const int64_t base = spots[rng() % std::size(spots)];
  const int64_t jitter = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 0x300) - 0x100;
  return static_cast<int32_t>(std::max<int64_t>(0, base + jitter));
}

Case RandomCase(std::mt19937& rng) {
  Case c{};
  c.bootSize = rng() % 2 ? 0x4000 : 0x2000;
  c.wholeChip = rng() % 4 == 0;
  c.bootLocked = rng() % 4 == 0;
  c.devStart = Address(rng, c.bootSize);
  c.devEnd = rng() % 10 == 0 ? Address(rng, c.bootSize)
                             : static_cast<int32_t>(static_cast<uint32_t>(c.devStart) + rng() % 0x3000);
  if (rng() % 10 == 0) c.devEnd = static_cast<int32_t>(kFlashSize - 1 + rng() % 3);
  c.bufStart = rng() % 2 ? c.devStart : Address(rng, c.bootSize);
  const int64_t end = int64_t{c.bufStart} + (int64_t{c.devEnd} - c.devStart) + 1;
  const int64_t shortBy = rng() % 4 == 0 ? rng() % 0x400 : 0;
  c.imageLength = static_cast<uint32_t>(std::clamp<int64_t>(end - shortBy, 0, 0x20000));
  const int deafCount = rng() % 3 == 0 ? static_cast<int>(1 + rng() % 2) : 0;
  for (int i = 0; i < deafCount && c.devEnd > c.devStart && c.devStart >= 0; ++i) {
    const uint32_t span = static_cast<uint32_t>(std::min<int64_t>(int64_t{c.devEnd} - c.devStart + 1, 0x4000));
    c.deaf.push_back({static_cast<uint32_t>(c.devStart) + rng() % span, rng() % 3 == 0 ? -1 : int(1 + rng() % 4)});
  }
  const double rates[] = {0, 0, 0.02, 0.2};
  const double dataRates[] = {0, 0, 0, 2e-5, 1e-4, 1e-3, 5e-3, 1e-2};
  c.nakRate = rates[rng() % std::size(rates)];
  c.dataNakRate = dataRates[rng() % std::size(dataRates)];
  c.seed = static_cast<uint32_t>(rng());
  return c;
}

std::string Describe(const Case& c) {
  std::string text = "dev " + Hex(uint32_t(c.devStart)) + ".." + Hex(uint32_t(c.devEnd)) + " buf " +
                     Hex(uint32_t(c.bufStart)) + " image " + Hex(c.imageLength) + " boot " + Hex(c.bootSize) +
                     (c.wholeChip ? " whole-chip" : "") + (c.bootLocked ? " locked" : "") + " nak " +
                     std::to_string(c.nakRate) + " data-nak " + std::to_string(c.dataNakRate) + " seed " +
                     std::to_string(c.seed);
  for (const auto& [at, times] : c.deaf) text += " deaf " + Hex(at) + "*" + std::to_string(times);
  return text;
}

// What the flash must hold after a chain that ended in success: the range
// written from the image, nothing else changed (but for the erase of a
// whole-chip device), the 256 bytes after the boot block and a locked boot
// block as they were.
std::vector<uint8_t> Model(const Case& c, const std::vector<uint8_t>& before, const TBuffer& image) {
  std::vector<uint8_t> flash = before;
  if (c.wholeChip)
    for (uint32_t f = 0; f < kFlashSize; ++f)
      if (!(c.bootLocked && f < c.bootSize)) flash[f] = 0xFF;
  for (int64_t f = c.devStart; f <= c.devEnd; ++f) {
    if (f >= c.bootSize && f <= c.bootSize + 0xFF) continue;
    if (c.bootLocked && f < c.bootSize) continue;
    flash[static_cast<size_t>(f)] = image.ByteAt(static_cast<uint32_t>(c.bufStart + (f - c.devStart)));
  }
  return flash;
}

TEST(JobsProperty, SuccessAlwaysLeavesTheFlashTheModelSays) {
  const char* runsText = std::getenv("MORVANE_PROPERTY_RUNS");
  const char* seedText = std::getenv("MORVANE_PROPERTY_SEED");
  const int runs = runsText ? std::atoi(runsText) : 300;
  std::mt19937 rng(seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 0)) : 20240611u);
  std::map<std::string, int> outcomes;  // how the runs ended
  for (int n = 0; n < runs; ++n) {
    const Case c = RandomCase(rng);
    SCOPED_TRACE("run " + std::to_string(n) + ": " + Describe(c));
    sim::Config config;
    config.flashSize = kFlashSize;
    config.bootSize = c.bootSize;
    config.bootLocked = c.bootLocked;
    config.deafCells = c.deaf;
    config.nakRate = c.nakRate;
    config.dataNakRate = c.dataNakRate;
    config.seed = c.seed;
    SimLink link(config);
    IapAnswer = 5;

    std::vector<uint8_t> before(kFlashSize);
    for (auto& b : before) b = static_cast<uint8_t>(rng());
    link.machine().SetFlash(0, before);
    TBuffer image("fw.bin", kBinaryFile);
    image.ResetForRead(static_cast<int32_t>(c.imageLength));
    for (uint32_t i = 0; i < c.imageLength; ++i) image[i] = static_cast<uint8_t>(rng());

    FakeHost host;
    host.image = &image;
    host.deviceEnd = kFlashSize - 1;
    host.wholeChip = c.wholeChip;
    host.bootLocked = c.bootLocked;
    host.bootSize = c.bootSize;
    host.verifyAfterWrite = host.writeTillSuccess = true;
    host.SetRange(Hex(uint32_t(c.devStart)), Hex(uint32_t(c.devEnd)), Hex(uint32_t(c.bufStart)), "0");
    host.onEnded = [&](const std::string&) {
      // The chain is bounded; a runaway one ends the test instead of hanging it.
      if (host.ended.size() > 200) host.runner.Cancel();
    };
    const uint64_t accesses = link.machine().PortAccesses();
    std::string last;
    try {
      host.Run(JobKind::kWrite);
      last = host.ended.empty() ? "" : host.ended.back().status;
    } catch (const RangeError&) {
      last = "refused";
      EXPECT_EQ(link.machine().PortAccesses(), accesses) << "a refused range reached the chip";
    }
    EXPECT_LE(host.ended.size(), 200u) << "the chain did not end";
    // Refused data bytes up to 1 in 100, with cells that take their value
    // within the rewrites a page is given: a range the jobs can do must end
    // in success.
    bool mustSucceed = c.nakRate == 0 && c.dataNakRate <= 0.01;
    for (const auto& [at, times] : c.deaf) mustSucceed &= times >= 0 && times <= kRewritesPerPage;
    if (mustSucceed && last != "refused" && !last.empty()) {
      EXPECT_EQ(last, "SUCCESS!") << (host.ended.empty() ? "" : host.ended.back().detail);
    }
    EXPECT_FALSE(host.eventAfterResult);
    if (last != "refused" && !last.empty()) {
      EXPECT_EQ(host.results, 1);
      // Only a compared flash is a success.
      EXPECT_EQ(host.result.outcome == JobResult::Outcome::kSuccess, last == "SUCCESS!");
      if (last == "SUCCESS!") {
        EXPECT_TRUE(host.result.compared);
      }
    }

    const auto flash = link.machine().Flash();
    const std::vector<uint8_t> now(flash.begin(), flash.end());
    if (last == "SUCCESS!") {
      const std::vector<uint8_t> model = Model(c, before, image);
      if (now != model) {
        size_t at = 0;
        while (now[at] == model[at]) ++at;
        ADD_FAILURE() << "success, but the flash differs from the model at " << Hex(at);
        last = "SUCCESS! with a difference";
      }
    } else if (last == "refused" || last.empty()) {
      EXPECT_EQ(now, before) << "nothing was to change";
    }
    std::string ended = last.empty() ? "nothing to do" : last;
    if (!host.ended.empty() && host.ended.back().detail.rfind(kBusErrorPrefix, 0) == 0) ended += " (bus error)";
    if (!host.ended.empty() && host.ended.back().detail.find("rewrites") != std::string::npos)
      ended += " (rewrites exhausted)";
    ++outcomes[ended];
  }
  std::string summary;
  for (const auto& [how, count] : outcomes) summary += "  " + how + ": " + std::to_string(count) + "\n";
  std::printf("%d runs ended so:\n%s", runs, summary.c_str());
}

}  // namespace
}  // namespace morvane
