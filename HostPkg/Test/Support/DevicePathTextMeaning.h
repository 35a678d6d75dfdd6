// Device-path texts compared by meaning, as two decoders (ours and efivar's) write them:
// keywords and text without case, numbers by value whatever their base prefix, a file
// node with or without efivar's File() around its name.
#pragma once

#include <string>
#include <vector>

namespace Host::Test {

// The text with its ASCII letters in lower case.
std::string LowerAscii(std::string Text);

// The text split at Separator where it stands outside parentheses.
std::vector<std::string> SplitOutsideParentheses(const std::string &Text, char Separator);

// One node's meaning.
std::string DevicePathNodeMeaning(const std::string &NodeText);

// The meaning of each node of a path text, in order.
std::vector<std::string> DevicePathTextMeanings(const std::string &PathText);

} // namespace Host::Test
