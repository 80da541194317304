#include "app/typing.h"

#include <QKeyEvent>

namespace morvane::app {

bool IsHexDigitOrBackspace(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'\b';
}

bool TypesCharacter(const QKeyEvent& event) {
  // Focus moves, editing keys such as Delete and the arrows, and shortcuts
  // are handled before a field sees a character. Backspace, Return and
  // Escape type their control characters.
  const int key = event.key();
  const bool typingKey = key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter ||
                         key == Qt::Key_Escape || key < Qt::Key_Escape;
  if (!typingKey) return false;
  if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  return !event.text().isEmpty();
}

bool DiscardForHexField(const QKeyEvent& event) {
  if (!TypesCharacter(event)) return false;
  for (QChar c : event.text())
    if (!IsHexDigitOrBackspace(c.unicode())) return true;
  return false;
}

QString HexDigitsOnly(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c != QLatin1Char('\b') && IsHexDigitOrBackspace(c.unicode())) out.append(c);
  return out;
}

QValidator::State HexFieldValidator::validate(QString& input, int& pos) const {
  // The cursor stays behind the same digit.
  const int dropped = static_cast<int>(pos - HexDigitsOnly(input.left(pos)).size());
  input = HexDigitsOnly(input);
  pos -= dropped;
  return Acceptable;
}

}  // namespace morvane::app
