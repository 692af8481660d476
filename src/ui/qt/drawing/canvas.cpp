// SPDX-License-Identifier: Apache-2.0
#include "core/canvas.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QString>
#include <algorithm>
#include <vector>

#include "core/pixel_rows.h"
#include "ui/qt/drawing/preview_surface.h"

namespace velmora::ui {
namespace {

// The CJK font the install step brings; Qt falls back to its default family when it is missing.
constexpr char kTextFamily[] = "WenQuanYi Micro Hei";
constexpr int kTextPixelSize = 16;

constexpr QRgb kBlack = 0xff000000u;

// qRgb sets the alpha byte to 0xff, the 0xffRRGGBB form that Format_RGB32 expects: red 1, green 2,
// blue 3 becomes 0xff010203.
QRgb ToQRgb(Rgb colour) {
  return qRgb(colour.red, colour.green, colour.blue);
}

QColor ToQColor(Rgb colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

}  // namespace

// The painter refers to the image, so it has to end before the image is moved, replaced or
// destroyed. It is declared after the image and so is destroyed first.
struct Canvas::Impl {
  QImage image;
  std::unique_ptr<QPainter> painter;  // begun on first use by a line or text call

  // Returns null when painting cannot begin on the image. No painter is kept then, so the next
  // call tries again.
  QPainter* Painter() {
    if (!painter) {
      painter = std::make_unique<QPainter>();
      if (!painter->begin(&image)) {
        painter.reset();
      }
    }
    return painter.get();
  }

  // Called before code touches the pixels directly or gives the image away; does nothing when no
  // painter is open.
  void EndPainting() {
    if (painter) {
      painter->end();
      painter.reset();
    }
  }

  // RGB32 rows are whole 32-bit words: bytesPerLine is a multiple of 4.
  PixelRows Rows() {
    // The last field is the row stride in pixels, not bytes: a row of 20 bytes gives 5.
    return PixelRows{reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(),
                     static_cast<size_t>(image.bytesPerLine()) / sizeof(uint32_t)};
  }
};

Canvas::Canvas(int32_t width, int32_t height) : m_impl(std::make_unique<Impl>()) {
  // A zero or negative side leaves the image null, so IsValid is false and the drawing calls
  // return early.
  if (width > 0 && height > 0) {
    // Null when the pixels cannot be allocated.
    m_impl->image = QImage(width, height, QImage::Format_RGB32);
  }
}

Canvas::~Canvas() {
  if (m_impl) {
    m_impl->EndPainting();
  }
}

bool Canvas::IsValid() const {
  return m_impl && !m_impl->image.isNull();
}

int32_t Canvas::Width() const {
  return IsValid() ? m_impl->image.width() : 0;
}

int32_t Canvas::Height() const {
  return IsValid() ? m_impl->image.height() : 0;
}

void Canvas::FillRect(CanvasRect rect, Rgb colour) {
  if (!IsValid()) {
    return;
  }
  // The fill writes raw pixels behind Qt's back, so no painter may be open; the next line or text
  // call begins a new one.
  m_impl->EndPainting();
  FillPixelRect(m_impl->Rows(), rect, ToQRgb(colour));
}

bool Canvas::StretchFrame(const BgrFrame& frame, CanvasRect destination) {
  if (!IsValid()) {
    return false;
  }
  m_impl->EndPainting();
  return StretchFrameIntoPixels(m_impl->Rows(), frame, destination, kBlack);
}

void Canvas::DrawPolyline(std::span<const CanvasPoint> points, Rgb colour, int32_t penWidth) {
  if (!IsValid() || points.size() < 2) {
    return;
  }
  QPainter* painter = m_impl->Painter();
  if (painter == nullptr) {
    return;
  }
  std::vector<QPoint> qtPoints;
  qtPoints.reserve(points.size());
  for (const CanvasPoint& point : points) {
    qtPoints.emplace_back(point.x, point.y);
  }
  QPen pen(ToQColor(colour));
  // A pen width of 0 or less is drawn as 1, while 3 stays 3.
  pen.setWidth(std::max(penWidth, 1));
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  // The painter may be left over from an earlier call, so each call sets the state it depends on.
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPolyline(qtPoints.data(), static_cast<int>(qtPoints.size()));
}

void Canvas::DrawText(std::u16string_view text, CanvasPoint topLeft, Rgb colour) {
  if (!IsValid() || text.empty()) {
    return;
  }
  // Fonts need the GUI application's font database.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return;
  }
  QPainter* painter = m_impl->Painter();
  if (painter == nullptr) {
    return;
  }
  QFont font;
  font.setFamilies({QString::fromLatin1(kTextFamily)});
  font.setPixelSize(kTextPixelSize);
  font.setStyleStrategy(QFont::NoAntialias);
  painter->setFont(font);
  painter->setPen(ToQColor(colour));
  painter->setBackgroundMode(Qt::TransparentMode);
  // The length is passed explicitly because a string view need not end in a null character.
  const QString qtText = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  // drawText takes the baseline, not the top edge: with a top of 10 and an ascent of 15 the text
  // is drawn at y 25.
  const int ascent = QFontMetrics(font, &m_impl->image).ascent();
  painter->drawText(QPoint(topLeft.x, topLeft.y + ascent), qtText);
}

Rgb Canvas::PixelAt(int32_t x, int32_t y) const {
  if (!IsValid() || x < 0 || y < 0 || x >= Width() || y >= Height()) {
    return Rgb{};
  }
  // A painter still open only ever writes straight into the image; reading it is safe.
  const QRgb value = m_impl->image.pixel(x, y);
  return Rgb{static_cast<uint8_t>(qRed(value)), static_cast<uint8_t>(qGreen(value)),
             static_cast<uint8_t>(qBlue(value))};
}

void Canvas::PresentTo(PreviewSurface& surface) {
  if (!IsValid()) {
    return;
  }
  // The painter must let go of the image before its pixels move to the surface.
  m_impl->EndPainting();
  // Every surface of a Qt build comes from this drawing layer.
  if (auto* qtSurface = dynamic_cast<QtPreviewSurface*>(&surface)) {
    qtSurface->Present(std::move(m_impl->image));
  }
  // The canvas is spent after presenting, whatever the surface's type: IsValid turns false and
  // both sizes read 0.
  m_impl->image = QImage();
}

}  // namespace velmora::ui
