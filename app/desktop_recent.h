#pragma once
// The desktop's list of recently used files (the freedesktop
// recently-used.xbel in the user's data folder), where one exists: opening
// a file adds it there, so that file choosers and launchers offer it too.
// Where the desktop keeps no such list, nothing is written.
#include <QString>

namespace morvane::app {

// $XDG_DATA_HOME/recently-used.xbel, or ~/.local/share/recently-used.xbel.
QString DesktopRecentFile();

// Adds the file (a full name) to the desktop's list, or refreshes its entry,
// as used by this program now. False when there is no list or it could not
// be read or written; the list is then left as it was.
bool AddToDesktopRecent(const QString& fullName);

}  // namespace morvane::app
