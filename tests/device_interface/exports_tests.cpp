// The shared library's export table: exactly the seven C names, callable through dlsym, and every
// internal symbol hidden.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "param_name.h"

namespace {

class LibraryHandle {
 public:
  LibraryHandle() : m_handle(dlopen(VELMORA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~LibraryHandle() {
    if (m_handle != nullptr) {
      dlclose(m_handle);
    }
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;
  void* Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
  bool Loaded() const { return m_handle != nullptr; }

 private:
  void* m_handle;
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

}  // namespace
