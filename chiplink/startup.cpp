#include "chiplink/startup.h"

#include <cctype>
#include <cstdlib>

#include "chiplink/discovery.h"
#include "chiplink/linkstate.h"
#include "chiplink/linkui.h"
#include "platform/configpath.h"
#include "platform/profile.h"

namespace morvane {
namespace {

constexpr char kLinkSection[] = "I2C";
constexpr std::size_t kSlaveAddressBuffer = 10;

// The running link's bus, one per process like the link state.
BusCarrier* g_carrier = nullptr;
bool g_portsOpen = false;
const VELQ* g_owner = nullptr;  // the link object whose bus this is
LinkSettings g_settings;

// Closes the ports (while the marker is still held), then releases the bus.
std::string CloseBus() {
  std::string lost;
  SetPortSpace(nullptr);
  if (g_carrier && g_portsOpen) lost = g_carrier->ClosePorts();
  g_portsOpen = false;
  g_carrier = nullptr;
  g_owner = nullptr;
  CloseBusMarker();
  return lost;
}

// The one connection message, and on the next line why, when that is known.
[[noreturn]] void FailStartup(const std::string& why) {
  std::string lost = CloseBus();
  std::string text = kConnectErrorText;
  if (!why.empty()) text += "\n" + why;
  if (!lost.empty()) text += "\n" + lost;
  LinkUi& ui = CurrentLinkUi();
  ui.ShowError(text, kConnectErrorCaption);
  ui.ExitProcess(1);
  std::abort();  // not reached: ExitProcess does not return
}

}  // namespace

std::string DescribeMarkerRefusal(const BusMarkerResult& result) {
  if (result.state == BusMarkerState::Held) {
    std::string text = "The bus is held by another process";
    if (result.holderPid != 0) {
      text += " (process " + std::to_string(result.holderPid);
      if (!result.holderName.empty()) text += ", " + result.holderName;
      text += ")";
    }
    return text + "; wait until it ends, or end it.";
  }
  return "The bus marker could not be made: " + result.error;
}

std::optional<uint8_t> ParseSlaveAddress(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t value = 0;
  bool any = false;
  for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    any = true;
  }
  if (!any) return std::nullopt;
  return static_cast<uint8_t>(value);
}

VELQ::VELQ(const LinkOptions& options) {
  if (g_owner != nullptr) {
    // One link per process: a second start-up leaves the running one alone.
    LinkUi& ui = CurrentLinkUi();
    ui.ShowError(std::string(kConnectErrorText) + "\nThe bus is held by this program already.", kConnectErrorCaption);
    ui.ExitProcess(1);
  }
  g_settings.configFile = options.configFile.empty() ? ConfigFilePath() : options.configFile;
  g_settings.adapter = options.carrier ? options.carrier->Name() : std::string();
  const std::filesystem::path& file = g_settings.configFile;

  WaitUnits = static_cast<int32_t>(ReadProfileInt(kLinkSection, "WAIT", 0, file));
  if (auto address = ParseSlaveAddress(ReadProfileString(kLinkSection, "SlaveAddress", "7E", kSlaveAddressBuffer, file)))
    SlaveAddress = *address;

  g_carrier = options.carrier;
  g_owner = this;
  if (!g_carrier) FailStartup("No bus was given to the link.");

  // The marker first: a process refused the bus opens nothing of it (a
  // simulated flash file is not even loaded), so it cannot disturb the
  // holder's work.
  const std::string marker = g_carrier->MarkerName();
  SetBusMarkerName(marker);
  if (!marker.empty()) {
    BusMarkerResult taken = AcquireBusMarker(marker);
    if (taken.state != BusMarkerState::Acquired) FailStartup(DescribeMarkerRefusal(taken));
    BusMarker = std::move(taken.handle);
  }

  std::string error;
  PortSpace* ports = g_carrier->OpenPorts(&error);
  if (!ports) FailStartup(error);
  g_portsOpen = true;
  SetPortSpace(ports);
  if (DiscoverBus() == 0) FailStartup(DiscoveryFailure());
}

VELQ::~VELQ() { Shutdown(); }

std::string VELQ::Shutdown() { return g_owner == this ? CloseBus() : std::string(); }

const LinkSettings& VELQ::Settings() { return g_settings; }

}  // namespace morvane
