/*
 * Defines the process-wide link variables declared in linkstate.h with their start values, and
 * ResetLinkState, which puts each one back to that value; BusLock is the only one it leaves as it
 * is.
 */
#include "chiplink/linkstate.h"

#include <algorithm>

namespace morvane {

uint16_t BusPort = 0;
uint8_t LineShadow = 0;
bool SdaReleased = false;
int32_t LoopsPerUnit = 0;
int32_t WaitUnits = 0;
uint8_t SlaveAddress = 0;
uint8_t SlaveKind = 0;
FoundSlave FoundSlaves[kMaxFoundSlaves] = {};
int32_t FoundCount = 0;
uint32_t ChipId = 0;
uint8_t IapAnswer = 0;
std::recursive_mutex BusLock;
uint8_t CurrentPage = 0;
uint8_t ChipVariant = 0;
std::atomic<bool> BusGivenUp{false};

void ResetLinkState() {
  BusPort = 0;
  LineShadow = 0;
  SdaReleased = false;
  LoopsPerUnit = 0;
  WaitUnits = 0;
  SlaveAddress = 0;
  SlaveKind = 0;
  // FoundSlave{} value-initialises, so every entry's address and kind go back to 0, as at process
  // start.
  std::fill(std::begin(FoundSlaves), std::end(FoundSlaves), FoundSlave{});
  FoundCount = 0;
  ChipId = 0;
  IapAnswer = 0;
  CurrentPage = 0;
  ChipVariant = 0;
  BusGivenUp = false;
}

}  // namespace morvane
