#include "app/recentfiles.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/configsearch.h"
#include "platform/profile.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

// Long enough for any path the system takes.
constexpr std::size_t kEntryBuffer = 4096;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// True when path lies inside dir (both full and normal).
bool Inside(const fs::path& path, const fs::path& dir) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // the trailing separator of a folder name
    if (p == path.end() || *p != *d) return false;
  }
  return p != path.end();
}

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

RecentFiles::RecentFiles(fs::path iniFile, fs::path baseDir, std::optional<fs::path> writeFile)
    : iniFile_(std::move(iniFile)),
      writeFile_(writeFile ? std::move(*writeFile) : iniFile_),
      baseDir_(Expanded(baseDir.string())) {}

const fs::path& RecentFiles::Source() const {
  std::error_code ec;
  return writeFile_ != iniFile_ && !writeFile_.empty() && fs::exists(writeFile_, ec) ? writeFile_ : iniFile_;
}

std::string RecentFiles::Expanded(const std::string& name) {
  if (name.empty()) return {};
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(name), ec);
  if (ec) return {};
  return full.lexically_normal().string();
}

std::string RecentFiles::StoredForm(const std::string& name) const {
  const std::string full = Expanded(name);
  if (full.empty()) return {};
  if (!baseDir_.empty() && Inside(fs::path(full), baseDir_))
    return fs::path(full).lexically_relative(baseDir_).string();
  return full;
}

fs::path RecentFiles::Resolve(const std::string& entry) const {
  const fs::path path(entry);
  if (path.is_absolute() || entry.empty()) return path;
  return (baseDir_ / path).lexically_normal();
}

std::string RecentFiles::Slot(int n) const {
  return ReadProfileString(kRecentSection, std::to_string(n), "", kEntryBuffer, Source());
}

bool RecentFiles::WriteSlot(int n, const std::string& value) const {
  if (writeFile_.empty()) return false;
  if (writeFile_ != iniFile_ && !PrepareConfigForWriting(iniFile_, writeFile_)) return false;
  return WriteProfileString(kRecentSection, std::to_string(n), value, writeFile_);
}

void RecentFiles::Add(const std::string& name) {
  const std::string added = StoredForm(name);
  if (added.empty()) return;
  // New goes to slot 1; each older entry moves down behind it, except a copy
  // of New, which leaves the list (and then nothing below it is lost).
  std::string carry = added;
  int w = 1;
  bool ended = false;
  for (int k = 1; k <= kRecentSlots; ++k) {
    const std::string stored = Slot(k);
    const std::string old = stored.empty() ? std::string() : StoredForm(Resolve(stored).string());
    if (!old.empty() && SameFileName(old, added)) continue;
    if (!WriteSlot(w, carry)) return;  // an unwritable file keeps the list as it was
    if (old.empty()) {
      ended = true;
      break;
    }
    carry = old;
    ++w;
  }
  if (!ended && w <= kRecentSlots) WriteSlot(w, carry);
}

std::vector<std::string> RecentFiles::Entries() {
  // Slots 1..9: slot 8 takes key 9's value when the list moves up.
  std::vector<std::string> slots(kRecentSlots + 2);
  for (int k = 1; k <= kRecentSlots + 1; ++k) slots[k] = Slot(k);

  std::vector<std::string> shown;
  bool compacted = false;
  for (int n = 1; n <= kRecentSlots;) {
    if (slots[n].empty()) break;
    std::error_code ec;
    if (!fs::exists(Resolve(slots[n]), ec)) {
      for (int k = n; k <= kRecentSlots; ++k) slots[k] = slots[k + 1];
      slots[kRecentSlots + 1].clear();
      compacted = true;
      continue;  // the entry that moved up is looked at in its new slot
    }
    shown.push_back(slots[n]);
    ++n;
  }
  if (compacted) {
    // The list on disk follows; when it cannot be written, the menu still
    // shows no entry whose file has gone.
    for (int k = 1; k <= kRecentSlots + 1; ++k)
      if (Slot(k) != slots[k] && !WriteSlot(k, slots[k])) break;
  }
  return shown;
}

}  // namespace morvane::app
