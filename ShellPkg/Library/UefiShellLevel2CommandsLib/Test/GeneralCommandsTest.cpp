// set, parse, reset and load: variables kept as the shell keeps them, standard-format
// text from files and pipes, the reset request and its firmware-interface bit, and
// driver images that bind a controller.
#include "../../../../Tests/Images/BindingDriver/BindingDriverProtocol.h"
#include "Faults.h"
#include "Images.h"
#include "GeneralCommands.h"
#include "Level2Test.h"

#include <Guid/GlobalVariable.h>

#include <cstring>
#include <fstream>
#include <list>
#include <optional>

namespace Host::Test {
namespace {

// Runs set, parse, reset and load through the shell's command dispatcher and checks status,
// printed text and side effects. The fixture points GetEnv and SetEnv at EnvironmentStore, which
// keeps its data in UEFI variables, and gRT->ResetSystem at RecordReset, which notes the request
// in gReset and returns, so a reset can be examined afterwards. Load lines go through RunLoad,
// which lends the shell protocols to the board's image for the length of one run. gReset and
// gOpenByName are globals, so they have to be cleared or set before a test relies on them.
constexpr EFI_GUID kShellVariableGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// Environment variables as the shell keeps them: UEFI variables under the shell's GUID;
// GetEnv without a name gives every name, each terminated, then an empty one.
class EnvironmentStore {
public:
  // Asks for the size first: a variable that holds data answers EFI_BUFFER_TOO_SMALL, and other
  // answers, such as a missing name, give null. The second call fetches the data, which Set stores
  // without a terminator: the value 1 takes 2 bytes, one CHAR16. Copying it into a u16string
  // supplies the terminator that callers need.
  static const CHAR16 *EFIAPI Get(const CHAR16 *Name)
  {
    if (Name == NULL) {
      std::u16string &List = Returned();
      List = Names();
      // Two names make path\0tmp\0 and c_str() adds the closing zero, which reads as the empty
      // last name. Without variables the result is just that empty name.
      return List.c_str();
    }
    UINTN Size = 0;
    UINT32 Attributes = 0;
    std::u16string Key(Name);
    if (gRT->GetVariable(Key.data(), &kShellVariableGuid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return nullptr;
    }
    std::u16string Data(Size / sizeof(CHAR16), u'\0');
    if (gRT->GetVariable(Key.data(), &kShellVariableGuid, &Attributes, &Size, Data.data()) != EFI_SUCCESS) {
      return nullptr;
    }
    std::u16string &Text = Returned();
    Text = Data.c_str();
    return Text.c_str();
  }
  // A null or empty value deletes the variable, which UEFI does for a data size of zero. Deleting
  // a name that does not exist counts as success, while other errors go back unchanged, so the set
  // tests can see an injected failure.
  static EFI_STATUS EFIAPI Set(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile)
  {
    std::u16string Key(Name);
    if (Value == NULL || Value[0] == 0) {
      EFI_STATUS Status = gRT->SetVariable(Key.data(), &kShellVariableGuid, 0, 0, nullptr);
      return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
    }
    std::u16string Data(Value);
    const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | (Volatile ? 0 : EFI_VARIABLE_NON_VOLATILE);
    return gRT->SetVariable(Key.data(), &kShellVariableGuid, Attributes, Data.size() * sizeof(CHAR16), Data.data());
  }
  // The value and whether it is volatile, read from the variable itself.
  static std::optional<std::pair<std::u16string, bool>> Stored(const char16_t *Name)
  {
    std::u16string Key(Name);
    UINTN Size = 0;
    UINT32 Attributes = 0;
    if (gRT->GetVariable(Key.data(), &kShellVariableGuid, &Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    // The data is not cut at a zero as in Get, so a stored terminator would make the comparison
    // with the expected text fail.
    std::u16string Data(Size / sizeof(CHAR16), u'\0');
    EXPECT_EQ(gRT->GetVariable(Key.data(), &kShellVariableGuid, &Attributes, &Size, Data.data()), EFI_SUCCESS);
    return std::make_pair(Data, (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0);
  }

private:
  // Each returned text lives until the test program ends, as the shell's queued texts
  // live until the end of the command line.
  static std::u16string &Returned()
  {
    // A list never moves its elements, so pointers handed out earlier stay valid as more texts are
    // added. A growing vector would relocate its strings, and the characters of short ones with
    // them.
    static std::list<std::u16string> Texts;
    return Texts.emplace_back();
  }
  static std::u16string Names()
  {
    std::u16string List;
    std::vector<CHAR16> Name(256, 0);
    EFI_GUID Guid{};
    // An empty Name starts the walk, and the name and GUID found last are the input for the next
    // step. Both must therefore carry over from pass to pass, even when the entry belongs to
    // another GUID. Size is set anew because the call can overwrite it.
    while (true) {
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (gRT->GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) {
        break;
      }
      if (std::memcmp(&Guid, &kShellVariableGuid, sizeof(Guid)) == 0) {
        List += std::u16string(Name.data());
        List += u'\0';
      }
    }
    return List;
  }
};

// What ResetSystem was asked.
struct ResetCall {
  unsigned Calls = 0;
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN DataSize = 0;
  std::u16string Text;
};
ResetCall gReset;

// Returns to its caller, unlike a real reset, so the command runs on to its own status. Null data
// is kept as a marker text, which tells it from an empty string; other data is read as
// zero-terminated.
VOID EFIAPI RecordReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data)
{
  gReset.Calls++;
  gReset.Type = Type;
  gReset.Status = Status;
  gReset.DataSize = DataSize;
  gReset.Text = Data != nullptr ? std::u16string(static_cast<const char16_t *>(Data)) : u"<none>";
}

// Standard input as the shell's ">i" file.
EFI_SHELL_OPEN_FILE_BY_NAME gOpenByName = nullptr;
// Answers the name >i with the fixture's standard input and passes other names to gOpenByName,
// which must hold the original function before this one is installed.
EFI_STATUS EFIAPI OpenWithStdIn(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode)
{
  if (std::u16string(FileName) == u">i") {
    *FileHandle = mShellParameters->StdIn;
    return EFI_SUCCESS;
  }
  return gOpenByName(FileName, FileHandle, OpenMode);
}

// Holds the replaced reset service and the test controller for one test; its destructor restores
// the one and removes the other before the base class is torn down.
class GeneralCommandsTest : public Level2Test {
protected:
  GeneralCommandsTest()
  {
    Shell().GetEnv = EnvironmentStore::Get;
    Shell().SetEnv = EnvironmentStore::Set;
    gReset = {};
    SavedReset_ = gRT->ResetSystem;
    gRT->ResetSystem = RecordReset;
  }
  ~GeneralCommandsTest() override
  {
    gRT->ResetSystem = SavedReset_;
    if (Controller_ != nullptr) {
      gBS->UninstallProtocolInterface(Controller_, &gBindingDriverControllerGuid, &ControllerMark_);
    }
  }

  // The first word picks the command and is also passed among its arguments, so Words must not be
  // empty. DispatchCommand's own status is about the dispatch; what the command returned arrives
  // in Result.
  SHELL_STATUS RunWords(const std::vector<std::u16string> &Words)
  {
    SetArgs(Words);
    ClearOutput();
    SHELL_STATUS Result = SHELL_SUCCESS;
    EXPECT_EQ(DispatchCommand(Words[0].c_str(), &Result, nullptr), EFI_SUCCESS);
    return Result;
  }

  // Runs a load line as the board's own image, the parent the loader accepts, with the
  // test shell's protocols on that image too.
  SHELL_STATUS RunLoad(const std::vector<std::u16string> &Words)
  {
    EFI_HANDLE Board = B().Images().BoardImage();
    EXPECT_EQ(
        gBS->InstallProtocolInterface(&Board, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters()),
        EFI_SUCCESS);
    EXPECT_EQ(gBS->InstallProtocolInterface(&Board, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Shell()),
              EFI_SUCCESS);
    EFI_HANDLE Saved = gImageHandle;
    gImageHandle = Board;
    const SHELL_STATUS Result = RunWords(Words);
    gImageHandle = Saved;
    // A handle can hold a protocol once, so the next RunLoad in the same test could not install
    // these two if they stayed.
    gBS->UninstallProtocolInterface(Board, &gEfiShellProtocolGuid, &Shell());
    gBS->UninstallProtocolInterface(Board, &gEfiShellParametersProtocolGuid, &Parameters());
    // Comes last, when gImageHandle is back, so that shell access is set up for the test's own
    // image again.
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    return Result;
  }

  // Copies a built image into fs0:'s folder.
  void PutImage(const std::string &Image, const std::string &As)
  {
    std::ifstream Stream(std::string(TESSEL_IMAGE_DIR "/") + Image, std::ios::binary);
    // A failed ASSERT leaves this helper but not the calling test, which would go on without the
    // image.
    ASSERT_TRUE(Stream.good()) << Image;
    std::string Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    PutFile(u"fs0:", As, Bytes);
  }
  // A controller the binding driver drives.
  void AddController()
  {
    // Controller_ is still null here, so the install creates a new handle and stores it there. The
    // destructor takes a non-null handle as the sign that there is something to remove.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Controller_, &gBindingDriverControllerGuid, EFI_NATIVE_INTERFACE,
                                            &ControllerMark_),
              EFI_SUCCESS);
  }
  bool ControllerBound() const
  {
    VOID *Interface = nullptr;
    return gBS->HandleProtocol(Controller_, &gBindingDriverBoundGuid, &Interface) == EFI_SUCCESS;
  }
  // Gives no value when the read fails, which the tests take as the sign that reset left the
  // variable unwritten.
  static std::optional<UINT64> OsIndications()
  {
    UINT64 Value = 0;
    UINTN Size = sizeof(Value);
    UINT32 Attributes = 0;
    if (gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid, &Attributes, &Size, &Value) !=
        EFI_SUCCESS) {
      return std::nullopt;
    }
    EXPECT_EQ(Attributes, 7u);
    return Value;
  }
  // Supported is the whole bit mask, not a flag: 1 and 5 have the lowest bit set and so offer the
  // firmware interface, 4 does not.
  static void OfferFirmwareUi(UINT64 Supported)
  {
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"), &gEfiGlobalVariableGuid,
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Supported),
                               &Supported),
              EFI_SUCCESS);
  }

  EFI_RESET_SYSTEM SavedReset_ = nullptr;
  EFI_HANDLE Controller_ = nullptr;
  UINT32 ControllerMark_ = 0;
};

// ---- set

TEST_F(GeneralCommandsTest, SetStoresShowsListsAndDeletesVariables)
{
  EXPECT_EQ(Run({u"set", u"path", u"fs0:\\"}), SHELL_SUCCESS);
  EXPECT_EQ(EnvironmentStore::Stored(u"path"), std::make_pair(std::u16string(u"fs0:\\"), false));
  EXPECT_EQ(Run({u"set", u"-v", u"tmp", u"1"}), SHELL_SUCCESS);
  EXPECT_EQ(EnvironmentStore::Stored(u"tmp"), std::make_pair(std::u16string(u"1"), true));

  EXPECT_EQ(Run({u"set", u"path"}), SHELL_SUCCESS);
  // Names are right-aligned in eight columns: path gets four spaces in front, tmp five.
  EXPECT_EQ(Out(), "    path = fs0:\\\r\n");
  EXPECT_EQ(Run({u"set"}), SHELL_SUCCESS);
  const std::string List = Out();
  EXPECT_NE(List.find("    path = fs0:\\\r\n"), std::string::npos) << List;
  EXPECT_NE(List.find("     tmp = 1\r\n"), std::string::npos) << List;
  // Exactly two lines, as variables under other GUIDs must not be listed. The lines are searched
  // for separately above, so their order does not matter.
  EXPECT_EQ(std::count(List.begin(), List.end(), '\n'), 2);

  EXPECT_EQ(Run({u"set", u"-d", u"tmp"}), SHELL_SUCCESS);
  EXPECT_EQ(EnvironmentStore::Stored(u"tmp"), std::nullopt);
  EXPECT_EQ(Run({u"set", u"tmp"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "set: Environment Variable 'tmp' not defined.\r\n");
}

TEST_F(GeneralCommandsTest, SetRefusesBadFormsAndKeepsTheVariables)
{
  ASSERT_EQ(Run({u"set", u"keep", u"me"}), SHELL_SUCCESS);
  // The variable keep is checked after each refusal because the first line names it for deletion:
  // the surplus word has to be noticed before anything is deleted.
  const std::pair<std::vector<std::u16string>, const char *> Cases[] = {
      {{u"set", u"-d", u"keep", u"extra"}, "set: Too many arguments.\r\n"},
      {{u"set", u"a", u"b", u"c"}, "set: Too many arguments.\r\n"},
      {{u"set", u"-d"}, "set: Missing argument for flag - '-d'\r\n"},
      {{u"set", u"-x"}, "set: Unknown flag - '-x'\r\n"},
  };
  for (const auto &[Words, Text] : Cases) {
    EXPECT_EQ(RunWords(Words), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Out(), Text);
    EXPECT_EQ(EnvironmentStore::Stored(u"keep"), std::make_pair(std::u16string(u"me"), false));
  }
}

TEST_F(GeneralCommandsTest, SetReportsAStoreThatFails)
{
  B().Faults().Arm("SetVariable", 1, EFI_WRITE_PROTECTED);
  // UEFI error codes carry the top bit and shell codes do not, so the mask turns one into the
  // other.
  EXPECT_EQ(Run({u"set", u"a", u"1"}), SHELL_STATUS(EFI_WRITE_PROTECTED & ~MAX_BIT));
  EXPECT_EQ(Out(), "set: Unable to set a\r\n");
  // The armed failure is used up by one call, so the same command now succeeds and leaves a value
  // that the failing delete below has to keep.
  ASSERT_EQ(Run({u"set", u"a", u"1"}), SHELL_SUCCESS);
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Run({u"set", u"-d", u"a"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "set: Environment Variable 'a' could not be deleted.\r\n");
  EXPECT_EQ(EnvironmentStore::Stored(u"a"), std::make_pair(std::u16string(u"1"), false));
}

// ---- parse

constexpr const char *kSfo = "ShellCommand,\"ls\"\r\n"
                             "VolumeInfo,\"MYVOL\",\"1000\",\"rw\",\"500\",\"512\"\r\n"
                             "FileInfo,\"fs0:\\a.txt\",\"10\",\"512\",\"a\"\r\n"
                             "FileInfo,\"fs0:\\b c.txt\",\"20\",\"512\",\"a\"\r\n"
                             "FileInfo,\"fs0:\\say ^\"hi^\" ^^.txt\",\"30\",\"512\",\"a\"\r\n"
                             "ShellCommand,\"ls\"\r\n"
                             "FileInfo,\"fs0:\\second.txt\",\"40\",\"512\",\"a\"\r\n";

TEST_F(GeneralCommandsTest, ParsePrintsOneColumnOfATable)
{
  PutFile(u"fs0:", "out.txt", kSfo);
  // Column 1 is the table name itself, so 2 is the first quoted field and VolumeInfo's sixth is
  // 512. -i picks a row among the matches: column 3 of row 2 is 20. -s picks the part begun by a
  // ShellCommand line; without it the first is used, so second.txt appears just for -s 2, and a
  // number past the last prints nothing but succeeds. File matches FileInfo as a prefix.
  const std::pair<std::vector<std::u16string>, const char *> Cases[] = {
      {{u"parse", u"out.txt", u"FileInfo", u"2"}, "fs0:\\a.txt\r\nfs0:\\b c.txt\r\nfs0:\\say \"hi\" ^.txt\r\n"},
      {{u"parse", u"out.txt", u"FileInfo", u"3", u"-i", u"2"}, "20\r\n"},
      {{u"parse", u"out.txt", u"FileInfo", u"2", u"-s", u"2"}, "fs0:\\second.txt\r\n"},
      {{u"parse", u"out.txt", u"FileInfo", u"2", u"-s", u"3"}, ""},
      {{u"parse", u"out.txt", u"File", u"1"}, "FileInfo\r\nFileInfo\r\nFileInfo\r\n"},
      {{u"parse", u"out.txt", u"VolumeInfo", u"6"}, "512\r\n"},
  };
  for (const auto &[Words, Text] : Cases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(RunWords(Words), SHELL_SUCCESS);
    EXPECT_EQ(Out(), Text);
  }
}

TEST_F(GeneralCommandsTest, ParseReportsMissingColumnsFilesAndArguments)
{
  PutFile(u"fs0:", "out.txt", kSfo);
  PutFolder(u"fs0:", "dir");
  // The row has six columns, so 9 lies past its end; the 0 tried next is refused as well, as
  // columns count from 1.
  EXPECT_EQ(Run({u"parse", u"out.txt", u"VolumeInfo", u"9"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "parse: Missing argument for flag - 'Column Index'\r\n");
  EXPECT_EQ(Run({u"parse", u"out.txt", u"FileInfo", u"0", u"-i", u"1"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Run({u"parse", u"none.txt", u"FileInfo", u"2"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "parse: Cannot open file - 'none.txt'\r\n");
  EXPECT_EQ(Run({u"parse", u"dir", u"FileInfo", u"2"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "parse: 'dir' is not a file.\r\n");
  EXPECT_EQ(Run({u"parse", u"out.txt", u"FileInfo"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "parse: Too few arguments.\r\n");
  EXPECT_EQ(Run({u"parse", u"out.txt", u"FileInfo", u"2", u"x"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "parse: Too many arguments.\r\n");
  EXPECT_EQ(OpenShellFiles(), 0u);
}

TEST_F(GeneralCommandsTest, ParseReadsPipedStandardInput)
{
  gOpenByName = Shell().OpenFileByName;
  Shell().OpenFileByName = OpenWithStdIn;
  const std::string Text(kSfo);
  SetStdIn(u"\uFEFF" + std::u16string(Text.begin(), Text.end()));
  // The file name is left out because the text comes from standard input; otherwise two arguments
  // are too few, as the test above shows.
  EXPECT_EQ(Run({u"parse", u"FileInfo", u"3"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "10\r\n20\r\n30\r\n");
}

TEST_F(GeneralCommandsTest, EscapesBeforeQuotesAndCaretsAreDropped)
{
  const std::pair<const char16_t *, const char16_t *> Cases[] = {
      {u"a^\"b", u"a\"b"}, {u"a^^b", u"a^b"}, {u"a^b", u"a^b"}, {u"^", u"^"}, {u"", u""}};
  // A caret is dropped when a quote or another caret follows; before other characters and at the
  // end it stays. The result is a pool buffer that the caller frees, and null in gives null out.
  for (const auto &[In, Expected] : Cases) {
    CHAR16 *Clean = StripParseEscapes(In);
    ASSERT_NE(Clean, nullptr);
    EXPECT_EQ(std::u16string(Clean), Expected);
    PoolFree(Clean);
  }
  EXPECT_EQ(StripParseEscapes(nullptr), nullptr);
}

// ---- reset

struct ResetCase {
  std::vector<std::u16string> Words;
  EFI_RESET_TYPE Type;
  const char16_t *Text;
  // Bytes including the terminator: why has 3 characters, so (3 + 1) * 2 = 8, and again gives 12.
  // Without a text it is 0.
  UINTN DataSize;
  const char *Output;
};

TEST_F(GeneralCommandsTest, ResetAsksForTheChosenResetWithItsText)
{
  const ResetCase Cases[] = {
      {{u"reset"}, EfiResetCold, u"<none>", 0, ""},
      {{u"reset", u"-c", u"why"}, EfiResetCold, u"why", 8, ""},
      {{u"reset", u"-w"}, EfiResetWarm, u"<none>", 0, ""},
      {{u"reset", u"-w", u"again"}, EfiResetWarm, u"again", 12, ""},
      {{u"reset", u"-s", u"bye"}, EfiResetShutdown, u"bye", 8, "Reset with bye (8 bytes)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Output);
    gReset = {};
    EXPECT_EQ(RunWords(Case.Words), SHELL_SUCCESS);
    EXPECT_EQ(gReset.Calls, 1u);
    EXPECT_EQ(gReset.Type, Case.Type);
    EXPECT_EQ(gReset.Status, EFI_SUCCESS);
    EXPECT_EQ(gReset.Text, Case.Text);
    EXPECT_EQ(gReset.DataSize, Case.DataSize);
    EXPECT_EQ(Out(), Case.Output);
  }
}

TEST_F(GeneralCommandsTest, ResetRefusesConflictingResetsWithoutResetting)
{
  // The firmware interface is offered so that the -fwui line fails for its conflicting flags
  // alone. The missing OsIndications at the end shows that the flags are checked before the
  // request is written.
  OfferFirmwareUi(1);
  for (const auto &Words : std::vector<std::vector<std::u16string>>{{u"reset", u"-w", u"-s"},
                                                                    {u"reset", u"-s", u"-c"},
                                                                    {u"reset", u"-fwui", u"-w", u"-c"},
                                                                    {u"reset", u"now"}}) {
    gReset = {};
    EXPECT_EQ(RunWords(Words), SHELL_INVALID_PARAMETER);
    EXPECT_EQ(Out(), "reset: Too many arguments.\r\n");
    EXPECT_EQ(gReset.Calls, 0u);
  }
  EXPECT_EQ(OsIndications(), std::nullopt);
}

TEST_F(GeneralCommandsTest, ResetFwuiSetsTheRequestBitOnlyWhenOffered)
{
  // Not offered: a plain cold reset, the variable untouched.
  OfferFirmwareUi(0x4);
  EXPECT_EQ(Run({u"reset", u"-fwui"}), SHELL_SUCCESS);
  EXPECT_EQ(gReset.Calls, 1u);
  EXPECT_EQ(OsIndications(), std::nullopt);

  OfferFirmwareUi(0x5);
  // An earlier bit has to survive the request: 0x40 | 0x1 = 0x41. Overwriting the variable would
  // leave 0x1.
  const UINT64 Earlier = 0x40;
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), &gEfiGlobalVariableGuid, 7, sizeof(Earlier),
                             const_cast<UINT64 *>(&Earlier)),
            EFI_SUCCESS);
  gReset = {};
  EXPECT_EQ(Run({u"reset", u"-fwui"}), SHELL_SUCCESS);
  EXPECT_EQ(gReset.Calls, 1u);
  EXPECT_EQ(gReset.Type, EfiResetCold);
  EXPECT_EQ(OsIndications(), 0x41u);
}

TEST_F(GeneralCommandsTest, ResetFwuiWithoutTheVariablesIsUnsupported)
{
  EXPECT_EQ(Run({u"reset", u"-fwui"}), SHELL_UNSUPPORTED);
  EXPECT_EQ(gReset.Calls, 0u);
  OfferFirmwareUi(1);
  // Armed after OfferFirmwareUi, whose own SetVariable call would otherwise take the failure. It
  // now hits the write of OsIndications, and when that write fails no reset may follow.
  B().Faults().Arm("SetVariable", 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(Run({u"reset", u"-fwui"}), SHELL_UNSUPPORTED);
  EXPECT_EQ(gReset.Calls, 0u);
}

// ---- load

TEST_F(GeneralCommandsTest, LoadStartsADriverThatBindsTheController)
{
  PutImage("BindingDriver.efi", "drv.efi");
  AddController();
  EXPECT_EQ(RunLoad({u"load", u"drv.efi"}), SHELL_SUCCESS);
  EXPECT_THAT(Out(), ::testing::MatchesRegex("Image 'fs0:\\\\drv.efi' loaded at [0-9A-F]+ - Success\r\n"));
  EXPECT_TRUE(ControllerBound());
}

TEST_F(GeneralCommandsTest, LoadWithNcLeavesControllersUnconnected)
{
  PutImage("BindingDriver.efi", "drv.efi");
  AddController();
  EXPECT_EQ(RunLoad({u"load", u"-nc", u"drv.efi"}), SHELL_SUCCESS);
  EXPECT_FALSE(ControllerBound());
  // Connecting by hand now binds the controller, which shows that the driver was loaded and
  // running and that -nc held back just the connect step.
  EXPECT_EQ(LoadConnectAll(), EFI_SUCCESS);
  EXPECT_TRUE(ControllerBound());
}

TEST_F(GeneralCommandsTest, LoadTriesEveryFileAndFailsWithTheFirstFailure)
{
  PutImage("Hello.efi", "app.efi");
  PutImage("BindingDriver.efi", "drv.efi");
  PutFile(u"fs0:", "junk.efi", "not an image");
  AddController();
  // An application first, a driver after it: both reported, the driver bound, failed.
  EXPECT_EQ(RunLoad({u"load", u"app.efi", u"drv.efi"}), SHELL_DEVICE_ERROR);
  EXPECT_THAT(Out(), ::testing::MatchesRegex("Image 'fs0:\\\\app.efi' is not a driver.\r\n"
                                             "Image 'fs0:\\\\drv.efi' loaded at [0-9A-F]+ - Success\r\n"));
  EXPECT_TRUE(ControllerBound());

  EXPECT_EQ(RunLoad({u"load", u"junk.efi"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "Image 'fs0:\\junk.efi' is not an image.\r\n");
  // A name that matches nothing, then a file that fails: the first failure counts.
  EXPECT_EQ(RunLoad({u"load", u"none.efi", u"junk.efi"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "load: File not found - 'none.efi'\r\nImage 'fs0:\\junk.efi' is not an image.\r\n");
  // The two names in the other order return the other status, so the place on the line decides,
  // not the kind of failure.
  EXPECT_EQ(RunLoad({u"load", u"junk.efi", u"none.efi"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(RunLoad({u"load"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "load: Too few arguments.\r\n");
  EXPECT_EQ(OpenShellFiles(), 0u);
}

} // namespace
} // namespace Host::Test
