#pragma once
// Typing filters of the address fields: a typed character reaches a field
// only when the field's rule lets it pass. Keys that type no character
// (arrows, Delete, Tab) and shortcuts (Ctrl+C, Ctrl+V, ...) are not typed
// characters and always pass.
#include <QValidator>

class QKeyEvent;

namespace morvane::app {

// The hexadecimal fields: digits, a to f, A to F and backspace pass; every
// other character (blanks, other letters, control characters, anything from
// 0x80 on) is discarded.
bool IsHexDigitOrBackspace(char16_t c);

// True when the key event types characters that the hexadecimal fields
// discard; the event is then to be dropped before it reaches the field.
bool DiscardForHexField(const QKeyEvent& event);

// True when the key event types any character at all.
bool TypesCharacter(const QKeyEvent& event);

// The hexadecimal fields' rule for text that arrives whole (pasted, dropped,
// set by a command): the characters the typing filter would discard are
// dropped, and the digits are kept in their order ("0x7FFFF" gives
// "07FFFF", " 1 000 " gives "1000").
QString HexDigitsOnly(const QString& text);

// Holds a field to that rule, whatever way its text arrives.
class HexFieldValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};

}  // namespace morvane::app
