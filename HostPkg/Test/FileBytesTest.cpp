// Whole files read by their size.
#include "FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace Host {
namespace {

// Writes files into a folder of its own and reads them back with ReadFileBytes, which must give
// the exact bytes, an empty value for an empty file, and no value for a folder or a missing file.
class FileBytesTest : public ::testing::Test {
protected:
  FileBytesTest() : Dir_(std::filesystem::temp_directory_path() / ("FileBytesTest-" + std::to_string(getpid())))
  {
    std::filesystem::create_directories(Dir_);
  }
  ~FileBytesTest() override { std::filesystem::remove_all(Dir_); }

  std::filesystem::path Write(const std::string &Name, const std::string &Bytes)
  {
    const auto Path = Dir_ / Name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(Path, std::ios::binary) << Bytes;
    return Path;
  }

  std::filesystem::path Dir_;
};

TEST_F(FileBytesTest, ReadsEveryByteOfAFile)
{
  std::string Bytes(300000, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    // The pattern repeats every 251 bytes, so blocks of a power-of-two size that are swapped or
    // repeated don't compare equal.
    Bytes[Index] = char(Index * 31 % 251);
  }
  const auto Read = ReadFileBytes(Write("big.bin", Bytes));
  ASSERT_TRUE(Read.has_value());
  EXPECT_EQ(std::string(Read->begin(), Read->end()), Bytes);

  const auto Empty = ReadFileBytes(Write("empty.bin", ""));
  ASSERT_TRUE(Empty.has_value());
  EXPECT_TRUE(Empty->empty());
}

TEST_F(FileBytesTest, AFolderOrAMissingFileGivesNothing)
{
  EXPECT_FALSE(ReadFileBytes(Dir_).has_value());
  EXPECT_FALSE(ReadFileBytes(Dir_ / "missing.bin").has_value());
}

} // namespace
} // namespace Host
