/*
 * On Linux each function passes the UTF-8 bytes through unchanged: into or out of a path, and
 * straight to fopen.
 */
#include "platform/utf8.h"

namespace morvane {

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(std::string_view utf8Name, const char* mode) {
  return std::fopen(std::string(utf8Name).c_str(), mode);
}

}  // namespace morvane
