#pragma once
// The recent-files list: the last eight files opened, kept in the section
// [Olders] of the configuration file, keys "1" (the most recent) to "8". A
// missing or empty slot ends the list. An entry is stored relative to the
// program's folder when the file lies inside it (so that a tool folder
// moved with its firmware keeps its list), else as a full name; a relative
// entry is read relative to that folder. Two names are the same entry when
// they are equal in upper case.
//
// The list is read from the configuration file in use and written where the
// program's changes go (platform/configsearch.h): when that is another file
// (the user's, for the system-wide file in use), it is made as a copy of the
// file in use at the first change, and the list is read from it from then on.
// Names are UTF-8 text on both systems; each front end converts to and from
// its own (UTF-16 in the Windows window).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

inline constexpr char kRecentSection[] = "Olders";
inline constexpr int kRecentSlots = 8;

// Upper-case comparison of two file names.
bool SameFileName(const std::string& a, const std::string& b);

// A path's UTF-8 name (platform/utf8.h makes a path from one).
std::string Utf8Name(const std::filesystem::path& path);

class RecentFiles {
 public:
  // iniFile holds the list; baseDir is the program's folder; writeFile is
  // where changes go: none given, iniFile itself; an empty one, nowhere
  // (the list is then shown but never changed).
  RecentFiles(std::filesystem::path iniFile, std::filesystem::path baseDir,
              std::optional<std::filesystem::path> writeFile = std::nullopt);

  // The name expanded to a full name (from the current folder).
  static std::string Expanded(const std::string& name);
  // The name as the list stores it: expanded, then relative to the base
  // folder when it lies inside it. An empty name stays empty.
  std::string StoredForm(const std::string& name) const;
  // The file a stored entry names: a relative entry lies in the base folder.
  std::filesystem::path Resolve(const std::string& entry) const;

  // Puts name at the head of the list: the previous entries follow in their
  // order without any copy of it, and the oldest drops out of a full list.
  // A list that cannot be written stays as it was.
  void Add(const std::string& name);

  // The entries as the File menu shows them, most recent first: the list is
  // first compacted, dropping each entry whose file has gone and moving the
  // later ones up (and written back when it can be).
  std::vector<std::string> Entries();

  // The text of slot n (1..8) as stored; "" when empty.
  std::string Slot(int n) const;

 private:
  bool WriteSlot(int n, const std::string& value) const;
  // The file the list is read from: the one changes go to, once it exists.
  const std::filesystem::path& Source() const;

  std::filesystem::path iniFile_;
  std::filesystem::path writeFile_;
  std::filesystem::path baseDir_;
};

}  // namespace morvane
