// imagegen: draws the storefront's pictures and its Windows icon.
//
//   imagegen <resources-dir>
//
// writes <resources-dir>/image/<name> for the fourteen pictures, each also at
// twice the size as <name>@2x.<suffix>, and <resources-dir>/tavimo.ico, then
// reads every picture back to check its format.
//
//   imagegen --recompress <file>...
//
// stores pictures already drawn in the way imagegen writes them (see
// pngwriter.h), keeping every pixel.

#include "artwork.h"
#include "iconfile.h"
#include "palette.h"
#include "pngcheck.h"
#include "pngwriter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <functional>

namespace {

enum class Kind { Rgba, Palette };

struct Picture
{
    const char *name;
    int width;
    int height;
    Kind kind;
    std::function<QImage(int scale)> draw;
};

const QVector<Picture> &pictures()
{
    static const QVector<Picture> list {
        {"back.jpg", 605, 754, Kind::Rgba, Artwork::background},
        {"logo.jpg", 462, 93, Kind::Rgba, Artwork::productBanner},
        {"1.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(1, scale); }},
        {"2.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(2, scale); }},
        {"3.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(3, scale); }},
        {"4.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(4, scale); }},
        {"5.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(5, scale); }},
        {"6.jpg", 80, 80, Kind::Rgba, [](int scale) { return Artwork::sellingPoint(6, scale); }},
        {"vorlane.jpg", 190, 32, Kind::Rgba, Artwork::brandMark},
        {"logo.png", 400, 400, Kind::Palette, Artwork::productSquare},
        {"conn.png", 33, 32, Kind::Rgba, Artwork::headset},
        {"ordd.png", 32, 32, Kind::Rgba, Artwork::orderSheet},
        {"wx.jpg", 32, 32, Kind::Rgba, Artwork::wechatPay},
        {"ali.jpg", 32, 32, Kind::Rgba, Artwork::alipay},
    };
    return list;
}

// Qt's name for the picture drawn at `scale` times the size: "back@2x.jpg".
QString fileName(const Picture &picture, int scale)
{
    QString name = QString::fromLatin1(picture.name);
    if (scale != 1)
        name.insert(name.lastIndexOf(QLatin1Char('.')), QStringLiteral("@%1x").arg(scale));
    return name;
}

// The sizes of the Windows icon: 16 and 32 and what Windows asks for instead
// on screens scaled to 125 % ... 200 % (20, 24, 40, 48, 64), Explorer's
// large views (96, 256), and the 128 the icon always had.
constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

bool fail(const QString &message)
{
    std::fprintf(stderr, "imagegen: %s\n", qPrintable(message));
    return false;
}

bool writePicture(const Picture &picture, int scale, const QString &path)
{
    const QString name = fileName(picture, scale);
    const int width = picture.width * scale;
    const int height = picture.height * scale;
    const QImage drawn = picture.draw(scale);
    if (drawn.size() != QSize(width, height))
        return fail(QStringLiteral("%1 drawn at the wrong size").arg(name));

    // Format_ARGB32 makes Qt write colour type 6 even where every pixel is
    // opaque; the ".jpg" names must not pick the JPEG writer.
    const QImage out = picture.kind == Kind::Palette ? toIndexed8(drawn)
                                                     : drawn.convertToFormat(QImage::Format_ARGB32);
    if (!savePng(out, path))
        return fail(QStringLiteral("cannot write %1").arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read back %1").arg(path));
    const PngInfo info = inspectPng(file.readAll());
    const int wantedType = picture.kind == Kind::Palette ? 3 : 6;
    if (!info.valid || info.width != quint32(width) || info.height != quint32(height)
        || info.bitDepth != 8 || info.colourType != wantedType)
        return fail(QStringLiteral("%1: unexpected PNG header (colour type %2, depth %3)")
                        .arg(path)
                        .arg(info.colourType)
                        .arg(info.bitDepth));
    if (picture.kind == Kind::Palette && !info.chunks.contains(QStringLiteral("tRNS")))
        return fail(QStringLiteral("%1: palette without transparency").arg(path));
    std::printf("%-15s %4dx%-4d %s\n", qPrintable(name), width, height,
        picture.kind == Kind::Palette ? "palette+tRNS" : "RGBA");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Drawing text needs a platform; none is required to be on screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() > 2 && args.at(1) == QLatin1String("--recompress")) {
        bool ok = true;
        for (const QString &path : args.mid(2))
            ok = (recompressPng(path) || fail(QStringLiteral("cannot recompress %1").arg(path)))
                && ok;
        return ok ? 0 : 1;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: imagegen <resources-dir> | --recompress <file>...\n");
        return 2;
    }
    const QDir resources(args.at(1));
    if (!resources.mkpath(QStringLiteral("image"))) {
        fail(QStringLiteral("cannot create %1/image").arg(resources.path()));
        return 1;
    }

    bool ok = true;
    for (int scale : {1, 2}) {
        for (const Picture &picture : pictures()) {
            const QString path
                = resources.filePath(QStringLiteral("image/") + fileName(picture, scale));
            ok = writePicture(picture, scale, path) && ok;
        }
    }

    const QString ico = resources.filePath(QStringLiteral("tavimo.ico"));
    QList<QImage> icons;
    for (int size : kIconSizes)
        icons.append(Artwork::productIcon(size).convertToFormat(QImage::Format_ARGB32));
    if (writeIcoFile(icons, ico))
        std::printf("%-15s %d sizes, 16x16 to 256x256, 32-bit\n", "tavimo.ico", int(icons.size()));
    else
        ok = fail(QStringLiteral("cannot write %1").arg(ico));
    return ok ? 0 : 1;
}
