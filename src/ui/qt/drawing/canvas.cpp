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
#include <bit>
#include <cstring>
#include <vector>

#include "ui/qt/drawing/qt_preview_surface.h"

namespace velmora::ui {
namespace {

// The CJK font the install step brings; Qt falls back to its default family when it is missing.
constexpr char kTextFamily[] = "WenQuanYi Micro Hei";
constexpr int kTextPixelSize = 16;

constexpr QRgb kBlack = 0xff000000u;

QRgb ToQRgb(Rgb colour) {
  return qRgb(colour.red, colour.green, colour.blue);
}

QColor ToQColor(Rgb colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

// Source index under the centre of destination index `d` of `destinationSize`, for a source of
// `sourceSize`: floor((d + 0.5) × sourceSize / destinationSize), in exact integer arithmetic.
// With d below 2^32 and a source side below 2^31 the product stays below 2^64.
uint64_t CentreSample(uint64_t d, uint64_t sourceSize, uint64_t destinationSize) {
  return ((2 * d + 1) * sourceSize) / (2 * destinationSize);
}

static_assert(std::endian::native == std::endian::little,
              "the stretch reads a pixel's blue, green and red bytes as one little-endian word");

}  // namespace

struct Canvas::Impl {
  QImage image;
  std::unique_ptr<QPainter> painter;  // begun on first use by a line or text call

  QPainter* Painter() {
    if (!painter) {
      painter = std::make_unique<QPainter>();
      if (!painter->begin(&image)) {
        painter.reset();
      }
    }
    return painter.get();
  }

  void EndPainting() {
    if (painter) {
      painter->end();
      painter.reset();
    }
  }
};

Canvas::Canvas(int32_t width, int32_t height) : m_impl(std::make_unique<Impl>()) {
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
  m_impl->EndPainting();
  QImage& image = m_impl->image;
  const int left = std::max(rect.left, 0);
  const int top = std::max(rect.top, 0);
  const int right = std::min(rect.right, image.width());
  const int bottom = std::min(rect.bottom, image.height());
  if (left >= right || top >= bottom) {
    return;
  }
  const QRgb value = ToQRgb(colour);
  for (int y = top; y < bottom; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::fill(row + left, row + right, value);
  }
}

void Canvas::Fill(Rgb colour) {
  FillRect(CanvasRect{0, 0, Width(), Height()}, colour);
}

void Canvas::FillAround(CanvasRect hole, Rgb colour) {
  const int32_t width = Width();
  const int32_t height = Height();
  // Above and below, then left and right of the hole's rows. An inverted or empty hole leaves
  // the strips overlapping, so they cover everything.
  FillRect(CanvasRect{0, 0, width, hole.top}, colour);
  FillRect(CanvasRect{0, hole.bottom, width, height}, colour);
  FillRect(CanvasRect{0, hole.top, hole.left, hole.bottom}, colour);
  FillRect(CanvasRect{hole.right, hole.top, width, hole.bottom}, colour);
}

bool Canvas::StretchFrame(const BgrFrame& frame, CanvasRect destination) {
  if (!IsValid() || frame.data == nullptr || frame.width <= 0 || frame.height <= 0 ||
      frame.stride < 3 * static_cast<int64_t>(frame.width)) {
    return false;
  }
  const int64_t destinationWidth = static_cast<int64_t>(destination.right) - destination.left;
  const int64_t destinationHeight = static_cast<int64_t>(destination.bottom) - destination.top;
  if (destinationWidth <= 0 || destinationHeight <= 0) {
    return true;
  }
  m_impl->EndPainting();
  QImage& image = m_impl->image;
  const int left = std::max(destination.left, 0);
  const int top = std::max(destination.top, 0);
  const int right = std::min(destination.right, image.width());
  const int bottom = std::min(destination.bottom, image.height());
  if (left >= right || top >= bottom) {
    return true;
  }

  // Byte offset within a row of the source pixel for each destination column.
  std::vector<size_t> columnOffsets(static_cast<size_t>(right - left));
  for (int x = left; x < right; ++x) {
    const uint64_t sx =
        CentreSample(static_cast<uint64_t>(x - int64_t{destination.left}),
                     static_cast<uint64_t>(frame.width), static_cast<uint64_t>(destinationWidth));
    columnOffsets[static_cast<size_t>(x - left)] = static_cast<size_t>(sx) * 3;
  }

  const size_t stride = static_cast<size_t>(frame.stride);
  const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
  // Whatever the length claims, nothing beyond the frame's own rows is read.
  const size_t length = std::min(frame.length, stride * static_cast<size_t>(frame.height));
  const size_t count = columnOffsets.size();
  for (int y = top; y < bottom; ++y) {
    const uint64_t sy =
        CentreSample(static_cast<uint64_t>(y - int64_t{destination.top}),
                     static_cast<uint64_t>(frame.height), static_cast<uint64_t>(destinationHeight));
    const size_t rowStart = static_cast<size_t>(sy) * stride;
    const size_t available = rowStart < length ? length - rowStart : 0;
    const uint8_t* row = frame.data + (rowStart < length ? rowStart : 0);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y)) + left;
    if (available > rowBytes) {
      // At least one byte follows the row, so every pixel can be read as one 32-bit word: blue,
      // green and red in its low three bytes (little-endian), which is QRgb's order already.
      for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, row + columnOffsets[i], sizeof(word));
        out[i] = kBlack | (word & 0x00ffffffu);
      }
    } else {
      // The last row of the buffer, or a row running past its end: byte by byte, and what is
      // missing reads as black.
      for (size_t i = 0; i < count; ++i) {
        const size_t offset = columnOffsets[i];
        if (available >= 3 && offset <= available - 3) {
          const uint8_t* pixel = row + offset;
          out[i] = kBlack | (static_cast<QRgb>(pixel[2]) << 16) |
                   (static_cast<QRgb>(pixel[1]) << 8) | static_cast<QRgb>(pixel[0]);
        } else {
          out[i] = kBlack;
        }
      }
    }
  }
  return true;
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
  pen.setWidth(std::max(penWidth, 1));
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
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
  const QString qtText = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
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
  m_impl->EndPainting();
  // Every surface of a Qt build comes from this drawing layer.
  if (auto* qtSurface = dynamic_cast<QtPreviewSurface*>(&surface)) {
    qtSurface->Present(std::move(m_impl->image));
  }
  m_impl->image = QImage();
}

}  // namespace velmora::ui
