// Device-path text from the efivar library, an independent decoder of the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

// efivar's text of a binary device path, or nothing when it refuses the path.
std::optional<std::string> EfivarFormat(const std::vector<std::uint8_t> &Path);

} // namespace Host::Test
