#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QResource>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <functional>

#include "app/startup.h"
#include "ui/pictures.h"
#include "tools/imagegen/pngcheck.h"

namespace {

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Mean difference per pixel (alpha plus the colour weighted by its alpha)
// below which two renderings count as the same drawing. The set lies below
// 3; moving a picture by one pixel already gives 4 (the soft background)
// to 50 (the small icons).
constexpr double kSameDrawing = 3.5;

quint16 le16(const QByteArray &data, int pos)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data.constData()) + pos);
}

quint32 le32(const QByteArray &data, int pos)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + pos);
}

QByteArray readSourceFile(const QString &relativePath)
{
    QFile file(QStringLiteral(SOURCE_DIR "/") + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

enum class Background { Transparent, Opaque };

// The fourteen pictures under their canonical resource paths.
const QStringList &pictureNames()
{
    static const QStringList names {"back.jpg", "logo.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg",
        "5.jpg", "6.jpg", "vorlane.jpg", "logo.png", "conn.png", "ordd.png", "wx.jpg", "ali.jpg"};
    return names;
}

// "name@2x.suffix": the picture Qt picks on screens scaled above 100 %.
QString doubleSized(const QString &path)
{
    QString result = path;
    return result.insert(result.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
}

// One image of the Windows icon: its size as the directory states it and
// the bytes stored for it.
struct IconImage
{
    int size = 0;
    int planes = 0;
    int bitCount = 0;
    QByteArray data;
};

// The images listed in an .ico directory; empty when the header is not an
// icon's or an entry points outside the file.
QList<IconImage> readIcon(const QByteArray &ico)
{
    QList<IconImage> images;
    if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1)
        return images;
    const int count = le16(ico, 4);
    if (ico.size() < 6 + 16 * count)
        return images;
    for (int i = 0; i < count; ++i) {
        const int entry = 6 + 16 * i;
        IconImage image;
        // 0 stands for 256; every image here is square and has no palette.
        image.size = uchar(ico[entry]) == 0 ? 256 : uchar(ico[entry]);
        if (uchar(ico[entry + 1]) != uchar(ico[entry]) || ico[entry + 2] != 0)
            return {};
        image.planes = le16(ico, entry + 4);
        image.bitCount = le16(ico, entry + 6);
        const quint32 length = le32(ico, entry + 8);
        const quint32 offset = le32(ico, entry + 12);
        if (offset < quint32(6 + 16 * count) || qint64(offset) + length > ico.size())
            return {};
        image.data = ico.mid(int(offset), int(length));
        images.append(image);
    }
    return images;
}

} // namespace

Q_DECLARE_METATYPE(Background)

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void picture_data();
    void picture();
    void resourceDirectoryHoldsExactlyTheSet();
    void doubleSizedPictureShowsTheSame_data();
    void doubleSizedPictureShowsTheSame();
    void whiteIconsAreWhite_data();
    void whiteIconsAreWhite();
    void styleSheetFindsPreloadedPicture_data();
    void styleSheetFindsPreloadedPicture();
    void windowsIcon();
    void windowsIconImage_data();
    void windowsIconImage();
    void windowsResourceScript();
    void manifest();
};

void TestImages::initTestCase()
{
    Startup::registerImages();
    // Registering a second time, as start-up does after static
    // initialisation, must leave the set usable.
    Startup::registerImages();
}

void TestImages::picture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("canonicalPath");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("palette");
    QTest::addColumn<Background>("background");

    const auto T = Background::Transparent;
    const auto add = [](const char *path, QSize size, bool palette, Background background) {
        QString canonical = QString::fromLatin1(path);
        if (!canonical.startsWith(QLatin1String(":/")))
            canonical.insert(1, QLatin1Char('/'));
        QTest::newRow(path) << QString::fromLatin1(path) << canonical << size << palette
                            << background;
        // Each picture also comes at twice its size, for scaled screens.
        const QString twice = doubleSized(canonical);
        QTest::newRow(qPrintable(twice)) << twice << twice << size * 2 << palette << background;
    };
    add(":/image/back.jpg", {605, 754}, false, Background::Opaque);
    add(":/image/logo.jpg", {462, 93}, false, T);
    add(":/image/1.jpg", {80, 80}, false, T);
    add(":/image/2.jpg", {80, 80}, false, T);
    add(":/image/3.jpg", {80, 80}, false, T);
    add(":/image/4.jpg", {80, 80}, false, T);
    add(":/image/5.jpg", {80, 80}, false, T);
    add(":/image/6.jpg", {80, 80}, false, T);
    add(":/image/vorlane.jpg", {190, 32}, false, T);
    add(":/image/logo.png", {400, 400}, true, T);
    add(":/image/conn.png", {33, 32}, false, T);
    add(":/image/ordd.png", {32, 32}, false, T);
    add(":/image/wx.jpg", {32, 32}, false, T);
    add(":/image/ali.jpg", {32, 32}, false, T);
}

void TestImages::picture()
{
    QFETCH(QString, path);
    QFETCH(QString, canonicalPath);
    QFETCH(QSize, size);
    QFETCH(bool, palette);
    QFETCH(Background, background);

    const QPixmap pixmap(path);
    QVERIFY2(!pixmap.isNull(), qPrintable(path));
    QCOMPARE(pixmap.size(), size);

    // Whatever the name says, the data is PNG and the reader must find that
    // out from the content.
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(data.left(8), kPngSignature);

    const PngInfo header = inspectPng(data);
    QVERIFY(header.valid);
    QCOMPARE(QSize(int(header.width), int(header.height)), size);
    QCOMPARE(header.bitDepth, 8);
    if (palette) {
        QCOMPARE(header.colourType, 3);
        const int trns = header.chunks.indexOf(QStringLiteral("tRNS"));
        QVERIFY2(trns > 0, "palette image without transparency chunk");
        QVERIFY(trns < header.chunks.indexOf(QStringLiteral("IDAT")));
    } else {
        QCOMPARE(header.colourType, 6);
        QVERIFY(!header.chunks.contains(QStringLiteral("tRNS")));
    }

    // Stored as they are: the resource bytes are the file bytes.
    const QResource resource(canonicalPath);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.uncompressedData(), data);

    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QList<QPoint> corners {{0, 0}, {image.width() - 1, 0}, {0, image.height() - 1},
        {image.width() - 1, image.height() - 1}};
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) == 255;
    QVERIFY2(drawn, "picture has no opaque pixel");
    for (const QPoint &corner : corners) {
        const int alpha = qAlpha(image.pixel(corner));
        if (background == Background::Transparent)
            QCOMPARE(alpha, 0);
        else
            QCOMPARE(alpha, 255);
    }
}

void TestImages::resourceDirectoryHoldsExactlyTheSet()
{
    QStringList names = QDir(QStringLiteral(":/image")).entryList(QDir::Files);
    names.sort();
    QStringList expected = pictureNames();
    for (const QString &name : pictureNames())
        expected.append(doubleSized(name));
    expected.sort();
    QCOMPARE(names, expected);
}

void TestImages::doubleSizedPictureShowsTheSame_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : pictureNames())
        QTest::newRow(qPrintable(name)) << name;
}

// Brought down to the 1x size, the picture for scaled screens must be the
// same drawing: same place, same colours, only finer.
void TestImages::doubleSizedPictureShowsTheSame()
{
    QFETCH(QString, name);
    const QImage single = QImage(":/image/" + name).convertToFormat(QImage::Format_ARGB32);
    // Made 32-bit before it is scaled, as a pixmap is: Qt 6.4 crashes
    // smooth-scaling a palette picture with transparency (logo.png).
    const QImage twice = QImage(":/image/" + doubleSized(name))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .scaled(single.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(twice.size(), single.size());

    qint64 difference = 0;
    for (int y = 0; y < single.height(); ++y) {
        for (int x = 0; x < single.width(); ++x) {
            const QRgb a = single.pixel(x, y);
            const QRgb b = twice.pixel(x, y);
            difference += qAbs(qAlpha(a) - qAlpha(b))
                + (qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b))
                      + qAbs(qBlue(a) - qBlue(b)))
                    * qMax(qAlpha(a), qAlpha(b)) / 255;
        }
    }
    // Mean difference per pixel over the four channels, out of 4 x 255.
    const double mean = double(difference) / (single.width() * single.height());
    QVERIFY2(mean < kSameDrawing, qPrintable(QString::number(mean)));
}

void TestImages::styleSheetFindsPreloadedPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("back") << QStringLiteral(":/image/back.jpg");
    QTest::newRow("back@2x") << QStringLiteral(":/image/back@2x.jpg");
}

// A style sheet loads its background as QPixmap(path) does. The picture
// preloaded for it must be the very pixmap that load finds (not decoded a
// second time), and hold the picture's pixels.
void TestImages::styleSheetFindsPreloadedPicture()
{
    QFETCH(QString, path);
    QPixmapCache::clear();
    const QPixmap preloaded = Pictures::preloadForStyleSheet(path);
    QVERIFY(!preloaded.isNull());
    const QPixmap byName(path);
    QCOMPARE(byName.cacheKey(), preloaded.cacheKey());

    QPixmapCache::clear();
    const QImage decodedByQt = QPixmap(path).toImage();
    QCOMPARE(preloaded.toImage().format(), decodedByQt.format());
    QVERIFY(preloaded.toImage() == decodedByQt);
    QPixmapCache::clear();
}

void TestImages::whiteIconsAreWhite_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("headset") << QStringLiteral(":/image/conn.png");
    QTest::newRow("sheet") << QStringLiteral(":/image/ordd.png");
    QTest::newRow("headset@2x") << QStringLiteral(":/image/conn@2x.png");
    QTest::newRow("sheet@2x") << QStringLiteral(":/image/ordd@2x.png");
}

// These sit on the blue buttons; any tint would clash with the white text.
void TestImages::whiteIconsAreWhite()
{
    QFETCH(QString, path);
    const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!image.isNull());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            QVERIFY2(qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250,
                qPrintable(QStringLiteral("pixel %1,%2 is not white").arg(x).arg(y)));
        }
    }
}

void TestImages::windowsIcon()
{
    const QByteArray ico = readSourceFile(QStringLiteral("resources/tavimo.ico"));
    QVERIFY2(!ico.isEmpty(), "resources/tavimo.ico missing");
    const QList<IconImage> images = readIcon(ico);
    QVERIFY2(!images.isEmpty(), "not a readable icon directory");

    // The sizes Windows asks for at 100 % to 200 % and in Explorer's views,
    // each drawn for its size, all 32-bit with alpha.
    QList<int> sizes;
    for (const IconImage &image : images) {
        sizes.append(image.size);
        QCOMPARE(image.planes, 1);
        QCOMPARE(image.bitCount, 32);
    }
    QCOMPARE(sizes, (QList<int> {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));

    // The 128 x 128 image the icon has always held: a DIB of 40 header bytes,
    // 65,536 bytes of colour and 2,048 of mask.
    const int dibSize = 40 + 128 * 128 * 4 + 16 * 128;
    QCOMPARE(dibSize, 67624);
    QCOMPARE(images.at(sizes.indexOf(128)).data.size(), dibSize);

    // Qt's own reader agrees on every image.
    QBuffer buffer;
    buffer.setData(ico);
    QImageReader reader(&buffer, "ico");
    QCOMPARE(reader.imageCount(), images.size());
    for (int i = 0; i < images.size(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        QCOMPARE(reader.read().size(), QSize(images.at(i).size, images.at(i).size));
    }
}

void TestImages::windowsIconImage_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
}

void TestImages::windowsIconImage()
{
    QFETCH(int, size);
    const QList<IconImage> images
        = readIcon(readSourceFile(QStringLiteral("resources/tavimo.ico")));
    auto found = std::find_if(images.cbegin(), images.cend(),
        [size](const IconImage &image) { return image.size == size; });
    QVERIFY(found != images.cend());
    const QByteArray data = found->data;

    std::function<uchar(int, int)> alphaAt;
    QImage png;
    if (size == 256) {
        // Windows reads the largest size as PNG; a DIB would be 270 kB.
        QVERIFY(data.startsWith(kPngSignature));
        const PngInfo header = inspectPng(data);
        QVERIFY(header.valid);
        QCOMPARE(QSize(int(header.width), int(header.height)), QSize(256, 256));
        QCOMPARE(header.bitDepth, 8);
        QCOMPARE(header.colourType, 6);
        png = QImage::fromData(data, "PNG").convertToFormat(QImage::Format_ARGB32);
        alphaAt = [&png](int x, int y) { return uchar(qAlpha(png.pixel(x, y))); };
    } else {
        const int maskStride = ((size + 31) / 32) * 4;
        QCOMPARE(data.size(), 40 + size * size * 4 + maskStride * size);
        // BITMAPINFOHEADER: the height covers colour and mask.
        QCOMPARE(le32(data, 0), quint32(40));
        QCOMPARE(le32(data, 4), quint32(size));
        QCOMPARE(le32(data, 8), quint32(2 * size));
        QCOMPARE(le16(data, 12), quint16(1));
        QCOMPARE(le16(data, 14), quint16(32));
        QCOMPARE(le32(data, 16), quint32(0));

        // The colour rows run bottom-up; the AND mask marks exactly the
        // fully transparent pixels, so old renderers cut the same outline.
        const int mask = 40 + size * size * 4;
        alphaAt = [&data, size](int x, int yFromTop) {
            return uchar(data[40 + ((size - 1 - yFromTop) * size + x) * 4 + 3]);
        };
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int bit
                    = (uchar(data[mask + (size - 1 - y) * maskStride + x / 8]) >> (7 - x % 8)) & 1;
                QCOMPARE(bit, alphaAt(x, y) == 0 ? 1 : 0);
            }
        }
    }

    // A rounded tile: clear corners, solid middle.
    QCOMPARE(alphaAt(0, 0), uchar(0));
    QCOMPARE(alphaAt(size / 2, size / 2), uchar(255));
    int transparent = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            transparent += alphaAt(x, y) == 0;
    QVERIFY(transparent > 0);
    QVERIFY(transparent < size * size / 2);
}

// The script is compiled on Windows only; here at least the files it names
// must exist next to it and its blocks must be balanced.
void TestImages::windowsResourceScript()
{
    const QString script = QString::fromUtf8(readSourceFile(QStringLiteral("resources/tavimo.rc")));
    QVERIFY2(!script.isEmpty(), "resources/tavimo.rc missing");

    const QRegularExpression icon(QStringLiteral("^\\s*IDI_ICON1\\s+ICON\\s+\"([^\"]+)\""),
        QRegularExpression::MultilineOption);
    const QRegularExpression manifest(
        QStringLiteral("^\\s*1\\s+(?:24|RT_MANIFEST)\\s+\"([^\"]+)\""),
        QRegularExpression::MultilineOption);
    for (const QRegularExpression &re : {icon, manifest}) {
        const QRegularExpressionMatch match = re.match(script);
        QVERIFY2(match.hasMatch(), qPrintable(re.pattern()));
        const QString file = match.captured(1);
        QVERIFY2(QFile::exists(QStringLiteral(SOURCE_DIR "/resources/") + file), qPrintable(file));
    }

    // An unbalanced block makes the resource compiler reject the script.
    const QRegularExpression keyword(
        QStringLiteral("^\\s*(BEGIN|END)\\s*$"), QRegularExpression::MultilineOption);
    int depth = 0;
    auto it = keyword.globalMatch(script);
    while (it.hasNext()) {
        depth += it.next().captured(1) == QLatin1String("BEGIN") ? 1 : -1;
        QVERIFY(depth >= 0);
    }
    QCOMPARE(depth, 0);
    QVERIFY(script.contains(QLatin1String("VERSIONINFO")));
}

void TestImages::manifest()
{
    QXmlStreamReader xml(readSourceFile(QStringLiteral("resources/tavimo.manifest")));
    QString level;
    QString uiAccess;
    QString controlsVersion;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("requestedExecutionLevel")) {
            level = attributes.value(QLatin1String("level")).toString();
            uiAccess = attributes.value(QLatin1String("uiAccess")).toString();
        } else if (xml.name() == QLatin1String("assemblyIdentity")
            && attributes.value(QLatin1String("name"))
                == QLatin1String("Microsoft.Windows.Common-Controls")) {
            controlsVersion = attributes.value(QLatin1String("version")).toString();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(level, QStringLiteral("asInvoker"));
    QCOMPARE(uiAccess, QStringLiteral("false"));
    QCOMPARE(controlsVersion, QStringLiteral("6.0.0.0"));
}

QTEST_MAIN(TestImages)
#include "tst_images.moc"
