#include "shell/recentfiles.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "platform/configsearch.h"
#include "platform/profile.h"
#include "platform/utf8.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Long enough for any path the system takes.
constexpr std::size_t kEntryBuffer = 4096;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool SamePart(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return SameFileName(Utf8Name(a), Utf8Name(b));  // Windows names ignore case
#else
  return a == b;
#endif
}

// The part of path below dir when path lies inside dir (both full and
// normal), else nothing.
std::optional<fs::path> Below(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (const fs::path& part : dir) {
    if (part.empty()) continue;  // the trailing separator of a folder name
    if (p == path.end() || !SamePart(*p, part)) return std::nullopt;
    ++p;
  }
  if (p == path.end()) return std::nullopt;
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string Utf8Name(const fs::path& path) { return Utf8FromPath(path); }

RecentFiles::RecentFiles(fs::path iniFile, fs::path baseDir, std::optional<fs::path> writeFile)
    : iniFile_(std::move(iniFile)),
      writeFile_(writeFile ? std::move(*writeFile) : iniFile_),
      baseDir_(PathFromUtf8(Expanded(Utf8Name(baseDir)))) {}

const fs::path& RecentFiles::Source() const {
  std::error_code ec;
  return writeFile_ != iniFile_ && !writeFile_.empty() && fs::exists(writeFile_, ec) ? writeFile_ : iniFile_;
}

std::string RecentFiles::Expanded(const std::string& name) {
  if (name.empty()) return {};
  std::error_code ec;
  const fs::path full = fs::absolute(PathFromUtf8(name), ec);
  if (ec) return {};
  return Utf8Name(full.lexically_normal());
}

std::string RecentFiles::StoredForm(const std::string& name) const {
  const std::string full = Expanded(name);
  if (full.empty()) return {};
  if (!baseDir_.empty())
    if (const std::optional<fs::path> rest = Below(PathFromUtf8(full), baseDir_)) return Utf8Name(*rest);
  return full;
}

fs::path RecentFiles::Resolve(const std::string& entry) const {
  const fs::path path = PathFromUtf8(entry);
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
    const std::string old = stored.empty() ? std::string() : StoredForm(Utf8Name(Resolve(stored)));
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

}  // namespace morvane
