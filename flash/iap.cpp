#include "flash/iap.h"

#include "chiplink/i2c.h"
#include "chiplink/registers.h"

namespace morvane {
namespace {

void Put16(uint8_t* at, uint16_t host) {
  // Swap16 gives the chip's order; stored low byte first it reads high first.
  uint16_t chip = Swap16(host);
  at[0] = static_cast<uint8_t>(chip);
  at[1] = static_cast<uint8_t>(chip >> 8);
}

void Put32(uint8_t* at, uint32_t host) {
  uint32_t chip = Swap32(host);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(chip >> (8 * i));
}

// A 24-bit field: bits 16-23, then Swap16 of bits 0-15. Upper bits are lost.
void Put24(uint8_t* at, uint32_t address) {
  at[0] = static_cast<uint8_t>(address >> 16);
  Put16(at + 1, static_cast<uint16_t>(address));
}

// Starts the command once its parameters are in place. When the bus failed
// on the way (a parameter or the descriptor is not what the chip holds), the
// command is not started: running it would act on stale values.
uint8_t RunCommand(uint8_t code, const BusWatch& parameters) {
  if (parameters.Failed()) return kBusFailedStatus;
  RegWrite(kIapCommand, code);
  if (parameters.Failed()) return kBusFailedStatus;  // the chip did not take the code: nothing to wait for
  if (!IapWaitDone(code)) return kBusFailedStatus;   // the chip may still be at it: 0xE7 tells nothing yet
  uint8_t status = kBusFailedStatus;
  RegTryRead(kIapStatus, status);  // a status that did not come over the bus is no status
  return status;
}

uint8_t RunBlockCommand(uint8_t code, uint32_t descriptorAddress, const BlockDescriptor& descriptor) {
  const BusWatch watch;
  RegWrite(kIapParameter, kDescriptorSize);
  RegWrite(kIapAddressLow, static_cast<uint8_t>(descriptorAddress));
  RegWrite(kIapAddressMid, static_cast<uint8_t>(descriptorAddress >> 8));
  RegWrite(kIapAddressHigh, static_cast<uint8_t>(descriptorAddress >> 16));
  // A bus that failed already (the chip holds it, the clock is given up)
  // would fail the descriptor's many transactions too, and bury the first
  // failure under theirs.
  if (watch.Failed()) return kBusFailedStatus;
  WriteChipMemory(descriptorAddress, kDescriptorSize, descriptor.bytes);
  return RunCommand(code, watch);
}

}  // namespace

BlockDescriptor MakeBlockDescriptor(uint16_t pageSize, uint32_t workArea, uint32_t first, uint32_t last) {
  BlockDescriptor d{};
  Put16(d.bytes, pageSize);
  Put32(d.bytes + 2, workArea + kDescriptorDataOffset);
  Put24(d.bytes + 6, first);
  Put24(d.bytes + 9, last);
  return d;
}

bool IapWaitDone(uint8_t command) { return AwaitCompletion(command, kIapWaitLimitMs); }

uint8_t IapProgramBlock(uint32_t workArea, uint16_t pageSize, uint32_t first, uint32_t count) {
  return RunBlockCommand(kCmdProgramBlock, kProgramDescriptorAddress,
                         MakeBlockDescriptor(pageSize, workArea, first, first + count - 1));
}

uint8_t IapReadBlock(uint32_t workArea, uint16_t pageSize, uint32_t first, uint32_t count) {
  return RunBlockCommand(kCmdReadBlock, kReadDescriptorAddress,
                         MakeBlockDescriptor(pageSize, workArea, first, first + count));
}

uint8_t IapSetMark(uint16_t value, uint8_t mark) {
  const BusWatch watch;
  RegWrite(kIapParameter, mark);
  RegWrite(kIapAddressMid, static_cast<uint8_t>(value));
  RegWrite(kIapAddressHigh, static_cast<uint8_t>(value >> 8));
  return RunCommand(kCmdSetMark, watch);
}

uint8_t IapSetProtection(uint8_t state) {
  const BusWatch watch;
  RegWrite(kIapParameter, state);
  return RunCommand(kCmdSetProtection, watch);
}

uint8_t IapReadInfo(uint8_t item, uint16_t& value) {
  const BusWatch watch;
  RegWrite(kIapAddressMid, item);
  uint8_t status = RunCommand(kCmdReadInfo, watch);
  if (status == 0) {
    uint8_t high = 0, low = 0;
    // An answer that did not come over the bus is no answer.
    if (!RegTryRead(kIapAddressHigh, high) || !RegTryRead(kIapAddressMid, low)) return kBusFailedStatus;
    value = static_cast<uint16_t>(high * 256 + low);
  }
  return status;
}

uint8_t IapEraseChip() { return RunCommand(kCmdEraseChip, BusWatch()); }

uint8_t IapLockBootBlock() { return RunCommand(kCmdLockBootBlock, BusWatch()); }

uint8_t IapRestart() {
  const BusWatch watch;
  RegWrite(kIapCommand, kCmdRestart);
  if (watch.Failed()) return kBusFailedStatus;  // a code the chip did not take starts nothing to wait for
  return IapWaitDone(kCmdRestart) ? 0 : kBusFailedStatus;
}

}  // namespace morvane
