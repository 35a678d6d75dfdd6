// map and shell handle numbers: a name added for a handle number and the verbose lines
// that show a device's number. Handle numbers are kept by the handle-parsing library for
// the life of the program, so one board only: this program holds a single test.
#include "Level2Test.h"

#include <Library/HandleParsingLib.h>

#include <cstdio>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MapHandleTest : public Level2Test {
protected:
  MapHandleTest() { MountVolume(u"fs1:"); }

  SHELL_STATUS Map(const std::vector<std::u16string> &Args)
  {
    std::vector<std::u16string> Line{u"map"};
    Line.insert(Line.end(), Args.begin(), Args.end());
    return RunArgs(Line);
  }
};

std::u16string Hex(UINTN Value)
{
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%zX", size_t(Value));
  return std::u16string(Text, Text + std::char_traits<char>::length(Text));
}

TEST_F(MapHandleTest, HandleNumbersNameDevicesAndShowInVerboseLines)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
            EFI_SUCCESS);
  ASSERT_GE(Count, 2u);
  const UINTN First = HandleToIndex(Handles[0]);
  gBS->FreePool(Handles);

  EXPECT_EQ(Map({u"byhandle", Hex(First)}), SHELL_SUCCESS) << Out();
  EXPECT_THAT(Out(), HasSubstr("Alias(s):byhandle:\r\n"));
  // A number that names no handle is no mapping either.
  EXPECT_EQ(Map({u"other", u"FFFF"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "map: Invalid argument - 'FFFF'\r\n");

  PutFolder(u"fs1:", "sub");
  SetCurDir(u"fs1:\\sub", false);
  EXPECT_EQ(Map({u"-v"}), SHELL_SUCCESS);
  const std::string Text = Out();
  char Number[64];
  std::snprintf(Number, sizeof(Number), "         Handle:      [%02zx]\r\n", size_t(First));
  EXPECT_THAT(Text, HasSubstr(Number)) << Text;
  EXPECT_THAT(Text, HasSubstr("         Media Type:  Unknown\r\n         Removable:   No\r\n"));
  EXPECT_THAT(Text, HasSubstr("         Current Dir: fs1:\\sub\r\n"));
  EXPECT_EQ(Map({u"-v", u"fs0"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("Media Type")));
  EXPECT_EQ(Map({u"-v", u"-t", u"hd"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("Media Type")));
}

} // namespace
} // namespace Host::Test
