// SPDX-License-Identifier: Apache-2.0
// Names the cases of a value-parameterised suite after the `name` member of their parameter:
//   INSTANTIATE_TEST_SUITE_P(Cases, MyTest, ::testing::ValuesIn(kCases),
//   velmora::testing::ParamName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace velmora::testing {

struct ParamName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return std::string(param.param.name);
  }
};

}  // namespace velmora::testing
