// type and touch on host folders: ASCII and UCS-2 text, block edges, directories and
// patterns; time stamps set from the clock, trees with -r, read-only files and failures.
#include "Faults.h"
#include "Level3Test.h"

#include <Library/MemoryAllocationLib.h>

#include <algorithm>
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

// What type prints for each 4,096-byte block of a file's bytes, a character at a time: a
// line feed judged by the byte before it in its block, a mark skipped at the start of
// every UCS-2 block, an odd last byte ignored.
std::vector<std::u16string> TypedBlocks(const std::string &Bytes, bool Unicode)
{
  constexpr size_t Block = 4096;
  std::vector<std::u16string> Blocks;
  for (size_t Start = 0;; Start += Block) {
    const size_t Size = std::min(Block, Bytes.size() - Start);
    std::u16string Chars;
    if (Unicode) {
      for (size_t At = 0; At + 1 < Size; At += 2) {
        Chars += char16_t(uint8_t(Bytes[Start + At]) | uint8_t(Bytes[Start + At + 1]) << 8);
      }
    } else {
      for (size_t At = 0; At < Size; At++) {
        Chars += char16_t(uint8_t(Bytes[Start + At]));
      }
    }
    std::u16string Out;
    for (size_t At = Unicode && !Chars.empty() && Chars[0] == 0xFEFF ? 1 : 0; At < Chars.size(); At++) {
      const char16_t C = Chars[At];
      if (C == u'\n') {
        Out += At > 0 && Chars[At - 1] == u'\r' ? u"\n" : u"\r\n";
      } else if (C == u'\r' || (C >= 0x20 && (Unicode || C <= 0x7E))) {
        Out += C;
      } else {
        Out += u'.';
      }
    }
    Blocks.push_back(Out);
    if (Size < Block) {
      return Blocks;
    }
  }
}

// All of it, and the line end after the last block.
std::u16string TypedOneByOne(const std::string &Bytes, bool Unicode)
{
  std::u16string Out;
  for (const std::u16string &Block : TypedBlocks(Bytes, Unicode)) {
    Out += Block;
  }
  return Out + u"\r\n";
}

struct TypeEdgeCase {
  const char *Name;
  std::string Bytes;
  std::u16string Flag; // empty: the file's first block chooses
};

// Bytes that end a run of plain text, each at every offset of a 32-byte window, so that
// every position within and across the runs that are printed whole is met.
std::string SpecialAtEveryOffset(const std::string &Specials)
{
  std::string Bytes;
  for (char Special : Specials) {
    for (size_t Offset = 0; Offset < 32; Offset++) {
      std::string Window(32, 'x');
      Window[Offset] = Special;
      Bytes += Window;
    }
  }
  return Bytes;
}

// UCS-2 text of Blocks blocks, each starting with a mark, every third with two marks and
// every fifth with a mark and a line feed: what each block's own rules meet at its start.
std::string MarksAtBlockStarts(size_t Blocks)
{
  std::u16string Text;
  for (size_t Block = 0; Block < Blocks; Block++) {
    std::u16string Chars = u"\uFEFF";
    Chars += Block % 3 == 1 ? u"\uFEFF" : Block % 5 == 2 ? u"\n" : u"k";
    Chars.resize(2048, char16_t(u'a' + Block % 26));
    Chars[2047] = Block % 2 == 0 ? u'\r' : u'z';
    Text += Chars;
  }
  return Ucs2(Text, false);
}

TEST_F(FileCommandsTest, TypePrintsWholeRunsAsItPrintsEachCharacter)
{
  const std::string Specials("\n\r\x1f\x20\x7e\x7f\x80\xff\x00\t", 10);
  const std::string Text = "a line of text\n";
  std::string Tiled;
  while (Tiled.size() < 3 * 4096) {
    Tiled += Text;
  }
  std::string EdgeCr(8192, 'c');
  EdgeCr[4095] = '\r';
  EdgeCr[4096] = '\n';
  EdgeCr[8191] = '\r';
  std::string EdgeLf(4097, 'l');
  EdgeLf[4096] = '\n';
  // A UCS-2 mark whose two bytes fall into two reads, and one at a later block's start.
  std::string SplitMark = Ucs2(std::u16string(2047, u'w'));
  SplitMark += '\xFF';
  SplitMark += Ucs2(u"\u00FEz\r\n\u0001", false);
  std::string LaterMark = Ucs2(std::u16string(2047, u'm'));
  LaterMark += Ucs2(u"\uFEFF\uFEFFn\u001F\u0020\u00FF\u0A00\u000Dq", false);
  std::string ReadEdgeCr(131072, 'c');
  ReadEdgeCr[65535] = '\r';
  ReadEdgeCr[65536] = '\n';
  ReadEdgeCr[61439] = '\r';
  ReadEdgeCr[61440] = '\n';
  std::string TiledReads;
  while (TiledReads.size() < 3 * 65536) {
    TiledReads += Text;
  }
  const std::string ReadMarks = MarksAtBlockStarts(40);
  // ASCII: the first read chose, so a later read's mark is two dots.
  std::string SecondReadMark(65536, 's');
  SecondReadMark += Ucs2(u"t");
  const TypeEdgeCase Cases[] = {
      {"specials at every offset, ASCII", SpecialAtEveryOffset(Specials), u""},
      {"specials at every offset, UCS-2 pairs", SpecialAtEveryOffset(Specials), u"-u"},
      {"specials at every offset after a mark", Ucs2(u"") + SpecialAtEveryOffset(Specials), u""},
      {"lines across three blocks", Tiled, u""},
      {"lines across three blocks as UCS-2", Ucs2(std::u16string(Tiled.begin(), Tiled.end())), u""},
      {"CR ending a block, LF starting the next", EdgeCr, u""},
      {"LF as a later block's first byte", EdgeLf, u"-a"},
      {"one block less a byte", std::string(4095, 'p'), u""},
      {"one block exactly", std::string(4096, 'p'), u""},
      {"one block and a byte", std::string(4097, 'p'), u""},
      {"fifteen, sixteen and seventeen bytes",
       std::string(15, 'f') + "\n" + std::string(16, 's') + "\n" + std::string(17, 'v'), u""},
      {"a mark split across two reads", SplitMark, u""},
      {"marks at a later block's start", LaterMark, u""},
      {"an odd byte count across blocks", std::string(8193, 'o'), u"-u"},
      {"an odd byte at the end of one block", std::string(4095, 'e'), u"-u"},
      {"high and control characters in pairs",
       std::string("\x00\x01\x1f\x00\x20\x00\x0a\x00\x0d\x00\xff\xff", 12) + std::string(20, '\x80'), u"-u"},
      // Sixteen blocks are read at once: the same rules at and across that edge.
      {"one read less a byte", std::string(65535, 'r'), u""},
      {"one read exactly", std::string(65536, 'r'), u""},
      {"one read and a byte", std::string(65537, 'r'), u""},
      {"CR ending a read, LF starting the next", ReadEdgeCr, u""},
      {"lines across three reads", TiledReads, u""},
      {"marks at block starts within and between reads", ReadMarks, u""},
      {"a mark at the start of the second read only", SecondReadMark, u""},
      {"an odd byte count across reads", std::string(131073, 'o'), u"-u"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PutFile(u"fs0:", "t.txt", Case.Bytes);
    std::vector<std::u16string> Words = {u"type"};
    if (!Case.Flag.empty()) {
      Words.push_back(Case.Flag);
    }
    Words.push_back(u"t.txt");
    const bool Unicode = Case.Flag == u"-u" ||
                         (Case.Flag.empty() && Case.Bytes.size() >= 2 && Case.Bytes.compare(0, 2, "\xFF\xFE") == 0);
    EXPECT_EQ(Run(Words), SHELL_SUCCESS);
    EXPECT_EQ(StdOutText(), TypedOneByOne(Case.Bytes, Unicode));
    EXPECT_EQ(LeftBlocks(), 0);
  }
}

// The console drops a mark that starts a write: what it shows of the writes.
std::u16string ShownOnConsole(const std::vector<std::u16string> &Writes)
{
  std::u16string Shown;
  for (const std::u16string &Write : Writes) {
    Shown += !Write.empty() && Write[0] == 0xFEFF ? Write.substr(1) : Write;
  }
  return Shown;
}

TEST_F(FileCommandsTest, TypeWritesWholeReadsAndStartsAWriteWhereABlocksTextStartsWithAMark)
{
  // Forty blocks of plain lines: three reads of up to sixteen blocks, a write each, and
  // the line end.
  std::string Lines;
  while (Lines.size() < 40 * 4096) {
    Lines += "a line of text\n";
  }
  Lines.resize(40 * 4096);
  PutFile(u"fs0:", "t.txt", Lines);
  EXPECT_EQ(Run({u"type", u"t.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), TypedOneByOne(Lines, false));
  EXPECT_EQ(StdOutWrites().size(), 4u);

  // Blocks whose text starts with a second mark: shown as when each block was written
  // apart, so that mark is dropped too.
  const std::string Marks = MarksAtBlockStarts(40);
  PutFile(u"fs0:", "m.txt", Marks);
  EXPECT_EQ(Run({u"type", u"m.txt"}), SHELL_SUCCESS);
  EXPECT_EQ(StdOutText(), TypedOneByOne(Marks, true));
  EXPECT_EQ(ShownOnConsole(StdOutWrites()), ShownOnConsole(TypedBlocks(Marks, true)) + u"\r\n");
  EXPECT_EQ(LeftBlocks(), 0);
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
