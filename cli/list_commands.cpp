/*
 * Implements list-devices and list-adapters, which read settings and probe adapters without a
 * chip. RunListDevices checks the chosen configuration file, reads every key of the device
 * section, parses each into a ListedEntry and marks entries whose flash id an earlier entry
 * already took; it then prints either one JSON object or a text listing, and fails with
 * kExitNoDevice when any entry does not parse. RunListAdapters prints what ProbeAdapters returns
 * in the same two forms and always succeeds. The commands reach the caller through the two
 * accessor functions at the end.
 */
#include "cli/list_commands.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "cli/chip_commands.h"
#include "cli/json.h"
#include "connection/adapters.h"
#include "connection/backend.h"
#include "flash/device.h"
#include "platform/profile.h"

namespace morvane::cli {
namespace {

// The buffer size handed to ReadProfileString for each entry's value.
constexpr std::size_t kEntryBuffer = 4096;

// Uppercase hexadecimal, zero-padded to width; width 0 means no padding. Hex(0x1F, 4) gives
// "001F", and the 16-byte buffer holds the eight digits of any uint32_t.
std::string Hex(uint32_t value, int width = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", width, value);
  return text;
}

// One line of the device section: either entry is filled or error holds the parse failure, never
// both.
struct ListedEntry {
  std::string key;
  std::string value;                 // as the file holds it
  std::optional<DeviceEntry> entry;  // its fields, when they read
  std::string error;                 // why they do not
  std::string shadowedBy;            // an earlier entry with the same flash id, which device set-up takes
};

int RunListDevices(Context& context) {
  const BackendOptions options = BackendOptionsFrom(context.args);
  const std::filesystem::path config = ChosenConfigFile(options);
  std::error_code ec;
  // The error_code overloads report a missing or unreadable path as false instead of throwing;
  // exists then tells a directory or other non-file from a missing path for the message.
  if (!std::filesystem::is_regular_file(config, ec)) {
    context.err << kNoConfigFileText << "\n"
                << kProgram << ": '" << config.string() << "' "
                << (std::filesystem::exists(config, ec) ? "is not a file" : "does not exist")
                << "; name the configuration file with --config\n";
    return kExitNoDevice;
  }

  std::vector<ListedEntry> entries;
  // Maps each flash id to the first key that had it. emplace never overwrites, so with keys A and
  // B both of id 0x1234, B gets shadowedBy "A"; entries that fail to parse never enter the map.
  std::map<uint16_t, std::string> firstWithId;
  bool anyError = false;
  for (const std::string& key : ReadProfileKeys(kDeviceSection, config)) {
    ListedEntry listed;
    listed.key = key;
    listed.value = ReadProfileString(kDeviceSection, key, "", kEntryBuffer, config);
    try {
      listed.entry = ParseDeviceEntry(key, listed.value);
      auto [at, isNew] = firstWithId.emplace(listed.entry->flashId, key);
      if (!isNew) listed.shadowedBy = at->second;
    } catch (const DeviceEntryError& error) {
      listed.error = error.what();
      anyError = true;
    }
    entries.push_back(std::move(listed));
  }
  // One unreadable entry makes the whole command fail, though every entry is still listed.
  const int status = anyError ? kExitNoDevice : kExitSuccess;

  if (context.args.Has("json")) {
    Json list = Json::Array();
    for (const ListedEntry& listed : entries) {
      Json item = Json::Object().Set("name", listed.key).Set("entry", listed.value);
      if (listed.entry) {
        const DeviceEntry& d = *listed.entry;
        // Every item carries the same keys, with nulls below when the entry does not read, so a
        // JSON reader finds a fixed shape; the flash id and boot size go through int.
        item.Set("flashId", int{d.flashId})
            .Set("pageSize", int64_t{d.pageSize})
            .Set("unprotect", d.unprotect)
            .Set("wholeChip", d.wholeChip)
            .Set("deviceEnd", d.deviceEnd)
            .Set("bootSize", int{BootSizeFor(d.deviceEnd)})
            .Set("error", nullptr);
      } else {
        item.Set("flashId", nullptr)
            .Set("pageSize", nullptr)
            .Set("unprotect", nullptr)
            .Set("wholeChip", nullptr)
            .Set("deviceEnd", nullptr)
            .Set("bootSize", nullptr)
            .Set("error", listed.error);
      }
      item.Set("shadowedBy", listed.shadowedBy.empty() ? Json(nullptr) : Json(listed.shadowedBy));
      list.Push(std::move(item));
    }
    Json object = Json::Object();
    // exitStatus repeats the value this function returns, so a reader of the JSON alone sees the
    // outcome.
    object.Set("configFile", config.string()).Set("devices", std::move(list)).Set("exitStatus", status);
    context.out << object.Text() << std::flush;
  } else {
    std::ostream& out = context.out;
    out << "Devices of [" << kDeviceSection << "] in " << config.string() << ":\n";
    if (entries.empty()) out << "  (none)\n";
    for (const ListedEntry& listed : entries) {
      out << "\n" << listed.key << "=" << listed.value << "\n";
      if (!listed.entry) {
        out << "  does not read: " << listed.error << "\n";
        continue;
      }
      const DeviceEntry& d = *listed.entry;
      out << "  flash id      " << Hex(d.flashId, 4) << "\n";
      out << "  page size     " << d.pageSize << "\n";
      out << "  unprotect     " << (d.unprotect ? "yes" : "no") << "\n";
      out << "  whole chip    " << (d.wholeChip ? "yes" : "no") << "\n";
      out << "  end address   " << Hex(d.deviceEnd, 5) << "\n";
      out << "  boot size     " << Hex(BootSizeFor(d.deviceEnd), 4) << "\n";
      // Duplicates are shown but flagged as never used, since the earlier key takes the flash id.
      if (!listed.shadowedBy.empty())
        out << "  never used: '" << listed.shadowedBy << "' comes first with the same flash id\n";
    }
    out << std::flush;
  }
  // The complaint goes to the error stream in both modes, so standard output in JSON mode holds
  // only the JSON object.
  if (anyError)
    context.err << kProgram << ": an entry does not read; correct it in " << config.string() << "\n";
  return status;
}

// Prints each adapter's name, description, whether it opens and why not; "why" is null in JSON
// when it opens. The status is kExitSuccess whatever the probe found.
int RunListAdapters(Context& context) {
  const std::vector<AdapterState> adapters = ProbeAdapters(BackendOptionsFrom(context.args));
  if (context.args.Has("json")) {
    Json list = Json::Array();
    for (const AdapterState& a : adapters) {
      list.Push(Json::Object()
                    .Set("name", a.name)
                    .Set("description", a.description)
                    .Set("opens", a.opens)
                    .Set("why", a.opens ? Json(nullptr) : Json(a.why))
                    .Set("selected", a.selected));
    }
    Json object = Json::Object();
    object.Set("adapters", std::move(list)).Set("exitStatus", kExitSuccess);
    context.out << object.Text() << std::flush;
    return kExitSuccess;
  }
  for (const AdapterState& a : adapters) {
    context.out << a.name << (a.selected ? " (chosen by the settings)" : "") << ": " << a.description << "\n"
                << "  " << (a.opens ? "opens here" : "does not open here: " + a.why) << "\n";
  }
  context.out << std::flush;
  return kExitSuccess;
}

constexpr OptionSpec kListDevicesOptions[] = {
    {"json", 0, "", false, "Print the entries on standard output as one JSON object"}};
constexpr OptionSpec kListAdaptersOptions[] = {
    {"json", 0, "", false, "Print the adapters on standard output as one JSON object"}};
// The exit statuses each command can end with.
constexpr int kListDevicesStatuses[] = {kExitSuccess, kExitUsage, kExitNoDevice};
constexpr int kListAdaptersStatuses[] = {kExitSuccess, kExitUsage};

const Command kListDevices{
    "list-devices", "", "List the flash devices of the configuration, needing no chip",
    "Reads the [DEVICE] section of the configuration file and shows each entry as the file holds it, with\n"
    "its fields as device set-up reads them by character positions (flash id, page size, unprotect and\n"
    "whole-chip flags, end address) and the boot size that follows from the end address. An entry whose\n"
    "flash id an earlier entry has already is never used. An entry that does not read is shown with the\n"
    "reason, and the status is 4.",
    kListDevicesOptions, 0, 0, kListDevicesStatuses, RunListDevices};
const Command kListAdapters{
    "list-adapters", "", "List the adapters this build knows and whether each opens here",
    "Shows each adapter this build knows (sim, ports, ppdev, and each further parallel-port device found),\n"
    "the one the settings choose (--adapter, MORVANE_ADAPTER, the Adapter key), and whether it can be\n"
    "opened here and, when not, why. Each real adapter is opened for a moment and closed again; no bus\n"
    "line is driven.",
    kListAdaptersOptions, 0, 0, kListAdaptersStatuses, RunListAdapters};

}  // namespace

const Command& ListDevicesCommand() { return kListDevices; }
const Command& ListAdaptersCommand() { return kListAdapters; }

}  // namespace morvane::cli
