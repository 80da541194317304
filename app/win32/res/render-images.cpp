// Renders the Windows program's images from the Qt program's drawings
// (app/resources/), so that both programs show the same icons:
//   toolbar.bmp  the tool bar's buttons, 24 by 24 each, in the order of
//                kToolbarImages (app/win32/resource.h); magenta is clear
//   morvane.ico  the program's icon at 16, 32 and 48 pixels
//   logo.bmp     the about box's logo, 84 by 49
// Not part of the build (the Windows builds have no Qt): run it on Linux
// after changing a drawing, and commit what it writes:
//   g++ -std=c++20 -fPIC app/win32/res/render-images.cpp -o /tmp/render-images \
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg) && /tmp/render-images app
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

QImage Render(const QString& svg, int w, int h) {
  QSvgRenderer renderer(svg);
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

void Put16(QByteArray& out, int v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void Put32(QByteArray& out, int v) { Put16(out, v & 0xFFFF); Put16(out, (v >> 16) & 0xFFFF); }

// A 24-bit BMP; pixels with less than half cover become `clear`, the others
// are laid over `face`.
QByteArray Bmp24(const QImage& image, QRgb face, QRgb clear, bool useClear) {
  const int w = image.width(), h = image.height(), stride = (w * 3 + 3) & ~3;
  QByteArray out;
  out.append("BM");
  Put32(out, 54 + stride * h);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40); Put32(out, w); Put32(out, h); Put16(out, 1); Put16(out, 24);
  Put32(out, 0); Put32(out, stride * h); Put32(out, 2835); Put32(out, 2835); Put32(out, 0); Put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    int n = 0;
    for (int x = 0; x < w; ++x, n += 3) {
      const QRgb p = image.pixel(x, y);
      const int a = qAlpha(p);
      QRgb c;
      if (useClear && a < 128) {
        c = clear;
      } else {
        auto mix = [&](int s, int f) { return (s * a + f * (255 - a)) / 255; };
        c = qRgb(mix(qRed(p), qRed(face)), mix(qGreen(p), qGreen(face)), mix(qBlue(p), qBlue(face)));
      }
      out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    }
    for (; n < stride; ++n) out.append('\0');
  }
  return out;
}

// An icon file of 32-bit images with their masks.
QByteArray Ico(const QList<QImage>& images) {
  QByteArray dir, data;
  Put16(dir, 0); Put16(dir, 1); Put16(dir, images.size());
  int offset = 6 + 16 * images.size();
  for (const QImage& image : images) {
    const int s = image.width();
    const int maskStride = ((s + 31) / 32) * 4;
    QByteArray entry;
    Put32(entry, 40); Put32(entry, s); Put32(entry, s * 2); Put16(entry, 1); Put16(entry, 32);
    Put32(entry, 0); Put32(entry, s * s * 4 + maskStride * s); Put32(entry, 0); Put32(entry, 0); Put32(entry, 0); Put32(entry, 0);
    for (int y = s - 1; y >= 0; --y)
      for (int x = 0; x < s; ++x) {
        const QRgb p = image.pixel(x, y);
        entry.append(char(qBlue(p))).append(char(qGreen(p))).append(char(qRed(p))).append(char(qAlpha(p)));
      }
    for (int y = s - 1; y >= 0; --y) {
      QByteArray row(maskStride, '\0');
      for (int x = 0; x < s; ++x)
        if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
      entry.append(row);
    }
    dir.append(char(s == 256 ? 0 : s)).append(char(s == 256 ? 0 : s)).append('\0').append('\0');
    Put16(dir, 1); Put16(dir, 32); Put32(dir, entry.size()); Put32(dir, offset);
    offset += entry.size();
    data.append(entry);
  }
  return dir + data;
}

bool Write(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("app");
  const QString icons = dir + QStringLiteral("/resources/icons/");
  const QString out = dir + QStringLiteral("/win32/res/");
  // The order of kToolbarImages.
  const char* const names[] = {"load", "save", "read", "write", "verify", "restart", "lock", "erase", "help", "enteriap"};
  const int n = int(sizeof names / sizeof names[0]);
  QImage strip(24 * n, 24, QImage::Format_ARGB32);
  strip.fill(Qt::transparent);
  {
    QPainter painter(&strip);
    for (int i = 0; i < n; ++i)
      painter.drawImage(24 * i, 0, Render(icons + QString::fromLatin1(names[i]) + QStringLiteral(".svg"), 24, 24));
  }
  const QRgb face = qRgb(0xF0, 0xF0, 0xF0), magenta = qRgb(0xFF, 0x00, 0xFF);
  bool ok = Write(out + QStringLiteral("toolbar.bmp"), Bmp24(strip, face, magenta, true));
  QList<QImage> sizes;
  for (int s : {16, 32, 48}) sizes << Render(icons + QStringLiteral("morvane.svg"), s, s);
  ok = Write(out + QStringLiteral("morvane.ico"), Ico(sizes)) && ok;
  ok = Write(out + QStringLiteral("logo.bmp"),
             Bmp24(Render(dir + QStringLiteral("/resources/images/logo.svg"), 84, 49), face, magenta, false)) && ok;
  return ok ? 0 : 1;
}
