// Redirection of a command's standard files and the system table's consoles to files, the
// NUL device and environment variables, its refusals, and the restore afterwards.
#include "ConsoleWrappers.h"
#include "Faults.h"
#include "FileHandleWrappers.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScriptConsole.h"
#include "Memory.h"
#include "ShellEnvVar.h"
#include "Redirection.h"
#include "ShellStrDefs.h"
#include "ShellTest.h"
#include "Variables.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace Host::Test {
namespace {

namespace fs = std::filesystem;

// Passes command lines to SetupRedirection and RestoreRedirection and checks streams, consoles,
// files, variables, descriptors and pool between and after the two calls. The nested Redirection
// object sets up in its constructor and restores in its destructor, so the end of its block is
// where targets are closed, and their contents are mostly checked after it. Streams snapshots show
// whether everything came back in place. The fixture points the shell's globals at the test board
// and routes file closing through the test shell's own list. One table drives the operator forms
// and another the refused lines.
const std::u16string kUnableMessage = u"Unable to redirect file.\r\n";
const std::u16string kRedundantMessage = u"Redundant redirection specified.\r\n";
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
// Differs from kVolatile by the non-volatile bit alone. Output to a variable leaves it volatile,
// and a variable that has this bit is refused as an output target.
constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Cuts each unit down to one char, so the result is right for ASCII text. That is enough for the
// trace labels and for the expected bytes of ASCII files.
std::string Narrow(const std::u16string &Text)
{
  return std::string(Text.begin(), Text.end());
}

// File bytes of a text: UCS-2 after its mark, or ASCII.
std::string Ucs2File(const std::u16string &Text)
{
  // The mark U+FEFF is stored low byte first, like the characters after it: "old" becomes FF FE 6F
  // 00 6C 00 64 00.
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    Bytes.push_back(char(C & 0xFF));
    Bytes.push_back(char(C >> 8));
  }
  return Bytes;
}

// Host descriptors held: every file open on a board volume holds one.
size_t OpenDescriptors()
{
  // Reading the directory holds a descriptor too, and it is counted in both calls alike. The
  // number is therefore useful only in comparison with an earlier one.
  return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Computes what the header's CRC should be. The CRC is defined over the header with its own field
// at zero, so the field is cleared for the calculation and then put back. The table is left as it
// was found, which lets callers compare the stored value with this result in one expression.
UINT32 TableCrc()
{
  const UINT32 Stored = gST->Hdr.CRC32;
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Stored;
  return Crc;
}

// The system table's consoles and the protocol's handles, to compare before and after.
struct Streams {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_HANDLE StdErrHandle;
  SHELL_FILE_HANDLE In, Out, Err;
  // Compares all nine members by pointer value, so a single console, handle or file that was not
  // put back makes two snapshots differ.
  bool operator==(const Streams &) const = default;
};

class ShellRedirectionTest : public ShellTest {
protected:
  ShellRedirectionTest() : Hii_(B())
  {
    ResetShellInfo();
    gRT = B().RuntimeServices();
    ResetListHead(&gShellEnvVarList);
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    gUnicodeCollation = nullptr;
    EXPECT_EQ(EnsureCollation(), EFI_SUCCESS);
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
    ShellInfoObject.ShellHiiHandle = AddHiiPackageList(&gShellImageFileGuid, nullptr, ShellStrings, nullptr);
    EXPECT_NE(ShellInfoObject.ShellHiiHandle, nullptr);
    Console_.Start("", false);
    // The test shell keeps its own list of the files it opened; a converting wrapper's file
    // is closed through it, as the wrapper would close it.
    EFI_FILE_PROTOCOL *Probe = CreateConvertingFile(&NulFile, FALSE);
    // The probe wrapper is made only to learn the address of the Close function that converting
    // wrappers carry. CloseThroughTestShell tells wrappers from other files by that address.
    EXPECT_NE(Probe, nullptr);
    WrapperClose_ = Probe->Close;
    Probe->Close(Probe);
    // The original function has to be saved before it is replaced: the replacement calls it, and
    // the destructor puts it back.
    TestShellClose_ = Shell().CloseFile;
    Shell().CloseFile = CloseThroughTestShell;
  }
  ~ShellRedirectionTest() override
  {
    EXPECT_EQ(Assertions(), std::vector<std::string>{});
    Shell().CloseFile = TestShellClose_;
    RemoveHiiPackageList(ShellInfoObject.ShellHiiHandle);
    ResetEnvList();
    ResetShellInfo();
    // The next test's board has a collation service of its own.
    gUnicodeCollation = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
    gRT = nullptr;
  }

  // Counts the memory records of the current image. A block that a set-up and restore leave behind
  // shows as a larger count than before.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  Streams Now()
  {
    // The values fill Streams by position, so they have to keep the order of its members: six from
    // the system table, then three from the shell parameters.
    return {gST->ConIn,         gST->ConsoleInHandle,     gST->ConOut,        gST->ConsoleOutHandle,
            gST->StdErr,        gST->StandardErrorHandle, Parameters().StdIn, Parameters().StdOut,
            Parameters().StdErr};
  }

  // One redirected command line: set up on construction, restored by Restore.
  struct Redirection {
    ShellRedirectionTest &Test;
    std::u16string Line;
    // A writable copy of the line, because the set-up cuts the redirections out of it in place.
    // Command() then reads what is left for the command: "cmd a > target.txt" becomes "cmd a".
    std::vector<CHAR16> Text;
    EFI_STATUS Status = EFI_SUCCESS;
    // The set-up stores the previous handles here, and the restore takes them back from here, so
    // this object has to outlive the redirection.
    SHELL_FILE_HANDLE OldIn = nullptr, OldOut = nullptr, OldErr = nullptr;
    SAVED_CONSOLES Saved = {};
    // Lets a test restore early and look at the result, without the destructor restoring a second
    // time.
    bool Restored = false;

    Redirection(ShellRedirectionTest &T, const std::u16string &CommandLine) : Test(T), Line(CommandLine)
    {
      Text.assign(Line.begin(), Line.end());
      // The terminator is not part of the string's range, but both the set-up and Command() read
      // the text up to it.
      Text.push_back(0);
      Status = SetupRedirection(&Test.Parameters(), Text.data(), &OldIn, &OldOut, &OldErr, &Saved);
    }
    // Runs after a refused or failed set-up too. The restore has to succeed there as well and undo
    // whatever part had been done.
    ~Redirection() { Restore(); }
    std::u16string Command() const { return std::u16string(Text.data()); }
    void Restore()
    {
      if (!Restored) {
        EXPECT_EQ(RestoreRedirection(&Test.Parameters(), &OldIn, &OldOut, &OldErr, &Saved), EFI_SUCCESS);
        Restored = true;
      }
    }
  };

  fs::path HostPath(const std::string &Name) const { return Folder() / Name; }
  bool Exists(const std::string &Name) const { return fs::exists(HostPath(Name)); }
  // Reads in binary, so marks and line ends are compared exactly. A missing file reads as an empty
  // string, so tests that care about the difference ask Exists.
  std::string FileBytes(const std::string &Name) const
  {
    std::ifstream In(HostPath(Name), std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
  }

  // Reads the variable store itself, not the shell's list of variables. Any failure counts as "no
  // variable", including a value larger than the 4096-byte buffer, so values can be up to 2048
  // characters long.
  std::optional<std::u16string> Variable(const std::u16string &Name, UINT32 *Atts = nullptr)
  {
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    UINT32 Found = 0;
    if (B().Variables().GetVariable(Name.c_str(), &gShellEnvironmentVendorGuid, &Found, &Size, Data.data()) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    if (Atts != nullptr) {
      *Atts = Found;
    }
    return std::u16string(reinterpret_cast<const char16_t *>(Data.data()), Size / 2);
  }
  void PutVariable(const std::u16string &Name, const std::u16string &Value, UINT32 Atts)
  {
    // The store and the shell's list are filled separately, and they count differently: the store
    // gets the bare text and the list gets its terminator too. "old" is 6 bytes in the first and 8
    // in the second.
    ASSERT_EQ(B().Variables().SetVariable(Name.c_str(), &gShellEnvironmentVendorGuid, Atts, Value.size() * 2,
                                          (VOID *)Value.data()),
              EFI_SUCCESS);
    ASSERT_EQ(StoreEnvListEntry(Name.c_str(), Value.c_str(), (Value.size() + 1) * 2, Atts), EFI_SUCCESS);
  }

  static EFI_STATUS Write(SHELL_FILE_HANDLE Handle, const std::u16string &Text)
  {
    // The size is in bytes and leaves the terminator out, so no NUL ends up in the target.
    UINTN Size = Text.size() * sizeof(char16_t);
    return mShellProtocol->WriteFile(Handle, &Size, (VOID *)Text.c_str());
  }
  // Makes a single read of at most 512 bytes, or 256 characters, which is ample for the short
  // texts used here. Size comes back as the bytes read and sets the length of the result.
  static std::u16string ReadAll(SHELL_FILE_HANDLE Handle)
  {
    char16_t Buffer[256] = {};
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(mShellProtocol->ReadFile(Handle, &Size, Buffer), EFI_SUCCESS);
    return std::u16string(Buffer, Size / 2);
  }
  // Keys from the system table's console input until it has none.
  static std::u16string Keys()
  {
    std::u16string Text;
    // The limit of 64 keys ends the loop even if the console goes on delivering keys, so a fault
    // there fails a comparison instead of hanging the test.
    for (int Guard = 0; Guard < 64; Guard++) {
      EFI_INPUT_KEY Key = {};
      if (gST->ConIn->ReadKeyStroke(gST->ConIn, &Key) != EFI_SUCCESS) {
        break;
      }
      Text.push_back(Key.UnicodeChar);
    }
    return Text;
  }

  // The test shell's list knows the file inside a converting wrapper but not the wrapper. So the
  // inner file is closed through the saved function, whose status is returned, and then the
  // wrapper is closed on its own. Other files go straight to the saved function.
  static EFI_STATUS EFIAPI CloseThroughTestShell(SHELL_FILE_HANDLE File)
  {
    if (File != nullptr && File->Close == WrapperClose_) {
      auto *Wrapper = reinterpret_cast<TEXT_CONVERTING_FILE *>(File);
      const EFI_STATUS Status = TestShellClose_(Wrapper->Inner);
      // Swapping in the NUL file first means that the wrapper's own Close finds a harmless file
      // and not the one that was closed a line earlier.
      Wrapper->Inner = &NulFile;
      File->Close(File);
      return Status;
    }
    return TestShellClose_(File);
  }

  // These two are static because the replacement is installed as a plain function pointer and has
  // no fixture object to reach them through.
  static inline EFI_FILE_CLOSE WrapperClose_ = nullptr;
  static inline EFI_SHELL_CLOSE_FILE TestShellClose_ = nullptr;
  HiiDatabase Hii_;
  KeyScriptConsole Console_{B()};
};

enum class Stream { In, Out, Err };
enum class Kind { File, Variable };

// One operator and its meaning. Append keeps the target's old text, and Ascii selects one byte per
// character in place of UCS-2 with its mark. For example, "2>a" sends the error stream to a file,
// replaces what it held and writes ASCII.
struct FormCase {
  const char16_t *Operator;
  Stream Where;
  Kind Target;
  bool Append;
  bool Ascii;
};

// Every operator, with what it does.
const FormCase kForms[] = {
    {u">", Stream::Out, Kind::File, false, false},       {u"1>", Stream::Out, Kind::File, false, false},
    {u">>", Stream::Out, Kind::File, true, false},       {u"1>>", Stream::Out, Kind::File, true, false},
    {u">a", Stream::Out, Kind::File, false, true},       {u"1>a", Stream::Out, Kind::File, false, true},
    {u">>a", Stream::Out, Kind::File, true, true},       {u"1>>a", Stream::Out, Kind::File, true, true},
    {u">v", Stream::Out, Kind::Variable, false, false},  {u"1>v", Stream::Out, Kind::Variable, false, false},
    {u">>v", Stream::Out, Kind::Variable, true, false},  {u"1>>v", Stream::Out, Kind::Variable, true, false},
    {u"2>", Stream::Err, Kind::File, false, false},      {u"2>>", Stream::Err, Kind::File, true, false},
    {u"2>a", Stream::Err, Kind::File, false, true},      {u"2>v", Stream::Err, Kind::Variable, false, false},
    {u"2>>v", Stream::Err, Kind::Variable, true, false}, {u"<", Stream::In, Kind::File, false, false},
    {u"<a", Stream::In, Kind::File, false, true},        {u"<v", Stream::In, Kind::Variable, false, false},
};

TEST_F(ShellRedirectionTest, EveryOutputFormWritesItsTargetInItsTextForm)
{
  for (const FormCase &Case : kForms) {
    if (Case.Where == Stream::In) {
      continue;
    }
    SCOPED_TRACE(Narrow(Case.Operator));
    const bool Error = Case.Where == Stream::Err;
    const std::string Name = "target.txt";
    // What the target holds before: text in the form the operator writes.
    if (Case.Target == Kind::File) {
      // The forms share one file name and one variable, so the old text is written afresh in each
      // pass. It has to be in the operator's form because appending to a file of the other form is
      // refused.
      PutFile(u"fs0:", Name, Case.Ascii ? std::string("old") : Ucs2File(u"old"));
    } else {
      PutVariable(u"target", u"old", kVolatile);
    }
    const Streams Before = Now();
    const UINT32 CrcBefore = TableCrc();
    const size_t Open = OpenDescriptors();
    {
      Redirection R(*this, std::u16string(u"cmd a ") + Case.Operator + u" " +
                               (Case.Target == Kind::File ? u"target.txt" : u"target"));
      ASSERT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(R.Command(), u"cmd a");
      // Swapping a console changes the table's header area, so the stored CRC has to be right
      // during the command as well as after the restore.
      EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
      SHELL_FILE_HANDLE Handle = Error ? Parameters().StdErr : Parameters().StdOut;
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = Error ? gST->StdErr : gST->ConOut;
      EXPECT_NE(Handle, Error ? Before.Err : Before.Out);
      EXPECT_NE(Console, Error ? Before.StdErr : Before.ConOut);
      // The choice is crossed on purpose: when the error stream is redirected, the output console
      // has to be the untouched one, and the other way round.
      EXPECT_EQ(Error ? gST->ConOut : gST->StdErr, Error ? Before.ConOut : Before.StdErr) << "the other console";
      EXPECT_EQ(Parameters().StdIn, Before.In);
      // One text goes through the file handle and one through the console. Both have to reach the
      // same target in the order written, which gives "new!" for a replacing form and "oldnew!"
      // for an appending one.
      EXPECT_EQ(Write(Handle, u"new"), EFI_SUCCESS);
      EXPECT_EQ(Console->OutputString(Console, u"!"), EFI_SUCCESS);
    }
    EXPECT_EQ(Now(), Before);
    EXPECT_EQ(TableCrc(), CrcBefore);
    const std::u16string Expected = Case.Append ? u"oldnew!" : u"new!";
    if (Case.Target == Kind::File) {
      EXPECT_EQ(FileBytes(Name), Case.Ascii ? Narrow(Expected) : Ucs2File(Expected));
    } else {
      UINT32 Atts = 0;
      EXPECT_EQ(Variable(u"target", &Atts), Expected);
      EXPECT_EQ(Atts, kVolatile);
    }
    EXPECT_EQ(OpenDescriptors(), Open) << "every target closed";
  }
}

TEST_F(ShellRedirectionTest, EveryOutputFormMakesAMissingTarget)
{
  for (const FormCase &Case : kForms) {
    if (Case.Where == Stream::In) {
      continue;
    }
    SCOPED_TRACE(Narrow(Case.Operator));
    // A file left by the previous form would hide a failure to create one. Variables are cleared
    // at the end of the pass for the same reason.
    fs::remove(HostPath("made.txt"));
    {
      Redirection R(*this,
                    std::u16string(u"cmd ") + Case.Operator + u" made" + (Case.Target == Kind::File ? u".txt" : u""));
      ASSERT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(Write(Case.Where == Stream::Err ? Parameters().StdErr : Parameters().StdOut, u"x\r\n"), EFI_SUCCESS);
    }
    if (Case.Target == Kind::File) {
      EXPECT_EQ(FileBytes("made.txt"), Case.Ascii ? std::string("x\r\n") : Ucs2File(u"x\r\n"));
    } else {
      // The variable file drops the line end of its last line.
      EXPECT_EQ(Variable(u"made"), u"x");
      // Setting a variable with size 0 deletes it from the store. The shell's list has its own
      // entry, which has to be dropped separately.
      B().Variables().SetVariable(u"made", &gShellEnvironmentVendorGuid, kVolatile, 0, nullptr);
      DropEnvListEntry(u"made");
    }
  }
}

TEST_F(ShellRedirectionTest, EveryInputFormFeedsTheStandardInputAndTheConsole)
{
  PutFile(u"fs0:", "wide.txt", Ucs2File(u"in"));
  PutFile(u"fs0:", "narrow.txt", "in");
  PutVariable(u"source", u"in", kVolatile);
  const struct {
    const char16_t *Line;
    // False for the variable source, for which just the file handle is read.
    bool Keys; // the console's keys are checked
  } Cases[] = {
      {u"cmd < wide.txt", true},
      {u"cmd <a narrow.txt", true},
      {u"cmd <v source", false},
  };
  const Streams Before = Now();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Line));
    {
      Redirection R(*this, Case.Line);
      ASSERT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(R.Command(), u"cmd");
      EXPECT_NE(gST->ConIn, Before.ConIn);
      EXPECT_NE(Parameters().StdIn, Before.In);
      EXPECT_EQ(gST->ConOut, Before.ConOut);
      EXPECT_EQ(Parameters().StdOut, Before.Out);
      // UCS-2 text comes with its mark first, whatever the source.
      EXPECT_EQ(ReadAll(Parameters().StdIn), u"\uFEFFin");
    }
    EXPECT_EQ(Now(), Before);
    if (Case.Keys) {
      // The keys are read under a second set-up, because ReadAll has already taken the text from
      // the first.
      Redirection R(*this, Case.Line);
      ASSERT_EQ(R.Status, EFI_SUCCESS);
      // The console leaves the mark out, while the file handle above delivers it as the first
      // character: "in" here against three characters there.
      EXPECT_EQ(Keys(), u"in");
    }
  }
  EXPECT_EQ(FileBytes("narrow.txt"), "in") << "inputs are only read";
  EXPECT_EQ(FileBytes("wide.txt"), Ucs2File(u"in"));
  EXPECT_EQ(Variable(u"source"), u"in");
}

TEST_F(ShellRedirectionTest, AsciiInputSetsTheOneByteKeyFlagAndTheNextSetUpClearsIt)
{
  PutFile(u"fs0:", "narrow.txt", "abc");
  {
    Redirection R(*this, u"cmd <a narrow.txt");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_TRUE(AsciiConsoleInput);
    EXPECT_EQ(Keys(), u"abc");
  }
  // The line has no operator but still passes through the set-up, which has to leave the flag
  // clear whatever the redirection before it did.
  Redirection R(*this, u"cmd");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_FALSE(AsciiConsoleInput);
}

TEST_F(ShellRedirectionTest, AllThreeStreamsTogetherAndBackInPlace)
{
  PutFile(u"fs0:", "in.txt", Ucs2File(u"k"));
  // Measured after the input file is in place, so the difference at the end belongs to the
  // redirection alone.
  const size_t Pool = PoolHeld();
  const Streams Before = Now();
  {
    Redirection R(*this, u"cmd x < in.txt > out.txt 2> err.txt");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Command(), u"cmd x");
    const Streams During = Now();
    EXPECT_NE(During.ConIn, Before.ConIn);
    EXPECT_NE(During.ConInHandle, Before.ConInHandle);
    EXPECT_NE(During.ConOut, Before.ConOut);
    EXPECT_NE(During.ConOutHandle, Before.ConOutHandle);
    EXPECT_NE(During.StdErr, Before.StdErr);
    EXPECT_NE(During.StdErrHandle, Before.StdErrHandle);
    EXPECT_NE(During.In, Before.In);
    EXPECT_NE(During.Out, Before.Out);
    EXPECT_NE(During.Err, Before.Err);
    EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
    // The consoles stand on handles of their own, found by their protocols.
    VOID *Found = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, gST->ConOut);
    EXPECT_EQ(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, gST->ConIn);
    EXPECT_EQ(Keys(), u"k");
    EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"o"), EFI_SUCCESS);
    EXPECT_EQ(gST->StdErr->OutputString(gST->StdErr, u"e"), EFI_SUCCESS);
    // The handle is remembered before the restore, since the system table holds the original one
    // again afterwards and the file console's handle could no longer be asked about.
    const EFI_HANDLE OutHandle = gST->ConsoleOutHandle;
    R.Restore();
    // The look-up has to fail now. A success would mean that the console over the closed file
    // could still be found through its handle.
    EXPECT_NE(gBS->HandleProtocol(OutHandle, &gEfiSimpleTextOutProtocolGuid, &Found), EFI_SUCCESS)
        << "the console over the file is gone";
  }
  EXPECT_EQ(Now(), Before);
  EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
  EXPECT_EQ(FileBytes("out.txt"), Ucs2File(u"o"));
  EXPECT_EQ(FileBytes("err.txt"), Ucs2File(u"e"));
  EXPECT_EQ(OpenShellFiles(), 0u);
  EXPECT_EQ(PoolHeld(), Pool);
  EXPECT_EQ(StdOutText(), u"");
}

TEST_F(ShellRedirectionTest, NestedRedirectionsComeBackInReverseOrder)
{
  const Streams Before = Now();
  {
    Redirection Outer(*this, u"script > outer.txt");
    ASSERT_EQ(Outer.Status, EFI_SUCCESS);
    const Streams During = Now();
    EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"1"), EFI_SUCCESS);
    {
      Redirection Inner(*this, u"cmd > inner.txt 2>v errors");
      ASSERT_EQ(Inner.Status, EFI_SUCCESS);
      // The inner set-up has to save the console that the outer one installed. Had it saved the
      // original, the "3" below would go to the screen and not to outer.txt.
      EXPECT_EQ(Inner.Saved.ConOut, During.ConOut);
      EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"2"), EFI_SUCCESS);
      EXPECT_EQ(gST->StdErr->OutputString(gST->StdErr, u"e"), EFI_SUCCESS);
    }
    EXPECT_EQ(Now(), During);
    EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
    EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"3"), EFI_SUCCESS);
  }
  EXPECT_EQ(Now(), Before);
  // "1" is written before the inner redirection and "3" after it, so both land in the outer file,
  // while the "2" in between goes to the inner one.
  EXPECT_EQ(FileBytes("outer.txt"), Ucs2File(u"13"));
  EXPECT_EQ(FileBytes("inner.txt"), Ucs2File(u"2"));
  EXPECT_EQ(Variable(u"errors"), u"e");
}

TEST_F(ShellRedirectionTest, LinesWithoutOperatorsChangeNothing)
{
  // An operator counts only as a word of its own outside quotes. ">out.txt" and "a>" are plain
  // text, and so is an operator that ends the line, although "cmd >  " with blanks after it is
  // refused for want of a target. A quote escaped with '^' does not close the quoted part.
  // "connect -r" is fine here because nothing is redirected.
  const char16_t *Lines[] = {
      u"echo a >out.txt",    u"echo a> out.txt", u"echo \"a > b\"",  u"echo \"x >v y\" \"2> e\"",
      u"echo \"a ^\" > b\"", u"echo a >",        u"echo <",          u"",
      u"echo a b",           u"connect -r",      u"echo \"a b\" ^|",
  };
  const Streams Before = Now();
  for (const char16_t *Line : Lines) {
    SCOPED_TRACE(Narrow(Line));
    {
      Redirection R(*this, Line);
      EXPECT_EQ(R.Status, EFI_SUCCESS);
      EXPECT_EQ(R.Command(), Line);
      EXPECT_EQ(Now(), Before);
      EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
    }
    EXPECT_EQ(Now(), Before);
    EXPECT_EQ(gST->Hdr.CRC32, TableCrc());
  }
  EXPECT_FALSE(Exists("out.txt"));
  // If the escaped quote had ended the quoted part, the line with "a ^" would have redirected to a
  // file with this name.
  EXPECT_FALSE(Exists("b\""));
  EXPECT_EQ(StdOutText(), u"");
}

// The table's CRC is set again after any change of its header since the last time,
// whoever made it, and also when nothing changed.
TEST_F(ShellRedirectionTest, TheTableCrcFollowsEveryChangeOfItsHeader)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const ConOut = gST->ConOut;
  const struct {
    const char *Name;
    std::function<void()> Change;
  } Cases[] = {
      {"Nothing", [] {}},
      {"CrcCleared", [] { gST->Hdr.CRC32 = 0; }},
      {"CrcDamaged", [] { gST->Hdr.CRC32 ^= 0x10; }},
      {"ConsoleSwapped", [] { gST->ConOut = reinterpret_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(gST->StdErr); }},
      {"ConsoleBack", [ConOut] { gST->ConOut = ConOut; }},
      {"RevisionChanged", [] { gST->Hdr.Revision++; }},
      {"RevisionBack", [] { gST->Hdr.Revision--; }},
  };
  // The cases run in this order on the same table, and the two "Back" cases undo the ones before
  // them. A change is applied twice in a pass, so the revision goes up by two and later down by
  // two.
  for (const auto &Case : Cases) {
    Case.Change();
    RefreshSystemTableCrc();
    EXPECT_EQ(gST->Hdr.CRC32, TableCrc()) << Case.Name;
    // Applied again so that this time the set-up has to notice it. Its line has no operator and
    // swaps no console, so a set-up that refreshed the CRC only after its own changes would leave
    // a wrong one.
    Case.Change();
    {
      Redirection R(*this, u"echo a b");
      EXPECT_EQ(gST->Hdr.CRC32, TableCrc()) << Case.Name;
    }
    EXPECT_EQ(gST->Hdr.CRC32, TableCrc()) << Case.Name;
  }
  gST->ConOut = ConOut;
  RefreshSystemTableCrc();
}

TEST_F(ShellRedirectionTest, AQuotedTargetMayHoldBlanksAndTheCommandSeesOnlyItsWords)
{
  {
    Redirection R(*this, u"echo \"a b\" > \"two words.txt\"");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    // The quotes around the target go away with it, while those around the command's own argument
    // stay for the command to interpret.
    EXPECT_EQ(R.Command(), u"echo \"a b\"");
    EXPECT_EQ(Write(Parameters().StdOut, u"z"), EFI_SUCCESS);
  }
  EXPECT_EQ(FileBytes("two words.txt"), Ucs2File(u"z"));
}

TEST_F(ShellRedirectionTest, NulDiscardsTheOutputAndLeavesAFileOfThatName)
{
  // Files are put under both spellings, so a redirection that opened a file and not the device
  // would change or empty one of them.
  PutFile(u"fs0:", "NUL", "keep");
  PutFile(u"fs0:", "nul", "keep");
  for (const char16_t *Line : {u"cmd > NUL", u"cmd >> nul", u"cmd >a Nul", u"cmd 2> NUL", u"cmd < NUL"}) {
    SCOPED_TRACE(Narrow(Line));
    Redirection R(*this, Line);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    const bool Input = std::u16string(Line).find(u'<') != std::u16string::npos;
    // Among these lines a '2' occurs in the error form alone, so looking for the character is
    // enough to pick the stream.
    const bool Error = std::u16string(Line).find(u'2') != std::u16string::npos;
    SHELL_FILE_HANDLE Handle = Input ? Parameters().StdIn : Error ? Parameters().StdErr : Parameters().StdOut;
    // The handle has to be the shared NUL file itself, also for ">a", so no converting wrapper may
    // be laid over it.
    EXPECT_EQ(Handle, &NulFile);
    if (!Input) {
      EXPECT_EQ(Write(Handle, u"gone"), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(FileBytes("NUL"), "keep");
  EXPECT_EQ(FileBytes("nul"), "keep");
  EXPECT_EQ(OpenShellFiles(), 0u);
}

// The rows follow a few rules. Repeating the same operator is "redundant" and gives EFI_NOT_FOUND,
// while two different operators for one stream, such as "1>" and ">", are an invalid parameter.
// One target for two streams is refused as well, and "A.TXT" counts as "a.txt". A missing input
// file gives EFI_NOT_FOUND, but a missing input variable gives EFI_INVALID_PARAMETER.
struct RefusalCase {
  const char16_t *Line;
  EFI_STATUS Status;
  bool Redundant; // message: redundant redirection, else unable to redirect
};

// Each refused line: its status and message; no target is made or changed.
const RefusalCase kRefusals[] = {
    {u"cmd > a.txt > b.txt", EFI_NOT_FOUND, true},
    {u"cmd > a.txt > > b.txt", EFI_NOT_FOUND, true},
    {u"cmd >v x >v y", EFI_NOT_FOUND, true},
    {u"cmd < a.txt < b.txt", EFI_NOT_FOUND, true},
    {u"cmd 2> a.txt 2> b.txt", EFI_NOT_FOUND, true},
    {u"cmd > a.txt >> b.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd 1> a.txt > b.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd >a a.txt 1>> b.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd 2>> a.txt 2>a b.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd 1>v x >v y", EFI_INVALID_PARAMETER, false},
    {u"cmd 2>>v x 2>v y", EFI_INVALID_PARAMETER, false},
    {u"cmd < a.txt <a b.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd > a.txt 2> a.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd > A.TXT 2>> a.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd < a.txt > a.txt", EFI_INVALID_PARAMETER, false},
    {u"cmd >v x 2>v x", EFI_INVALID_PARAMETER, false},
    {u"cmd <v x >>v x", EFI_INVALID_PARAMETER, false},
    {u"cmd > a.txt >v x", EFI_INVALID_PARAMETER, false},
    {u"cmd 2> a.txt 2>v x", EFI_INVALID_PARAMETER, false},
    {u"cmd < a.txt <v x", EFI_INVALID_PARAMETER, false},
    {u"cmd >  ", EFI_INVALID_PARAMETER, false},
    {u"cmd > \"\"", EFI_INVALID_PARAMETER, false},
    {u"cmd >v \"\" ", EFI_INVALID_PARAMETER, false},
    {u"cmd > \"a.txt", EFI_INVALID_PARAMETER, false},
    {u"connect -r > a.txt", EFI_INVALID_PARAMETER, false},
    {u"connect -r 2>v x", EFI_INVALID_PARAMETER, false},
    {u"cmd < missing.txt", EFI_NOT_FOUND, false},
    {u"cmd <a missing.txt > a.txt", EFI_NOT_FOUND, false},
    {u"cmd <v missing", EFI_INVALID_PARAMETER, false},
};

TEST_F(ShellRedirectionTest, RefusedLinesPrintTheirMessageAndTouchNoTarget)
{
  const Streams Before = Now();
  const size_t Pool = PoolHeld();
  for (const RefusalCase &Case : kRefusals) {
    SCOPED_TRACE(Narrow(Case.Line));
    // The output is emptied for each line, so the comparison below sees this line's message alone.
    ClearOutput();
    {
      Redirection R(*this, Case.Line);
      EXPECT_EQ(R.Status, Case.Status);
      // Checked before the restore: the message has to go to the original output even when the
      // refused line asked for that output to be redirected.
      EXPECT_EQ(StdOutText(), Case.Redundant ? kRedundantMessage : kUnableMessage);
    }
    EXPECT_EQ(Now(), Before);
    for (const char *Name : {"a.txt", "A.TXT", "b.txt", "missing.txt"}) {
      EXPECT_FALSE(Exists(Name)) << Name;
    }
    for (const char16_t *Name : {u"x", u"y", u"missing"}) {
      EXPECT_EQ(Variable(Name), std::nullopt) << Narrow(Name);
    }
    EXPECT_EQ(OpenShellFiles(), 0u);
  }
  EXPECT_EQ(PoolHeld(), Pool);
}

TEST_F(ShellRedirectionTest, RefusedLinesLeaveExistingTargetsAsTheyWere)
{
  PutFile(u"fs0:", "a.txt", Ucs2File(u"A"));
  PutVariable(u"x", u"X", kVolatile);
  // The first operator of these lines is fine by itself, and the line fails on the second or on
  // the two together. A set-up that emptied its first target before checking the rest would show
  // up as a changed a.txt or x.
  for (const char16_t *Line : {u"cmd > a.txt > b.txt", u"cmd >v x < missing.txt", u"cmd > a.txt <v missing",
                               u"cmd > a.txt 2> A.txt", u"cmd >v x 2>v x"}) {
    SCOPED_TRACE(Narrow(Line));
    Redirection R(*this, Line);
    EXPECT_TRUE(EFI_ERROR(R.Status));
  }
  EXPECT_EQ(FileBytes("a.txt"), Ucs2File(u"A"));
  EXPECT_EQ(Variable(u"x"), u"X");
  CHAR16 *Value = nullptr;
  UINTN Size = 0;
  // The shell's list holds a copy of the value apart from the store, so it has to be checked on
  // its own.
  EXPECT_EQ(FindEnvListEntry(u"x", &Value, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Value), u"X");
}

TEST_F(ShellRedirectionTest, AppendingRefusesAFileOfTheOtherTextForm)
{
  PutFile(u"fs0:", "wide.txt", Ucs2File(u"w"));
  PutFile(u"fs0:", "narrow.txt", "n");
  PutFile(u"fs0:", "empty.txt", "");
  // The row that replaces narrow.txt stands last, because the rows before it need the file to hold
  // ASCII text.
  const struct {
    const char16_t *Line;
    EFI_STATUS Status;
  } Cases[] = {
      {u"cmd >> narrow.txt", EFI_INVALID_PARAMETER},  {u"cmd 1>> narrow.txt", EFI_INVALID_PARAMETER},
      {u"cmd 2>> narrow.txt", EFI_INVALID_PARAMETER}, {u"cmd >>a wide.txt", EFI_INVALID_PARAMETER},
      {u"cmd 1>>a wide.txt", EFI_INVALID_PARAMETER},  {u"cmd >> wide.txt", EFI_SUCCESS},
      {u"cmd >>a narrow.txt", EFI_SUCCESS},           {u"cmd > narrow.txt", EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Line));
    // Taken anew for each row, so that a refusal is measured against the contents just before it
    // and not against what the test began with.
    const std::string Wide = FileBytes("wide.txt");
    const std::string Narrowed = FileBytes("narrow.txt");
    ClearOutput();
    Redirection R(*this, Case.Line);
    EXPECT_EQ(R.Status, Case.Status);
    if (EFI_ERROR(Case.Status)) {
      EXPECT_EQ(StdOutText(), kUnableMessage);
      EXPECT_EQ(FileBytes("wide.txt"), Wide);
      EXPECT_EQ(FileBytes("narrow.txt"), Narrowed);
    }
  }
  // An empty file takes either form; UCS-2 starts it with the mark.
  {
    Redirection R(*this, u"cmd >> empty.txt");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Write(Parameters().StdOut, u"e"), EFI_SUCCESS);
  }
  EXPECT_EQ(FileBytes("empty.txt"), Ucs2File(u"e"));
  // The block before left UCS-2 text in the file, which the ASCII form of appending would refuse.
  PutFile(u"fs0:", "empty.txt", "");
  {
    Redirection R(*this, u"cmd >>a empty.txt");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Write(Parameters().StdOut, u"e"), EFI_SUCCESS);
  }
  EXPECT_EQ(FileBytes("empty.txt"), "e");
}

TEST_F(ShellRedirectionTest, OutputVariablesRefuseTheShellsReadOnlyAndNonVolatileOnes)
{
  PutVariable(u"kept", u"NV", kNonVolatile);
  PutVariable(u"lasterror", u"0x0", kVolatile);
  const char16_t *Refused[] = {u"cwd",         u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion",
                               u"uefiversion", u"nonesting", u"kept"};
  // Only "lasterror" and "kept" exist at this point. The other names are refused without any such
  // variable, and "kept" is refused for its non-volatile attribute.
  for (const char16_t *Name : Refused) {
    for (const char16_t *Operator : {u">v", u">>v", u"1>v", u"1>>v", u"2>v", u"2>>v"}) {
      SCOPED_TRACE(Narrow(std::u16string(Operator) + u" " + Name));
      ClearOutput();
      Redirection R(*this, std::u16string(u"cmd ") + Operator + u" " + Name);
      EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
      EXPECT_EQ(StdOutText(), kUnableMessage);
    }
  }
  EXPECT_EQ(Variable(u"kept"), u"NV");
  EXPECT_EQ(Variable(u"lasterror"), u"0x0");
  EXPECT_EQ(Variable(u"cwd"), std::nullopt);
  // Reading them is allowed; the names are exact.
  {
    Redirection R(*this, u"cmd <v lasterror");
    EXPECT_EQ(R.Status, EFI_SUCCESS);
  }
  {
    // Differs in case from the refused "lasterror", so it counts as another variable and is
    // accepted.
    Redirection R(*this, u"cmd >v LastError");
    EXPECT_EQ(R.Status, EFI_SUCCESS);
  }
  // With -nonest the nesting switch is the user's.
  ShellInfoObject.ShellInitSettings.OptionBits = SHELL_OPTION_NO_NEST;
  {
    Redirection R(*this, u"cmd >v nonesting");
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Write(Parameters().StdOut, u"True"), EFI_SUCCESS);
  }
  EXPECT_EQ(Variable(u"nonesting"), u"True");
}

TEST_F(ShellRedirectionTest, VariableTargetsMayBeWrittenAsPercentGroups)
{
  {
    Redirection R(*this, u"cmd >v %collect%");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Write(Parameters().StdOut, u"c"), EFI_SUCCESS);
  }
  // The percent signs are taken off, so the text lands in "collect" and not in a variable with the
  // signs in its name.
  EXPECT_EQ(Variable(u"collect"), u"c");
}

TEST_F(ShellRedirectionTest, APipeStageTakesThePipesFilesAndRefusesItsOwnOnThatSide)
{
  SHELL_FILE_HANDLE Input = CreateMemFile(TRUE);
  SHELL_FILE_HANDLE Output = CreateMemFile(TRUE);
  ASSERT_NE(Input, nullptr);
  ASSERT_NE(Output, nullptr);
  // The pair is a local that gets linked into the shell's global list, so it has to be unlinked
  // again before this function returns.
  SPLIT_LIST Pair = {};
  Pair.SplitInput = Input;
  Pair.SplitStdOut = Output;
  InsertAtListHead(&ShellInfoObject.SplitList.Link, &Pair.Link);
  const Streams Before = Now();
  {
    Redirection R(*this, u"cmd 2> err.txt");
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Parameters().StdIn, Input);
    EXPECT_EQ(Parameters().StdOut, Output);
    // The pipe takes up input and output but not the error stream, so that one can still be
    // redirected to a file.
    EXPECT_NE(Parameters().StdErr, Before.Err);
  }
  EXPECT_EQ(Now(), Before);
  // The pipe's files are still open: writing one works.
  EXPECT_EQ(Write(Output, u"p"), EFI_SUCCESS);
  // Each line redirects a side that the pipe already holds, once to a file and once to a variable
  // for both sides. None of the targets may be made.
  for (const char16_t *Line : {u"cmd > out.txt", u"cmd >v out", u"cmd < in.txt", u"cmd <v in"}) {
    SCOPED_TRACE(Narrow(Line));
    ClearOutput();
    {
      Redirection R(*this, Line);
      EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
    }
    EXPECT_EQ(StdOutText(), kUnableMessage) << "printed where the pipe line was typed";
    EXPECT_EQ(Now(), Before);
  }
  EXPECT_FALSE(Exists("out.txt"));
  // Only the output side: the input may be redirected by a right-hand stage.
  Pair.SplitInput = nullptr;
  PutFile(u"fs0:", "in.txt", Ucs2File(u"i"));
  {
    Redirection R(*this, u"cmd < in.txt");
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(Parameters().StdOut, Output);
  }
  // Unlinked before the files are closed, so the list does not refer to closed files or, once the
  // function returns, to a local that is gone.
  UnlinkNode(&Pair.Link);
  EXPECT_EQ(Input->Close(Input), EFI_SUCCESS);
  EXPECT_EQ(Output->Close(Output), EFI_SUCCESS);
}

TEST_F(ShellRedirectionTest, MissingArgumentsAreRefusedAndANullLineChangesNothing)
{
  SHELL_FILE_HANDLE In = nullptr, Out = nullptr, Err = nullptr;
  SAVED_CONSOLES Saved = {};
  // An array and not a literal, because the set-up may write into the line. The refused calls must
  // stop before they make a.txt.
  CHAR16 Line[] = u"cmd > a.txt";
  EXPECT_EQ(SetupRedirection(nullptr, Line, &In, &Out, &Err, &Saved), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetupRedirection(&Parameters(), Line, nullptr, &Out, &Err, &Saved), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetupRedirection(&Parameters(), Line, &In, &Out, &Err, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreRedirection(nullptr, &In, &Out, &Err, &Saved), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreRedirection(&Parameters(), &In, &Out, nullptr, &Saved), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Exists("a.txt"));
  const Streams Before = Now();
  EXPECT_EQ(SetupRedirection(&Parameters(), nullptr, &In, &Out, &Err, &Saved), EFI_SUCCESS);
  // A null line still fills in the saved handles and consoles. The restore below relies on them
  // and would otherwise put nulls in place of the streams.
  EXPECT_EQ(In, Before.In);
  EXPECT_EQ(Saved.ConOut, Before.ConOut);
  EXPECT_EQ(Saved.StandardErrorHandle, Before.StdErrHandle);
  EXPECT_EQ(RestoreRedirection(&Parameters(), &In, &Out, &Err, &Saved), EFI_SUCCESS);
  EXPECT_EQ(Now(), Before);
}

TEST_F(ShellRedirectionTest, ExhaustedPoolFailsTheSetUpAndTheRestoreFreesWhatItMade)
{
  PutFile(u"fs0:", "in.txt", Ucs2File(u"i"));
  const Streams Before = Now();
  const size_t Pool = PoolHeld();
  const size_t Open = OpenDescriptors();
  // The same input and output files are opened in both text forms, so allocations made for either
  // form get their turn to fail.
  for (const char16_t *Line : {u"cmd < in.txt > out.txt 2>v e", u"cmd <a in.txt >a out.txt 2>v e"}) {
    // Makes the first allocation fail, then the second, and so on, until a set-up gets through
    // with the fault still unreached. The limit of 40 ends the loop if that does not happen.
    for (unsigned Nth = 1; Nth <= 40; Nth++) {
      SCOPED_TRACE(Narrow(Line) + " " + std::to_string(Nth));
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      EFI_STATUS Status;
      {
        Redirection R(*this, Line);
        Status = R.Status;
        // Disarmed before the block ends, so that a fault the set-up did not reach cannot strike
        // the restore. The status is kept outside the block because R is gone when it is examined.
        B().Faults().Clear();
      }
      EXPECT_EQ(Now(), Before);
      EXPECT_EQ(OpenDescriptors(), Open);
      EXPECT_EQ(PoolHeld(), Pool);
      // A set-up that failed late may already have made its targets. They are removed so that the
      // next round starts from the same state and meets its allocations in the same order.
      fs::remove(HostPath("out.txt"));
      B().Variables().SetVariable(u"e", &gShellEnvironmentVendorGuid, kVolatile, 0, nullptr);
      DropEnvListEntry(u"e");
      if (Status == EFI_SUCCESS) {
        break;
      }
      // Reached only after a failure: a set-up that runs out of pool has to report it with the
      // same message as a refused line.
      EXPECT_EQ(StdOutText(), kUnableMessage);
      ClearOutput();
    }
  }
}

} // namespace
} // namespace Host::Test
