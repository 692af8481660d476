// SPDX-License-Identifier: Apache-2.0
// A small GLib host program for the host tests: its main thread runs a GLib main loop (a plain one,
// or GTK 3's with a window of its own), and photograph is called from a GThread while that loop
// runs, as GLib and GTK programs call a blocking function. It loads the library with dlopen; the
// automated operator takes each picture. The test judges its exit status and its stdout (written
// at the end).
//
//   glib_host LIBRARY glib|gtk host-first OUTPUT
//       the host's loop starts, then a worker thread runs photograph; the loop ends after it
//   glib_host LIBRARY glib|gtk library-first OUTPUT1 OUTPUT2
//       a worker thread runs photograph before the host has started its toolkit or its loop; then
//       as host-first, with the second output
//
// Exit status: 0 after the pattern ran to its end, 2 for a wrong command line or library.
#include <dlfcn.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "automated_operator.h"

namespace {

using Photograph = int32_t (*)(const char* path, int32_t reserved);

Photograph g_photograph = nullptr;
bool g_gtk = false;
GMainLoop* g_loop = nullptr;

const char* Found(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) ? "picture" : "none";
}

gpointer RunOnWorker(gpointer path) {
  velmora::tools::OperatorPlan plan;
  plan.head = velmora::tools::OperatorHead::kSecondary;
  plan.timeoutMs = 60000;
  velmora::tools::ArmAutomatedOperator(plan);
  g_photograph(static_cast<const char*>(path), 0);
  return nullptr;
}

gboolean QuitLoop(gpointer /*unused*/) {
  if (g_gtk) {
    gtk_main_quit();
  } else {
    g_main_loop_quit(g_loop);
  }
  return G_SOURCE_REMOVE;
}

gpointer RunThenQuit(gpointer path) {
  RunOnWorker(path);
  g_idle_add(&QuitLoop, nullptr);  // back on the loop's thread
  return nullptr;
}

GThread* g_worker = nullptr;  // started and joined on the loop's thread

gboolean StartWorker(gpointer path) {
  g_worker = g_thread_new("photograph", &RunThenQuit, path);
  return G_SOURCE_REMOVE;
}

// The host's loop, with a worker's run inside it.
void RunInsideLoop(int& argc, char**& argv, const char* path) {
  g_idle_add(&StartWorker, const_cast<char*>(path));
  if (g_gtk) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "glib_host");
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
  } else {
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(g_loop);
    g_main_loop_unref(g_loop);
  }
  if (g_worker != nullptr) {
    g_thread_join(std::exchange(g_worker, nullptr));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  g_photograph =
      library != nullptr ? reinterpret_cast<Photograph>(dlsym(library, "photograph")) : nullptr;
  if (g_photograph == nullptr) {
    std::fprintf(stderr, "glib_host: cannot load %s\n", argv[1]);
    return 2;
  }
  g_gtk = std::strcmp(argv[2], "gtk") == 0;
  const std::string order = argv[3];
  if (order == "host-first" && argc == 5) {
    const std::string path = argv[4];  // gtk_init may rearrange argv
    RunInsideLoop(argc, argv, path.c_str());
    std::printf("run inside the loop: %s\n", Found(path));
    return 0;
  }
  if (order == "library-first" && argc == 6) {
    g_thread_join(g_thread_new("photograph", &RunOnWorker, argv[4]));
    std::printf("run before the loop: %s\n", Found(argv[4]));
    const std::string second = argv[5];
    RunInsideLoop(argc, argv, second.c_str());
    std::printf("run inside the loop: %s\n", Found(second));
    return 0;
  }
  return 2;
}
