// The shell's file objects: memory file, environment-variable file, converting wrapper,
// the console and NUL objects, and the line editor on the board's terminal console.
#include "FileHandleWrappers.h"
#include "ConsoleLogger.h"
#include "CapturedOutput.h"
#include "ConsoleWrappers.h"
#include "Events.h"
#include "Faults.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"
#include "ShellEnvVar.h"
#include "ShellStrDefs.h"
#include "ShellTest.h"
#include "Variables.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <fstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Drives the shell's EFI_FILE_PROTOCOL objects directly and checks what each leaves in its
// backing: a memory buffer, the variable store with the shell's own list, a host file, or the
// screen. The fixture points the global service and HII pointers at the simulated board and gives
// each test a terminal whose keys come from a script. Editor tests start that script, read
// ConsoleStdInFile, and compare the returned line with the history and the terminal grid. Most
// other tests write through an object, close it and look behind it. The constant is the terminal's
// row count, from which scroll and page positions are worked out.
constexpr UINTN kRows = 25;

// Cuts the blank cells at the end of a screen row so that it can be compared with plain text.
// Leading spaces stay, which the numbered history list relies on.
std::u16string Trimmed(std::u16string Text)
{
  while (!Text.empty() && (Text.back() == u' ' || Text.back() == u'\0')) {
    Text.pop_back();
  }
  return Text;
}

// Owns the services that the file objects reach through globals. Tests may swap gST->ConIn or
// gST->StdErr but must put them back themselves, as this destructor does not.
class FileObjectTest : public ShellTest {
protected:
  FileObjectTest() : Hii_(B())
  {
    ResetShellInfo();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    // The library globals are set before the shell's strings are registered, since the HII library
    // works through the database protocol pointer.
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    // The list of environment variables is a global shared by all tests, so its head is made empty
    // before the first lookup.
    ResetListHead(&gShellEnvVarList);
    Keys("");
  }
  // Tears down in the reverse sense: the string package is removed while the HII pointers are
  // still valid, and those are cleared at the very end so that no later code calls into a
  // destroyed database.
  ~FileObjectTest() override
  {
    Console_.Stop();
    ResetEnvList();
    // Takes the first node afresh in each round, because the node just handled has been freed and
    // cannot lead to the next one.
    for (LIST_LINK *Node = GetFirstNode(&ShellInfoObject.LineHistory); !IsHeadNode(&ShellInfoObject.LineHistory, Node);
         Node = GetFirstNode(&ShellInfoObject.LineHistory)) {
      UnlinkNode(Node);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link));
    }
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ResetShellInfo();
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }

  // A fresh terminal console whose keys come from Script.
  void Keys(const std::string &Script) { Console_.Start(Script); }

  std::u16string ScreenRow(UINTN Row) const { return Trimmed(Console_->Grid().RowText(Row)); }

  // Goes through whatever gST->ConOut is at that moment, so with a console logger installed the
  // text is recorded as well as drawn.
  void Show(const std::u16string &Text) { gST->ConOut->OutputString(gST->ConOut, Text.c_str()); }

  // One read of standard input with a buffer of BufferSize bytes.
  EFI_STATUS ReadLine(std::u16string &Line, UINTN BufferSize = 1024)
  {
    // The buffer is filled with '#' and has one element more than the editor is told about. If the
    // terminator were missing, the '#' characters would show up in Line.
    std::vector<CHAR16> Buffer(BufferSize / 2 + 1, u'#');
    UINTN Size = BufferSize;
    EFI_STATUS Status = ConsoleStdInFile.Read(&ConsoleStdInFile, &Size, Buffer.data());
    Line = std::u16string(Buffer.data());
    // The size must be the line's bytes without the terminator, for example 8 for four characters.
    EXPECT_EQ(Size, Line.size() * 2) << "reported size";
    return Status;
  }

  // Copies the entries from the head of the list, which is oldest first, as a line just read is
  // expected at the back.
  std::vector<std::u16string> History() const
  {
    std::vector<std::u16string> Lines;
    const LIST_LINK *Head = &ShellInfoObject.LineHistory;
    for (LIST_LINK *Node = GetFirstNode(Head); !IsHeadNode(Head, Node); Node = GetNodeAfter(Head, Node)) {
      Lines.emplace_back(static_cast<const CHAR16 *>(BASE_CR(Node, BUFFER_NODE, Link)->Buffer));
    }
    return Lines;
  }

  UINTN PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Size is both the request and the answer: Read lowers it to the bytes delivered and the vector
  // is cut to that. An empty result therefore means the end of the file.
  std::vector<UINT8> ReadAll(EFI_FILE_PROTOCOL *File, UINTN Size)
  {
    std::vector<UINT8> Bytes(Size);
    EXPECT_EQ(File->Read(File, &Size, Bytes.data()), EFI_SUCCESS);
    Bytes.resize(Size);
    return Bytes;
  }

  // The byte count leaves out the terminator, so a zero character found in the file later cannot
  // have come from here.
  static EFI_STATUS WriteText(EFI_FILE_PROTOCOL *File, const std::u16string &Text)
  {
    UINTN Size = Text.size() * 2;
    return File->Write(File, &Size, Text.c_str());
  }

  // Looks in the firmware's variable store, past the shell's list. A failed lookup of any kind
  // gives nullopt, as would a value over 4096 bytes. The text is built from the stored size, so a
  // stored terminator would make comparisons fail.
  std::optional<std::pair<std::u16string, UINT32>> StoredVariable(const std::u16string &Name)
  {
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    UINT32 Atts = 0;
    if (B().Variables().GetVariable(Name.c_str(), &gShellEnvironmentVendorGuid, &Atts, &Size, Data.data()) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    return std::make_pair(std::u16string(reinterpret_cast<const char16_t *>(Data.data()), Size / 2), Atts);
  }

  // The counterpart for the shell's in-memory list. Checking both shows whether a variable file
  // keeps the two copies in step.
  std::optional<std::u16string> ListedVariable(const std::u16string &Name)
  {
    CHAR16 *Value = nullptr;
    UINTN Size = 0;
    UINT32 Atts = 0;
    if (FindEnvListEntry(Name.c_str(), &Value, &Size, &Atts) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return std::u16string(Value);
  }

  // Stores the value without a terminator and bypasses the shell's list. A failed ASSERT ends only
  // this helper, so the calling test would run on.
  void StoreVariable(const std::u16string &Name, const std::u16string &Value, UINT32 Atts)
  {
    ASSERT_EQ(
        gRT->SetVariable(Name.c_str(), &gShellEnvironmentVendorGuid, Atts, Value.size() * 2, (VOID *)Value.data()),
        EFI_SUCCESS);
  }

  // Declared before the console, so it is built first and destroyed last.
  HiiDatabase Hii_;
  KeyScriptConsole Console_{B()};
};

// Gives the text's bytes in host order without a terminator, the form in which Unicode files hold
// it.
std::vector<UINT8> Utf16Bytes(const std::u16string &Text)
{
  std::vector<UINT8> Bytes(Text.size() * 2);
  CopyBuffer(Bytes.data(), Text.data(), Bytes.size());
  return Bytes;
}

// Memory file.

TEST_F(FileObjectTest, UnicodeMemoryFileReadsBackTheMarkAndEveryWrite)
{
  const UINTN Before = PoolBlocks();
  EFI_FILE_PROTOCOL *File = CreateMemFile(TRUE);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Revision, 0x10000u);
  EXPECT_EQ(WriteText(File, u"ab"), EFI_SUCCESS);
  EXPECT_EQ(WriteText(File, u"cd"), EFI_SUCCESS);
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File, 100), Utf16Bytes(u"\xFEFF"
                                           u"abcd"));
  EXPECT_EQ(ReadAll(File, 100).size(), 0u) << "at the end";
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  // Two bytes of mark plus four characters of two bytes make 10. A second mark, added by the
  // second write, would have made it 12.
  EXPECT_EQ(Position, 10u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(FileObjectTest, UnwrittenUnicodeMemoryFileIsEmptyAndRefusesPositionsBeyondIt)
{
  EFI_FILE_PROTOCOL *File = CreateMemFile(TRUE);
  ASSERT_NE(File, nullptr);
  // The mark comes with the first write and not with creation, so zero is the one position that an
  // unwritten file accepts.
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File, 100).size(), 0u);
  EXPECT_EQ(File->SetPosition(File, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectTest, AsciiMemoryFileHoldsNarrowTextAndGrowsPastItsSlack)
{
  EFI_FILE_PROTOCOL *File = CreateMemFile(FALSE);
  ASSERT_NE(File, nullptr);
  std::u16string Long;
  for (int Index = 0; Index < 700; Index++) {
    Long += char16_t(u'a' + Index % 26);
  }
  EXPECT_EQ(WriteText(File, u"hello "), EFI_SUCCESS);
  // The content ends at 6 + 3 * 700 = 2106 bytes. The comparison below covers all of it, so bytes
  // lost when the buffer is enlarged would show.
  for (int Round = 0; Round < 3; Round++) {
    EXPECT_EQ(WriteText(File, Long), EFI_SUCCESS);
  }
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  const std::vector<UINT8> Bytes = ReadAll(File, 10000);
  const std::string Expected = "hello " + std::string(Long.begin(), Long.end()) +
                               std::string(Long.begin(), Long.end()) + std::string(Long.begin(), Long.end());
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), Expected);

  UINTN Size = 10;
  // The 0xCC fill makes a field that GetInfo forgets stand out, such as Attribute, which has to be
  // zero.
  std::vector<UINT8> Info(200, 0xCC);
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.data()), EFI_BUFFER_TOO_SMALL);
  // 88 is the size of EFI_FILE_INFO with its one-character name array: 80 bytes of fixed fields
  // plus 2, rounded up to a multiple of 8. The short call must report this so that the caller can
  // retry.
  EXPECT_EQ(Size, 88u);
  Size = Info.size();
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info.data()), EFI_SUCCESS);
  const auto *FileInfo = reinterpret_cast<const EFI_FILE_INFO *>(Info.data());
  EXPECT_EQ(FileInfo->Size, 88u);
  EXPECT_EQ(FileInfo->FileSize, Expected.size());
  EXPECT_EQ(FileInfo->PhysicalSize, Expected.size());
  EXPECT_EQ(FileInfo->Attribute, 0u);
  Size = Info.size();
  EXPECT_EQ(File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 88, Info.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// Environment-variable file.

TEST_F(FileObjectTest, VariableFileAppendsAndLosesTheLastLineEndAtClose)
{
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"out");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(WriteText(File, u"one"), EFI_SUCCESS);
  EXPECT_EQ(WriteText(File, u" two\r\n"), EFI_SUCCESS);
  // Each write reaches the store and the list at once, line end included. The trimming is left to
  // Close, because a later write may still add text after it.
  EXPECT_EQ(StoredVariable(u"out")->first, u"one two\r\n");
  EXPECT_EQ(ListedVariable(u"out"), u"one two\r\n");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  const auto Stored = StoredVariable(u"out");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->first, u"one two");
  EXPECT_EQ(Stored->second, UINT32(EFI_VARIABLE_BOOTSERVICE_ACCESS)) << "a new variable is volatile";
  EXPECT_EQ(ListedVariable(u"out"), u"one two");
}

TEST_F(FileObjectTest, VariableFileKeepsTheStoredVolatilityAndShortValues)
{
  StoreVariable(u"keep", u"x", EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"keep");
  ASSERT_NE(File, nullptr);
  // Nothing was written, yet Close still looks at the stored value. One character is shorter than
  // a line end and must not be cut.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(StoredVariable(u"keep")->first, u"x") << "one character is left as it is";

  File = CreateEnvFile(u"keep");
  ASSERT_NE(File, nullptr);
  // The write is appended to the stored "x", giving "xy\r\n", and Close takes off the last two
  // characters. The attributes must come from the variable already stored, or it would silently
  // turn volatile.
  EXPECT_EQ(WriteText(File, u"y\r\n"), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  const auto Stored = StoredVariable(u"keep");
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Stored->first, u"xy");
  EXPECT_EQ(Stored->second, UINT32(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
}

TEST_F(FileObjectTest, VariableHoldingOnlyALineEndIsGoneAfterClose)
{
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"blank");
  ASSERT_NE(File, nullptr);
  // Removing the line end leaves a value of no bytes. In UEFI, setting a variable with size zero
  // deletes it, and the list has to drop its entry too.
  EXPECT_EQ(WriteText(File, u"\r\n"), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_FALSE(StoredVariable(u"blank"));
  EXPECT_FALSE(ListedVariable(u"blank"));
}

TEST_F(FileObjectTest, VariableFileReadsFromTheStartWithTheMark)
{
  StoreVariable(u"in", u"abc", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"in");
  ASSERT_NE(File, nullptr);
  UINTN Size = 0;
  // A null buffer is accepted with size zero, which is how a caller asks for the size: three
  // characters and the mark, 4 * 2 = 8 bytes.
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u) << "value size plus the mark";
  Size = 5; // odd: one character of room after the mark
  std::vector<CHAR16> Buffer(8, 0);
  // A read that cannot take the whole value reports the full size again instead of returning a
  // part as success.
  EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  // The second round gets the same eight bytes: a variable file has no read position, which is
  // also why the position calls below are unsupported.
  for (int Round = 0; Round < 2; Round++) {
    Size = Buffer.size() * 2;
    EXPECT_EQ(File->Read(File, &Size, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, 8u);
    EXPECT_EQ(std::u16string(Buffer.data(), 4), u"\xFEFF"
                                                u"abc");
  }
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
  EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectTest, VariableFileDeleteRemovesTheStoredVariable)
{
  StoreVariable(u"gone", u"abc", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"gone");
  ASSERT_NE(File, nullptr);
  // Delete removes the variable and then closes the object, and the status is that of the closing
  // step, which looks for a value to trim. No Close follows, as the handle is used up.
  EXPECT_EQ(File->Delete(File), EFI_NOT_FOUND) << "closing finds no variable";
  EXPECT_FALSE(StoredVariable(u"gone"));
  EXPECT_EQ(CreateEnvFile(nullptr), nullptr);
}

TEST_F(FileObjectTest, VariableFileFailuresStoreNothing)
{
  StoreVariable(u"kept", u"old", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // The list entry's size counts the terminator, 8 bytes for "old", while the store holds 6 bytes
  // without it.
  ASSERT_EQ(StoreEnvListEntry(u"kept", u"old", sizeof(u"old"), EFI_VARIABLE_BOOTSERVICE_ACCESS), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = CreateEnvFile(u"kept");
  ASSERT_NE(File, nullptr);
  // Reading the old value fails: the write stops there.
  B().Faults().Arm("GetVariable", 1, EFI_DEVICE_ERROR);
  // Appending needs the old value first. When that read fails, storing the new text alone would
  // lose "old", so both copies must stay as they were.
  EXPECT_EQ(WriteText(File, u" new"), EFI_DEVICE_ERROR);
  EXPECT_EQ(StoredVariable(u"kept")->first, u"old");
  EXPECT_EQ(ListedVariable(u"kept"), u"old");
  // Storing fails: the list keeps no value that the store does not hold.
  B().Faults().Arm("SetVariable", 1, EFI_WRITE_PROTECTED);
  // The list entry disappears although the store still holds "old". Having no entry is acceptable,
  // but an entry with text that was not stored would mislead later lookups.
  EXPECT_EQ(WriteText(File, u" new"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(StoredVariable(u"kept")->first, u"old");
  EXPECT_FALSE(ListedVariable(u"kept"));
  // Close itself reads and sets the variable, so the faults are cleared first.
  B().Faults().Clear();
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectTest, MemoryFileThatCannotGrowKeepsItsContent)
{
  // Both text forms are tried because they fill the buffer differently: 4000 bytes for the long
  // Unicode write and 2000 for the ASCII one.
  for (BOOLEAN Unicode : {TRUE, FALSE}) {
    EFI_FILE_PROTOCOL *File = CreateMemFile(Unicode);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(WriteText(File, u"kept"), EFI_SUCCESS);
    // The fault is armed after the small write, so it strikes the allocation that the long write
    // needs in order to grow.
    B().Faults().Arm("AllocatePool", 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(WriteText(File, std::u16string(2000, u'x')), EFI_OUT_OF_RESOURCES) << int(Unicode);
    B().Faults().Clear();
    // After the failure the object must still be usable: seeking, reading the earlier text and
    // closing all have to work.
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    const std::vector<UINT8> Bytes = ReadAll(File, 10000);
    if (Unicode) {
      EXPECT_EQ(Bytes, Utf16Bytes(u"\xFEFF"
                                  u"kept"));
    } else {
      EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), "kept");
    }
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// Converting wrapper.

TEST_F(FileObjectTest, ConvertingWrapperWidensAnAsciiFileAfterOneMark)
{
  PutFile(u"fs0:", "ascii.txt", "abc");
  EFI_FILE_PROTOCOL *Inner = OpenOnVolume(u"ascii.txt", EFI_FILE_MODE_READ);
  ASSERT_NE(Inner, nullptr);
  EFI_FILE_PROTOCOL *File = CreateConvertingFile(Inner, FALSE);
  ASSERT_NE(File, nullptr);
  // Three file bytes come back as eight: the 2-byte mark and three widened characters.
  EXPECT_EQ(ReadAll(File, 100), Utf16Bytes(u"\xFEFF"
                                           u"abc"));
  EXPECT_EQ(ReadAll(File, 100).size(), 0u);
  // A reader of one character at a time gets the mark once, then the file's text.
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // Mark, a, b and c take four steps and the fifth returns size zero. The limit of six stops a
  // wrapper that would repeat text without end.
  std::u16string Read;
  for (int Step = 0; Step < 6; Step++) {
    CHAR16 Char = 0;
    UINTN Size = 2;
    EXPECT_EQ(File->Read(File, &Size, &Char), EFI_SUCCESS);
    if (Size == 0) {
      break;
    }
    EXPECT_EQ(Size, 2u);
    Read += Char;
  }
  EXPECT_EQ(Read, u"\xFEFF"
                  u"abc");
  // One byte cannot hold a character, so the read succeeds with nothing delivered and the null
  // buffer is not touched.
  UINTN Size = 1;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectTest, ConvertingWrapperWritesNarrowBytesOrPassesUnicodeThrough)
{
  // The Unicode case needs the explicit length of 16, since a plain literal would end at its first
  // zero byte. No mark is expected in either form, as none was written.
  const struct {
    BOOLEAN Unicode;
    std::string Expected;
  } Cases[] = {
      {FALSE, "Hi there"},
      {TRUE, std::string("H\0i\0 \0t\0h\0e\0r\0e\0", 16)},
  };
  constexpr UINT64 Mode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  for (const auto &Case : Cases) {
    PutFile(u"fs0:", "out.txt", "");
    // The wrapper takes over the inner handle, so closing or deleting the wrapper is the one
    // release it gets.
    EFI_FILE_PROTOCOL *File = CreateConvertingFile(OpenOnVolume(u"out.txt", Mode), Case.Unicode);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(WriteText(File, u"Hi "), EFI_SUCCESS);
    EXPECT_EQ(WriteText(File, u"there"), EFI_SUCCESS);
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
    // The position is that of the wrapped file, in bytes as stored: 8 for the narrow text and 16
    // for the wide one.
    EXPECT_EQ(Position, Case.Expected.size());
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    std::ifstream Host(Folder() / "out.txt", std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(Host)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Bytes, Case.Expected) << int(Case.Unicode);

    // Opened again because the Close above used up the first wrapper, and Delete needs an open
    // file.
    File = CreateConvertingFile(OpenOnVolume(u"out.txt", Mode), Case.Unicode);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Folder() / "out.txt")) << "Delete reaches the wrapped file";
  }
  EXPECT_EQ(CreateConvertingFile(nullptr, FALSE), nullptr);
}

// What an ASCII file keeps of a write: each character's low byte, up to a terminator; an
// odd last byte is no character. A memory file keeps zeros for the characters after an
// early terminator.
TEST_F(FileObjectTest, AsciiWritesKeepEachCharactersLowByteUpToATerminator)
{
  std::u16string Long;
  for (int Index = 0; Index < 45; Index++) {
    Long += char16_t(u'A' + Index % 26);
  }
  std::u16string Wide = Long;
  // Each changed character has a non-zero high byte that must be dropped: 0x0141 is stored as
  // 0x41, 0x20AC as 0xAC and 0xFF7A as 0x7A.
  Wide[3] = 0x0141;
  Wide[20] = 0x20AC;
  Wide[44] = 0xFF7A;
  std::u16string EarlyEnd = Long;
  // The two terminators fall early and late in the 45 characters, so the file must end after 11
  // bytes in one case and after 42 in the other.
  EarlyEnd[11] = 0;
  std::u16string LateEnd = Long;
  LateEnd[42] = 0;
  const std::u16string Texts[] = {u"", u"abc", Long, Wide, EarlyEnd, LateEnd};
  constexpr UINT64 Mode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  for (const std::u16string &Text : Texts) {
    // Works out the expected bytes one character at a time, independently of how the file objects
    // convert.
    std::string Expected;
    for (char16_t Char : Text) {
      if (Char == 0) {
        break;
      }
      Expected += char(Char & 0xFF);
    }
    SCOPED_TRACE(Expected);
    const std::u16string WithOddByte = Text + u"Z";
    // The extra byte is the low half of "Z". With u"abc" the size is 7, and a conversion that
    // rounded up would write a fourth letter.
    UINTN Size = Text.size() * 2 + 1;

    PutFile(u"fs0:", "out.txt", "");
    EFI_FILE_PROTOCOL *File = CreateConvertingFile(OpenOnVolume(u"out.txt", Mode), FALSE);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(File->Write(File, &Size, WithOddByte.c_str()), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    std::ifstream Host(Folder() / "out.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(Host)), std::istreambuf_iterator<char>()), Expected);

    File = CreateMemFile(FALSE);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(WriteText(File, Text), EFI_SUCCESS);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    const std::vector<UINT8> Bytes = ReadAll(File, 10000);
    // A memory file advances by the full character count. For the text cut at 11 that is 11
    // letters followed by 45 - 11 = 34 zeros.
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()), Expected + std::string(Text.size() - Expected.size(), '\0'));
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

// A write past the print routines' longest text is written whole, not dropped.
TEST_F(FileObjectTest, AnAsciiWriteOfAMillionCharactersIsWrittenWhole)
{
  // The "y" is the millionth character and one "x" follows it, so text that is cut, shifted or
  // joined wrongly near that length shows in the comparison.
  std::u16string Text(1000001, u'x');
  Text[999999] = u'y';
  PutFile(u"fs0:", "big.txt", "");
  EFI_FILE_PROTOCOL *File =
      CreateConvertingFile(OpenOnVolume(u"big.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE), FALSE);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(WriteText(File, Text), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  std::string Expected(1000001, 'x');
  Expected[999999] = 'y';
  std::ifstream Host(Folder() / "big.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(Host)), std::istreambuf_iterator<char>()), Expected);
  // String routines that meet an overlong text may assert and still return, so the run must also
  // have recorded no assertion.
  EXPECT_TRUE(Assertions().empty());
}

// Console and NUL objects.

TEST_F(FileObjectTest, StaticObjectsAnswerAsTheirTableSays)
{
  EFI_FILE_PROTOCOL *Objects[] = {&ConsoleStdInFile, &ConsoleStdOutFile, &ConsoleStdErrFile, &NulFile};
  // Each object is used again after its Close and Delete. These are static objects, so both calls
  // must succeed without releasing or disabling anything.
  for (EFI_FILE_PROTOCOL *File : Objects) {
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EXPECT_EQ(File->Revision, 0x10000u);
    EXPECT_EQ(File->Open(File, &Opened, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
    UINTN Size = 0;
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, nullptr), EFI_UNSUPPORTED);
    // Revision 0x10000 is the protocol's first form, which has no OpenEx or other extended calls,
    // so callers must look at the revision before using them.
    EXPECT_EQ(File->OpenEx, nullptr);
  }
  UINTN Size = 8;
  CHAR16 Buffer[4] = {u'x', u'x', u'x', 0};
  EXPECT_EQ(ConsoleStdOutFile.Read(&ConsoleStdOutFile, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(ConsoleStdErrFile.Read(&ConsoleStdErrFile, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(ConsoleStdInFile.Write(&ConsoleStdInFile, &Size, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(NulFile.Read(&NulFile, &Size, Buffer), EFI_SUCCESS);
  // A successful read of no bytes is how a file reports its end, so NUL looks empty. Size is set
  // again afterwards because the read changed it.
  EXPECT_EQ(Size, 0u);
  Size = 8;
  EXPECT_EQ(NulFile.Write(&NulFile, &Size, Buffer), EFI_SUCCESS);
}

TEST_F(FileObjectTest, StandardOutputDrawsWithoutTheMarkUnlessConsoleOutputIsOff)
{
  const std::u16string Text = u"\xFEFF"
                              u"shown";
  UINTN Size = 0; // neither read nor changed
  // The text is drawn up to its terminator whatever Size says, so callers must pass terminated
  // strings.
  EXPECT_EQ(ConsoleStdOutFile.Write(&ConsoleStdOutFile, &Size, Text.c_str()), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(ScreenRow(0), u"shown");
  ShellInfoObject.ShellInitSettings.OptionBits = SHELL_OPTION_NO_CONSOLE_OUT;
  // With the option set, the write has to report a failure and leave the screen alone instead of
  // pretending that the text was shown.
  EXPECT_EQ(ConsoleStdOutFile.Write(&ConsoleStdOutFile, &Size, u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(ScreenRow(0), u"shown");
}

TEST_F(FileObjectTest, StandardErrorGoesToTheErrorConsoleUnchanged)
{
  CapturedOutput Errors;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = gST->StdErr;
  gST->StdErr = Errors.Protocol();
  UINTN Size = 0;
  EXPECT_EQ(ConsoleStdErrFile.Write(&ConsoleStdErrFile, &Size, u"oops\r\n"), EFI_SUCCESS);
  // Restored before the checks, so that gST->StdErr does not outlive the local capture object.
  gST->StdErr = Real;
  EXPECT_EQ(Errors.Text(), u"oops\r\n");
  EXPECT_EQ(ScreenRow(0), u"") << "not on the console output";
}

// The line editor.

struct EditCase {
  const char *Name;
  // Lines already in the history, oldest first.
  std::vector<std::u16string> History;
  // Key script in which names in braces stand for special keys and a newline is Enter.
  std::string Keys;
  std::u16string Line;
};

TEST_F(FileObjectTest, LineEditorKeysEditTheLine)
{
  // In "abc{left}{left}X" the cursor goes from 3 to 1, so X lands between a and b. With three
  // history entries, four Ups visit three, two, one and three again. Each script ends with Enter,
  // without which the read would not return.
  const EditCase Cases[] = {
      {"insert inside", {}, "abc{left}{left}X\n", u"aXbc"},
      {"overwrite", {}, "abc{home}{ins}XY\n", u"XYc"},
      {"overwrite extends at the end", {}, "ab{ins}cd\n", u"abcd"},
      {"backspace and delete", {}, "abcd{bs}{left}{left}{del}\n", u"ac"},
      {"backspace at the start", {}, "ab{home}{bs}\n", u"ab"},
      {"delete at the end", {}, "ab{del}\n", u"ab"},
      {"home and end", {}, "bc{home}a{end}d\n", u"abcd"},
      {"cursor stays inside the line", {}, "ab{right}{right}c{home}{left}0\n", u"0abc"},
      {"esc clears", {}, "abc{esc}d\n", u"d"},
      {"control characters ignored", {}, "a{ctrl-b}b\n", u"ab"},
      {"up on empty history", {}, "{up}{down}x\n", u"x"},
      {"first up is the newest", {u"one", u"two", u"three"}, "{up}\n", u"three"},
      {"up goes older", {u"one", u"two", u"three"}, "{up}{up}\n", u"two"},
      {"first down is the oldest", {u"one", u"two", u"three"}, "{down}\n", u"one"},
      {"up wraps past the oldest", {u"one", u"two", u"three"}, "{up}{up}{up}{up}\n", u"three"},
      {"down wraps past the newest", {u"one", u"two"}, "{down}{down}{down}\n", u"one"},
      {"history entry replaces a longer line", {u"ab"}, "abcdef{up}\n", u"ab"},
      {"history entry is edited", {u"dir"}, "{up} fs0:\n", u"dir fs0:"},
  };
  for (const EditCase &Case : Cases) {
    // {ins} changes a setting that outlasts the line, so each case starts from fresh shell state.
    // Otherwise the cases after "overwrite" would begin in the wrong mode.
    ResetShellInfo();
    for (const std::u16string &Line : Case.History) {
      AddLineToHistory(Line.c_str());
    }
    Keys(Case.Keys);
    std::u16string Line;
    EXPECT_EQ(ReadLine(Line), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Line, Case.Line) << Case.Name;
    // Checks the drawing as well as the text. When "ab" from the history replaces "abcdef", the
    // four leftover characters have to be blanked on the screen.
    EXPECT_EQ(ScreenRow(0), Case.Line) << Case.Name << ": the screen shows the line";
    // The finished line goes to the back even if it repeats an entry: recalling "three" and
    // pressing Enter leaves "three" in the history twice.
    std::vector<std::u16string> Expected = Case.History;
    Expected.push_back(Case.Line);
    EXPECT_EQ(History(), Expected) << Case.Name;
    // Emptied after each case so that the next expected list holds just its own entries.
    while (!IsListEmpty(&ShellInfoObject.LineHistory)) {
      LIST_LINK *Node = GetFirstNode(&ShellInfoObject.LineHistory);
      UnlinkNode(Node);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link));
    }
  }
}

TEST_F(FileObjectTest, FullLineTakesOnlyOverwrites)
{
  // 10 bytes: four characters and the terminator.
  const struct {
    // Once four characters are in, inserting is refused even at the start. Overwriting still works
    // on existing characters, so XY replaces ab, but a Z typed at the end has none to replace and
    // is dropped.
    const char *Keys;
    std::u16string Line;
  } Cases[] = {
      {"abcdef\n", u"abcd"},
      {"abcd{home}Z\n", u"abcd"},
      {"abcd{home}{ins}XY\n", u"XYcd"},
      {"abcd{ins}Z\n", u"abcd"},
  };
  for (const auto &Case : Cases) {
    // Set for each case because the scripts toggle it and the value carries over.
    ShellInfoObject.LineInsertMode = TRUE;
    Keys(Case.Keys);
    std::u16string Line;
    EXPECT_EQ(ReadLine(Line, 10), EFI_SUCCESS) << Case.Keys;
    EXPECT_EQ(Line, Case.Line) << Case.Keys;
  }
}

TEST_F(FileObjectTest, InsertModeSettingPersistsToTheNextLine)
{
  // One script serves both reads. The first line switches to overwriting, so in the second Z
  // replaces x and gives "Zy"; with inserting it would have been "Zxy".
  Keys("ab{ins}\nxy{home}Z\n");
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  EXPECT_EQ(ShellInfoObject.LineInsertMode, FALSE);
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"Zy");
}

// A console input that fails after the keys it was given.
struct FailingInput {
  // Must stay the first member, because ReadKey casts the protocol pointer back to the whole
  // structure.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  std::u16string Keys;

  // Notify function of a wait event: it signals the event whenever someone checks it, so the
  // editor does not block before a key.
  static VOID EFIAPI AlwaysReady(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

  static EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
  {
    auto *Input = reinterpret_cast<FailingInput *>(This);
    // Running out is reported as a device error and not as EFI_NOT_READY, which the editor could
    // take as a reason to wait or as the end of input.
    if (Input->Keys.empty()) {
      return EFI_DEVICE_ERROR;
    }
    *Key = {SCAN_NULL, Input->Keys.front()};
    Input->Keys.erase(0, 1);
    return EFI_SUCCESS;
  }
};

TEST_F(FileObjectTest, ConsoleInputErrorClearsTheLineAndIsReturned)
{
  EFI_EVENT Ready = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, FailingInput::AlwaysReady, nullptr, &Ready), EFI_SUCCESS);
  FailingInput Input = {{nullptr, FailingInput::ReadKey, Ready}, u"abc"};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Real = gST->ConIn;
  gST->ConIn = &Input.Protocol;
  // Filled with '#', so the zeros expected below must have been written by the editor. This shows
  // that "abc", typed before the failure, is not left for the caller.
  std::vector<CHAR16> Buffer(20, u'#');
  UINTN Size = 40;
  EXPECT_EQ(ConsoleStdInFile.Read(&ConsoleStdInFile, &Size, Buffer.data()), EFI_DEVICE_ERROR);
  // Put back before the checks, as Input is a local object that ConIn must not outlive.
  gST->ConIn = Real;
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(std::u16string(Buffer.data(), 3), std::u16string(3, u'\0'));
  // A line cut off by an error was not entered, so it must not be offered again by Up.
  EXPECT_TRUE(History().empty());
  gBS->CloseEvent(Ready);
}

TEST_F(FileObjectTest, TinyBufferIsRefusedWithTheSizeNeeded)
{
  // Three bytes hold a single character. The smallest useful buffer has one character and the
  // terminator, so 4 is reported back.
  UINTN Size = 3;
  CHAR16 Buffer[2] = {};
  EXPECT_EQ(ConsoleStdInFile.Read(&ConsoleStdInFile, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
}

TEST_F(FileObjectTest, EscOnAWrappedLineClearsBothRowsBackToThePrompt)
{
  const std::u16string Prompt(70, u'>');
  Show(Prompt);
  // After a prompt of 70 columns, ten of the twenty characters fit on the 80-column row and ten
  // wrap. Esc has to clear the second row and step back up to column 70, where z is then drawn.
  Keys("0123456789abcdefghij{esc}z\n");
  Show(Prompt); // the new console starts blank
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"z");
  EXPECT_EQ(ScreenRow(0), Prompt + u"z");
  EXPECT_EQ(ScreenRow(1), u"");
}

TEST_F(FileObjectTest, LineThatWrapsAtTheBottomScrollsAndKeepsEditing)
{
  Keys("0123456789abcdefghij{home}{right}X{end}!\n");
  // Fills 24 rows, A to X, so the prompt stands on the bottom row and the wrap must scroll the
  // screen.
  for (UINTN Row = 0; Row < kRows - 1; Row++) {
    Show(u"row " + std::u16string(1, char16_t(u'A' + Row)) + u"\r\n");
  }
  const std::u16string Prompt(70, u'>');
  Show(Prompt);
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  // The cursor went Home and one to the right, so X follows the 0. This only works if the editor
  // noticed that scrolling moved the line's start up one row.
  EXPECT_EQ(Line, u"0X123456789abcdefghij!");
  // The line's first row moved up one when the text reached the next row; Enter moved
  // the screen once more.
  EXPECT_EQ(ScreenRow(kRows - 3), Prompt + u"0X12345678");
  // The first row has room for ten characters after the prompt, "0X12345678", and the other twelve
  // go here.
  EXPECT_EQ(ScreenRow(kRows - 2), u"9abcdefghij!");
  EXPECT_EQ(ScreenRow(kRows - 1), u"");
  // Two scrolls pushed out rows A and B.
  EXPECT_EQ(ScreenRow(0), u"row C");
}

TEST_F(FileObjectTest, F7ListsTheHistoryAndReturnsAnEmptyLine)
{
  AddLineToHistory(u"first");
  AddLineToHistory(u"second");
  // The script has no Enter: F7 itself ends the read. The typed "abc" is dropped and must appear
  // neither in the line nor in the history.
  Keys("abc{f7}");
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"");
  EXPECT_EQ(History(), (std::vector<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(ScreenRow(2), u" 1. first");
  EXPECT_EQ(ScreenRow(3), u" 2. second");
}

TEST_F(FileObjectTest, EmptyLineIsNotAddedToTheHistory)
{
  Keys("ab{esc}\n");
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  EXPECT_EQ(Line, u"");
  // Enter was pressed here, unlike in the F7 case, and the empty line is still kept out.
  EXPECT_TRUE(History().empty());
}

TEST_F(FileObjectTest, TabCompletesFromTheCurrentDirectoryAndCyclesThroughMatches)
{
  PutFile(u"fs0:", "alpha.txt", "a");
  // Creates a directory whose name has a space, so that quoting and completion limited to
  // directories can be tested.
  PutFile(u"fs0:", "alps dir/inner.txt", "b");
  PutFile(u"fs0:", "beta.txt", "c");
  const struct {
    // A doubled backslash in the script types a single one, as the expected lines show.
    const char *Keys;
    // Lists each acceptable result, because the order in which a directory gives its entries is
    // not fixed. After cd only the directory qualifies, so more Tabs stay on it.
    std::vector<std::u16string> OneOf;
  } Cases[] = {
      {"type al\t\n", {u"type alpha.txt", u"type \"alps dir\""}},
      {"type al\t\t\t\n", {u"type alpha.txt", u"type \"alps dir\""}},
      {"cd al\t\n", {u"cd \"alps dir\""}},
      {"cd al\t\t\n", {u"cd \"alps dir\""}},
      {"type fs0:\\\\be\t\n", {u"type fs0:\\beta.txt"}},
      {"type \\\\be\t\n", {u"type \\beta.txt"}},
      {"type zz\t\n", {u"type zz"}},
      {"type \"alps dir\\\\in\t\n", {u"type \"alps dir\\inner.txt"}},
  };
  for (const auto &Case : Cases) {
    Keys(Case.Keys);
    std::u16string Line;
    EXPECT_EQ(ReadLine(Line), EFI_SUCCESS) << Case.Keys;
    EXPECT_THAT(Case.OneOf, ::testing::Contains(Line)) << Case.Keys;
  }
  // Two Tabs give both names; three come back to the first.
  std::u16string One, Two, Three;
  // One script feeds three reads, with one, two and three Tabs. With two matches the third Tab
  // wraps round, whichever name came first.
  Keys("x al\t\nx al\t\t\nx al\t\t\t\n");
  EXPECT_EQ(ReadLine(One), EFI_SUCCESS);
  EXPECT_EQ(ReadLine(Two), EFI_SUCCESS);
  EXPECT_EQ(ReadLine(Three), EFI_SUCCESS);
  EXPECT_NE(One, Two);
  EXPECT_EQ(One, Three);
  EXPECT_EQ(OpenShellFiles(), 0u) << "completion lists are freed";
}

// A console input that notes the logger's view before each key it hands on.
struct ViewProbeInput {
  // First member for the same reason as in FailingInput: ReadKey recovers the probe from the
  // protocol pointer.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Real;
  const CONSOLE_LOGGER_STATE *Logger;
  std::vector<UINTN> Views;

  static EFI_STATUS EFIAPI ReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
  {
    auto *Probe = reinterpret_cast<ViewProbeInput *>(This);
    // Noted before the key is fetched, so each value shows what the previous key did to the view.
    // A call that yields no key adds a value too.
    Probe->Views.push_back(Probe->Logger->CurrentStartRow);
    return Probe->Real->ReadKeyStroke(Probe->Real, Key);
  }
};

TEST_F(FileObjectTest, CompletionIsCutToTheLinesCapacity)
{
  PutFile(u"fs0:", "alphabet.txt", "a");
  // 40 bytes: nineteen characters and the terminator.
  Keys("type fs0:\\\\alp\t\n");
  std::u16string Line;
  // The full completion, "type fs0:\alphabet.txt", has 22 characters. The buffer takes 40 / 2 - 1
  // = 19, so the last three are cut and the terminator still fits.
  EXPECT_EQ(ReadLine(Line, 40), EFI_SUCCESS);
  EXPECT_EQ(Line, u"type fs0:\\alphabet.");
}

TEST_F(FileObjectTest, PageKeysMoveTheLoggerViewAndTheNextKeyReturnsToTheLiveScreen)
{
  // The script comes before the logger because Keys starts a new console, and the logger has to be
  // installed over the one in use.
  Keys("{pgup}{pgup}{pgdn}x\n");
  CONSOLE_LOGGER_STATE *Logger = nullptr;
  ASSERT_EQ(InstallConsoleLogger(ShellInfoObject.LogScreenCount, &Logger), EFI_SUCCESS);
  ShellInfoObject.ConsoleInfo = Logger;
  // Sixty lines exceed the 25 rows, which gives the view earlier rows to move back to.
  for (int Index = 0; Index < 60; Index++) {
    Show(u"line " + std::u16string(1, char16_t(u'0' + Index / 10)) + std::u16string(1, char16_t(u'0' + Index % 10)) +
         u"\r\n");
  }
  const UINTN Live = Logger->CurrentStartRow;
  // Borrows the real input's wait event, so the editor still wakes when the script has a key
  // ready.
  ViewProbeInput Probe = {{nullptr, ViewProbeInput::ReadKey, gST->ConIn->WaitForKey}, gST->ConIn, Logger, {}};
  Probe.Protocol.Reset = gST->ConIn->Reset;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Real = gST->ConIn;
  gST->ConIn = &Probe.Protocol;
  std::u16string Line;
  EXPECT_EQ(ReadLine(Line), EFI_SUCCESS);
  gST->ConIn = Real;
  EXPECT_EQ(Line, u"x");
  const UINTN Half = kRows / 2;
  // Before each key: live, one page back, two back, one back (after PageDown), then
  // live again once x was typed.
  ASSERT_GE(Probe.Views.size(), 5u);
  // A page step is half the screen, 25 / 2 = 12 rows, so the start row goes 0, -12, -24, -12 and 0
  // relative to the live one.
  const std::vector<UINTN> Expected = {Live, Live - Half, Live - 2 * Half, Live - Half, Live};
  EXPECT_EQ(std::vector<UINTN>(Probe.Views.begin(), Probe.Views.begin() + 5), Expected);
  EXPECT_EQ(Logger->CurrentStartRow, Logger->OriginalStartRow) << "back on the live screen";
  EXPECT_EQ(ScreenRow(kRows - 3), u"line 59");
  EXPECT_EQ(ScreenRow(kRows - 2), u"x") << "drawn on the live screen";
  // The logger is taken off the console before its state is freed, and the shell's pointer is
  // cleared so that teardown does not meet freed memory.
  EXPECT_EQ(UninstallConsoleLogger(Logger), EFI_SUCCESS);
  gBS->FreePool(Logger);
  ShellInfoObject.ConsoleInfo = nullptr;
}

} // namespace
} // namespace Host::Test
