// SPDX-License-Identifier: Apache-2.0
// The Media Foundation backend's own logic against a fake camera behind its seam: display names
// from symbolic links and the device list. What it shares with the other pull backends is tested
// in pull_backend_tests.cpp. The same suite runs on Linux and, cross-built, under Wine.
#include <gtest/gtest.h>

#include "fake_mf_camera.h"
#include "param_name.h"
#include "platform/text_conversion.h"
#include "pull_rig.h"
#include "video_device/media_foundation/mf_backend.h"
#include "video_device/media_foundation/mf_device_names.h"

namespace velmora::testing {
namespace {

// A camera that is not on USB.
constexpr char16_t kVirtualLink[] =
    u"\\\\?\\root#image#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

// --- Display names ---

struct NameCase {
  const char* name;
  std::u16string link;
  std::u16string friendlyName;
  std::u16string displayName;
};

class MfDisplayNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MfDisplayNames, CarryTheUpperCasedUsbIdentifiersOfTheLink) {
  const NameCase& param = GetParam();
  const auto names = DisplayNamesOf({{param.link, param.friendlyName}});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(platform::WideToUtf8(names[0]), platform::WideToUtf8(param.displayName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MfDisplayNames,
    ::testing::Values(
        NameCase{"SecondaryHead", kSecondaryLink, u"Document Camera",
                 u"VID_2E53&PID_7D20 Document Camera"},
        NameCase{"MainHead", kMainLink, u"Document Camera", u"VID_2E53&PID_4C6B Document Camera"},
        NameCase{"UpperCaseLinkAndLetterDigits",
                 u"\\\\?\\USB#VID_3A91&PID_1a2d#5&ab&0&1#{e5323777-f976-4f5b-9b55-b94699c46e44}",
                 u"HD Camera", u"VID_3A91&PID_1A2D HD Camera"},
        NameCase{"NotOnUsb", kVirtualLink, u"Virtual Camera", u"Virtual Camera"},
        NameCase{"ThreeDigitVendor", u"\\\\?\\usb#vid_2e5&pid_4c6b#1", u"Odd", u"Odd"},
        NameCase{"FiveDigitProduct", u"\\\\?\\usb#vid_2e53&pid_4c6b0#1", u"Odd", u"Odd"},
        NameCase{"FalseStartBeforeTheIdentifiers", u"\\\\?\\usb#vid_xy#vid_2e53&pid_5f18#1", u"Cam",
                 u"VID_2E53&PID_5F18 Cam"},
        NameCase{"NoFriendlyName", kMainLink, u"", u"VID_2E53&PID_4C6B Camera"},
        NameCase{"ChineseFriendlyName", kMainLink, u"高拍仪", u"VID_2E53&PID_4C6B 高拍仪"}),
    ParamName());

// --- Enumeration ---

TEST(MfEnumeration, ListsDevicesInTheSystemsOrderWithUniqueNames) {
  FakeMfSystem fake;
  fake.AddCamera({kMainLink, u"Document Camera", {}});
  fake.AddCamera({kVirtualLink, u"Virtual Camera", {}});
  fake.AddCamera({kSecondaryLink, u"Document Camera", {}});
  // A second camera of the same model: same identifiers, same friendly name.
  fake.AddCamera({u"\\\\?\\usb#vid_2e53&pid_4c6b&mi_00#8&99&0&0002#{e5323777}\\global",
                  u"Document Camera",
                  {}});
  MfBackend backend(fake);
  ASSERT_EQ(backend.EnumVideoDevice(), 4);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 4; ++i) {
    std::u16string name;
    ASSERT_EQ(backend.GetDevDisplayName(name, i), 0);
    names.push_back(platform::WideToUtf8(name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VID_2E53&PID_4C6B Document Camera", "Virtual Camera",
                                             "VID_2E53&PID_7D20 Document Camera",
                                             "VID_2E53&PID_4C6B Document Camera (2)"}));
  std::u16string untouched = u"kept";
  EXPECT_NE(backend.GetDevDisplayName(untouched, 4), 0);
  EXPECT_NE(backend.GetDevDisplayName(untouched, -1), 0);
  EXPECT_EQ(untouched, u"kept");
  EXPECT_EQ(fake.ScopesAlive(), 0) << "the enumerating thread left Media Foundation again";
  EXPECT_EQ(fake.Breaches(), 0);
}

}  // namespace
}  // namespace velmora::testing
