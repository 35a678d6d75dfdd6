// map over the test shell's volumes: the mapping table, names added for mappings and
// handles, deleted names, type filters and the messages of bad command lines.
#include "Level2Test.h"

#include <Library/HandleParsingLib.h>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MapTest : public Level2Test {
protected:
  MapTest()
  {
    MountVolume(u"fs1:");
    // The shell builds the table at its start; map -r then replaces it.
    EXPECT_EQ(CreateInitialMappings(), EFI_SUCCESS);
  }

  SHELL_STATUS Map(const std::vector<std::u16string> &Args)
  {
    std::vector<std::u16string> Line{u"map"};
    Line.insert(Line.end(), Args.begin(), Args.end());
    return RunArgs(Line);
  }
};

TEST_F(MapTest, TableListsEveryFileSystem)
{
  EXPECT_EQ(Map({}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_EQ(Text.rfind("Mapping table\r\n", 0), 0u) << Text;
  EXPECT_THAT(Text, HasSubstr("      fs0: Alias(s):\r\n          "));
  EXPECT_THAT(Text, HasSubstr("      fs1: Alias(s):\r\n          "));
}

TEST_F(MapTest, StandardFormatHasOneLinePerDevice)
{
  EXPECT_EQ(Map({u"-sfo"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_EQ(Text.rfind("ShellCommand,\"map\"\r\nMappings,\"fs0:\",\"", 0), 0u) << Text;
  EXPECT_THAT(Text, HasSubstr("\",\"\"\r\nMappings,\"fs1:\",\""));
  EXPECT_EQ(Map({u"-sfo", u"fs1"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("\"fs0:\"")));
  EXPECT_THAT(Out(), HasSubstr("Mappings,\"fs1:\""));
}

TEST_F(MapTest, AddedNameReachesTheVolumeUntilDeleted)
{
  PutFile(u"fs1:", "note.txt", "n");
  EXPECT_EQ(Map({u"data", u"fs1:"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("      fs1: Alias(s):data:\r\n"));
  EXPECT_EQ(Run({u"ls", u"data:\\"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("note.txt"));
  EXPECT_EQ(Map({u"DATA"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("fs1:"));
  EXPECT_THAT(Out(), Not(HasSubstr("fs0:")));

  // The name without its ':' names the same mapping.
  EXPECT_EQ(Map({u"-d", u"data"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Map({u"data"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("map: Cannot find mapped device - 'data'\r\n"));
  EXPECT_EQ(Run({u"ls", u"data:\\"}), SHELL_NOT_FOUND);
}

TEST_F(MapTest, PatternDeletesTheFirstMatchingNameOfEveryDevice)
{
  EXPECT_EQ(Map({u"-d", u"fs*"}), SHELL_SUCCESS);
  EXPECT_EQ(Map({}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("fs0:")));
  EXPECT_THAT(Out(), Not(HasSubstr("fs1:")));
}

// The verbose table shows each device's handle number, media and directory, and gives back
// every block it took (the run checks the pool); the handle numbers, once made, are kept
// for the image's life.
TEST_F(MapTest, VerboseTableShowsEachDeviceAndKeepsNoPool)
{
  HandleToIndex(gImageHandle);
  EXPECT_EQ(Map({u"-v"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_THAT(Text, HasSubstr("      fs0: Alias(s):"));
  EXPECT_THAT(Text, HasSubstr("      fs1: Alias(s):"));
  EXPECT_THAT(Text, HasSubstr("Current Dir: "));
  EXPECT_EQ(Map({u"-v", u"fs1:"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), Not(HasSubstr("fs0:")));
}

struct MapCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(MapTest, BadCommandLinesAreRefusedWithTheirMessages)
{
  const MapCase Cases[] = {
      {{u"-x"}, SHELL_INVALID_PARAMETER, "map: Unknown flag - '-x'\r\n"},
      {{u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, "map: Too many arguments.\r\n"},
      {{u"-d", u"fs0:", u"-v"}, SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
      {{u"-d", u"xyz"}, SHELL_INVALID_PARAMETER, "map: Cannot find mapped device - 'xyz'\r\n"},
      {{u"my-fs", u"fs0:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'my-fs'\r\n"},
      {{u"myfs", u"nothing"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'nothing'\r\n"},
      {{u"myfs", u"fs9:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'fs9:'\r\n"},
      {{u"-t", u"HD"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'HD'\r\n"},
      {{u"-t", u"hd"}, SHELL_SUCCESS, "Mapping table\r\nmap: No mapping found.\r\n"},
      {{u"fs1:", u"fs0:"}, SHELL_DEVICE_ERROR, "map: No mappable target found - 'fs0:'\r\n"},
  };
  for (const MapCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(Map(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
  // Nothing was added or deleted.
  EXPECT_EQ(Map({}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("      fs0: Alias(s):\r\n"));
  EXPECT_THAT(Out(), HasSubstr("      fs1: Alias(s):\r\n"));
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

TEST_F(MapTest, RefreshRebuildsAndShowsTheTable)
{
  for (const std::vector<std::u16string> &Args : {std::vector<std::u16string>{u"-r"}, {u"-u"}, {u"-r", u"-sfo"}}) {
    SCOPED_TRACE(Narrow(Args.front()));
    EXPECT_EQ(Map(Args), SHELL_SUCCESS);
    EXPECT_THAT(Out(), HasSubstr("fs0:"));
    EXPECT_THAT(Out(), HasSubstr("fs1:"));
  }
}

} // namespace
} // namespace Host::Test
