/*
 * Paints the storefront's pictures as vector shapes with QPainter and returns them as QImages. The
 * public functions open a painter on a new image, set it up with prepare(), and then draw in 1x
 * coordinates, so one set of numbers serves both scales. The line-icon helpers take their pen and
 * brush from the painter, which makes the state left by the caller part of their input. The
 * product tile is shared by the icon, the square and the banner, and drops detail according to its
 * width. Later shapes cover earlier ones, so the order of the drawing calls matters throughout.
 */
#include "artwork.h"

#include <QFont>
#include <QFontInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <QtMath>

#include <cmath>
#include <cstdio>

namespace {

const QColor kIconGrey(0x6B, 0x72, 0x80);
const QColor kBrandBlue(0x37, 0x8C, 0xFF);
const QColor kBrandRed(0xE8, 0x45, 0x3C);
const QColor kInk(0x1C, 0x2B, 0x4B);
const QString kFontFamily = QStringLiteral("DejaVu Sans");

// A transparent picture of width x height, times `scale` in pixels.
QImage canvas(int width, int height, int scale = 1)
{
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised, so without this fill the parts that no shape covers
    // would hold random data instead of transparency.
    image.fill(Qt::transparent);
    return image;
}

// Every picture is drawn in the coordinates of its 1x size; a larger scale
// only refines the same drawing.
void prepare(QPainter &p, int scale = 1)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Multiplies the painter's current transform, so it must run once per painter and before
    // anything is drawn. A caller that rotates or translates later still works in 1x units.
    if (scale != 1)
        p.scale(scale, scale);
}

QPen linePen(const QColor &color, qreal width)
{
    // Round caps reach half the width past each end: a line of width 6 ending at y = 26 paints
    // down to y = 29. Leave that margin at the picture's edges.
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Sizes are in pixels of the 1x drawing, which keeps the text independent of the screen's DPI.
// Hinting is off so that letter shapes are not bent to a pixel grid that the scale would then
// enlarge.
QFont textFont(int pixelSize, QFont::Weight weight)
{
    QFont font(kFontFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    // QFont keeps the requested name even when the family is absent; QFontInfo tells which one was
    // matched. A mismatch only warns, and the text is then drawn with the substitute, whose
    // letters may have other widths.
    const QFontInfo info(font);
    if (info.family() != kFontFamily)
        std::fprintf(stderr, "imagegen: warning: \"%s\" not installed, using \"%s\"\n",
            qPrintable(kFontFamily), qPrintable(info.family()));
    return font;
}

// Text as an outline whose left end of the baseline sits at the origin.
QPainterPath textPath(const QString &text, const QFont &font)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    return path;
}

// The product glyph: a floor plan with a door swing and a dimension line,
// drawn on a blue rounded tile filling `r`.
void drawProductTile(QPainter &p, const QRectF &r)
{
    // Fractions of the width place every point, so `r` has to be square. With r = (70, 64, 260,
    // 260), at(0.24, 0.76) gives (132.4, 261.6). The painter's pen and brush are changed on
    // return; callers set their own afterwards.
    const qreal s = r.width();
    auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * s, r.top() + y * s); };

    QPainterPath tile;
    tile.addRoundedRect(r, 0.22 * s, 0.22 * s);

    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0.0, QColor(0x5A, 0xAB, 0xFF));
    fill.setColorAt(1.0, QColor(0x1A, 0x5C, 0xD8));
    p.fillPath(tile, fill);

    // The clip keeps the grid lines out of the rounded corners. It ends with the restore below,
    // which also brings back the caller's pen.
    p.save();
    p.setClipPath(tile);
    // Blueprint grid, faint enough to vanish at small sizes.
    if (s >= 48) {
        // The line width stays at 1 until the tile is wider than 160; a 260 tile gets 1.625. The
        // limit above tests the tile and not the picture: a 48-pixel icon has a tile of 45 and so
        // gets no grid, while a 64-pixel one has 60 and does.
        p.setPen(QPen(QColor(255, 255, 255, 26), std::max<qreal>(1.0, s / 160)));
        for (int i = 1; i < 8; ++i) {
            const qreal t = i / 8.0;
            p.drawLine(at(t, 0), at(t, 1));
            p.drawLine(at(0, t), at(1, t));
        }
    }
    // Soft light from the top left.
    QRadialGradient shine(at(0.2, 0.1), 0.9 * s);
    shine.setColorAt(0.0, QColor(255, 255, 255, 46));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(tile, shine);
    p.restore();

    const QColor white(Qt::white);
    const qreal wall = 0.062 * s;
    // Square caps add half a wall at each open end, so openings look narrower than their
    // coordinates. The entrance runs from 0.36 to 0.54, which is 0.18, but shows as 0.118 after
    // two caps of 0.031.
    QPen wallPen(white, wall, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(wallPen);
    // The outer wall is an open path, and drawPath() would fill its inside with any brush still
    // set.
    p.setBrush(Qt::NoBrush);

    // Outer walls with the entrance gap in the bottom wall.
    QPainterPath outer;
    outer.moveTo(at(0.36, 0.76));
    outer.lineTo(at(0.24, 0.76));
    outer.lineTo(at(0.24, 0.30));
    outer.lineTo(at(0.76, 0.30));
    outer.lineTo(at(0.76, 0.76));
    outer.lineTo(at(0.54, 0.76));
    p.drawPath(outer);

    // Inner walls: a room at the top right with its own door opening.
    p.drawLine(at(0.56, 0.30), at(0.56, 0.44));
    p.drawLine(at(0.56, 0.56), at(0.76, 0.56));

    // Door leaf and swing of the entrance, in the accent colour.
    const QColor accent(0xFF, 0xC2, 0x47);
    const qreal thin = std::max<qreal>(1.0, 0.03 * s);
    p.setPen(QPen(accent, thin, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The leaf is as long as the entrance, 0.54 - 0.36 = 0.18, so the swing ends exactly at the
    // other side of the gap. Move these values together with the wall ends.
    const QPointF hinge = at(0.54, 0.76);
    const qreal leaf = 0.18 * s;
    p.drawLine(hinge, hinge - QPointF(0, leaf));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
    // starts at the top of the leaf (90) and turns to the left of the hinge (180).
    p.drawArc(QRectF(hinge.x() - leaf, hinge.y() - leaf, 2 * leaf, 2 * leaf), 90 * 16, 90 * 16);

    // Dimension line over the plan.
    if (s >= 32) {
        // Flat caps end the line exactly on its ticks, and its span of 0.24 to 0.76 repeats the
        // outer walls. An icon of 32 has a tile of 30 and omits this line; one of 40 has 37.5 and
        // shows it.
        p.setPen(QPen(QColor(255, 255, 255, 200), std::max<qreal>(1.0, 0.022 * s), Qt::SolidLine,
            Qt::FlatCap));
        const qreal y = 0.18;
        p.drawLine(at(0.24, y), at(0.76, y));
        p.drawLine(at(0.24, y - 0.04), at(0.24, y + 0.04));
        p.drawLine(at(0.76, y - 0.04), at(0.76, y + 0.04));
        p.drawLine(at(0.50, y - 0.025), at(0.50, y + 0.025));
    }
}

// Imitates a blur by stacking faint rounded rectangles, the widest first. All of them overlap
// under `r`, and only the widest reaches the rim, so the darkness fades outwards. Call it before
// drawing the shape that casts the shadow.
void drawDropShadow(QPainter &p, const QRectF &r, qreal radius, int layers, qreal spread, int alpha)
{
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = layers; i >= 1; --i) {
        // With spread 14 and 12 layers, the growth runs from 14 down to about 1.17. The radius
        // grows by the same amount, which keeps the corners concentric.
        const qreal grow = spread * i / layers;
        // Integer division: 60 over 12 layers gives 5 each, and 34 over 10 gives 3. An alpha
        // smaller than the layer count becomes 0 and the shadow disappears.
        p.setBrush(QColor(0, 0, 0, alpha / layers));
        p.drawRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

// Drawn on the 80 x 80 grid with the pen and empty brush set by sellingPoint(), as are the other
// line icons below.
void drawMonitor(QPainter &p)
{
    p.drawRoundedRect(QRectF(13, 16, 54, 38), 5, 5);
    p.drawLine(QPointF(14, 45), QPointF(66, 45));
    p.drawLine(QPointF(40, 54), QPointF(40, 64));
    p.drawLine(QPointF(27, 65), QPointF(53, 65));
}

void drawShield(QPainter &p)
{
    // The outline mirrors itself about x = 40 (63 against 17, 47 against 33), so a change to one
    // half needs its counterpart in the other.
    QPainterPath shield;
    shield.moveTo(40, 11);
    shield.cubicTo(47, 16, 56, 18, 63, 18);
    shield.lineTo(63, 38);
    shield.cubicTo(63, 53, 53, 63, 40, 69);
    shield.cubicTo(27, 63, 17, 53, 17, 38);
    shield.lineTo(17, 18);
    shield.cubicTo(24, 18, 33, 16, 40, 11);
    shield.closeSubpath();
    p.drawPath(shield);

    QPainterPath check;
    check.moveTo(29, 40);
    check.lineTo(37, 48);
    check.lineTo(52, 32);
    p.drawPath(check);
}

// Angles run counter-clockwise from the positive x axis, as in drawArc(); the sines are negated
// because y grows downwards. `length` is that of each barb: tip (45, 20.5), angle 0 and length 5
// put the barb ends at about (41.2, 17.3) and (41.2, 23.7).
void drawArrowHead(QPainter &p, const QPointF &tip, qreal angleDegrees, qreal length)
{
    const qreal a = qDegreesToRadians(angleDegrees);
    const qreal spread = qDegreesToRadians(40.0);
    QPainterPath head;
    head.moveTo(tip - length * QPointF(std::cos(a - spread), -std::sin(a - spread)));
    head.lineTo(tip);
    head.lineTo(tip - length * QPointF(std::cos(a + spread), -std::sin(a + spread)));
    p.drawPath(head);
}

void drawUpdate(QPainter &p)
{
    const QPointF c(40, 40);
    const qreal r = 26;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    auto onCircle = [&](qreal deg) {
        const qreal a = qDegreesToRadians(deg);
        return c + QPointF(r * std::cos(a), -r * std::sin(a));
    };
    // Two arcs chasing each other clockwise, each ending in an arrow head.
    p.drawArc(box, 30 * 16, 130 * 16);
    p.drawArc(box, 210 * 16, 130 * 16);
    // Subtracting 90 turns the radius direction into the clockwise tangent: at 30 degrees the head
    // points along -60, down and to the right.
    drawArrowHead(p, onCircle(30), 30 - 90, 8);
    drawArrowHead(p, onCircle(210), 210 - 90, 8);

    QPainterPath play;
    play.moveTo(35, 29);
    play.lineTo(52, 40);
    play.lineTo(35, 51);
    play.closeSubpath();
    p.drawPath(play);
}

void drawGift(QPainter &p)
{
    p.drawRect(QRectF(18, 38, 44, 28));
    p.drawRoundedRect(QRectF(13, 27, 54, 11), 2, 2);
    p.drawLine(QPointF(40, 27), QPointF(40, 66));

    // Both loops start and end at (40, 27), the middle of the lid's top edge, and mirror each
    // other about x = 40.
    QPainterPath bow;
    bow.moveTo(40, 27);
    bow.cubicTo(34, 13, 20, 13, 24, 22);
    bow.cubicTo(26, 26, 34, 27, 40, 27);
    bow.cubicTo(46, 13, 60, 13, 56, 22);
    bow.cubicTo(54, 26, 46, 27, 40, 27);
    p.drawPath(bow);
}

// The stand is derived from the screen: the foot lies 7 below its bottom edge. drawRemote()'s
// cables start 1 below that, at y = 42 for screens ending at 34, so moving a screen means moving
// its cable too.
void drawSmallMonitor(QPainter &p, const QRectF &screen)
{
    p.drawRoundedRect(screen, 3, 3);
    const qreal cx = screen.center().x();
    p.drawLine(QPointF(cx, screen.bottom()), QPointF(cx, screen.bottom() + 6));
    p.drawLine(QPointF(cx - 7, screen.bottom() + 7), QPointF(cx + 7, screen.bottom() + 7));
}

void drawRemote(QPainter &p)
{
    drawSmallMonitor(p, QRectF(5, 15, 24, 19));
    drawSmallMonitor(p, QRectF(51, 15, 24, 19));
    // Both stands wired to one link node.
    QPainterPath cable;
    cable.moveTo(17, 42);
    cable.lineTo(17, 60);
    cable.lineTo(35, 60);
    cable.moveTo(63, 42);
    cable.lineTo(63, 60);
    cable.lineTo(45, 60);
    p.drawPath(cable);
    // The node spans x from 35.5 to 44.5, so the cable ends at 35 and 45 just meet its outline.
    p.drawEllipse(QPointF(40, 60), 4.5, 4.5);
    // Exchange arrows between the screens.
    p.drawLine(QPointF(35, 20.5), QPointF(45, 20.5));
    drawArrowHead(p, QPointF(45, 20.5), 0, 5);
    p.drawLine(QPointF(35, 28.5), QPointF(45, 28.5));
    drawArrowHead(p, QPointF(35, 28.5), 180, 5);
}

void drawThumbsUp(QPainter &p)
{
    p.drawRoundedRect(QRectF(12, 36, 11, 30), 2, 2);

    // One closed outline: thumb first, then the finger curves down the right side, the lower edge,
    // and a closing line up the left side at x = 27.
    QPainterPath hand;
    hand.moveTo(27, 38);
    hand.lineTo(36, 26);
    hand.cubicTo(39, 22, 40, 18, 40, 14);
    hand.cubicTo(40, 10, 48, 10, 49, 17);
    hand.cubicTo(50, 23, 48, 29, 46, 34);
    hand.lineTo(61, 34);
    hand.cubicTo(67, 34, 68, 42, 63, 43);
    hand.cubicTo(67, 45, 66, 52, 61, 52);
    hand.cubicTo(64, 55, 62, 61, 58, 61);
    hand.cubicTo(60, 64, 57, 66, 54, 66);
    hand.lineTo(33, 66);
    hand.cubicTo(30, 66, 27, 64, 27, 62);
    hand.closeSubpath();
    p.drawPath(hand);
}

// An open arch for stroking only; a brush would fill it. Its ends at y = 19 lie beneath the ear
// pads that headset() draws afterwards from y = 15.5.
QPainterPath headsetPath()
{
    QPainterPath band;
    band.moveTo(6.5, 19);
    band.lineTo(6.5, 16);
    band.cubicTo(6.5, 9.5, 11, 5, 16.5, 5);
    band.cubicTo(22, 5, 26.5, 9.5, 26.5, 16);
    band.lineTo(26.5, 19);
    return band;
}

} // namespace

namespace Artwork {

QImage productIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    prepare(p);
    // The margin grows with the icon: 0.5 pixel at 16 and 8 at 256. Each size is drawn afresh and
    // not shrunk from a larger one, which lets the tile leave out detail that would blur.
    const qreal inset = size / 32.0;
    drawProductTile(p, QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    return image;
}

QImage productSquare(int scale)
{
    QImage image = canvas(400, 400, scale);
    QPainter p(&image);
    prepare(p, scale);

    QLinearGradient light(0, 0, 0, 400);
    light.setColorAt(0.0, QColor(0xF7, 0xF9, 0xFD));
    light.setColorAt(1.0, QColor(0xE9, 0xEF, 0xF8));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    // The corners outside the radius stay transparent. main.cpp stores this picture with a palette
    // and reports failure if the file has no tRNS chunk.
    p.drawRoundedRect(QRectF(0, 0, 400, 400), 56, 56);

    const QRectF tile(70, 64, 260, 260);
    // The radius repeats the tile's own 0.22 share. Shifted down by 10 and spread by 14, the
    // shadow ends at y = 348, well inside the picture.
    drawDropShadow(p, tile.translated(0, 10), 0.22 * 260, 12, 14, 60);
    drawProductTile(p, tile);
    return image;
}

QImage productBanner(int scale)
{
    QImage image = canvas(462, 93, scale);
    QPainter p(&image);
    prepare(p, scale);

    // The label centres this picture in a box 68 rows high (its 100 rows less
    // a 32-row top margin), so only rows 12 to 79 are ever seen.
    const QRectF tile(6, 14, 62, 62);
    drawProductTile(p, tile);

    const QFont nameFont = textFont(44, QFont::Bold);
    const QPainterPath name = textPath(QStringLiteral("Plantrix"), nameFont);
    const qreal nameX = tile.right() + 16;
    const qreal baseline = 50;
    // The tile leaves a white pen and no brush behind; filled letters need the opposite.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPath(name.translated(nameX, baseline));

    QFont tagFont = textFont(12, QFont::DemiBold);
    // The spacing shapes the outline, so it must be set before textPath() runs. It counts in 1x
    // pixels and grows with the scale.
    tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    const QPainterPath tag = textPath(QStringLiteral("CAD \u00B7 DRAFTING \u00B7 DESIGN"), tagFont);
    p.setBrush(QColor(0x6B, 0x7A, 0x90));
    p.drawPath(tag.translated(nameX + 2, baseline + 19));
    return image;
}

QImage brandMark(int scale)
{
    QImage image = canvas(190, 32, scale);
    QPainter p(&image);
    prepare(p, scale);

    // Symbol: a V of two strokes, red and blue, meeting at the bottom.
    p.setPen(linePen(kBrandRed, 6));
    p.drawLine(QPointF(5, 6), QPointF(14.5, 26));
    QColor blue = kBrandBlue;
    // Slightly translucent, so that the red stroke drawn first still tints the blue where the two
    // meet.
    blue.setAlpha(235);
    p.setPen(linePen(blue, 6));
    p.drawLine(QPointF(25, 6), QPointF(14.5, 26));

    const QFont font = textFont(23, QFont::Bold);
    const QPainterPath word = textPath(QStringLiteral("Vorlane"), font);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2A, 0x2F, 0x3A));
    p.drawPath(word.translated(36, 25));
    return image;
}

QImage sellingPoint(int index, int scale)
{
    QImage image = canvas(80, 80, scale);
    QPainter p(&image);
    prepare(p, scale);
    // One pen and an empty brush serve all six icons, which keeps their line weight equal. An
    // index outside 1 to 6 draws nothing and returns a transparent picture of the normal size.
    p.setPen(linePen(kIconGrey, 3.5));
    p.setBrush(Qt::NoBrush);
    switch (index) {
    case 1:
        drawMonitor(p);
        break;
    case 2:
        drawShield(p);
        break;
    case 3:
        drawUpdate(p);
        break;
    case 4:
        drawGift(p);
        break;
    case 5:
        drawRemote(p);
        break;
    case 6:
        drawThumbsUp(p);
        break;
    default:
        break;
    }
    return image;
}

QImage headset(int scale)
{
    QImage image = canvas(33, 32, scale);
    QPainter p(&image);
    prepare(p, scale);
    // Stroked parts use a pen without a brush and filled parts a brush without a pen, so both are
    // set again at each change. A leftover brush would fill the arch, and a leftover pen would
    // fatten the pads.
    p.setPen(linePen(Qt::white, 2.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(headsetPath());

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 15.5, 6.5, 11), 2.5, 2.5);
    p.drawRoundedRect(QRectF(23, 15.5, 6.5, 11), 2.5, 2.5);

    p.setPen(linePen(Qt::white, 2.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath boom;
    // Starts inside the right ear pad and ends under the microphone, so neither end of the stroke
    // shows.
    boom.moveTo(26.5, 26);
    boom.cubicTo(26.5, 28.5, 24, 29.5, 20, 29.5);
    p.drawPath(boom);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(15, 27.5, 6, 4), 2, 2);
    return image;
}

QImage orderSheet(int scale)
{
    QImage image = canvas(32, 32, scale);
    QPainter p(&image);
    prepare(p, scale);
    p.setPen(linePen(Qt::white, 2.4));
    p.setBrush(Qt::NoBrush);

    QPainterPath sheet;
    sheet.moveTo(20, 4);
    sheet.lineTo(9, 4);
    sheet.quadTo(6, 4, 6, 7);
    sheet.lineTo(6, 25);
    sheet.quadTo(6, 28, 9, 28);
    sheet.lineTo(23, 28);
    sheet.quadTo(26, 28, 26, 25);
    sheet.lineTo(26, 10);
    // The closing line from (26, 10) back to (20, 4) is the cut corner; the fold below completes
    // it to a triangle.
    sheet.closeSubpath();
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(20, 4.5);
    fold.lineTo(20, 10);
    fold.lineTo(25.5, 10);
    p.drawPath(fold);

    p.drawLine(QPointF(11, 14.5), QPointF(21, 14.5));
    p.drawLine(QPointF(11, 19), QPointF(21, 19));
    p.drawLine(QPointF(11, 23.5), QPointF(17, 23.5));
    return image;
}

QImage wechatPay(int scale)
{
    QImage image = canvas(32, 32, scale);
    QPainter p(&image);
    prepare(p, scale);
    const QColor green(0x09, 0xBB, 0x07);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawEllipse(QRectF(0, 0, 32, 32));

    // Two chat bubbles, the front one cut out of the back one by a green rim.
    p.setBrush(Qt::white);
    QPainterPath back;
    back.addEllipse(QRectF(5, 7, 15, 12.5));
    back.moveTo(8, 17);
    back.lineTo(7, 21.5);
    back.lineTo(11.5, 18.5);
    // Merges the bubble and its tail into one outline. Under the path's default odd-even fill, the
    // area where the two overlap would otherwise stay empty.
    p.drawPath(back.simplified());

    QPainterPath front;
    front.addEllipse(QRectF(13, 13, 14, 11));
    front.moveTo(24, 22);
    front.lineTo(25.5, 26);
    front.lineTo(21, 23.5);
    front = front.simplified();
    // The pen is centred on the outline, so 0.8 of the rim falls on the back bubble and 0.8 on the
    // front one. Merging the tail first keeps the rim from crossing the bubble's inside.
    p.setPen(QPen(green, 1.6));
    p.drawPath(front);

    p.setPen(Qt::NoPen);
    p.setBrush(green);
    for (const QPointF &eye : {QPointF(10, 12.5), QPointF(15, 12.5)})
        p.drawEllipse(eye, 1.2, 1.2);
    for (const QPointF &eye : {QPointF(17.5, 18), QPointF(22.5, 18)})
        p.drawEllipse(eye, 1.05, 1.05);
    return image;
}

QImage alipay(int scale)
{
    QImage image = canvas(32, 32, scale);
    QPainter p(&image);
    prepare(p, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x16, 0x77, 0xFF));
    p.drawEllipse(QRectF(0, 0, 32, 32));

    // An abstract mark of bars and a sweeping stroke.
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the blue brush would fill the area between each curve and its chord, painting
    // over the white bars.
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(9, 10), QPointF(23, 10));
    p.drawLine(QPointF(16, 6.5), QPointF(16, 14.5));
    p.drawLine(QPointF(10, 15), QPointF(22, 15));
    QPainterPath sweep;
    sweep.moveTo(20.5, 15);
    sweep.cubicTo(18.5, 21, 14, 24.5, 8, 26);
    p.drawPath(sweep);
    QPainterPath tail;
    tail.moveTo(11, 18.5);
    tail.cubicTo(15, 21.5, 20, 24, 25.5, 25.5);
    p.drawPath(tail);
    return image;
}

QImage background(int scale)
{
    const int w = 605;
    const int h = 754;
    // Not cleared first, unlike canvas(): the paper below is opaque and covers every pixel. It has
    // to stay so, or uninitialised pixels would show.
    QImage image(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    prepare(p, scale);

    QLinearGradient paper(0, 0, w * 0.3, h);
    paper.setColorAt(0.0, QColor(0xFF, 0xF8, 0xF6));
    paper.setColorAt(1.0, QColor(0xFB, 0xE8, 0xE5));
    p.fillRect(QRect(0, 0, w, h), paper);
    p.setPen(Qt::NoPen);

    // Large pale disc behind everything, top left.
    p.setBrush(QColor(0xFF, 0xD9, 0xD3, 150));
    p.drawEllipse(QPointF(120, 190), 150, 150);

    // The big red disc, lower right.
    QRadialGradient red(QPointF(360, 400), 330);
    red.setColorAt(0.0, QColor(0xFF, 0x72, 0x62));
    red.setColorAt(1.0, QColor(0xD9, 0x2A, 0x2A));
    p.setBrush(red);
    p.drawEllipse(QPointF(450, 520), 215, 215);

    // A white band sweeping across the red disc.
    p.save();
    p.translate(330, 470);
    p.rotate(-32);
    // Measured from the pivot (330, 470) along the turned axis. The right end at x = 370 lands
    // near (644, 274), past the picture's edge at 605, so the band appears to run out of the
    // picture.
    const QRectF band(-150, -38, 520, 76);
    drawDropShadow(p, band, 38, 10, 12, 34);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(band, 38, 38);
    p.restore();

    // Thin red ring, lower left.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xEF, 0x4B, 0x42), 12));
    p.drawEllipse(QPointF(95, 600), 58, 58);
    p.setPen(QPen(QColor(255, 255, 255, 210), 3));
    p.drawEllipse(QPointF(470, 520), 250, 250);
    // Back to no outline for the dots; the sheet's save and restore below carry this through to
    // the scattered accents.
    p.setPen(Qt::NoPen);

    // Dot grid in the upper middle.
    p.setBrush(QColor(0xE8, 0x45, 0x3C, 110));
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 7; ++col)
            p.drawEllipse(QPointF(330 + col * 16, 190 + row * 16), 2.6, 2.6);

    // A sheet with a plan drawn in red, floating above the shapes.
    p.save();
    p.translate(250, 360);
    p.rotate(-7);
    // Centred on the origin, so the sheet turns about its own middle. Its shadow offset is turned
    // along with it.
    const QRectF sheet(-125, -95, 250, 190);
    drawDropShadow(p, sheet.translated(6, 12), 16, 14, 18, 60);
    p.setBrush(Qt::white);
    p.drawRoundedRect(sheet, 16, 16);
    const QColor planRed(0xE8, 0x45, 0x3C);
    p.setPen(QPen(planRed, 6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath walls;
    walls.moveTo(-40, 65);
    walls.lineTo(-90, 65);
    walls.lineTo(-90, -55);
    walls.lineTo(90, -55);
    walls.lineTo(90, 65);
    walls.lineTo(10, 65);
    p.drawPath(walls);
    p.drawLine(QPointF(20, -55), QPointF(20, -5));
    p.drawLine(QPointF(20, 25), QPointF(90, 25));
    p.drawLine(QPointF(-90, 5), QPointF(-40, 5));
    p.setPen(QPen(QColor(0xE8, 0x45, 0x3C, 150), 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(10, 65), QPointF(10, 15));
    // The box's centre is the hinge (10, 65) and its radius 50, equal to the leaf and to the wall
    // gap from -40 to 10. Change all three together.
    p.drawArc(QRectF(-40, 15, 100, 100), 90 * 16, 90 * 16);
    p.drawLine(QPointF(-90, -75), QPointF(90, -75));
    p.drawLine(QPointF(-90, -82), QPointF(-90, -68));
    p.drawLine(QPointF(90, -82), QPointF(90, -68));
    p.drawLine(QPointF(108, -55), QPointF(108, 65));
    p.drawLine(QPointF(101, -55), QPointF(115, -55));
    p.drawLine(QPointF(101, 65), QPointF(115, 65));
    p.restore();

    // Scattered accents.
    p.setBrush(QColor(0xE8, 0x45, 0x3C));
    p.drawEllipse(QPointF(520, 215), 16, 16);
    p.drawEllipse(QPointF(85, 410), 9, 9);
    p.setBrush(QColor(0xFF, 0xB4, 0xA9));
    p.drawEllipse(QPointF(300, 120), 7, 7);
    p.drawEllipse(QPointF(230, 640), 12, 12);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(455, 330), 22, 22);
    return image;
}

} // namespace Artwork
