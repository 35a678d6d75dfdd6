// Consoles over shell files: keys from UCS-2 and ASCII files up to their end, the line
// editor over such an input, and text output into a file.
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "Memory.h"
#include "Images.h"
#include "Events.h"
#include "KeyScriptConsole.h"
#include "ShellTest.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <fstream>
#include <string>

namespace Host::Test {
namespace {

// Wraps files as text consoles and checks both directions at byte level. Input tests write a host
// file, open it as a shell file, build a console over it with CreateFileConsoleIn and pull keys
// through the protocol until it answers EFI_NOT_READY. One of them puts such a console in
// gST->ConIn, so that ConsoleStdInFile reads lines from it. The output test writes through the
// protocol and then compares the host file. Closing a console leaves its file open, so each test
// closes the console first and the file afterwards.
class ConsoleWrappersTest : public ShellTest {
protected:
  // Shell state is reset before InitShellAccess, and the scripted console is started last, so each
  // test begins with a working shell and a live gST console.
  ConsoleWrappersTest()
  {
    ResetShellInfo();
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    Console_.Start("", false);
  }
  ~ConsoleWrappersTest() override
  {
    // Matters when a fatal assertion leaves a test while ConIn still points at a file console:
    // without it the system table would keep the replaced input after the test.
    if (SavedConIn_ != nullptr) {
      gST->ConIn = SavedConIn_;
    }
    // History entries are pool blocks with a separately allocated text buffer. The text is freed
    // before its node because the pointer to it is read from the node.
    while (!IsListEmpty(&ShellInfoObject.LineHistory)) {
      LIST_LINK *Node = GetFirstNode(&ShellInfoObject.LineHistory);
      UnlinkNode(Node);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
      PoolFree(BASE_CR(Node, BUFFER_NODE, Link));
    }
    ResetShellInfo();
  }

  // Puts Bytes on the volume unchanged and returns a read handle that the caller must close. Name
  // is widened byte by byte, so it must be plain ASCII.
  SHELL_FILE_HANDLE Open(const std::string &Name, const std::string &Bytes)
  {
    PutFile(u"fs0:", Name, Bytes);
    SHELL_FILE_HANDLE File = nullptr;
    const std::u16string Path = u"fs0:\\" + std::u16string(Name.begin(), Name.end());
    EXPECT_EQ(Shell().OpenFileByName(Path.c_str(), &File, EFI_FILE_MODE_READ), EFI_SUCCESS);
    return File;
  }

  // Every key the input gives until it reports the end (at most Limit).
  static std::u16string DrainKeys(FILE_CONSOLE_IN *Input, size_t Limit = 64)
  {
    // The cast requires the text input protocol to sit at the very start of FILE_CONSOLE_IN. The
    // interface check in the first test holds the same rule.
    auto *Protocol = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Input);
    std::u16string Keys;
    for (size_t Step = 0; Step < Limit; Step++) {
      // The scan code is preset to 0xFFFF so that a read which reports success without filling in
      // the key fails the SCAN_NULL check below.
      EFI_INPUT_KEY Key = {0xFFFF, 0};
      const EFI_STATUS Status = Protocol->ReadKeyStroke(Protocol, &Key);
      if (Status == EFI_NOT_READY) {
        break;
      }
      EXPECT_EQ(Status, EFI_SUCCESS);
      EXPECT_EQ(Key.ScanCode, SCAN_NULL);
      Keys += Key.UnicodeChar;
    }
    return Keys;
  }

  // Counts the pool blocks recorded for the current image. Equal counts before and after a
  // sequence show that it gave back what it allocated, so anything kept on purpose, such as line
  // history, must be freed before the second count.
  UINTN PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  KeyScriptConsole Console_{B()};
  // Set only while a test has replaced gST->ConIn. The destructor takes a non-null value as the
  // order to restore it.
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *SavedConIn_ = nullptr;
};

// Copies the text's memory in host byte order, two bytes per character and no terminator, so u"ab"
// becomes four bytes. The explicit length keeps the zero high bytes from ending the string.
std::string Utf16File(const std::u16string &Text)
{
  return std::string(reinterpret_cast<const char *>(Text.data()), Text.size() * 2);
}

TEST_F(ConsoleWrappersTest, UnicodeFileGivesOneKeyPerCharacterThenEnds)
{
  // Keys lists what must arrive. The marked file holds five 16-bit units but gives four keys, as
  // the leading U+FEFF is swallowed. The odd file has 2 * 2 + 1 = 5 bytes, so its third key is
  // built from a single byte.
  const struct {
    const char *Name;
    std::string Bytes;
    std::u16string Keys;
  } Cases[] = {
      {"no mark", Utf16File(u"abcde"), u"abcde"},
      {"mark skipped",
       Utf16File(u"\xFEFF"
                 u"abcd"),
       u"abcd"},
      {"empty", "", u""},
      {"odd last byte", Utf16File(u"ab") + "c", u"abc"},
  };
  for (const auto &Case : Cases) {
    SHELL_FILE_HANDLE File = Open("keys.txt", Case.Bytes);
    EFI_HANDLE Handle = nullptr;
    FILE_CONSOLE_IN *Input = CreateFileConsoleIn(File, &Handle);
    ASSERT_NE(Input, nullptr) << Case.Name;
    EXPECT_EQ(Handle, Input->Handle);
    VOID *Interface = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, Input);
    // The counter is in bytes and still includes the mark: 10 for the marked file, although only
    // four characters will be delivered.
    EXPECT_EQ(Input->RemainingBytes, Case.Bytes.size());
    std::u16string Keys = DrainKeys(Input);
    if (Case.Bytes.size() % 2 == 1) {
      // The odd byte comes as the low half of a last key.
      ASSERT_FALSE(Keys.empty());
      // Only the low byte of that key is compared, which for "c" is 0x63. The high half has no
      // byte in the file behind it, so the test makes no demand on it.
      Keys.back() = char16_t(Keys.back() & 0xFF);
    }
    EXPECT_EQ(Keys, Case.Keys) << Case.Name;
    EFI_INPUT_KEY Key = {};
    auto *Protocol = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Input);
    EXPECT_EQ(Protocol->ReadKeyStroke(Protocol, &Key), EFI_NOT_READY) << "every further call";
    EXPECT_EQ(Protocol->ReadKeyStroke(Protocol, &Key), EFI_NOT_READY);
    EXPECT_TRUE(IsFileConsoleInAtEnd(Protocol));
    // The event stays signalled even at the end. A reader that waits before each key therefore
    // wakes up and gets to see EFI_NOT_READY instead of hanging.
    EXPECT_EQ(gBS->CheckEvent(Input->WaitForKey), EFI_SUCCESS) << "always ready";
    EXPECT_EQ(Protocol->ReadKeyStroke(nullptr, &Key), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Protocol->ReadKeyStroke(Protocol, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(CloseFileConsoleIn(Input), EFI_SUCCESS);
    // Closing must take the protocol off the handle, or a later lookup would find an interface
    // whose console is gone.
    EXPECT_NE(gBS->HandleProtocol(Handle, &gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
    Shell().CloseFile(File);
  }
}

TEST_F(ConsoleWrappersTest, AsciiInputThroughTheConvertingWrapperDeliversEveryByte)
{
  AsciiConsoleInput = TRUE;
  PutFile(u"fs0:", "keys.txt", "hello");
  SHELL_FILE_HANDLE File = CreateConvertingFile(OpenOnVolume(u"keys.txt", EFI_FILE_MODE_READ), FALSE);
  ASSERT_NE(File, nullptr);
  EFI_HANDLE Handle = nullptr;
  FILE_CONSOLE_IN *Input = CreateFileConsoleIn(File, &Handle);
  ASSERT_NE(Input, nullptr);
  // Counts the bytes of the file itself, one per ASCII character, and not the ten bytes of widened
  // text or the mark that the wrapper puts in front.
  EXPECT_EQ(Input->RemainingBytes, 5u);
  EXPECT_EQ(DrainKeys(Input), u"hello");
  EXPECT_EQ(CloseFileConsoleIn(Input), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(ConsoleWrappersTest, InputStartsAtTheFilesPosition)
{
  SHELL_FILE_HANDLE File = Open("keys.txt", Utf16File(u"skipme"));
  // Byte 8 is past four 2-byte characters of the 12-byte file, which leaves "me". A console that
  // rewound the file would deliver "skipme".
  ASSERT_EQ(Shell().SetFilePosition(File, 8), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  FILE_CONSOLE_IN *Input = CreateFileConsoleIn(File, &Handle);
  ASSERT_NE(Input, nullptr);
  EXPECT_EQ(DrainKeys(Input), u"me");
  EXPECT_EQ(CloseFileConsoleIn(Input), EFI_SUCCESS);
  Shell().CloseFile(File);
}

TEST_F(ConsoleWrappersTest, LineEditorOverAFileReadsEachLineAndReportsTheEnd)
{
  const UINTN Before = PoolBlocks();
  // The first line ends with a carriage return and the second with the end of the file, so both
  // ways of finishing a line are covered.
  SHELL_FILE_HANDLE File = Open("script.txt", Utf16File(u"\xFEFF"
                                                        u"one\rtwo"));
  EFI_HANDLE Handle = nullptr;
  FILE_CONSOLE_IN *Input = CreateFileConsoleIn(File, &Handle);
  ASSERT_NE(Input, nullptr);
  SavedConIn_ = gST->ConIn;
  gST->ConIn = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Input);
  const struct {
    EFI_STATUS Status;
    std::u16string Line;
  } Reads[] = {
      {EFI_SUCCESS, u"one"},
      {EFI_SUCCESS, u"two"},
      {EFI_END_OF_FILE, u""},
      {EFI_END_OF_FILE, u""},
  };
  for (const auto &Read : Reads) {
    CHAR16 Buffer[64];
    UINTN Size = sizeof(Buffer);
    // Size goes in as the buffer's capacity in bytes and comes back as the line's length in bytes
    // without the terminator, 6 for "one". Once the input has run out, repeated reads keep
    // returning EFI_END_OF_FILE with an empty line.
    EXPECT_EQ(ConsoleStdInFile.Read(&ConsoleStdInFile, &Size, Buffer), Read.Status);
    EXPECT_EQ(std::u16string(Buffer), Read.Line);
    EXPECT_EQ(Size, Read.Line.size() * 2);
  }
  // ConIn must stop pointing at the file console before that console is closed. Clearing the saved
  // pointer tells the destructor that nothing is left to restore.
  gST->ConIn = SavedConIn_;
  SavedConIn_ = nullptr;
  EXPECT_EQ(CloseFileConsoleIn(Input), EFI_SUCCESS);
  Shell().CloseFile(File);
  // The two lines read were added to the history as pool blocks. They are released here, ahead of
  // the destructor, so that the count below shows only what the console or the editor failed to
  // free.
  while (!IsListEmpty(&ShellInfoObject.LineHistory)) {
    LIST_LINK *Node = GetFirstNode(&ShellInfoObject.LineHistory);
    UnlinkNode(Node);
    PoolFree(BASE_CR(Node, BUFFER_NODE, Link)->Buffer);
    PoolFree(BASE_CR(Node, BUFFER_NODE, Link));
  }
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(ConsoleWrappersTest, InputOverAFileWithoutSizeHasNoKeys)
{
  EFI_HANDLE Handle = nullptr;
  // NulFile answers GetInfo with EFI_UNSUPPORTED. The console must still be created and must take
  // the unknown size as zero bytes.
  FILE_CONSOLE_IN *Input = CreateFileConsoleIn(&NulFile, &Handle);
  ASSERT_NE(Input, nullptr);
  EXPECT_EQ(Input->RemainingBytes, 0u);
  EXPECT_EQ(DrainKeys(Input), u"");
  EXPECT_TRUE(IsFileConsoleInAtEnd(reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Input)));
  EXPECT_EQ(CloseFileConsoleIn(Input), EFI_SUCCESS);
}

TEST_F(ConsoleWrappersTest, CreationRefusesMissingArguments)
{
  EFI_HANDLE Handle = nullptr;
  SHELL_FILE_HANDLE File = Open("keys.txt", "ab");
  EXPECT_EQ(CreateFileConsoleIn(nullptr, &Handle), nullptr);
  EXPECT_EQ(CreateFileConsoleIn(File, nullptr), nullptr);
  EXPECT_EQ(CreateFileConsoleOut(nullptr, &Handle, gST->ConOut), nullptr);
  EXPECT_EQ(CreateFileConsoleOut(File, nullptr, gST->ConOut), nullptr);
  EXPECT_EQ(CreateFileConsoleOut(File, &Handle, nullptr), nullptr);
  EXPECT_EQ(CloseFileConsoleIn(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CloseFileConsoleOut(nullptr), EFI_INVALID_PARAMETER);
  // None of the refused calls may have installed a handle on its way to failing.
  EXPECT_EQ(Handle, nullptr);
  Shell().CloseFile(File);
}

TEST_F(ConsoleWrappersTest, OutputGoesToTheFileWithoutTerminatorsOrColours)
{
  const UINTN Before = PoolBlocks();
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(
      Shell().OpenFileByName(u"fs0:\\out.txt", &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE),
      EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = gST->ConOut;
  EFI_HANDLE Handle = nullptr;
  FILE_CONSOLE_OUT *Output = CreateFileConsoleOut(File, &Handle, Real);
  ASSERT_NE(Output, nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = &Output->Protocol;
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Out);
  EXPECT_NE(Out->Mode, Real->Mode) << "a copy";
  EXPECT_EQ(Out->Mode->MaxMode, Real->Mode->MaxMode);
  EXPECT_EQ(Out->Mode->Attribute, Real->Mode->Attribute);
  // Kept to show later that SetAttribute reports success without touching the copied mode.
  const INT32 Attribute = Out->Mode->Attribute;

  EXPECT_EQ(Out->OutputString(Out, u"first "), EFI_SUCCESS);
  EXPECT_EQ(Out->SetAttribute(Out, EFI_YELLOW), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 5, 5), EFI_SUCCESS);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->TestString(Out, u"x"), EFI_SUCCESS);
  EXPECT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  // Unlike the calls above, which succeed and do nothing visible to the file, a mode change is
  // refused.
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->OutputString(Out, u"second\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Attribute, Attribute) << "the copy never changes";
  // The two pairs start with different values, so the comparison fails if neither call fills them
  // in.
  UINTN Columns = 0, Rows = 0, RealColumns = 1, RealRows = 1;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), Real->QueryMode(Real, 0, &RealColumns, &RealRows));
  EXPECT_EQ(Columns, RealColumns);
  EXPECT_EQ(Rows, RealRows);
  // An out-of-range mode must give the same status as the real console.
  EXPECT_EQ(Out->QueryMode(Out, 99, &Columns, &Rows), Real->QueryMode(Real, 99, &RealColumns, &RealRows));

  EXPECT_EQ(CloseFileConsoleOut(Output), EFI_SUCCESS);
  EXPECT_NE(gBS->HandleProtocol(Handle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Shell().CloseFile(File), EFI_SUCCESS) << "the file stays open for its owner";
  EXPECT_EQ(PoolBlocks(), Before);
  // Opened as binary so that the host does not translate line ends. The file must hold exactly 14
  // characters, 28 bytes: no mark in front and no terminator between the two strings.
  std::ifstream Host(Folder() / "out.txt", std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(Host)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Bytes, Utf16File(u"first second\r\n"));
}

} // namespace
} // namespace Host::Test
