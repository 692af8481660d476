// SPDX-License-Identifier: Apache-2.0
// The reference for the library's start: a Qt Widgets program, linked with OpenCV's imgproc and
// TurboJPEG as the library is, that shows a dialog of the same size with a preview frame and the
// same three buttons and captions, in the same font. It ends when its preview frame has first been
// painted (first_frame_report.h).
#include <turbojpeg.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <opencv2/imgproc.hpp>

#include "first_frame_report.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Both libraries are loaded with the process; using them keeps them linked.
  tjhandle decoder = tjInitDecompress();
  tjDestroy(decoder);
  static_cast<void>(cv::getRotationMatrix2D(cv::Point2f(0.0f, 0.0f), 0.0, 1.0));

  application.installEventFilter(
      new velmora::bench::FirstPaintWatcher("preview", /*needsPost=*/false));
  QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"),
                             {QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Noto Sans CJK SC"), QStringLiteral("DejaVu Sans")});
  QFont font(QStringLiteral("MS Shell Dlg"));
  font.setPixelSize(11);
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Dialog"));
  dialog.setFont(font);
  dialog.setFixedSize(867, 518);
  auto* preview = new QFrame(&dialog);
  preview->setObjectName(QStringLiteral("preview"));
  preview->setFrameStyle(QFrame::Box | QFrame::Plain);
  preview->setGeometry(13, 6, 432, 504);
  const struct {
    const char16_t* caption;
    int x;
    int y;
    int width;
  } buttons[] = {
      {u"切换至主头", 498, 113, 142}, {u"拍    照", 555, 258, 217}, {u"切换至副头", 688, 113, 139}};
  for (const auto& button : buttons) {
    auto* widget = new QPushButton(QString::fromUtf16(button.caption), &dialog);
    widget->setGeometry(button.x, button.y, button.width, 93);
  }
  dialog.show();
  return application.exec();
}
