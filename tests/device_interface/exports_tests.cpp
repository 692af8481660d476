// SPDX-License-Identifier: Apache-2.0
// The shared library's export table: exactly the seven C names, callable through dlsym, and every
// internal symbol hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "build_tree_path.h"
#include "loaded_library.h"
#include "param_name.h"

namespace {

// No unloading between the tests' loads: only the exports' answers are under test here.
class LibraryHandle : public velmora::testing::LoadedLibrary {
 public:
  LibraryHandle()
      : LoadedLibrary(velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH),
                      RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) {}
};

using Fn1 = int32_t (*)(int32_t);
using Fn2 = int32_t (*)(int32_t, int32_t);
using Fn4 = int32_t (*)(int32_t, int32_t, int32_t, int32_t);

struct NoOpExport {
  const char* name;
  int arity;
};

class NoOpExportTest : public ::testing::TestWithParam<NoOpExport> {};

// Each export but photograph returns 0 at once, whatever its arguments.
TEST_P(NoOpExportTest, ReturnsZeroForAnyArguments) {
  LibraryHandle library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  void* symbol = library.Symbol(GetParam().name);
  ASSERT_NE(symbol, nullptr) << GetParam().name << " is not exported";
  for (int32_t value : {0, -1, 0x7fffffff, static_cast<int32_t>(0x80000000u)}) {
    switch (GetParam().arity) {
      case 1:
        EXPECT_EQ(reinterpret_cast<Fn1>(symbol)(value), 0);
        break;
      case 2:
        EXPECT_EQ(reinterpret_cast<Fn2>(symbol)(value, value), 0);
        break;
      default:
        EXPECT_EQ(reinterpret_cast<Fn4>(symbol)(value, value, value, value), 0);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, NoOpExportTest,
                         ::testing::Values(NoOpExport{"OpenDevice", 2},
                                           NoOpExport{"CloseDevice", 1},
                                           NoOpExport{"getDeviceStatus", 1},
                                           NoOpExport{"getMsg", 4}, NoOpExport{"getImageMsg", 4},
                                           NoOpExport{"getDeviceInfo", 2}),
                         velmora::testing::ParamName());

// Hidden visibility: the library's own C++ symbols do not leak into the host's namespace.
TEST(ExportTable, InternalSymbolsAreHidden) {
  LibraryHandle library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  EXPECT_EQ(library.Symbol("_ZN7velmora8platform9TickCountEv"), nullptr);
  EXPECT_EQ(library.Symbol("_ZN7velmora16Tarvo_DeviceEnum10InitialLibEv"), nullptr);
}

// The export table holds the seven names and nothing else (no C++ symbol, no name of a linked
// library), as the version script says.
TEST(ExportTable, HoldsExactlyTheSevenNames) {
  const std::string command = "nm -D --defined-only '" +
                              velmora::testing::BuildTreePath(VELMORA_LIBRARY_PATH).string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lower-case types are local symbols, which a host cannot bind to (sanitizer builds keep a
    // few in the table); u, v and w are global ones all the same.
    if (fields >> address >> type >> name && type.size() == 1 &&
        (std::isupper(static_cast<unsigned char>(type[0])) != 0 ||
         std::string_view("uvw").find(type[0]) != std::string_view::npos)) {
      names.insert(name);
    }
  }
  ASSERT_EQ(pclose(pipe), 0) << "nm failed";
  EXPECT_EQ(names,
            (std::set<std::string>{"CloseDevice", "OpenDevice", "getDeviceInfo", "getDeviceStatus",
                                   "getImageMsg", "getMsg", "photograph"}));
}

// The second names are the same functions, not copies.
TEST(ExportTable, SecondNamesAreTheSameFunctions) {
  LibraryHandle library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  EXPECT_EQ(library.Symbol("getDeviceStatus"), library.Symbol("CloseDevice"));
  EXPECT_EQ(library.Symbol("getImageMsg"), library.Symbol("getMsg"));
  EXPECT_NE(library.Symbol("CloseDevice"), nullptr);
}

}  // namespace
