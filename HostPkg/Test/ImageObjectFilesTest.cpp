// The files that hold loaded images' code objects: one folder per board, removed with
// it, so boards alive together in one process keep their files, and folders of
// processes that no longer run are cleared.
#include "ImageObjectFiles.h"
#include "TestBoard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace Host::Test {
namespace {

TEST(ImageObjectFilesTest, BoardsAliveTogetherKeepTheirOwnFilesAndEachRemovesOnlyItsOwn)
{
  TempDir Temp;
  setenv("TMPDIR", Temp.Path().c_str(), 1);
  // A folder a process that no longer runs left behind.
  const auto Boards = Temp.Path() / ("hostboard-" + std::to_string(getuid()));
  std::filesystem::create_directories(Boards / "999999999" / "1");
  std::ofstream(Boards / "999999999" / "1" / "Old-1.so") << "x";

  auto First = std::make_unique<ImageObjectFiles>();
  ImageObjectFiles Second;
  const auto FirstFile = First->Write("Shell.efi", "abc", 3);
  const auto SecondFile = Second.Write("Shell.efi", "defg", 4);
  ASSERT_FALSE(FirstFile.empty());
  ASSERT_FALSE(SecondFile.empty());
  EXPECT_NE(FirstFile, SecondFile);
  EXPECT_EQ(std::filesystem::file_size(FirstFile), 3U);
  EXPECT_EQ(FirstFile.filename().string().rfind("Shell-", 0), 0U);
  EXPECT_FALSE(std::filesystem::exists(Boards / "999999999")) << "a dead process's folder is cleared";

  First.reset();
  EXPECT_FALSE(std::filesystem::exists(FirstFile));
  EXPECT_TRUE(std::filesystem::exists(SecondFile)) << "the other board's files stay";
  const auto Later = Second.Write("Hello.efi", "h", 1);
  EXPECT_FALSE(Later.empty()) << "the other board still writes";
  Second.Remove(Later);
  EXPECT_FALSE(std::filesystem::exists(Later));
  unsetenv("TMPDIR");
}

} // namespace
} // namespace Host::Test
