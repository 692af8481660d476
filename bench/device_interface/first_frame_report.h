// SPDX-License-Identifier: Apache-2.0
// What both load probes report, and how: once their window's preview area has first been painted
// (for the library's dialog: with a camera frame in it), a line "frame <resident kB>" on stdout,
// after which the process ends at once, without the teardown of the toolkit or the library.
//
// Threads: the GUI thread only.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora::bench {

// The process's resident set in kB (VmRSS), or -1.
inline long ResidentKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return -1;
  }
  char line[256];
  long kilobytes = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kilobytes = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kilobytes;
}

[[noreturn]] inline void ReportAndEnd() {
  std::printf("frame %ld\n", ResidentKilobytes());
  std::fflush(stdout);
  std::_Exit(0);
}

// Watches the object named `name` (for every object of the application, once installed on it):
// when the object is painted after `needsPost` posted calls have reached it (the preview posts
// one for each frame it presents), the report follows as soon as that paint has been done.
class FirstPaintWatcher final : public QObject {
 public:
  FirstPaintWatcher(const char* name, bool needsPost) : m_name(name), m_posted(!needsPost) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (m_reported || watched->objectName() != QLatin1String(m_name)) {
      return false;
    }
    if (event->type() == QEvent::MetaCall) {
      m_posted = true;
    } else if (event->type() == QEvent::Paint && m_posted) {
      m_reported = true;
      QTimer::singleShot(0, [] { ReportAndEnd(); });
    }
    return false;
  }

 private:
  const char* m_name;
  bool m_posted;
  bool m_reported = false;
};

}  // namespace velmora::bench
