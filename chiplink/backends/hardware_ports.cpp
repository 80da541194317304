/*
 * Picks a port space by adapter name, ignoring case and outer blanks: sim gives null, ports opens
 * direct access, ppdev (optionally with a device after a colon) goes to the system's opener, and
 * other names get an error.
 */
#include "chiplink/backends/hardware_ports.h"

#include <algorithm>
#include <cctype>

#include "chiplink/backends/direct_ports.h"
#include "chiplink/backends/hardware_ports_system.h"

namespace morvane {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal never reads past b; "PORTS" matches "ports".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::unique_ptr<PortSpace> OpenHardwarePorts(std::string_view adapter, std::string* error) {
  return OpenHardwarePorts(adapter, RealSystemCalls(), error);
}

std::unique_ptr<PortSpace> OpenHardwarePorts(std::string_view adapter, SystemCalls& calls,
                                             std::string* error) {
  std::string ignored;
  // A null error is pointed at a local string, so the openers can always write to it.
  if (!error) error = &ignored;
  error->clear();
  std::string_view name = Trim(adapter);
  if (SameName(name, "sim")) return nullptr;
  if (SameName(name, "ports")) return DirectPorts::Open(calls, error);
  const size_t colon = name.find(':');
  // Without a colon, npos makes substr take the whole name; "ppdev:" passes on an empty but
  // present device.
  if (SameName(name.substr(0, colon), "ppdev")) {
    std::optional<std::string_view> device;
    if (colon != std::string_view::npos) device = Trim(name.substr(colon + 1));
    return OpenParport(device, calls, error);
  }
  *error = "Unknown adapter \"" + std::string(name) + "\". " + kAdapterNames;
  return nullptr;
}

}  // namespace morvane
