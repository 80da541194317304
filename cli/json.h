#pragma once
// The JSON that morvane-cli prints with --json: a small value tree whose
// objects keep their keys in the order they were set, written out indented
// by two blanks. Texts are taken as UTF-8 and escaped as JSON requires.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morvane::cli {

class Json {
 public:
  Json() : value_(nullptr) {}
  Json(std::nullptr_t) : value_(nullptr) {}
  Json(bool value) : value_(value) {}
  Json(int value) : value_(static_cast<int64_t>(value)) {}
  Json(int64_t value) : value_(value) {}
  Json(uint32_t value) : value_(static_cast<int64_t>(value)) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  Json(std::string_view text) : value_(std::string(text)) {}

  static Json Object();
  static Json Array();

  // Sets a key of an object (a key set again keeps its place).
  Json& Set(std::string_view key, Json value);
  // Appends to an array.
  Json& Push(Json value);

  // The text, ending in a line end.
  std::string Text() const;

 private:
  struct ObjectTag {};
  struct ArrayTag {};
  void Write(std::string& out, int indent) const;

  std::variant<std::nullptr_t, bool, int64_t, std::string, ObjectTag, ArrayTag> value_;
  std::vector<std::pair<std::string, Json>> members_;  // an object's, in order
  std::vector<Json> items_;                            // an array's
};

}  // namespace morvane::cli
