// Whole host files read in one call by their size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace Host {

// The bytes of the file at Path; none when it cannot be opened or read whole.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path &Path);

} // namespace Host
