// ls on folder trees: listings, attribute filters, recursion, standard-format output,
// time zones and the messages of bad command lines.
#include "Level2Test.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LsTest : public Level2Test {
protected:
  LsTest() : Level2Test() {}

  // Replaces the whole attribute set of Name and keeps only the directory bit. It opens the entry
  // through the shell, so Name is a shell path with backslashes, while PutFile takes a host-style
  // path with forward slashes. A failed ASSERT leaves only this helper and the calling test goes
  // on.
  void SetAttributes(const std::u16string &Name, UINT64 Attributes)
  {
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(Shell().OpenFileByName(Name.c_str(), &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), EFI_SUCCESS);
    EFI_FILE_INFO *Info = Shell().GetFileInfo(File);
    ASSERT_NE(Info, nullptr);
    // The directory bit tells what the entry is and cannot be changed by setting file information,
    // so it is carried over. Other old bits are dropped, which lets a test name exactly the
    // attributes it filters by.
    Info->Attribute = (Info->Attribute & EFI_FILE_DIRECTORY) | Attributes;
    EXPECT_EQ(Shell().SetFileInfo(File, Info), EFI_SUCCESS);
    gBS->FreePool(Info);
    Shell().CloseFile(File);
  }
};

// A fixture of its own, because the option has to reach the base constructor that builds the shell
// and cannot be chosen inside a test body.
class LsDotTest : public Level2Test {
protected:
  LsDotTest() : Level2Test(ShellTestOptions{.ListDotEntries = true}) {}
};

TEST_F(LsTest, ListsRootWithHeaderEntriesAndFooter)
{
  PutFile(u"fs0:", "a.txt", "12345");
  PutFile(u"fs0:", "run.efi", "xy");
  PutFolder(u"fs0:", "sub");
  EXPECT_EQ(Run({u"ls"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_THAT(Text, HasSubstr("Directory of: fs0:\\\r\n"));
  EXPECT_THAT(Text, HasSubstr("          5  a.txt\r\n"));
  EXPECT_THAT(Text, HasSubstr("          2  run.efi\r\n"));
  EXPECT_THAT(Text, HasSubstr(" <DIR>             0  sub\r\n"));
  // The files add up to 5 + 2 = 7 bytes. The folder counts only under Dir(s).
  EXPECT_THAT(Text, HasSubstr("          2 File(s)           7 bytes\r\n          1 Dir(s)\r\n"));
}

TEST_F(LsTest, ModificationTimeIsTheFilesLocalTime)
{
  PutFile(u"fs0:", "old.txt", "x");
  // 2001-02-03 04:05 local time on the host.
  std::tm Parts{};
  // tm_year counts from 1900 and tm_mon from 0, so 101 and 1 stand for February 2001.
  Parts.tm_year = 101;
  Parts.tm_mon = 1;
  Parts.tm_mday = 3;
  Parts.tm_hour = 4;
  Parts.tm_min = 5;
  // A negative value lets mktime work out whether daylight saving time applies on that date. A
  // fixed 0 or 1 could move the hour by one in some host zones.
  Parts.tm_isdst = -1;
  const std::time_t When = std::mktime(&Parts);
  // The first element is the access time and the second the modification time, which is the one
  // expected in the listing.
  struct timespec Times[2] = {{When, 0}, {When, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, HostPath(u"fs0:", "old.txt").c_str(), Times, 0), 0);
  EXPECT_EQ(Run({u"ls", u"old.txt"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("02/03/2001  04:05                   1  old.txt\r\n"));
  // The volume keeps local times without a zone: a clock in another zone shows them as they are.
  EFI_TIME Now{};
  ASSERT_EQ(gRT->GetTime(&Now, nullptr), EFI_SUCCESS);
  // EFI_TIME counts the zone in minutes to be added to local time to get UTC, so -120 is a clock
  // two hours ahead of UTC. The clock is read first so that SetTime changes nothing but the zone,
  // and the second listing must equal the first.
  Now.TimeZone = -120;
  ASSERT_EQ(gRT->SetTime(&Now), EFI_SUCCESS);
  EXPECT_EQ(Run({u"ls", u"old.txt"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("02/03/2001  04:05                   1  old.txt\r\n"));
}

TEST_F(LsTest, ThousandsAreGroupedInSizesAndTotals)
{
  PutFile(u"fs0:", "big.bin", std::string(1234567, 'z'));
  EXPECT_EQ(Run({u"ls"}), SHELL_SUCCESS);
  // Numbers are right-aligned: the seven digits and two commas fill columns that are blank before
  // a one-digit size, so the names stay in line.
  EXPECT_THAT(Out(), HasSubstr("  1,234,567  big.bin\r\n"));
  EXPECT_THAT(Out(), HasSubstr("          1 File(s)   1,234,567 bytes\r\n"));
}

TEST_F(LsTest, ReadOnlyEntriesAreMarked)
{
  PutFile(u"fs0:", "ro.txt", "abc");
  SetAttributes(u"fs0:\\ro.txt", EFI_FILE_READ_ONLY);
  EXPECT_EQ(Run({u"ls"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("       r           3  ro.txt\r\n"));
}

// One command line with the file names its listing must contain and those it must leave out.
struct FilterCase {
  std::vector<std::u16string> Args;
  std::vector<std::string> Shown;
  std::vector<std::string> Hidden;
};

TEST_F(LsTest, AttributeFiltersSelectEntries)
{
  PutFile(u"fs0:", "plain.txt", "1");
  PutFile(u"fs0:", "hid.txt", "1");
  PutFile(u"fs0:", "sys.txt", "1");
  PutFile(u"fs0:", "hidro.txt", "1");
  SetAttributes(u"fs0:\\hid.txt", EFI_FILE_HIDDEN);
  SetAttributes(u"fs0:\\sys.txt", EFI_FILE_SYSTEM);
  SetAttributes(u"fs0:\\hidro.txt", EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY);
  // Without -a, hidden and system files are left out. Letters after -a must all be set on an
  // entry, in either case: -ah shows hidro.txt although it is read-only too, while -aHR drops
  // hid.txt. No file has all the attributes of -aadhrs, yet the empty listing is still a success.
  // One more a at its end lists everything again.
  const FilterCase Cases[] = {
      {{u"ls"}, {"plain.txt"}, {"hid.txt", "sys.txt", "hidro.txt"}},
      {{u"ls", u"-a"}, {"plain.txt", "hid.txt", "sys.txt", "hidro.txt"}, {}},
      {{u"ls", u"-ah"}, {"hid.txt", "hidro.txt"}, {"plain.txt", "sys.txt"}},
      {{u"ls", u"-aHR"}, {"hidro.txt"}, {"plain.txt", "hid.txt", "sys.txt"}},
      {{u"ls", u"-as"}, {"sys.txt"}, {"plain.txt", "hid.txt", "hidro.txt"}},
      {{u"ls", u"-aadhrs"}, {}, {"plain.txt", "hid.txt", "sys.txt", "hidro.txt"}},
      {{u"ls", u"-aadhrsa"}, {"plain.txt", "hid.txt", "sys.txt", "hidro.txt"}, {}},
  };
  for (const FilterCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), SHELL_SUCCESS);
    for (const auto &Name : Case.Shown) {
      // The two blanks before the name and the line end after it make the whole name match, not
      // just the tail of a longer one.
      EXPECT_THAT(Out(), HasSubstr("  " + Name + "\r\n"));
    }
    for (const auto &Name : Case.Hidden) {
      EXPECT_THAT(Out(), Not(HasSubstr("  " + Name + "\r\n")));
    }
  }
}

TEST_F(LsTest, DirectoryWithOnlyHiddenEntriesShowsHeaderAndZeroFooter)
{
  PutFile(u"fs0:", "d/h.txt", "1");
  SetAttributes(u"fs0:\\d\\h.txt", EFI_FILE_HIDDEN);
  EXPECT_EQ(Run({u"ls", u"d"}), SHELL_SUCCESS);
  // The whole output is compared, so a line for the hidden file would fail here. The hidden file
  // is missing from the totals as well, and a directory without visible entries is no error.
  EXPECT_EQ(Out(), "Directory of: fs0:\\d\r\n          0 File(s)           0 bytes\r\n          0 Dir(s)\r\n");
}

TEST_F(LsTest, PatternListsMatchesAndNamesDirectoryWhenNothingMatches)
{
  PutFile(u"fs0:", "d/one.nsh", "1");
  PutFile(u"fs0:", "d/two.txt", "22");
  EXPECT_EQ(Run({u"ls", u"d\\*.nsh"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Directory of: fs0:\\d\\\r\n"));
  EXPECT_THAT(Out(), HasSubstr("one.nsh"));
  EXPECT_THAT(Out(), Not(HasSubstr("two.txt")));
  EXPECT_THAT(Out(), HasSubstr("          1 File(s)           1 bytes\r\n"));

  EXPECT_EQ(Run({u"ls", u"d\\*.efi"}), SHELL_NOT_FOUND);
  // The message names the directory that was searched, not the pattern. An existing directory does
  // not make up for a pattern without matches.
  EXPECT_EQ(Out(), "ls: File Not Found - 'fs0:\\d\\'\r\n");
}

TEST_F(LsTest, RecursiveListsParentsBeforeChildren)
{
  PutFile(u"fs0:", "top.txt", "1");
  PutFile(u"fs0:", "a/mid.txt", "22");
  PutFile(u"fs0:", "a/b/low.txt", "333");
  EXPECT_EQ(Run({u"ls", u"-r"}), SHELL_SUCCESS);
  const std::string Text = Out();
  const size_t Root = Text.find("Directory of: fs0:\\\r\n");
  const size_t A = Text.find("Directory of: fs0:\\a\\\r\n");
  const size_t B = Text.find("Directory of: fs0:\\a\\b\\\r\n");
  // npos is the largest size_t, so a missing header would pass as the later one in the order
  // checks below. The three headers must therefore be found first.
  ASSERT_NE(Root, std::string::npos);
  ASSERT_NE(A, std::string::npos);
  ASSERT_NE(B, std::string::npos);
  EXPECT_LT(Root, A);
  EXPECT_LT(A, B);
  // The entries of a have to be printed before the listing goes down into a\b, and those of a\b
  // after its own header.
  EXPECT_LT(Text.find("mid.txt"), B);
  EXPECT_GT(Text.find("low.txt"), B);
}

TEST_F(LsTest, RecursivePatternSearchesSubdirectories)
{
  PutFile(u"fs0:", "a/x.efi", "1");
  PutFile(u"fs0:", "a/y.txt", "1");
  PutFile(u"fs0:", "b/z.txt", "1");
  EXPECT_EQ(Run({u"ls", u"-r", u"*.efi"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr("Directory of: fs0:\\a\\\r\n"));
  EXPECT_THAT(Out(), HasSubstr("x.efi"));
  // Folder b holds no match, so it gets no header, and the search as a whole still succeeds
  // because a does.
  EXPECT_THAT(Out(), Not(HasSubstr("b\\")));
  EXPECT_THAT(Out(), Not(HasSubstr("y.txt")));
}

TEST_F(LsTest, StandardFormatOutputHasVolumeAndFileLines)
{
  const auto Settings = ShellVolumeSettings{.Label = u"DATA", .ReadOnly = false, .SizeLimit = 1000000};
  MountVolume(u"fs1:", Settings);
  PutFile(u"fs1:", "f.txt", "hello");
  PutFolder(u"fs1:", "sub");
  // The command line names no path, so the current directory picks the volume that is listed.
  SetCurDir(u"fs1:\\");
  EXPECT_EQ(Run({u"ls", u"-sfo"}), SHELL_SUCCESS);
  const std::string Text = Out();
  // rfind from position 0 only matches at the start of the text, so nothing may come before these
  // lines. Free space is the limit less the one file: 1000000 - 5 = 999995.
  EXPECT_EQ(Text.rfind("ShellCommand,\"ls\"\r\nVolumeInfo,\"DATA\",\"1000000\",\"FALSE\",\"999995\",", 0), 0u) << Text;
  EXPECT_THAT(Text, HasSubstr("FileInfo,\"fs1:\\f.txt\",\"5\","));
  EXPECT_THAT(Text, HasSubstr("FileInfo,\"fs1:\\sub\",\"0\",\"0\",\"d\","));
  EXPECT_THAT(Text, Not(HasSubstr("Directory of")));
  EXPECT_THAT(Text, Not(HasSubstr("File(s)")));
}

TEST_F(LsDotTest, SubdirectoryListsDotEntriesWithoutEnteringThem)
{
  PutFile(u"fs0:", "d/e/f.txt", "1");
  EXPECT_EQ(Run({u"ls", u"-r", u"d"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_THAT(Text, HasSubstr("  .\r\n"));
  EXPECT_THAT(Text, HasSubstr("  ..\r\n"));
  // The recursion still enters the real subdirectory e.
  EXPECT_THAT(Text, HasSubstr("Directory of: fs0:\\d\\e\\\r\n"));
  // Entering "." would list d again, ".." the root.
  EXPECT_EQ(Text.find("Directory of: fs0:\\d\\\r\n"), Text.rfind("Directory of: fs0:\\d\\\r\n"));
  EXPECT_THAT(Text, Not(HasSubstr("Directory of: fs0:\\\r\n")));
  // This is the footer of d: the entries ".", ".." and e make three directories, and f.txt belongs
  // to e.
  EXPECT_THAT(Text, HasSubstr("          0 File(s)           0 bytes\r\n          3 Dir(s)\r\n"));
}

TEST_F(LsTest, RunnableNamesAreHighlightedByTheirLastFourCharacters)
{
  // These are the edge lengths for a look at the last four characters: .efi is exactly four long,
  // while ab is shorter and has no four characters to look at.
  PutFile(u"fs0:", ".efi", "1");
  PutFile(u"fs0:", "ab", "1");
  PutFile(u"fs0:", "S.NSH", "1");
  EXPECT_EQ(Run({u"ls"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), HasSubstr(".efi\r\n"));
  EXPECT_THAT(Out(), HasSubstr("ab\r\n"));
}

struct BadLineCase {
  std::vector<std::u16string> Args;
  SHELL_STATUS Status;
  std::string Message;
};

TEST_F(LsTest, BadCommandLinesAreRefusedWithTheirMessages)
{
  // A number with a dash is an unknown flag like -x, but a bad letter after -a is an invalid
  // argument. A missing file is reported by the directory searched, and an unknown mapping by the
  // path as typed.
  const BadLineCase Cases[] = {
      {{u"ls", u"-x"}, SHELL_INVALID_PARAMETER, "ls: Unknown flag - '-x'\r\n"},
      {{u"ls", u"-5"}, SHELL_INVALID_PARAMETER, "ls: Unknown flag - '-5'\r\n"},
      {{u"ls", u"a", u"b"}, SHELL_INVALID_PARAMETER, "ls: Too many arguments.\r\n"},
      {{u"ls", u"-ax"}, SHELL_INVALID_PARAMETER, "ls: Invalid argument - '-ax'\r\n"},
      {{u"ls", u"nothing.txt"}, SHELL_NOT_FOUND, "ls: File Not Found - 'fs0:\\'\r\n"},
      {{u"ls", u"fs9:\\"}, SHELL_NOT_FOUND, "ls: File Not Found - 'fs9:\\'\r\n"},
  };
  for (const BadLineCase &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Args.back()));
    EXPECT_EQ(RunArgs(Case.Args), Case.Status);
    EXPECT_EQ(Out(), Case.Message);
  }
}

TEST_F(LsTest, BreakStopsTheListingWithoutFooter)
{
  PutFile(u"fs0:", "a.txt", "1");
  // The break is already pending when the command starts, so the listing ends early with no
  // totals.
  SignalBreak();
  EXPECT_EQ(Run({u"ls"}), SHELL_ABORTED);
  EXPECT_THAT(Out(), Not(HasSubstr("File(s)")));
}

// Time carries its own zone, LocalZone is the zone to show it in, and the remaining fields are the
// expected result.
struct ZoneCase {
  EFI_TIME Time;
  INT16 LocalZone;
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute;
};

EFI_TIME At(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour, UINT8 Minute, INT16 Zone)
{
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  Time.Second = 17;
  Time.TimeZone = Zone;
  return Time;
}

TEST(LsZoneTest, TimesMoveAcrossDayMonthAndYearEdges)
{
  // The expected time is the given time plus its own zone less the local one, in minutes: 23:30
  // with zone -60 shown in zone 0 is 22:30, and 23:00 with zone 300 is 04:00 on the next day. The
  // two cases of March 1 going back an hour differ because 2000 is a leap year and 2100 is not.
  const ZoneCase Cases[] = {
      {At(1999, 12, 31, 23, 30, -60), 0, 1999, 12, 31, 22, 30}, {At(2000, 3, 1, 0, 0, 60), 0, 2000, 3, 1, 1, 0},
      {At(2001, 1, 1, 0, 0, 0), 60, 2000, 12, 31, 23, 0},       {At(2100, 3, 1, 0, 30, 0), 60, 2100, 2, 28, 23, 30},
      {At(2000, 3, 1, 0, 30, 0), 60, 2000, 2, 29, 23, 30},      {At(2001, 9, 1, 0, 30, 0), 60, 2001, 8, 31, 23, 30},
      {At(2001, 9, 1, 10, 0, 0), 60, 2001, 9, 1, 9, 0},         {At(2001, 12, 31, 23, 0, 300), 0, 2002, 1, 1, 4, 0},
      {At(2001, 5, 5, 5, 5, 120), 120, 2001, 5, 5, 5, 5},
  };
  for (const ZoneCase &Case : Cases) {
    // The conversion works in place, so the case's own time is kept for the trace and the zone
    // check.
    EFI_TIME Time = Case.Time;
    ConvertToLocalZoneTime(&Time, Case.LocalZone);
    SCOPED_TRACE(testing::Message() << Case.Time.Year << "-" << int(Case.Time.Month) << "-" << int(Case.Time.Day));
    EXPECT_EQ(Time.Year, Case.Year);
    EXPECT_EQ(Time.Month, Case.Month);
    EXPECT_EQ(Time.Day, Case.Day);
    EXPECT_EQ(Time.Hour, Case.Hour);
    EXPECT_EQ(Time.Minute, Case.Minute);
    EXPECT_EQ(Time.Second, 17);
    // Only the clock fields move. The zone field keeps the value the time came with.
    EXPECT_EQ(Time.TimeZone, Case.Time.TimeZone);
  }
}

} // namespace
} // namespace Host::Test
