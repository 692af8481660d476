// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/qt/drawing/preview_surface.h"

namespace velmora::ui {
namespace {

using namespace std::chrono_literals;

// Exercises a preview surface whose Present stores a picture, counts it and calls the repaint
// callback given at construction, until Detach shuts that path off. Two tests run on a single
// thread and count callbacks; the last holds the callback open on one thread while another
// detaches. Solid pictures let one pixel tell which Present landed, and their values carry alpha
// 0xff because Format_RGB32 reads back as opaque.
QImage SolidImage(QRgb value) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(value);
  return image;
}

TEST(PreviewSurfaceTest, PresentHandsOverTheLatestPictureAndAsksForARepaint) {
  std::atomic<int> repaints{0};
  QtPreviewSurface surface(430, 502, [&] { ++repaints; });
  EXPECT_TRUE(surface.LatestImage().isNull());
  EXPECT_EQ(surface.ClientWidth(), 430);
  EXPECT_EQ(surface.ClientHeight(), 502);

  surface.Present(SolidImage(0xff112233u));
  surface.Present(SolidImage(0xff445566u));
  EXPECT_EQ(repaints.load(), 2);
  EXPECT_EQ(surface.PresentCount(), 2u);
  EXPECT_EQ(surface.LatestImage().pixel(0, 0), 0xff445566u);

  // A negative side is clamped to zero, so -7 reads back as 0 while 640 is kept.
  surface.SetClientSize(640, -7);
  EXPECT_EQ(surface.ClientSize().width, 640);
  EXPECT_EQ(surface.ClientSize().height, 0);
}

TEST(PreviewSurfaceTest, NothingLandsAndNoRepaintIsRequestedAfterDetach) {
  std::atomic<int> repaints{0};
  QtPreviewSurface surface(8, 8, [&] { ++repaints; });
  surface.Present(SolidImage(0xff010203u));
  surface.Detach();
  // A repeated Detach must be harmless.
  surface.Detach();
  EXPECT_FALSE(surface.IsAlive());
  surface.Present(SolidImage(0xffa0b0c0u));
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_EQ(surface.PresentCount(), 1u);
  // The picture from before the detach stays readable; only later ones are refused.
  EXPECT_EQ(surface.LatestImage().pixel(0, 0), 0xff010203u);
}

// Catches a Detach that returns while a Present is still inside its repaint request: the window
// would then be destroyed under the frame thread's feet.
TEST(PreviewSurfaceTest, DetachWaitsForAPresentInProgress) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inRepaint = false;
  bool releaseRepaint = false;
  std::atomic<bool> repaintFinished{false};
  QtPreviewSurface surface(8, 8, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    inRepaint = true;
    changed.notify_all();
    // The wait gives up the mutex while blocked, so the test thread can see inRepaint and later
    // set releaseRepaint.
    changed.wait(lock, [&] { return releaseRepaint; });
    repaintFinished = true;
  });

  std::thread frameThread([&] { surface.Present(SolidImage(0xff000000u)); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Detach may start only once Present is known to be inside the callback.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inRepaint; }));
  }
  std::atomic<bool> detached{false};
  std::thread guiThread([&] {
    surface.Detach();
    detached = true;
    // The callback sets repaintFinished as its last step, so a Detach that returned early could
    // find it still false here.
    EXPECT_TRUE(repaintFinished.load());
  });
  // Detach must still be waiting; let the repaint request finish.
  std::this_thread::yield();
  EXPECT_FALSE(detached.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    releaseRepaint = true;
  }
  changed.notify_all();
  frameThread.join();
  guiThread.join();
  EXPECT_TRUE(detached.load());
  EXPECT_FALSE(surface.IsAlive());
}

}  // namespace
}  // namespace velmora::ui
