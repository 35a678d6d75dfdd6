// Host files as the tests make and read them: whole files, byte patterns, shell quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Host::Test {

// The path in single quotes, for a host command line.
std::string Quote(const std::filesystem::path &Path);

// The whole file, read in one piece (images are tens of megabytes); empty when it
// cannot be read.
std::string ReadHostFile(const std::filesystem::path &Path);

// Writes Bytes as the whole file, making its folder when missing.
void WriteHostFile(const std::filesystem::path &Path, const std::string &Bytes);

// Size bytes of a pseudo-random pattern, the same for the same seed.
std::string Pattern(size_t Size, uint32_t Seed);

} // namespace Host::Test
