#pragma once
// Typing filters of the address fields: a typed character reaches a field
// only when the field's rule lets it pass. Keys that type no character
// (arrows, Delete, Tab) and shortcuts (Ctrl+C, Ctrl+V, ...) are not typed
// characters and always pass.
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

}  // namespace morvane::app
