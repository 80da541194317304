#pragma once
// The text rules both profile implementations share (the platform layer's
// own; not for use above it).
#include <string_view>

namespace morvane::profile_text {

// The blanks around names and values, which do not count.
inline constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s);

// Section and key names match without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

bool HasLineBreak(std::string_view s);

// Whether writing value under the (trimmed) section and key names leaves the
// file's lines as they are: no line break anywhere, no empty name, no ']' in
// the section name, no '=' in the key and no key that would read as a
// section header or a comment.
bool KeepsLines(std::string_view sectionName, std::string_view keyName, std::string_view value);

}  // namespace morvane::profile_text
