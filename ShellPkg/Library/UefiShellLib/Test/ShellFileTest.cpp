// Files through the bound shell: opening and creating by name (parents, attributes, the
// NUL device), by device path, the wrappers, reading lines and deleting by name.
#include "ShellTest.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <fstream>
#include <sstream>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// Creating a file needs the read and write bits along with the create bit, so the three are kept
// together.
constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Writes the low byte of each character first, so U+00E9 becomes E9 00. With Mark set, the bytes
// FF FE come first, which is U+FEFF in the same order.
std::string Ucs2Bytes(const std::u16string &Text, bool Mark)
{
  std::string Bytes;
  if (Mark) {
    Bytes += "\xFF\xFE";
  }
  for (char16_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>(C >> 8);
  }
  return Bytes;
}

std::string HostFileText(const fs::path &Path)
{
  // Binary mode keeps the host from translating line ends, so the text compared is what is really
  // in the file.
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class ShellFileTest : public ShellTest {
protected:
  ShellFileTest() { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
};

// A null Made means more than a failed open: the test then requires the volume's folder to be
// empty, so such a case must not set ExistingFolder.
struct CreateCase {
  const char *Name;
  const char16_t *FileName;
  const char *ExistingFolder; // made before the open, or nullptr
  UINT64 Attributes;
  bool Opens;
  const char *Made; // host path that exists afterwards, or nullptr
  bool MadeIsFolder;
};

// One missing level is made and no more. For a\b\c.txt an existing a is enough, because just b is
// missing; without a the open fails.
const CreateCase kCreateCases[] = {
    {"FileInRoot", u"fs0:\\top.txt", nullptr, 0, true, "top.txt", false},
    {"MissingParentIsMade", u"fs0:\\a\\b\\c.txt", "a", 0, true, "a/b/c.txt", false},
    {"OnlyTheImmediateParentIsMade", u"fs0:\\a\\b\\c.txt", nullptr, 0, false, nullptr, false},
    {"ExistingParentIsKept", u"fs0:\\a\\b\\c.txt", "a/b", 0, true, "a/b/c.txt", false},
    {"RelativeToTheCurrentDirectory", u"sub\\rel.txt", nullptr, 0, true, "sub/rel.txt", false},
    {"SlashesAreSeparatorsToo", u"fs0:/x/y.txt", "x", 0, true, "x/y.txt", false},
    {"DirectoryAttributeMakesAFolder", u"fs0:\\d", nullptr, EFI_FILE_DIRECTORY, true, "d", true},
};

void PrintTo(const CreateCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellFileCreateTest : public ShellFileTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ShellFileCreateTest, CreatesTheFileAndItsParent)
{
  const CreateCase &Case = GetParam();
  if (Case.ExistingFolder != nullptr) {
    PutFolder(u"fs0:", Case.ExistingFolder);
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  const EFI_STATUS Status = OpenShellFile(Case.FileName, &Handle, kReadWriteCreate, Case.Attributes);
  // The status itself is not compared, just whether it is an error, and it is printed when the two
  // disagree.
  EXPECT_EQ(!EFI_ERROR(Status), Case.Opens) << Status;
  if (!EFI_ERROR(Status)) {
    EXPECT_EQ(CloseShellFile(&Handle), EFI_SUCCESS);
  }
  if (Case.Made != nullptr) {
    EXPECT_TRUE(fs::exists(Folder() / Case.Made));
    EXPECT_EQ(fs::is_directory(Folder() / Case.Made), Case.MadeIsFolder);
  } else {
    // A refused open must not leave a half-made chain of parents behind.
    EXPECT_TRUE(fs::is_empty(Folder()));
  }
  EXPECT_EQ(OpenShellFiles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellFileCreateTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The null device is known by the names NUL, nul and Null, and no information is written for it
// even in create mode. What decides for a real file is the mode: old.txt gets no write when opened
// for reading and one when opened with the create bit, although it exists already.
TEST_F(ShellFileTest, AttributesAreWrittenOnlyForCreatedFilesOtherThanTheNullDevice)
{
  PutFile(u"fs0:", "old.txt", "x");
  const struct {
    const char16_t *Name;
    UINT64 Mode;
    unsigned Writes;
  } Cases[] = {
      {u"NUL", kReadWriteCreate, 0},           {u"nul", kReadWriteCreate, 0},
      {u"Null", kReadWriteCreate, 0},          {u"fs0:\\old.txt", EFI_FILE_MODE_READ, 0},
      {u"fs0:\\new.txt", kReadWriteCreate, 1}, {u"fs0:\\old.txt", kReadWriteCreate, 1},
  };
  for (const auto &Case : Cases) {
    // The counter runs on through the whole test, so the difference across one open is what
    // counts.
    const unsigned Before = SetFileInfoCalls();
    SHELL_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(OpenShellFile(Case.Name, &Handle, Case.Mode, EFI_FILE_ARCHIVE), EFI_SUCCESS);
    EXPECT_EQ(SetFileInfoCalls() - Before, Case.Writes);
    CloseShellFile(&Handle);
  }
}

TEST_F(ShellFileTest, CreatedFileCarriesTheGivenAttributes)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\ro.txt", &Handle, kReadWriteCreate, EFI_FILE_ARCHIVE | EFI_FILE_HIDDEN), EFI_SUCCESS);
  EFI_FILE_INFO *Info = QueryShellFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  // The mask leaves the archive bit out of the comparison. What remains must be the hidden bit
  // alone, which also shows that no directory was made.
  EXPECT_EQ(Info->Attribute & (EFI_FILE_HIDDEN | EFI_FILE_DIRECTORY), EFI_FILE_HIDDEN);
  PoolFree(Info);
  CloseShellFile(&Handle);
}

TEST_F(ShellFileTest, FailedAttributeWriteClosesTheFile)
{
  // Replaces one function in the shell's table, so the file is created normally and the failure
  // comes in the later step that writes its attributes.
  Shell().SetFileInfo = [](SHELL_FILE_HANDLE, const EFI_FILE_INFO *) -> EFI_STATUS EFIAPI { return EFI_ACCESS_DENIED; };
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenShellFile(u"fs0:\\denied.txt", &Handle, kReadWriteCreate, 0), EFI_ACCESS_DENIED);
  // The caller gets an error and therefore no handle to close, so the library must close the file
  // it had already opened.
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileTest, UnreadableInformationAfterCreateClosesTheFile)
{
  // A null result stands for information that cannot be read. The create itself still works, so
  // the open has to be undone after this point.
  Shell().GetFileInfo = [](SHELL_FILE_HANDLE) -> EFI_FILE_INFO *EFIAPI { return nullptr; };
  SHELL_FILE_HANDLE Handle = nullptr;
  // The shell gives no status along with the null pointer, so the library reports one of its own.
  EXPECT_EQ(OpenShellFile(u"fs0:\\noinfo.txt", &Handle, kReadWriteCreate, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileTest, MissingFileIsNotFoundWithoutCreate)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenShellFile(u"fs0:\\absent.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Folder() / "absent.txt"));
}

TEST_F(ShellFileTest, NullNameIsRefusedWithAnAssertion)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(OpenShellFile(nullptr, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // A failed assertion is recorded here and does not stop the run, which is why the returned
  // status can be checked as well.
  const auto Reports = Assertions();
  ASSERT_EQ(Reports.size(), 1u);
  // The recorded text holds the condition after macro expansion, so NULL appears as ((void *) 0).
  EXPECT_THAT(Reports[0], ::testing::EndsWith("FileName != ((void *) 0)"));
}

// The one difference from the usual setup is the absent collation protocol; the shell is still
// there and InitShellAccess succeeds.
class ShellFileNoCollationTest : public ShellTest {
protected:
  ShellFileNoCollationTest() : ShellTest({.InstallCollation = false}) { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
};

TEST_F(ShellFileNoCollationTest, OpenedFileIsClosedWhenCollationIsMissing)
{
  PutFile(u"fs0:", "here.txt", "x");
  SHELL_FILE_HANDLE Handle = nullptr;
  // The file exists, so this status does not mean a missing file: it comes from the absent
  // collation protocol, after the shell has already opened the file.
  EXPECT_EQ(OpenShellFile(u"fs0:\\here.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileTest, OpensByDevicePath)
{
  PutFile(u"fs0:", "dir/dp.txt", "by path");
  EFI_DEVICE_PATH_PROTOCOL *Path = Shell().GetDevicePathFromFilePath(u"fs0:\\dir\\dp.txt");
  ASSERT_NE(Path, nullptr);
  // The open takes the address of a path pointer. Giving it a second pointer keeps Path at the
  // start of the allocation, which is what PoolFree needs.
  EFI_DEVICE_PATH_PROTOCOL *Walker = Path;
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFileByDevicePath(&Walker, &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  char Buffer[16] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ReadShellFile(Handle, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "by path");
  CloseShellFile(&Handle);
  PoolFree(Path);

  EXPECT_EQ(OpenShellFileByDevicePath(nullptr, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
  // A valid address that holds a null path is refused in the same way as a null address.
  Walker = nullptr;
  EXPECT_EQ(OpenShellFileByDevicePath(&Walker, &Handle, EFI_FILE_MODE_READ, 0), EFI_INVALID_PARAMETER);
}

TEST_F(ShellFileTest, WrappersReadWriteSeekAndSize)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\w.bin", &Handle, kReadWriteCreate, 0), EFI_SUCCESS);
  char Data[] = "0123456789";
  // Ten bytes, so the terminator at the end of Data is not written to the file.
  UINTN Size = 10;
  ASSERT_EQ(WriteShellFile(Handle, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  UINT64 Position = 0;
  EXPECT_EQ(TellShellFile(Handle, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 10u);
  UINT64 FileSize = 0;
  EXPECT_EQ(QueryShellFileSize(Handle, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 10u);
  // Writing left the position at 10. Going back to 4 makes the next four bytes 4567.
  ASSERT_EQ(SeekShellFile(Handle, 4), EFI_SUCCESS);
  char Back[4] = {};
  Size = sizeof(Back);
  EXPECT_EQ(ReadShellFile(Handle, &Size, Back), EFI_SUCCESS);
  EXPECT_EQ(std::string(Back, Size), "4567");

  EFI_FILE_INFO *Info = QueryShellFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  // Writing the information back with a smaller size cuts the file: of the ten digits, 012 remain.
  Info->FileSize = 3;
  EXPECT_EQ(UpdateShellFileInfo(Handle, Info), EFI_SUCCESS);
  PoolFree(Info);
  EXPECT_EQ(CloseShellFile(&Handle), EFI_SUCCESS);
  EXPECT_NE(Handle, nullptr); // the caller's handle is left as it was
  EXPECT_EQ(HostFileText(Folder() / "w.bin"), "012");

  // The handle variable still holds the closed handle's value, and this open overwrites it.
  ASSERT_EQ(OpenShellFile(u"fs0:\\w.bin", &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0), EFI_SUCCESS);
  EXPECT_EQ(RemoveShellFile(&Handle), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Folder() / "w.bin"));
  // Removing a file also closes its handle, so no separate close follows.
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(ShellFileTest, DeleteFileNamedRemovesOnlyExistingFiles)
{
  PutFile(u"fs0:", "gone.txt", "x");
  EXPECT_EQ(DeleteFileNamed(u"fs0:\\gone.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Folder() / "gone.txt"));
  // The second call meets a name that no longer exists and must say so, without making the file in
  // order to delete it.
  EXPECT_EQ(DeleteFileNamed(u"fs0:\\gone.txt"), EFI_NOT_FOUND);
  EXPECT_FALSE(fs::exists(Folder() / "gone.txt")); // not made again by the create-mode open
  EXPECT_EQ(OpenShellFiles(), 0u);
}

// Line reading: each case is a file and the lines read from it in turn, with statuses.
struct LineStep {
  EFI_STATUS Status;
  const char16_t *Line;
};

// A step with EFI_END_OF_FILE can still carry text: that is a last line without a line feed. With
// an empty line it means that nothing was left to read.
struct LineCase {
  const char *Name;
  std::string Bytes;
  bool Ascii; // the flag after the first call
  std::vector<LineStep> Steps;
};

// Carriage returns directly before a line feed go, however many there are, so x\r\r\n gives x,
// while the one inside a\rb stays. Without the mark FF FE a file is read as bytes, and E9 widens
// to U+00E9. An empty file has no mark and so sets the flag to true.
const LineCase kLineCases[] = {
    {"Ucs2WithMarkAndCrLf",
     Ucs2Bytes(u"one\r\ntwo\r\n", true),
     false,
     {{EFI_SUCCESS, u"one"}, {EFI_SUCCESS, u"two"}, {EFI_END_OF_FILE, u""}}},
    {"Ucs2LastLineWithoutLineFeed",
     Ucs2Bytes(u"\u00e9t\u00e9\nlast", true),
     false,
     {{EFI_SUCCESS, u"\u00e9t\u00e9"}, {EFI_END_OF_FILE, u"last"}, {EFI_END_OF_FILE, u""}}},
    {"AsciiBytesWidened",
     "alpha\r\nbeta\n\n\xE9gal",
     true,
     {{EFI_SUCCESS, u"alpha"}, {EFI_SUCCESS, u"beta"}, {EFI_SUCCESS, u""}, {EFI_END_OF_FILE, u"\u00e9gal"}}},
    {"AsciiTrailingCarriageReturnsRemoved",
     "x\r\r\n\r\ny",
     true,
     {{EFI_SUCCESS, u"x"}, {EFI_SUCCESS, u""}, {EFI_END_OF_FILE, u"y"}}},
    {"InnerCarriageReturnKept", "a\rb\n", true, {{EFI_SUCCESS, u"a\rb"}, {EFI_END_OF_FILE, u""}}},
    {"EmptyFile", "", true, {{EFI_END_OF_FILE, u""}}},
    {"MarkOnly", "\xFF\xFE", false, {{EFI_END_OF_FILE, u""}}},
};

void PrintTo(const LineCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellReadLineTest : public ShellFileTest, public ::testing::WithParamInterface<LineCase> {
protected:
  SHELL_FILE_HANDLE OpenCase()
  {
    PutFile(u"fs0:", "lines.txt", GetParam().Bytes);
    SHELL_FILE_HANDLE Handle = nullptr;
    EXPECT_EQ(OpenShellFile(u"fs0:\\lines.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    return Handle;
  }
};

TEST_P(ShellReadLineTest, ReadsEachLineInTurn)
{
  SHELL_FILE_HANDLE Handle = OpenCase();
  ASSERT_NE(Handle, nullptr);
  // Starting from the opposite value shows that the flag was really set by the call.
  BOOLEAN Ascii = !GetParam().Ascii; // the first call decides
  for (const LineStep &Step : GetParam().Steps) {
    CHAR16 Line[64];
    // The size is in bytes, not characters, and is set again for each step because the call may
    // change it.
    UINTN Size = sizeof(Line);
    EXPECT_EQ(ShellFileHandleReadLine(Handle, Line, &Size, FALSE, &Ascii), Step.Status);
    EXPECT_EQ(std::u16string(Line), Step.Line);
    EXPECT_EQ(Ascii, GetParam().Ascii);
  }
  CloseShellFile(&Handle);
}

TEST_P(ShellReadLineTest, ReadLineAllocatedGivesEveryLineThenNull)
{
  SHELL_FILE_HANDLE Handle = OpenCase();
  ASSERT_NE(Handle, nullptr);
  BOOLEAN Ascii = FALSE;
  std::vector<std::u16string> Expected;
  for (const LineStep &Step : GetParam().Steps) {
    // A successful step is a line even when it is blank. At the end of the file a step counts just
    // when it has text, so the final empty one is left out.
    if (Step.Status == EFI_SUCCESS || Step.Line[0] != 0) {
      Expected.push_back(Step.Line);
    }
  }
  std::vector<std::u16string> Lines;
  // The bound ends the loop even if the reader never returns null. It lets through up to two lines
  // too many, and those then show up in the comparison below.
  for (size_t Guard = 0; Guard < Expected.size() + 2; Guard++) {
    CHAR16 *Line = ReadLineAllocated(Handle, &Ascii);
    if (Line == nullptr) {
      break;
    }
    Lines.push_back(Line);
    PoolFree(Line);
  }
  EXPECT_EQ(Lines, Expected);
  // Reading again after the end must give null once more, not an old line.
  EXPECT_EQ(ReadLineAllocated(Handle, &Ascii), nullptr);
  CloseShellFile(&Handle);
}

INSTANTIATE_TEST_SUITE_P(Files, ShellReadLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Sizes are in bytes and include the terminator. FirstSize 4 leaves room for one character, 6 for
// two, and 2 for the terminator alone. A null Kept means that the call gets no buffer at all.
struct SmallBufferCase {
  const char *Name;
  std::string Bytes;
  UINTN FirstSize;
  BOOLEAN Truncate;
  UINTN Needed;
  const char16_t *Kept;     // in the small buffer
  const char16_t *NextLine; // read with a buffer of the needed size
};

// The needed size for abcdef is (6 + 1) * 2 = 14. For wxyz before \r\n it is 12 and not 10,
// because the carriage return is counted too. After a rewind the next read gives the same line
// again, and after a truncation it gives the following one.
const SmallBufferCase kSmallBufferCases[] = {
    {"AsciiRewound", "abcdef\nxy", 4, FALSE, 14, u"a", u"abcdef"},
    {"AsciiTruncated", "abcdef\nxy", 4, TRUE, 14, u"a", u"xy"},
    {"Ucs2Rewound", Ucs2Bytes(u"wxyz\r\nq", true), 2, FALSE, 12, u"", u"wxyz"},
    {"Ucs2Truncated", Ucs2Bytes(u"wxyz\r\nq", true), 6, TRUE, 12, u"wx", u"q"},
    {"ProbeWithoutBuffer", "hello\n", 0, FALSE, 12, nullptr, u"hello"},
};

void PrintTo(const SmallBufferCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellReadLineSmallBufferTest : public ShellFileTest, public ::testing::WithParamInterface<SmallBufferCase> {};

TEST_P(ShellReadLineSmallBufferTest, ReportsTheNeededSize)
{
  const SmallBufferCase &Case = GetParam();
  PutFile(u"fs0:", "long.txt", Case.Bytes);
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\long.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  BOOLEAN Ascii = FALSE;
  // The filler makes the terminator visible: if the call did not write one, the comparison would
  // run into question marks.
  CHAR16 Small[8] = {u'?', u'?', u'?', u'?', u'?', u'?', u'?', u'?'};
  UINTN Size = Case.FirstSize;
  // Empties the log so that a message found below can come from this one call alone.
  ClearSerialLog();
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Case.Kept != nullptr ? Small : nullptr, &Size, Case.Truncate, &Ascii),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Case.Needed);
  if (Case.Kept != nullptr) {
    EXPECT_EQ(std::u16string(Small), Case.Kept);
  }
  // The message belongs to lost text, so it must be absent when the line is rewound and can still
  // be read whole.
  EXPECT_EQ(SerialLog().find("The line was truncated in ShellFileHandleReadLine") != std::string::npos,
            Case.Truncate != FALSE);

  CHAR16 Line[32];
  Size = Case.Needed;
  const EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, FALSE, &Ascii);
  // The lines xy and q end with the file and not with a line feed, so they come back with
  // EFI_END_OF_FILE. The others succeed.
  EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_END_OF_FILE) << Status;
  EXPECT_EQ(std::u16string(Line), Case.NextLine);
  CloseShellFile(&Handle);
}

INSTANTIATE_TEST_SUITE_P(Files, ShellReadLineSmallBufferTest, ::testing::ValuesIn(kSmallBufferCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Long lines and the position each read leaves: lines shorter and longer than what one
// read takes in, the line feed at either side of such a boundary, and a UCS-2 file whose
// last character is a lone byte.
struct PositionCase {
  const char *Name;
  bool Wide;
  std::vector<size_t> Lengths; // of the lines' text, each followed by End
  const char *End;
  std::string Tail; // bytes after the last line end
  std::u16string TailLine;
};

// The lengths lie around 256 bytes with the line end included: 255 letters and \n, 254 letters and
// \r\n, or 126 two-byte characters and \r\n. The tail x\0\n is given with its length because of
// the zero inside it; in a UCS-2 file its last byte has no partner, yet it still ends the line x.
const PositionCase kPositionCases[] = {
    {"AsciiAroundOneRead", false, {1, 254, 255, 256, 257, 600}, "\n", "", u""},
    {"AsciiCrLfAroundOneRead", false, {253, 254, 160, 161, 0, 1000}, "\r\n", "end", u"end"},
    {"Ucs2AroundOneRead", true, {126, 127, 128, 129, 160, 400}, "\r\n", "", u""},
    {"Ucs2LineFeedAsALoneLastByte", true, {3}, "\n", std::string("x\0\n", 3), u"x"},
    {"Ucs2LoneLastByte", true, {5}, "\n", "z", u"z"},
};

void PrintTo(const PositionCase &Case, std::ostream *Os)
{
  *Os << Case.Name;
}

class ShellReadLinePositionTest : public ShellFileTest, public ::testing::WithParamInterface<PositionCase> {
protected:
  // Writes the case's file; Lines and Ends get each line's text and the offset after it.
  void PutCase(std::vector<std::u16string> *Lines, std::vector<UINT64> *Ends)
  {
    const PositionCase &Case = GetParam();
    // The mark is part of the file, so the offsets in Ends count its two bytes as well.
    std::string Bytes = Case.Wide ? "\xFF\xFE" : "";
    const auto Add = [&](const std::u16string &Text) {
      // The helper is told to leave the mark out, since it belongs at the start of the file and
      // not before each piece.
      Bytes += Case.Wide ? Ucs2Bytes(Text, false) : std::string(Text.begin(), Text.end());
    };
    for (size_t Index = 0; Index < Case.Lengths.size(); Index++) {
      std::u16string Text;
      for (size_t Column = 0; Column < Case.Lengths[Index]; Column++) {
        // The letters shift by one from line to line, so the second line starts with b. Text taken
        // from a wrong line or column then differs from what is expected.
        Text += static_cast<char16_t>(u'a' + (Index + Column) % 26);
      }
      Add(Text);
      Add(std::u16string(Case.End, Case.End + std::string(Case.End).size()));
      Lines->push_back(Text);
      Ends->push_back(Bytes.size());
    }
    Bytes += Case.Tail;
    // A tail has no line end of its own, but the reader returns it as one more line, which ends at
    // the end of the file.
    if (!Case.Tail.empty()) {
      Lines->push_back(Case.TailLine);
      Ends->push_back(Bytes.size());
    }
    PutFile(u"fs0:", "long.txt", Bytes);
  }
};

TEST_P(ShellReadLinePositionTest, EachLineIsWholeAndThePositionIsJustAfterIt)
{
  std::vector<std::u16string> Lines;
  std::vector<UINT64> Ends;
  PutCase(&Lines, &Ends);
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\long.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // Begins with the wrong answer for the file, so the first read has to correct it.
  BOOLEAN Ascii = GetParam().Wide ? TRUE : FALSE;
  for (size_t Index = 0; Index < Lines.size(); Index++) {
    SCOPED_TRACE(Index);
    CHAR16 *Line = ReadLineAllocated(Handle, &Ascii);
    ASSERT_NE(Line, nullptr);
    EXPECT_EQ(std::u16string(Line), Lines[Index]);
    PoolFree(Line);
    EXPECT_EQ(Ascii, GetParam().Wide ? FALSE : TRUE);
    UINT64 Position = 0;
    EXPECT_EQ(TellShellFile(Handle, &Position), EFI_SUCCESS);
    // However far ahead the reader looked to find the line feed, the position must be set back to
    // just after it. Otherwise the next read would lose the start of its line.
    EXPECT_EQ(Position, Ends[Index]);
  }
  EXPECT_EQ(ReadLineAllocated(Handle, &Ascii), nullptr);
  CloseShellFile(&Handle);
}

// A line read into a buffer too small for it, truncated or rewound, with the reader
// taking more than the line in at once.
TEST_P(ShellReadLinePositionTest, ASmallBufferRewindsOrTruncatesTheLine)
{
  std::vector<std::u16string> Lines;
  std::vector<UINT64> Ends;
  PutCase(&Lines, &Ends);
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\long.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  BOOLEAN Ascii = FALSE;
  for (size_t Index = 0; Index < Lines.size(); Index++) {
    SCOPED_TRACE(Index);
    // The first line begins at offset 0, before any mark, so rewinding it must bring the mark back
    // into view.
    const UINT64 Start = Index == 0 ? 0 : Ends[Index - 1];
    // Four characters hold three letters and the terminator, so lines of up to three letters fit
    // and take the short way below.
    CHAR16 Small[4];
    UINTN Size = sizeof(Small);
    // Lines with an even index are rewound and read again, those with an odd index are cut, so
    // both ways alternate within one open file.
    const BOOLEAN Truncate = Index % 2 == 1 ? TRUE : FALSE;
    const EFI_STATUS Status = ShellFileHandleReadLine(Handle, Small, &Size, Truncate, &Ascii);
    UINT64 Position = 0;
    EXPECT_EQ(TellShellFile(Handle, &Position), EFI_SUCCESS);
    if (Status != EFI_BUFFER_TOO_SMALL) {
      EXPECT_EQ(std::u16string(Small), Lines[Index]);
      EXPECT_EQ(Position, Ends[Index]);
      continue;
    }
    EXPECT_EQ(std::u16string(Small), Lines[Index].substr(0, 3));
    // A lower bound and not an exact size, because a carriage return before the line feed may be
    // counted in as well.
    EXPECT_GE(Size, (Lines[Index].size() + 1) * sizeof(CHAR16));
    if (Truncate) {
      // The rest of a truncated line is skipped, so the next read starts on a fresh line.
      EXPECT_EQ(Position, Ends[Index]);
      continue;
    }
    EXPECT_EQ(Position, Start);
    // The reported size is in bytes, so it is halved for the element count: 255 letters need at
    // least 512 bytes, which is 256 elements.
    std::vector<CHAR16> Line(Size / sizeof(CHAR16));
    const EFI_STATUS Again = ShellFileHandleReadLine(Handle, Line.data(), &Size, FALSE, &Ascii);
    // The last line of a file may end without a line feed, and then the status is EFI_END_OF_FILE
    // although the text is complete.
    EXPECT_TRUE(Again == EFI_SUCCESS || Again == EFI_END_OF_FILE) << Again;
    EXPECT_EQ(std::u16string(Line.data()), Lines[Index]);
    EXPECT_EQ(TellShellFile(Handle, &Position), EFI_SUCCESS);
    EXPECT_EQ(Position, Ends[Index]);
  }
  CloseShellFile(&Handle);
}

INSTANTIATE_TEST_SUITE_P(Files, ShellReadLinePositionTest, ::testing::ValuesIn(kPositionCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Each read takes the file as the host holds it then: a later line changed on the host
// between two reads is read changed.
TEST_F(ShellFileTest, ALineChangedOnTheHostBetweenReadsIsReadChanged)
{
  PutFile(u"fs0:", "live.txt", "first\nsecond\nthird\n");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\live.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  BOOLEAN Ascii = FALSE;
  CHAR16 *Line = ReadLineAllocated(Handle, &Ascii);
  ASSERT_NE(Line, nullptr);
  EXPECT_EQ(std::u16string(Line), u"first");
  PoolFree(Line);
  // The first line keeps its length, so the handle's position after it, offset 6, still falls on
  // the start of the second line. The new file is also longer, and the added fourth line must be
  // found too.
  PutFile(u"fs0:", "live.txt", "first\nSECOND\nthird, longer\nfourth");
  for (const std::u16string Expected : {u"SECOND", u"third, longer", u"fourth"}) {
    Line = ReadLineAllocated(Handle, &Ascii);
    ASSERT_NE(Line, nullptr);
    EXPECT_EQ(std::u16string(Line), Expected);
    PoolFree(Line);
  }
  EXPECT_EQ(ReadLineAllocated(Handle, &Ascii), nullptr);
  CloseShellFile(&Handle);
}

TEST_F(ShellFileTest, ReadLineRefusesMissingArguments)
{
  PutFile(u"fs0:", "l.txt", "x\n");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\l.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  CHAR16 Line[8];
  UINTN Size = sizeof(Line);
  BOOLEAN Ascii = FALSE;
  EXPECT_EQ(ShellFileHandleReadLine(nullptr, Line, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Line, nullptr, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  // The two refused calls must not have moved the position or changed Size, so the same arguments
  // now read the first line.
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Line, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Line), u"x");
  CloseShellFile(&Handle);
}

} // namespace
} // namespace Host::Test

namespace Host::Test {
namespace {

// Under the older environment names become device paths and the file-handle library
// serves the open files.
class ShellLegacyFileTest : public ShellTest {
protected:
  // The protocols are installed before InitShellAccess, so that it has the older environment to
  // bind to.
  ShellLegacyFileTest() : ShellTest({.InstallShell = false, .InstallParameters = false})
  {
    // The callback below is a plain function pointer and cannot carry the fixture along, so it
    // finds it through this static member.
    Active_ = this;
    Environment_.SignatureGuid = gLegacyShellEnvironmentSignatureGuid;
    // Notes the name it was asked for and then borrows the harness's own shell function for the
    // translation. That function is called directly from its table, as the shell protocol is not
    // installed in this fixture.
    Environment_.NameToPath = [](const CHAR16 *Name) -> EFI_DEVICE_PATH_PROTOCOL *EFIAPI {
      Active_->Translated_.push_back(Name);
      return Active_->Shell().GetDevicePathFromFilePath(Name);
    };
    EFI_HANDLE Image = gImageHandle;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellEnvironmentGuid, EFI_NATIVE_INTERFACE, &Environment_),
              EFI_SUCCESS);
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Image, &gLegacyShellInterfaceGuid, EFI_NATIVE_INTERFACE, &Interface_),
              EFI_SUCCESS);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
  }
  // Takes the fixture out of the static pointer before its members go away.
  ~ShellLegacyFileTest() override { Active_ = nullptr; }

  static ShellLegacyFileTest *Active_;
  LEGACY_SHELL_ENVIRONMENT Environment_{};
  LEGACY_SHELL_INTERFACE Interface_{};
  std::vector<std::u16string> Translated_;
};

ShellLegacyFileTest *ShellLegacyFileTest::Active_ = nullptr;

TEST_F(ShellLegacyFileTest, OpensThroughTheTranslatedDevicePath)
{
  PutFile(u"fs0:", "old/legacy.txt", "older");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(OpenShellFile(u"fs0:\\old\\legacy.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // One open leads to one translation, and the name arrives unchanged.
  EXPECT_EQ(Translated_, std::vector<std::u16string>{u"fs0:\\old\\legacy.txt"});
  char Buffer[16] = {};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ReadShellFile(Handle, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(Buffer, Size), "older");
  UINT64 FileSize = 0;
  // The size and the text are read from a handle that no shell protocol serves, so these calls
  // have to go another way than in the tests above.
  EXPECT_EQ(QueryShellFileSize(Handle, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 5u);
  EXPECT_EQ(CloseShellFile(&Handle), EFI_SUCCESS);
}

TEST_F(ShellLegacyFileTest, MakesDirectoriesAndRefusesUntranslatableNames)
{
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(MakeShellDirectory(u"fs0:\\made", &Handle), EFI_SUCCESS);
  EXPECT_EQ(CloseShellFile(&Handle), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Folder() / "made"));
  EXPECT_EQ(IsDirectoryPath(u"fs0:\\made"), EFI_SUCCESS);
  // The two questions exclude each other: a folder is not a plain file, and the answer is given as
  // a status.
  EXPECT_EQ(IsPlainFile(u"fs0:\\made"), EFI_NOT_FOUND);

  // The mapping fs7 has no volume, so there is no device path to open. This gives a device error
  // and not the EFI_NOT_FOUND that a missing file gives under the shell protocol.
  EXPECT_EQ(OpenShellFile(u"fs7:\\x", &Handle, EFI_FILE_MODE_READ, 0), EFI_DEVICE_ERROR);
  // Without the shell protocol a name whose only '\' ends it is taken for a root.
  EXPECT_EQ(IsDirectoryPath(u"fs7:\\"), EFI_SUCCESS);
  // Here a name follows the '\', so the path is not taken for a root and the failed translation
  // shows.
  EXPECT_EQ(IsDirectoryPath(u"fs7:\\x"), EFI_DEVICE_ERROR);
}

class ShellStandardHandleTest : public ShellTest {
protected:
  ShellStandardHandleTest() { EXPECT_EQ(InitShellAccess(), EFI_SUCCESS); }
};

TEST_F(ShellStandardHandleTest, StandardHandlesAndArgumentsReachTheCommand)
{
  ASSERT_NE(mShellParameters, nullptr);
  SetArgs({u"cmd", u"-a", u"value"});
  ASSERT_EQ(mShellParameters->Argc, 3u);
  EXPECT_EQ(std::u16string(mShellParameters->Argv[2]), u"value");
  // The argument array ends with a null entry after the last argument, so it can be walked without
  // Argc.
  EXPECT_EQ(mShellParameters->Argv[3], nullptr);

  CHAR16 Text[] = u"out\r\n";
  // Leaves the terminator out: the array has 12 bytes, of which the five characters take 10.
  UINTN Size = sizeof(Text) - sizeof(CHAR16);
  EXPECT_EQ(WriteShellFile(mShellParameters->StdOut, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(StdOutText(), u"out\r\n");
  EXPECT_EQ(StdErrText(), u"");

  // The input starts with the mark U+FEFF, which makes the reader take it as UCS-2. The mark
  // itself must not appear in the first line.
  SetStdIn(u"\uFEFFfirst\r\nsecond");
  BOOLEAN Ascii = TRUE;
  std::vector<std::u16string> Lines;
  // Reads until null, so the last line, which has no line feed, is collected as well. Each
  // returned line is the caller's to free.
  for (CHAR16 *Line; (Line = ReadLineAllocated(mShellParameters->StdIn, &Ascii)) != nullptr;) {
    Lines.push_back(Line);
    PoolFree(Line);
  }
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"first", u"second"}));
  // The flag began as true, so the reader must have changed it after finding the mark.
  EXPECT_FALSE(Ascii);
}

} // namespace
} // namespace Host::Test
