/*
 * Moves hand the native handle over, leaving kClosed in the source so its destructor releases
 * nothing; move assignment first closes any marker this one holds.
 */
#include "platform/busmarker.h"

#include <utility>

namespace morvane {

BusMarkerHandle::BusMarkerHandle(BusMarkerHandle&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)) {}

BusMarkerHandle& BusMarkerHandle::operator=(BusMarkerHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

BusMarkerHandle::~BusMarkerHandle() { Close(); }

}  // namespace morvane
