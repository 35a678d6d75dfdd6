// The library's assertion reports: each one raised in DxeNetLib.cpp, in order, ending
// with the condition text expected of it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Host::Test {

inline constexpr const char *kNetLibReport = "ASSERT [Shell] NetworkPkg/Library/DxeNetLib/DxeNetLib.cpp(";

// Reports: the reports made; Texts: the conditions expected, one a report; Log: what a
// failure shows.
inline void ExpectNetLibReports(const std::vector<std::string> &Reports, const std::vector<std::string> &Texts,
                                const std::string &Log)
{
  ASSERT_EQ(Reports.size(), Texts.size()) << Log;
  for (size_t Index = 0; Index < Texts.size(); Index++) {
    EXPECT_TRUE(Reports[Index].starts_with(kNetLibReport)) << Reports[Index];
    EXPECT_TRUE(Reports[Index].ends_with("): " + Texts[Index])) << Reports[Index];
  }
}

} // namespace Host::Test
