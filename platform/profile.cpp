/*
 * Text rules shared by the profile readers and writers: trimming blanks, comparing names without
 * regard to ASCII case, and checking that names and values fit on one line.
 */
#include "platform/profile_text.h"

namespace morvane::profile_text {
namespace {
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool KeepsLines(std::string_view sectionName, std::string_view keyName, std::string_view value) {
  // A ']' in a section name would end the header early when it is read back, so such names are
  // refused.
  if (sectionName.empty() || HasLineBreak(sectionName) ||
      sectionName.find(']') != std::string_view::npos)
    return false;
  // A key holding '=' would split at the wrong place, and one starting with '[' or ';' would read
  // back as a header or a comment.
  if (keyName.empty() || HasLineBreak(keyName) || keyName.find('=') != std::string_view::npos ||
      keyName.front() == '[' || keyName.front() == ';')
    return false;
  return !HasLineBreak(value);
}

}  // namespace morvane::profile_text
