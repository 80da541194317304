/*
 * On Linux, names are exact, so a resolved path is its own key; a file's identity is its stat
 * device and inode, in hexadecimal, as "dev:ino".
 */
#include <sys/stat.h>

#include <cstdio>

#include "platform/filenames.h"

namespace morvane {

std::string FileNameKey(const std::filesystem::path& resolved) { return resolved.string(); }

std::optional<std::string> FileIdentity(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return std::string(text);
}

}  // namespace morvane
