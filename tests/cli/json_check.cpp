/*
 * Parses JSON text into a JsonValue tree and checks such a tree against a subset of JSON Schema.
 * ParseJson runs a recursive-descent Parser whose single cursor walks the borrowed text once, and
 * Whole requires that only blanks follow the value. CheckSchema follows "$ref" into the root's
 * definitions, then tests type, enum, bounds, object members and array items. It recurses with
 * paths like "$.range.devEnd" and gathers one message per fault. Equal serves the enum keyword,
 * and HasType serves the type keyword; KindName supplies the kind words in messages.
 */
#include "tests/cli/json_check.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace morvane::test {
namespace {

// Keeps only a reference to the text, so the string given to the constructor must outlive the
// parser; every method advances the shared cursor at_.
class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // Rejects anything but blanks after the first value, so "{} {}" fails once the first object has
  // been read.
  JsonValue Whole() {
    JsonValue value = Value();
    Blanks();
    if (at_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  // The position is at_, the index where reading stopped when the fault was found.
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at character " + std::to_string(at_));
  }
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // Skips blanks before matching but not after it; the next read does its own skipping.
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }
  // Matches a literal exactly at the cursor without skipping blanks, because Value has already
  // skipped them.
  bool Word(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  // Expect skips blanks before the opening quote; inside the string no blanks are skipped, and raw
  // bytes below 0x20 are refused.
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) Fail("short \\u escape");
          const unsigned long code = std::strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
          at_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  JsonValue Value() {
    Blanks();
    if (at_ >= text_.size()) Fail("value expected");
    JsonValue value;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.kind = JsonValue::Kind::kObject;
      // An empty object returns at once; otherwise members are read until no comma follows, so
      // "{\"a\": 1,}" fails in String at the closing brace.
      if (Take('}')) return value;
      do {
        Blanks();
        std::string key = String();
        Expect(':');
        // Members keep their source order, and a repeated key is stored again; Find returns the
        // first one.
        value.members.emplace_back(std::move(key), Value());
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at_;
      value.kind = JsonValue::Kind::kArray;
      if (Take(']')) return value;
      do value.items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = String();
    } else if (Word("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.flag = true;
    } else if (Word("false")) {
      value.kind = JsonValue::Kind::kBool;
    } else if (Word("null")) {
      value.kind = JsonValue::Kind::kNull;
    } else {
      // The loop below accepts a loose run of digits, dots, exponent letters and signs. strtod
      // must then consume the whole run, or the number is refused, so "1.2.3" fails as a bad
      // number.
      const size_t start = at_;
      if (text_[at_] == '-') ++at_;
      if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) Fail("value expected");
      // "0" and "0.5" pass, but "01" is refused.
      if (text_[at_] == '0' && at_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))
        Fail("leading zero");
      // The flag stays true only if every character after an optional leading minus is a digit:
      // "-5" is an integer, while "5.0" and "1e3" are not.
      bool integer = true;
      while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                                    text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                    (text_[at_] == '-' && (text_[at_ - 1] == 'e' || text_[at_ - 1] == 'E')))) {
        if (!std::isdigit(static_cast<unsigned char>(text_[at_]))) integer = false;
        ++at_;
      }
      value.kind = JsonValue::Kind::kNumber;
      value.integer = integer;
      char* end = nullptr;
      const std::string number = text_.substr(start, at_ - start);
      value.number = std::strtod(number.c_str(), &end);
      if (*end != 0) Fail("bad number");
    }
    return value;
  }

  const std::string& text_;
  size_t at_ = 0;
};

// A number reports "integer" when the parser saw no fraction or exponent, and HasType relies on
// that.
const char* KindName(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "boolean";
    case JsonValue::Kind::kNumber: return value.integer ? "integer" : "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "?";
}

// A schema type of "number" also accepts integers, while "integer" rejects 5.0.
bool HasType(const JsonValue& value, const std::string& type) {
  const std::string kind = KindName(value);
  return kind == type || (type == "number" && kind == "integer");
}

// Numbers compare by value whatever their integer flag. Objects compare as unordered sets of keys:
// counts must match, and each key of a must be found in b with an equal value.
bool Equal(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsonValue::Kind::kNull: return true;
    case JsonValue::Kind::kBool: return a.flag == b.flag;
    case JsonValue::Kind::kNumber: return a.number == b.number;
    case JsonValue::Kind::kString: return a.text == b.text;
    case JsonValue::Kind::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!Equal(a.items[i], b.items[i])) return false;
      return true;
    case JsonValue::Kind::kObject:
      if (a.members.size() != b.members.size()) return false;
      for (const auto& [key, member] : a.members) {
        const JsonValue* other = b.Find(key);
        if (!other || !Equal(member, *other)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

// A linear search in member order that returns the first match, or null when there is none.
const JsonValue* JsonValue::Find(const std::string& key) const {
  for (const auto& [name, member] : members)
    if (name == key) return &member;
  return nullptr;
}

// A missing key yields a static null value, so chained lookups never dereference null and read
// empty text, false, zero and empty lists.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue missing;
  const JsonValue* found = Find(key);
  return found ? *found : missing;
}

JsonValue ParseJson(const std::string& text) { return Parser(text).Whole(); }

std::vector<std::string> CheckSchema(const JsonValue& value, const JsonValue& schema, const JsonValue& root,
                                     const std::string& path) {
  std::vector<std::string> faults;
  // A "$ref" stands for the whole schema, so sibling keywords are not checked. Only names under
  // "#/definitions/" are resolved, and they are looked up in root.
  if (const JsonValue* ref = schema.Find("$ref")) {
    const std::string prefix = "#/definitions/";
    if (ref->text.rfind(prefix, 0) != 0) return {path + ": unsupported $ref " + ref->text};
    const JsonValue* target = root["definitions"].Find(ref->text.substr(prefix.size()));
    if (!target) return {path + ": no definition " + ref->text};
    return CheckSchema(value, *target, root, path);
  }
  // "type" may be one name or an array of names. A mismatch returns at once with that single
  // fault, so no deeper faults of the value are listed.
  if (const JsonValue* type = schema.Find("type")) {
    bool ok = false;
    if (type->kind == JsonValue::Kind::kString) ok = HasType(value, type->text);
    for (const JsonValue& one : type->items) ok = ok || HasType(value, one.text);
    if (!ok) return {path + ": is " + KindName(value) + ", not of the schema's type"};
  }
  if (const JsonValue* options = schema.Find("enum")) {
    bool ok = false;
    for (const JsonValue& option : options->items) ok = ok || Equal(value, option);
    if (!ok) faults.push_back(path + ": " + (value.kind == JsonValue::Kind::kString ? "\"" + value.text + "\"" : KindName(value)) +
                              " is none of the schema's values");
  }
  // The bounds are inclusive and are checked only when the value is a number.
  if (value.kind == JsonValue::Kind::kNumber) {
    if (const JsonValue* minimum = schema.Find("minimum"); minimum && value.number < minimum->number)
      faults.push_back(path + ": below the minimum");
    if (const JsonValue* maximum = schema.Find("maximum"); maximum && value.number > maximum->number)
      faults.push_back(path + ": above the maximum");
  }
  if (value.kind == JsonValue::Kind::kObject) {
    const JsonValue* properties = schema.Find("properties");
    // A missing "required" reads as the null value, whose items are empty, so nothing is demanded.
    for (const JsonValue& key : schema["required"].items)
      if (!value.Find(key.text)) faults.push_back(path + ": lacks \"" + key.text + "\"");
    for (const auto& [key, member] : value.members) {
      const JsonValue* sub = properties ? properties->Find(key) : nullptr;
      if (sub) {
        for (std::string& fault : CheckSchema(member, *sub, root, path + "." + key)) faults.push_back(std::move(fault));
      } else if (const JsonValue* extra = schema.Find("additionalProperties");
                 extra && extra->kind == JsonValue::Kind::kBool && !extra->flag) {
        faults.push_back(path + ": has \"" + key + "\", which the schema does not allow");
      }
    }
  }
  if (value.kind == JsonValue::Kind::kArray) {
    // One "items" schema applies to every element, and each element's path gets its index
    // appended, as in "$.rewrites[0]".
    if (const JsonValue* items = schema.Find("items")) {
      for (size_t i = 0; i < value.items.size(); ++i)
        for (std::string& fault : CheckSchema(value.items[i], *items, root, path + "[" + std::to_string(i) + "]"))
          faults.push_back(std::move(fault));
    }
  }
  return faults;
}

}  // namespace morvane::test
