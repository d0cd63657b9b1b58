/*
 * Paints the button pictures of the signal view with QPainter calls instead of loading images.
 * SigGlyph compares a resource name with a fixed list and hands back a TGlyph: a size and a
 * closure that paints the picture later, when it is given a painter. The local builders make these
 * closures and copy their parameters into them, so nothing on a builder's stack is needed at paint
 * time. The closures change the painter's pen, brush and font without restoring them, so a caller
 * that needs its own state has to save it.
 */
#include "station/viewer/SigGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace vl {

namespace {

const QColor cInk(0x20, 0x20, 0x20);
const QColor cBlue(0x1C, 0x4E, 0x9A);
const QColor cRed(0xC0, 0x1C, 0x1C);

// Antialiasing is off in a fresh QPainter, and the shapes below use fractional coordinates and
// slanted edges, so each closure turns it on first.
void Smooth(QPainter& aP) { aP.setRenderHint(QPainter::Antialiasing, true); }

// A filled triangle pointing in a direction inside a aW x aH box.
TGlyph Triangle(int aW, int aH, char aDir) {
  return {QSize(aW, aH), [aW, aH, aDir](QPainter& p) {
            Smooth(p);
            // Points are placed from the middle of the box. For 13 x 14 that is (6.5, 7), so 'u'
            // has its base from x 3 to 10 at y 9 and its tip at (6.5, 4.5).
            const double cx = aW / 2.0, cy = aH / 2.0, r = 3.5;
            QPolygonF t;
            switch (aDir) {
              case 'u': t << QPointF(cx - r, cy + 2) << QPointF(cx + r, cy + 2) << QPointF(cx, cy - 2.5); break;
              case 'd': t << QPointF(cx - r, cy - 2) << QPointF(cx + r, cy - 2) << QPointF(cx, cy + 2.5); break;
              case 'l': t << QPointF(cx + 2, cy - r) << QPointF(cx + 2, cy + r) << QPointF(cx - 2.5, cy); break;
              // Any direction other than 'u', 'd' or 'l' ends here and points right; SigGlyph
              // passes 'r'.
              default: t << QPointF(cx - 2, cy - r) << QPointF(cx - 2, cy + r) << QPointF(cx + 2.5, cy); break;
            }
            p.setPen(Qt::NoPen);
            p.setBrush(cInk);
            p.drawPolygon(t);
          }};
}

// The navigation arrows: one chevron for a second, two with a bar for a screen; the pressed face
// is darker and one pixel lower.
TGlyph Arrow(bool aNext, bool aPage, bool aDown) {
  return {QSize(22, 22), [aNext, aPage, aDown](QPainter& p) {
            Smooth(p);
            // The pressed picture moves right as well as down. The circle with its pen spans 1 to
            // 20, and 2 to 21 when moved, so it still fits the 22 pixel box.
            p.translate(aDown ? 1 : 0, aDown ? 1 : 0);
            p.setPen(QPen(aDown ? QColor(0x10, 0x30, 0x70) : cBlue, 1));
            p.setBrush(aDown ? QColor(0xB8, 0xCC, 0xEE) : QColor(0xDD, 0xE8, 0xF8));
            p.drawEllipse(QRectF(1.5, 1.5, 18, 18));
            p.setPen(QPen(aDown ? QColor(0x10, 0x30, 0x70) : cBlue, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            // The sign mirrors the chevrons: with 1 the tip is at aX + 2 and points right, with -1
            // it is at aX - 2 and points left.
            const double dir = aNext ? 1 : -1;
            auto chevron = [&](double aX) {
              QPolygonF c;
              c << QPointF(aX - 2 * dir, 6.5) << QPointF(aX + 2 * dir, 10.5) << QPointF(aX - 2 * dir, 14.5);
              p.drawPolyline(c);
            };
            if (aPage) {
              // The offsets are mirrored too: next puts the two chevrons at 8 and 12, previous at
              // 11 and 7.
              chevron(9.5 - dir * 1.5);
              chevron(9.5 + dir * 2.5);
            } else {
              chevron(10.5);
            }
          }};
}

// A double-headed arrow, vertical or horizontal, with a short text.
TGlyph Measure(bool aVertical, const char* aText) {
  // The closure keeps the pointer aText, not a copy of the characters, so the text must live as
  // long as the glyph. SigGlyph passes string literals, which do.
  return {QSize(16, 16), [aVertical, aText](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cInk, 1.2));
            if (aVertical) {
              p.drawLine(QPointF(4.5, 2), QPointF(4.5, 14));
              p.drawLine(QPointF(2, 2.5), QPointF(7, 2.5));
              p.drawLine(QPointF(2, 13.5), QPointF(7, 13.5));
              p.setBrush(cInk);
              p.drawPolygon(QPolygonF() << QPointF(4.5, 3) << QPointF(3, 6) << QPointF(6, 6));
              p.drawPolygon(QPolygonF() << QPointF(4.5, 13) << QPointF(3, 10) << QPointF(6, 10));
            } else {
              p.drawLine(QPointF(2, 11.5), QPointF(14, 11.5));
              p.drawLine(QPointF(2.5, 9), QPointF(2.5, 14));
              p.drawLine(QPointF(13.5, 9), QPointF(13.5, 14));
              p.setBrush(cInk);
              p.drawPolygon(QPolygonF() << QPointF(3, 11.5) << QPointF(6, 10) << QPointF(6, 13));
              p.drawPolygon(QPolygonF() << QPointF(13, 11.5) << QPointF(10, 10) << QPointF(10, 13));
            }
            QFont f = p.font();
            // A size in pixels, not points, keeps the letter in proportion to the 16 x 16 picture
            // whatever the screen's DPI.
            f.setPixelSize(7);
            f.setBold(true);
            p.setFont(f);
            p.setPen(cRed);
            p.drawText(aVertical ? QRectF(6, 3, 10, 10) : QRectF(1, 0, 14, 9), Qt::AlignCenter, aText);
          }};
}

// A filter button: a small trace and a label.
TGlyph Filter(const char* aText, int aWave) {
  // The label takes the top 8 rows and the points of the trace lie at y 9 or lower. aText is held
  // as a pointer, as in Measure, and needs the same lifetime.
  return {QSize(16, 16), [aText, aWave](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cBlue, 1));
            QPainterPath path;
            if (aWave == 0) {  // isoline: a drifting trace made level
              path.moveTo(1, 13);
              path.cubicTo(5, 9, 9, 15, 15, 11);
              p.drawPath(path);
              p.setPen(QPen(cRed, 1, Qt::DotLine));
              p.drawLine(QPointF(1, 12.5), QPointF(15, 12.5));
            } else if (aWave == 1) {  // mains: a sine
              path.moveTo(1, 12);
              // 28 steps of 0.5 run from x 1 to 15. The sine repeats every 14 steps, so two full
              // waves are drawn, reaching 2.5 above and below y 12.
              for (int i = 1; i <= 28; ++i) path.lineTo(1 + i * 0.5, 12 - 2.5 * std::sin(i * 3.14159265 / 7));
              p.drawPath(path);
            } else {  // a step with a rounded edge
              path.moveTo(1, 14);
              path.lineTo(5, 14);
              path.cubicTo(6, 9, 8, 9, 15, 9);
              p.drawPath(path);
            }
            QFont f = p.font();
            f.setPixelSize(7);
            f.setBold(true);
            p.setFont(f);
            p.setPen(cInk);
            p.drawText(QRectF(0, 0, 16, 8), Qt::AlignCenter, aText);
          }};
}

TGlyph Clear() {
  return {QSize(16, 16), [](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cInk, 1));
            p.drawLine(QPointF(3.5, 2), QPointF(3.5, 14));
            p.drawLine(QPointF(1.5, 2.5), QPointF(5.5, 2.5));
            p.drawLine(QPointF(1.5, 13.5), QPointF(5.5, 13.5));
            // The cross starts at x 8 while the bar's ends stop at 5.5, so the two marks stay
            // apart even with this wider round pen.
            p.setPen(QPen(cRed, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8, 5), QPointF(14, 11));
            p.drawLine(QPointF(14, 5), QPointF(8, 11));
          }};
}

TGlyph Electrode() {
  return {QSize(16, 16), [](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cInk, 1));
            p.setBrush(QColor(0xE8, 0xC0, 0x40));
            p.drawEllipse(QRectF(1.5, 5.5, 8, 8));
            p.setBrush(cInk);
            p.drawEllipse(QRectF(4, 8, 3, 3));
            p.setPen(QPen(cInk, 1.3));
            QPainterPath wire;
            wire.moveTo(9, 9);
            wire.cubicTo(12, 9, 11, 3, 15, 2);
            // drawPath fills with the current brush, even for an open curve; with the ink brush
            // still set the bend of the wire would become a solid patch.
            p.setBrush(Qt::NoBrush);
            p.drawPath(wire);
            p.setPen(QPen(cRed, 1.3));
            p.drawLine(QPointF(10, 12), QPointF(15, 15));
          }};
}

TGlyph Flip() {
  return {QSize(16, 16), [](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cInk, 1));
            p.drawLine(QPointF(1, 8), QPointF(15, 8));
            p.setPen(QPen(cBlue, 1.3));
            QPainterPath up, down;
            // Both peaks are 6 high and meet at (8, 8) on the middle line: blue rises to y 2, red
            // drops to y 14.
            up.moveTo(2, 8);
            up.lineTo(5, 8);
            up.lineTo(6.5, 2);
            up.lineTo(8, 8);
            p.drawPath(up);
            p.setPen(QPen(cRed, 1.3));
            down.moveTo(8, 8);
            down.lineTo(9.5, 14);
            down.lineTo(11, 8);
            down.lineTo(14, 8);
            p.drawPath(down);
          }};
}

// The hide strip's chevrons.
TGlyph Chevron(bool aUp) {
  return {QSize(16, 16), [aUp](QPainter& p) {
            Smooth(p);
            p.setPen(QPen(cInk, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPolygonF c;
            // y grows downward, so the up chevron has its tip at the smaller y, 6 against 10 at
            // its ends; the down form swaps the two values.
            if (aUp)
              c << QPointF(4, 10) << QPointF(8, 6) << QPointF(12, 10);
            else
              c << QPointF(4, 6) << QPointF(8, 10) << QPointF(12, 6);
            p.drawPolyline(c);
          }};
}

}  // namespace

TGlyph SigGlyph(std::string_view aName) {
  // Names are compared whole and with case, so BMPPREVPAGE does not catch BMPPREVPAGEDOWN and the
  // order of the tests does not matter.
  if (aName == "IDB_AMP") return Measure(true, "A");
  if (aName == "IDB_TIME") return Measure(false, "t");
  if (aName == "IDB_BT_MIN_UP") return Triangle(13, 14, 'u');
  if (aName == "IDB_BT_MIN_DWN") return Triangle(13, 14, 'd');
  if (aName == "IDB_BT_MIN_LFT") return Triangle(13, 14, 'l');
  if (aName == "IDB_BT_MIN_RGHT") return Triangle(13, 14, 'r');
  // Arrow's flags are next, page and pressed, in that order; a ...DOWN name differs from its plain
  // one in the last flag.
  if (aName == "BMPPREVPAGE") return Arrow(false, true, false);
  if (aName == "BMPPREVPAGEDOWN") return Arrow(false, true, true);
  if (aName == "BMPPREVSEC") return Arrow(false, false, false);
  if (aName == "BMPPREVSECDOWN") return Arrow(false, false, true);
  if (aName == "BMPNEXTSEC") return Arrow(true, false, false);
  if (aName == "BMPNEXTSECDOWN") return Arrow(true, false, true);
  if (aName == "BMPNEXTPAGE") return Arrow(true, true, false);
  if (aName == "BMPNEXTPAGEDOWN") return Arrow(true, true, true);
  if (aName == "IDB_CLEAR") return Clear();
  // The number picks the trace: 0 the levelled line, 1 the sine, 2 the step. The .05 and 75
  // buttons therefore differ in their label alone.
  if (aName == "IDB_FILTER_ADS") return Filter("", 0);
  if (aName == "IDB_FILTER_005") return Filter(".05", 2);
  if (aName == "IDB_FILTER_50") return Filter("50", 1);
  if (aName == "IDB_FILTER_75") return Filter("75", 2);
  if (aName == "IDB_EL_CNTRL") return Electrode();
  if (aName == "IDB_FLIP_CNTRL") return Flip();
  if (aName == "IDB_UP") return Chevron(true);
  if (aName == "IDB_DOWN") return Chevron(false);
  return {};
}

}  // namespace vl
