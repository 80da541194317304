#pragma once
// JSON for the tests of the command line's --json: a parser of the whole
// grammar, and a checker of a value against the part of JSON Schema that
// tests/cli/output.schema.json uses ("type", "enum", "properties",
// "required", "additionalProperties", "items", "minimum", "maximum" and
// "$ref" into "#/definitions/").
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool flag = false;
  double number = 0;
  bool integer = false;  // written without fraction or exponent
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* Find(const std::string& key) const;
  const JsonValue& operator[](const std::string& key) const;  // null when missing
};

// Parses the whole text (blanks around it allowed). Throws
// std::runtime_error with the position of the first fault.
JsonValue ParseJson(const std::string& text);

// The faults of `value` against `schema` (whose "#/definitions/" `root`
// holds), each "path: what"; empty when it conforms.
std::vector<std::string> CheckSchema(const JsonValue& value, const JsonValue& schema, const JsonValue& root,
                                     const std::string& path = "$");

}  // namespace morvane::test
