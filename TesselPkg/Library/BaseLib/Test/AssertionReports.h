// Assertion reports of the base libraries' tests, as (source file, condition) pairs.
#pragma once

#include <Library/ImageEntryLists.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace Host::Test {

using AssertionReport = std::pair<std::string, std::string>;

// Reads "ASSERT [Module] File(Line): Condition" lines; a line of another form is kept
// whole as the file, so a comparison shows it.
inline std::vector<AssertionReport> ParseAssertions(const std::vector<std::string> &Lines)
{
  static const std::regex Form(R"(^ASSERT \[([^\]]*)\] (.+)\(([0-9]+)\): (.*?)\r?\n?$)");
  std::vector<AssertionReport> Reports;
  for (const std::string &Line : Lines) {
    std::smatch Match;
    if (!std::regex_match(Line, Match, Form) || Match[1] != gEfiCallerBaseName) {
      Reports.emplace_back(Line, "");
      continue;
    }
    Reports.emplace_back(Match[2], Match[4]);
  }
  return Reports;
}

} // namespace Host::Test
