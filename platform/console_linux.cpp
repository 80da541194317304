/*
 * On Linux the streams stay as they are, so both members are empty.
 */
#include "platform/console.h"

namespace morvane {

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;

}  // namespace morvane
