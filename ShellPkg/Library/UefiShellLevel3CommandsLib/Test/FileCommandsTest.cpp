// type and touch on host folders: ASCII and UCS-2 text, block edges, directories and
// patterns; time stamps set from the clock, trees with -r, read-only files and failures.
#include "Faults.h"
#include "Level3Test.h"

#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

namespace Host::Test {
namespace {

std::string Ucs2(const std::u16string &Text, bool Mark = true)
{
  std::string Bytes = Mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>(C >> 8);
  }
  return Bytes;
}

class FileCommandsTest : public Level3Test {
protected:
  // Sets a host file's access and modification times to a day in 2001.
  void MakeOld(const std::filesystem::path &Relative)
  {
    const std::filesystem::path Path = Folder() / Relative;
    const timeval Times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(Path.c_str(), Times), 0);
  }
  // The file's information as the firmware reads it.
  EFI_FILE_INFO Info(const char16_t *Name)
  {
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_FILE_INFO Copy{};
    EXPECT_EQ(Shell().OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS) << Narrow(Name);
    if (Handle == nullptr) {
      return Copy;
    }
    EFI_FILE_INFO *Read = Shell().GetFileInfo(Handle);
    EXPECT_NE(Read, nullptr);
    if (Read != nullptr) {
      // The name is left out: the record is only as long as the file's name.
      std::memcpy(&Copy, Read, OFFSET_OF(EFI_FILE_INFO, FileName));
      PoolFree(Read);
    }
    Shell().CloseFile(Handle);
    return Copy;
  }
  static bool SameTime(const EFI_TIME &A, const EFI_TIME &B)
  {
    return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
           A.Second == B.Second;
  }
  static EFI_TIME Now()
  {
    EFI_TIME Time{};
    EXPECT_EQ(gRT->GetTime(&Time, nullptr), EFI_SUCCESS);
    return Time;
  }
};

// ---- type

struct TypeCase {
  const char *Name;
  std::string Bytes;
  std::vector<std::u16string> Flags;
  std::u16string Output;
};

TEST_F(FileCommandsTest, TypePrintsAsciiAndUcs2TextAsTheFileOrTheFlagSays)
{
  const TypeCase Cases[] = {
      {"single line feeds become CR LF", "one\ntwo\n", {}, u"one\r\ntwo\r\n\r\n"},
      {"CR LF kept", "one\r\ntwo", {}, u"one\r\ntwo\r\n"},
      {"control and high bytes are dots", std::string("a\x01\tb\x7F\x80\xFFz", 8), {}, u"a..b...z\r\n"},
      {"a lone CR is printed", "a\rb", {}, u"a\rb\r\n"},
      {"byte-order mark chooses UCS-2", Ucs2(u"h\u00e9llo\nw\r\n"), {}, u"h\u00e9llo\r\nw\r\n\r\n"},
      {"UCS-2 control characters are dots", Ucs2(u"a\u0001\u0009b"), {}, u"a..b\r\n"},
      {"-u takes ASCII bytes in pairs", "abcd", {u"-u"}, u"\u6261\u6463\r\n"},
      {"-u ignores an odd last byte", "abc", {u"-u"}, u"\u6261\r\n"},
      {"-a prints the mark and zero bytes of UCS-2 text as dots", Ucs2(u"hi"), {u"-a"}, u"..h.i.\r\n"},
      {"an empty file is one line end", "", {}, u"\r\n"},
      {"colour and caret escapes print as the characters they are", "%H^%N %E%%B%", {}, u"%H^%N %E%%B%\r\n"},
      {"a long line is whole", std::string(1500, 'q') + "\n", {}, std::u16string(1500, u'q') + u"\r\n\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutFile(u"fs0:", "t.txt", Case.Bytes);
    std::vector<std::u16string> Words = {u"type"};
    Words.insert(Words.end(), Case.Flags.begin(), Case.Flags.end());
    Words.push_back(u"t.txt");
    EXPECT_EQ(Run(Words), SHELL_SUCCESS);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(LeftBlocks(), 0);
    EXPECT_EQ(OpenShellFiles(), 0u);
  }
}

TEST_F(FileCommandsTest, TypeJudgesLineFeedsAndMarksPerBlock)
{
  // A CR ending one block does not pair with the LF that starts the next.
  PutFile(u"fs0:", "edge.txt", std::string(4095, 'a') + "\r\nb");
  EXPECT_EQ(Run({u"type", u"edge.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), std::u16string(4095, u'a') + u"\r\r\nb\r\n");

  // A mark at the start of a later block is skipped as well.
  std::u16string Wide = u"\uFEFF" + std::u16string(2047, u'x') + u"\uFEFFy";
  PutFile(u"fs0:", "marks.txt", Ucs2(Wide, false));
  EXPECT_EQ(Run({u"type", u"marks.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), std::u16string(2047, u'x') + u"y\r\n");
}

TEST_F(FileCommandsTest, TypePrintsEveryFileAPatternMatches)
{
  PutFile(u"fs0:", "a.txt", "first");
  PutFile(u"fs0:", "b.txt", "second");
  PutFile(u"fs0:", "c.bin", "other");
  EXPECT_EQ(Run({u"type", u"*.txt"}), SHELL_SUCCESS);
  const std::u16string Out = StdOutText();
  EXPECT_NE(Out.find(u"first\r\n"), std::u16string::npos) << Narrow(Out);
  EXPECT_NE(Out.find(u"second\r\n"), std::u16string::npos) << Narrow(Out);
  EXPECT_EQ(Out.find(u"other"), std::u16string::npos) << Narrow(Out);
}

struct TypeRefusal {
  std::vector<std::u16string> Words;
  SHELL_STATUS Result;
  std::u16string Output;
};

TEST_F(FileCommandsTest, TypeRefusesWhatItCannotPrint)
{
  PutFolder(u"fs0:", "dir");
  PutFile(u"fs0:", "a.txt", "text");
  const TypeRefusal Cases[] = {
      {{u"type"}, SHELL_INVALID_PARAMETER, u"type: Too few arguments\r\n"},
      {{u"type", u"-a", u"-u", u"a.txt"}, SHELL_INVALID_PARAMETER, u"type: Invalid argument - '-a & -u'\r\n"},
      {{u"type", u"*.none"}, SHELL_NOT_FOUND, u"type: Cannot open file - '*.none'\r\n"},
      {{u"type", u"dir"}, SHELL_NOT_FOUND, u"type: 'dir' is a directory\r\n"},
      // After a failed file the later arguments are expanded but not printed.
      {{u"type", u"dir", u"a.txt"}, SHELL_NOT_FOUND, u"type: 'dir' is a directory\r\n"},
      // A pattern that cannot be expanded ends the command.
      {{u"type", u"a.txt", u"*.none", u"a.txt"}, SHELL_NOT_FOUND, u"text\r\ntype: Cannot open file - '*.none'\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Output));
    EXPECT_EQ(Run(Case.Words), Case.Result);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(LeftBlocks(), 0);
    EXPECT_EQ(OpenShellFiles(), 0u);
  }
}

TEST_F(FileCommandsTest, TypeStopsOnCtrlCAsAborted)
{
  PutFile(u"fs0:", "a.txt", "text");
  SignalBreak();
  EXPECT_EQ(Run({u"type", u"a.txt"}), SHELL_ABORTED);
  EXPECT_EQ(StdOutText().find(u"text"), std::u16string::npos);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(FileCommandsTest, TypeReportsAFileThatCannotBeRead)
{
  PutFile(u"fs0:", "a.txt", "text");
  B().Faults().Arm("FileRead", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"type", u"a.txt"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(StdOutText(), u"\r\ntype: Operation was not successful on 'a.txt'\r\n");
}

// ---- touch

TEST_F(FileCommandsTest, TouchSetsModificationAndAccessTimesToNowAndKeepsCreation)
{
  PutFile(u"fs0:", "f.txt", "data");
  MakeOld("f.txt");
  const EFI_FILE_INFO Before = Info(u"f.txt");
  ASSERT_EQ(Before.ModificationTime.Year, 2001);

  EXPECT_EQ(Run({u"touch", u"f.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"");
  const EFI_TIME Stamp = Now();
  const EFI_FILE_INFO After = Info(u"f.txt");
  EXPECT_TRUE(SameTime(After.ModificationTime, Stamp));
  EXPECT_TRUE(SameTime(After.LastAccessTime, Stamp));
  EXPECT_TRUE(SameTime(After.CreateTime, Before.CreateTime));
  EXPECT_EQ(After.FileSize, 4u);
  EXPECT_EQ(LeftBlocks(), 0);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(FileCommandsTest, TouchRecursesOnlyWithR)
{
  PutFile(u"fs0:", "d/inner/deep.txt", "x");
  PutFile(u"fs0:", "d/top.txt", "y");
  for (const char *Name : {"d", "d/inner", "d/inner/deep.txt", "d/top.txt"}) {
    MakeOld(Name);
  }
  EXPECT_EQ(Run({u"touch", u"d"}), SHELL_SUCCESS);
  EXPECT_NE(Info(u"d").ModificationTime.Year, 2001);
  EXPECT_EQ(Info(u"d\\top.txt").ModificationTime.Year, 2001);
  EXPECT_EQ(Info(u"d\\inner").ModificationTime.Year, 2001);

  EXPECT_EQ(Run({u"touch", u"-r", u"d"}), SHELL_SUCCESS);
  for (const char16_t *Name : {u"d\\top.txt", u"d\\inner", u"d\\inner\\deep.txt"}) {
    EXPECT_NE(Info(Name).ModificationTime.Year, 2001) << Narrow(Name);
  }
  EXPECT_EQ(LeftBlocks(), 0);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(FileCommandsTest, TouchReportsAReadOnlyChildAndGoesOnSuccessfully)
{
  PutFile(u"fs0:", "d/ro.txt", "x");
  MakeOld("d/ro.txt");
  std::filesystem::permissions(Folder() / "d/ro.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(Run({u"touch", u"-r", u"d"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"touch: Cannot open file - 'fs0:\\d\\ro.txt'\r\n");
  EXPECT_EQ(Info(u"d\\ro.txt").ModificationTime.Year, 2001);
  EXPECT_NE(Info(u"d").ModificationTime.Year, 2001);
}

TEST_F(FileCommandsTest, StampingAReadOnlyFileIsRefusedAndLeavesIt)
{
  PutFile(u"fs0:", "ro.txt", "x");
  MakeOld("ro.txt");
  std::filesystem::permissions(Folder() / "ro.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  ASSERT_EQ(InitShellAccess(), EFI_SUCCESS);
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(Shell().OpenFileByName(u"ro.txt", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EXPECT_EQ(StampFileTime(Handle), EFI_ACCESS_DENIED);
  Shell().CloseFile(Handle);
  EXPECT_EQ(Info(u"ro.txt").ModificationTime.Year, 2001);
}

TEST_F(FileCommandsTest, TouchWithoutAClockLeavesTheFileAndSucceeds)
{
  PutFile(u"fs0:", "f.txt", "data");
  MakeOld("f.txt");
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"touch", u"f.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), u"gRT->GetTime: Status: Device Error\r\n");
  EXPECT_EQ(Info(u"f.txt").ModificationTime.Year, 2001);
  EXPECT_EQ(LeftBlocks(), 0);
}

TEST_F(FileCommandsTest, TouchRefusesBadArguments)
{
  PutFile(u"fs0:", "f.txt", "data");
  const TypeRefusal Cases[] = {
      {{u"touch"}, SHELL_INVALID_PARAMETER, u"touch: Too few arguments\r\n"},
      {{u"touch", u"-x", u"f.txt"}, SHELL_INVALID_PARAMETER, u"touch: Unknown flag - '-x'\r\n"},
      {{u"touch", u"*.none", u"f.txt"}, SHELL_NOT_FOUND, u"touch: Invalid argument - '*.none'\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Output));
    MakeOld("f.txt");
    EXPECT_EQ(Run(Case.Words), Case.Result);
    EXPECT_EQ(StdOutText(), Case.Output);
    EXPECT_EQ(Info(u"f.txt").ModificationTime.Year, 2001);
    EXPECT_EQ(LeftBlocks(), 0);
  }
}

TEST_F(FileCommandsTest, TouchStopsOnCtrlCAsAborted)
{
  PutFile(u"fs0:", "f.txt", "data");
  MakeOld("f.txt");
  SignalBreak();
  EXPECT_EQ(Run({u"touch", u"f.txt"}), SHELL_ABORTED);
  EXPECT_EQ(Info(u"f.txt").ModificationTime.Year, 2001);
}

} // namespace
} // namespace Host::Test
