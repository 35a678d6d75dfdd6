// fupdate onto the board's SPI flash under the test shell, behind a flash protocol whose
// identifier read a test can make fail: a flash that does not answer is not written.
#include "FailingFlashCommandTest.h"
#include "StateFile.h"

EFI_STATUS EFIAPI FupdateLibraryInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI FupdateLibraryExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A board firmware image: magic, size and word sum, then Payload words.
std::string UpdateImage(const std::vector<UINT32> &Payload)
{
  std::vector<UINT32> Words = {0xB105B002, UINT32(4 * (3 + Payload.size())), 0};
  Words.insert(Words.end(), Payload.begin(), Payload.end());
  UINT32 Sum = 0;
  for (UINT32 Word : Words) {
    Sum += Word;
  }
  Words[2] = Sum;
  return std::string(reinterpret_cast<const char *>(Words.data()), 4 * Words.size());
}

using FupdateFlashTest = FailingFlashCommandTest<FupdateLibraryInit, FupdateLibraryExit>;

TEST_F(FupdateFlashTest, AFlashWhoseIdentifierCannotBeReadIsNotUpdated)
{
  const std::string Image = UpdateImage({0x11111111, 0x22222222, 0x33333333});
  PutFile(u"fs0:", "img.bin", Image);
  const std::vector<std::u16string> Update = {u"fupdate", u"fs0:\\img.bin"};
  gReadIdFails = true;
  EXPECT_EQ(Run(Update), SHELL_ABORTED);
  EXPECT_THAT(Screen_, HasSubstr("fupdate: Error while performing SPI flash probe"));
  EXPECT_THAT(Screen_, Not(HasSubstr("succeeded")));
  const std::vector<UINT8> Erased(24, 0xFF);
  const auto Untouched = ReadStateFile(FlashFile());
  EXPECT_TRUE(!Untouched || std::equal(Erased.begin(), Erased.end(), Untouched->begin()));
  // Once the flash answers the same image lands at offset 0.
  gReadIdFails = false;
  EXPECT_EQ(Run(Update), SHELL_SUCCESS);
  EXPECT_THAT(Screen_, HasSubstr("fupdate: Update 24 bytes at offset 0x0 succeeded!"));
  const auto Written = ReadStateFile(FlashFile());
  ASSERT_TRUE(Written);
  EXPECT_EQ(std::string(Written->begin(), Written->begin() + 24), Image);
  EXPECT_EQ((*Written)[24], 0xFF);
}

} // namespace
} // namespace Host::Test
