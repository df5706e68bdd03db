#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QRegularExpression>
#include <QResource>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>

#include "app/startup.h"

namespace {

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct PngHeader
{
    bool valid = false;
    QSize size;
    int bitDepth = 0;
    int colourType = -1;
    QStringList chunks;
};

// Walks the chunk list of a PNG file; `valid` only when it runs from IHDR to
// IEND without leaving the data.
PngHeader readPngHeader(const QByteArray &data)
{
    PngHeader header;
    if (!data.startsWith(kPngSignature))
        return header;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    int pos = kPngSignature.size();
    while (pos + 12 <= data.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes + pos);
        if (pos + 12 + qint64(length) > data.size())
            return header;
        const QString type = QString::fromLatin1(data.mid(pos + 4, 4));
        if (type == QLatin1String("IHDR") && length == 13) {
            header.size = QSize(int(qFromBigEndian<quint32>(bytes + pos + 8)),
                int(qFromBigEndian<quint32>(bytes + pos + 12)));
            header.bitDepth = bytes[pos + 16];
            header.colourType = bytes[pos + 17];
        }
        header.chunks.append(type);
        pos += 12 + int(length);
        if (type == QLatin1String("IEND")) {
            header.valid = header.chunks.first() == QLatin1String("IHDR");
            break;
        }
    }
    return header;
}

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
    void whiteIconsAreWhite_data();
    void whiteIconsAreWhite();
    void windowsIcon();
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
    // The program names these two without the slash after the colon.
    add(":image/logo.png", {400, 400}, true, T);
    add(":image/conn.png", {33, 32}, false, T);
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

    const PngHeader header = readPngHeader(data);
    QVERIFY(header.valid);
    QCOMPARE(header.size, size);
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
    QStringList expected {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "ali.jpg",
        "back.jpg", "conn.png", "logo.jpg", "logo.png", "ordd.png", "vorlane.jpg", "wx.jpg"};
    expected.sort();
    QCOMPARE(names, expected);
}

void TestImages::whiteIconsAreWhite_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("headset") << QStringLiteral(":image/conn.png");
    QTest::newRow("sheet") << QStringLiteral(":/image/ordd.png");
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

    const int dibSize = 40 + 128 * 128 * 4 + 16 * 128;
    QCOMPARE(dibSize, 67624);
    QCOMPARE(ico.size(), 6 + 16 + dibSize);

    // Icon directory: reserved, type 1 (icon), one entry.
    QCOMPARE(le16(ico, 0), quint16(0));
    QCOMPARE(le16(ico, 2), quint16(1));
    QCOMPARE(le16(ico, 4), quint16(1));
    // The entry: 128 x 128, no palette, one plane, 32 bits, size, offset.
    QCOMPARE(uchar(ico[6]), uchar(128));
    QCOMPARE(uchar(ico[7]), uchar(128));
    QCOMPARE(uchar(ico[8]), uchar(0));
    QCOMPARE(le16(ico, 10), quint16(1));
    QCOMPARE(le16(ico, 12), quint16(32));
    QCOMPARE(le32(ico, 14), quint32(dibSize));
    QCOMPARE(le32(ico, 18), quint32(22));

    // BITMAPINFOHEADER: the height covers colour and mask.
    const int dib = 22;
    QCOMPARE(le32(ico, dib), quint32(40));
    QCOMPARE(le32(ico, dib + 4), quint32(128));
    QCOMPARE(le32(ico, dib + 8), quint32(256));
    QCOMPARE(le16(ico, dib + 12), quint16(1));
    QCOMPARE(le16(ico, dib + 14), quint16(32));
    QCOMPARE(le32(ico, dib + 16), quint32(0));

    // The colour rows run bottom-up; the AND mask marks exactly the fully
    // transparent pixels, so old renderers cut the same outline.
    const int colour = dib + 40;
    const int mask = colour + 128 * 128 * 4;
    auto alphaAt = [&](int x, int yFromTop) {
        return uchar(ico[colour + ((127 - yFromTop) * 128 + x) * 4 + 3]);
    };
    auto maskAt = [&](int x, int yFromTop) {
        return (uchar(ico[mask + (127 - yFromTop) * 16 + x / 8]) >> (7 - x % 8)) & 1;
    };
    QCOMPARE(alphaAt(0, 0), uchar(0));
    QCOMPARE(alphaAt(64, 64), uchar(255));
    int transparent = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const bool clear = alphaAt(x, y) == 0;
            transparent += clear;
            QCOMPARE(maskAt(x, y), clear ? 1 : 0);
        }
    }
    QVERIFY(transparent > 0);
    QVERIFY(transparent < 128 * 128 / 2);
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
