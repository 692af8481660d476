// The canvas of a build without a drawing layer (Windows until its GDI layer comes): every canvas
// is invalid, as core/canvas.h describes a canvas whose pixels cannot be had. Drawing does
// nothing, PixelAt reads black and presenting hands nothing over.
#include "core/canvas.h"

namespace velmora::ui {

struct Canvas::Impl {};

Canvas::Canvas(int32_t /*width*/, int32_t /*height*/) {}
Canvas::~Canvas() = default;

bool Canvas::IsValid() const {
  return false;
}
int32_t Canvas::Width() const {
  return 0;
}
int32_t Canvas::Height() const {
  return 0;
}
void Canvas::FillRect(CanvasRect /*rect*/, Rgb /*colour*/) {}
void Canvas::Fill(Rgb /*colour*/) {}
void Canvas::FillAround(CanvasRect /*hole*/, Rgb /*colour*/) {}
bool Canvas::StretchFrame(const BgrFrame& /*frame*/, CanvasRect /*destination*/) {
  return false;
}
void Canvas::DrawPolyline(std::span<const CanvasPoint> /*points*/, Rgb /*colour*/,
                          int32_t /*penWidth*/) {}
void Canvas::DrawText(std::u16string_view /*text*/, CanvasPoint /*topLeft*/, Rgb /*colour*/) {}
Rgb Canvas::PixelAt(int32_t /*x*/, int32_t /*y*/) const {
  return Rgb{0, 0, 0};
}
void Canvas::PresentTo(PreviewSurface& /*surface*/) {}

}  // namespace velmora::ui
