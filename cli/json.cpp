/*
 * Serialises the small Json value tree to indented text. Object and Array make a value carrying a
 * tag; Set and Push fill the members and items vectors, and Write reads members_ only for an
 * object and items_ only for an array. Text calls Write at indent 0 and adds the final line end,
 * and Write recurses into children with the indent raised by two.
 */
#include "cli/json.h"

#include <cstdio>

namespace morvane::cli {
namespace {

void Quote(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

Json Json::Object() {
  Json json;
  json.value_ = ObjectTag{};
  return json;
}

Json Json::Array() {
  Json json;
  json.value_ = ArrayTag{};
  return json;
}

// A linear search over the members: setting an existing key replaces its value in its first place,
// so the key order stays that of the first Set.
Json& Json::Set(std::string_view key, Json value) {
  for (auto& [name, member] : members_) {
    if (name == key) {
      member = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(std::string(key), std::move(value));
  return *this;
}

Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return *this;
}

std::string Json::Text() const {
  std::string out;
  Write(out, 0);
  out += '\n';
  return out;
}

// Scalars are written inline; an object or array with no children is written as "{}" or "[]",
// otherwise each child goes on its own line at indent + 2 with the closing bracket at the current
// indent. An object holding "a": [1] at indent 0 becomes "{", "  "a": [", "    1", "  ]", "}".
void Json::Write(std::string& out, int indent) const {
  const std::string inner(static_cast<size_t>(indent + 2), ' ');
  const std::string outer(static_cast<size_t>(indent), ' ');
  if (std::holds_alternative<std::nullptr_t>(value_)) {
    out += "null";
  } else if (const bool* flag = std::get_if<bool>(&value_)) {
    out += *flag ? "true" : "false";
  } else if (const int64_t* number = std::get_if<int64_t>(&value_)) {
    out += std::to_string(*number);
  } else if (const std::string* text = std::get_if<std::string>(&value_)) {
    Quote(out, *text);
  } else if (std::holds_alternative<ObjectTag>(value_)) {
    if (members_.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (size_t i = 0; i < members_.size(); ++i) {
      out += inner;
      Quote(out, members_[i].first);
      out += ": ";
      members_[i].second.Write(out, indent + 2);
      out += i + 1 < members_.size() ? ",\n" : "\n";
    }
    out += outer + "}";
  } else {
    if (items_.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < items_.size(); ++i) {
      out += inner;
      items_[i].Write(out, indent + 2);
      out += i + 1 < items_.size() ? ",\n" : "\n";
    }
    out += outer + "]";
  }
}

}  // namespace morvane::cli
