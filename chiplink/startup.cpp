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
constexpr std::size_t kWaitBuffer = 32;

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

std::string DescribeBadWait(std::string_view value, const std::filesystem::path& file) {
  return "WAIT=" + std::string(value) + " in [" + kLinkSection + "] of " + file.string() +
         " is not a pause the link can use: give a whole number from 0 to " + std::to_string(kMaxWaitUnits) +
         " (delay units of about a microsecond after each change of a bus line). At " +
         std::to_string(kMaxWaitUnits) +
         " the bus already runs at about 250 bits a second, and reading a 512 KiB flash takes hours; a longer "
         "pause would only make the program seem to hang.";
}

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

std::optional<int32_t> ParseWait(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (i == end) return 0;  // no value: no pause
  int base = 10;
  if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  int64_t value = 0;
  for (; i < end; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > kMaxWaitUnits) return std::nullopt;
  }
  return static_cast<int32_t>(value);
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

  const std::string wait = ReadProfileString(kLinkSection, "WAIT", "", kWaitBuffer, file);
  const std::optional<int32_t> waitUnits = ParseWait(wait);
  if (auto address = ParseSlaveAddress(ReadProfileString(kLinkSection, "SlaveAddress", "7E", kSlaveAddressBuffer, file)))
    SlaveAddress = *address;

  g_carrier = options.carrier;
  g_owner = this;
  if (!g_carrier) FailStartup("No bus was given to the link.");
  // A pause the bus cannot work with is refused before the bus is touched.
  if (!waitUnits) FailStartup(DescribeBadWait(wait, file));
  WaitUnits = *waitUnits;

  // The marker first: a process refused the bus opens nothing of it (a
  // simulated flash file is not even loaded), so it cannot disturb the
  // holder's work.
  const std::string marker = g_carrier->MarkerName();
  SetBusMarkerName(marker);
  if (!marker.empty()) {
    BusMarkerResult taken = AcquireBusMarker(marker, g_carrier->MarkerLockFolder());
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
