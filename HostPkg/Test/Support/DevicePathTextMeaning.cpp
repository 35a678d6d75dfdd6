/*
 * Reduces a device-path text to one normalised string per node, so that two spellings of a path
 * compare equal. The path is split at slashes outside parentheses, then each node into keyword and
 * arguments, and each argument becomes a number or lower-case text. The results are for comparing,
 * not for parsing back.
 */
#include "DevicePathTextMeaning.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace Host::Test {
namespace {

// efivar's keywords that differ from ours only in spelling.
const std::map<std::string, std::string> mKeywordAliases = {
    {"fvvol", "fv"},
    {"uartflowcontrol", "uartflowctrl"},
};

std::string ArgumentMeaning(const std::string &Argument)
{
  const std::string Text = LowerAscii(Argument);
  const bool Hex = Text.size() > 2 && Text.starts_with("0x") &&
                   std::all_of(Text.begin() + 2, Text.end(), [](unsigned char C) { return std::isxdigit(C); });
  if (Hex) {
    // Both 0x10 and 16 become #16, so the base no longer matters.
    return "#" + std::to_string(std::stoull(Text.substr(2), nullptr, 16));
  }
  // At most 19 digits, which always fit in 64 bits, so stoull cannot overflow; longer digit
  // strings stay text.
  const bool Decimal = !Text.empty() && Text.size() < 20 &&
                       std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isdigit(C); });
  if (Decimal) {
    return "#" + std::to_string(std::stoull(Text));
  }
  return Text;
}

} // namespace

std::string LowerAscii(std::string Text)
{
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  return Text;
}

std::vector<std::string> SplitOutsideParentheses(const std::string &Text, char Separator)
{
  // Starting with one part means that an empty text gives one empty part, and /a gives an empty
  // part and then a.
  std::vector<std::string> Parts(1);
  int Depth = 0;
  for (char C : Text) {
    Depth += C == '(' ? 1 : C == ')' ? -1 : 0;
    if (C == Separator && Depth == 0) {
      Parts.emplace_back();
      continue;
    }
    Parts.back() += C;
  }
  return Parts;
}

std::string DevicePathNodeMeaning(const std::string &NodeText)
{
  const size_t Open = NodeText.find('(');
  if (Open == std::string::npos || NodeText.back() != ')') {
    return "file(" + LowerAscii(NodeText) + ")";
  }
  std::string Keyword = LowerAscii(NodeText.substr(0, Open));
  if (auto Alias = mKeywordAliases.find(Keyword); Alias != mKeywordAliases.end()) {
    Keyword = Alias->second;
  }
  // For Pci(0x1,0x0), Open is 3 and the size 12, so 7 characters remain: 0x1,0x0. The node's
  // meaning is then pci(#1,#0,).
  const std::string Inner = NodeText.substr(Open + 1, NodeText.size() - Open - 2);
  if (Keyword == "file") {
    return "file(" + LowerAscii(Inner) + ")";
  }
  std::string Meaning = Keyword + "(";
  for (const std::string &Argument : SplitOutsideParentheses(Inner, ',')) {
    Meaning += ArgumentMeaning(Argument) + ",";
  }
  return Meaning + ")";
}

std::vector<std::string> DevicePathTextMeanings(const std::string &PathText)
{
  std::vector<std::string> Nodes;
  for (const std::string &Node : SplitOutsideParentheses(PathText, '/')) {
    Nodes.push_back(DevicePathNodeMeaning(Node));
  }
  return Nodes;
}

} // namespace Host::Test
