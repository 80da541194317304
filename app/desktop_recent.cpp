/*
 * Records a file in the desktop's shared recently-used list, an XBEL file under the XDG data
 * folder. AddToDesktopRecent reads and parses that file, finds or adds the bookmark for the file's
 * URL, and stamps its times. It then makes sure the bookmark's metadata holds a mime type and this
 * program's application entry, whose count it raises. Finally it writes the whole document back
 * through QSaveFile.
 */
#include "app/desktop_recent.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace morvane::app {
namespace {

constexpr char kBookmarkNs[] = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr char kMimeNs[] = "http://www.freedesktop.org/standards/shared-mime-info";
constexpr char kMetadataOwner[] = "http://freedesktop.org";

// UTC with milliseconds in ISO form, used for every added and modified stamp and for visited.
QString Now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QDomElement Child(const QDomElement& parent, const QString& name) { return parent.firstChildElement(name); }

// Returns the first child element of that name, appending an empty one when there is none, so
// callers can write into it at once.
QDomElement EnsureChild(QDomDocument& doc, QDomElement parent, const QString& name) {
  QDomElement child = Child(parent, name);
  if (child.isNull()) child = parent.appendChild(doc.createElement(name)).toElement();
  return child;
}

// <info><metadata owner="http://freedesktop.org"> of a bookmark.
QDomElement Metadata(QDomDocument& doc, QDomElement bookmark) {
  // Reuses the first metadata element owned by freedesktop.org; metadata of other owners is left
  // as it is, and a new element is appended when none matches.
  QDomElement info = EnsureChild(doc, bookmark, QStringLiteral("info"));
  for (QDomElement m = info.firstChildElement(QStringLiteral("metadata")); !m.isNull();
       m = m.nextSiblingElement(QStringLiteral("metadata")))
    if (m.attribute(QStringLiteral("owner")) == QLatin1String(kMetadataOwner)) return m;
  QDomElement m = info.appendChild(doc.createElement(QStringLiteral("metadata"))).toElement();
  m.setAttribute(QStringLiteral("owner"), QLatin1String(kMetadataOwner));
  return m;
}

}  // namespace

// Uses XDG_DATA_HOME when it is set and not empty, otherwise ~/.local/share; with it unset and
// home /home/u, the result is /home/u/.local/share/recently-used.xbel.
QString DesktopRecentFile() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/recently-used.xbel");
}

bool AddToDesktopRecent(const QString& fullName) {
  // Returns false and writes nothing for an empty name, a missing or unreadable file, content that
  // does not parse, or a root other than xbel; this code never creates the file.
  if (fullName.isEmpty()) return false;
  const QString path = DesktopRecentFile();
  QFile in(path);
  if (!in.exists() || !in.open(QIODevice::ReadOnly)) return false;
  QDomDocument doc;
  // Parsed with namespaces on (the true argument), which the NS lookups of mime-type and
  // applications below rely on.
  if (!doc.setContent(&in, true)) return false;
  in.close();
  QDomElement root = doc.documentElement();
  if (root.tagName() != QLatin1String("xbel")) return false;

  // Matched against href as encoded text, so a space is compared as %20; when several bookmarks
  // match, the loop keeps the last one.
  const QString href = QString::fromUtf8(QUrl::fromLocalFile(fullName).toEncoded());
  const QString now = Now();
  QDomElement bookmark;
  for (QDomElement b = root.firstChildElement(QStringLiteral("bookmark")); !b.isNull();
       b = b.nextSiblingElement(QStringLiteral("bookmark")))
    if (b.attribute(QStringLiteral("href")) == href) bookmark = b;
  if (bookmark.isNull()) {
    bookmark = root.appendChild(doc.createElement(QStringLiteral("bookmark"))).toElement();
    bookmark.setAttribute(QStringLiteral("href"), href);
    bookmark.setAttribute(QStringLiteral("added"), now);
  }
  bookmark.setAttribute(QStringLiteral("modified"), now);
  bookmark.setAttribute(QStringLiteral("visited"), now);

  QDomElement metadata = Metadata(doc, bookmark);
  // The mime type is set only when the bookmark has none, so an existing one is kept.
  QDomElement mime = metadata.elementsByTagNameNS(QLatin1String(kMimeNs), QStringLiteral("mime-type")).item(0).toElement();
  if (mime.isNull()) {
    mime = metadata.appendChild(doc.createElementNS(QLatin1String(kMimeNs), QStringLiteral("mime:mime-type"))).toElement();
    mime.setAttribute(QStringLiteral("type"), QMimeDatabase().mimeTypeForFile(fullName).name());
  }
  QDomElement apps =
      metadata.elementsByTagNameNS(QLatin1String(kBookmarkNs), QStringLiteral("applications")).item(0).toElement();
  if (apps.isNull())
    apps = metadata.appendChild(doc.createElementNS(QLatin1String(kBookmarkNs), QStringLiteral("bookmark:applications")))
               .toElement();
  const QString name = QCoreApplication::applicationName();
  QDomElement app;
  const QDomNodeList known = apps.elementsByTagNameNS(QLatin1String(kBookmarkNs), QStringLiteral("application"));
  for (int i = 0; i < known.size(); ++i)
    if (known.item(i).toElement().attribute(QStringLiteral("name")) == name) app = known.item(i).toElement();
  // Matched by application name; a new entry starts at count 0, so the next line makes its first
  // use 1, and a count that is not a number also restarts at 1.
  if (app.isNull()) {
    app = apps.appendChild(doc.createElementNS(QLatin1String(kBookmarkNs), QStringLiteral("bookmark:application")))
              .toElement();
    app.setAttribute(QStringLiteral("name"), name);
    app.setAttribute(QStringLiteral("exec"), QStringLiteral("'morvane'"));
    app.setAttribute(QStringLiteral("count"), 0);
  }
  app.setAttribute(QStringLiteral("modified"), now);
  app.setAttribute(QStringLiteral("count"), app.attribute(QStringLiteral("count")).toInt() + 1);

  // Written to a temporary file that replaces the list only on commit, so a failed write leaves
  // the old list in place.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(doc.toByteArray(1));
  return out.commit();
}

}  // namespace morvane::app
