// The board's variables handed to Linux's own tools: exported as an efivarfs-style folder
// that efibootmgr and efibootdump read, edited there by efibootmgr, imported back and seen
// by the boot selection; a folder with a file that is no variable changes nothing.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ImageFolderVolume.h"
#include "ScreenDump.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

constexpr UINT32 kBootAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Lower case, because this text goes straight into the file names of the exported folder, such as
// BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c, and is looked up there letter for letter.
constexpr const char *kGlobalGuidText = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// A load option for an image of the board's firmware volume (MemMap()/FvFile() short form).
std::vector<UINT8> FvFileOption(const std::string &ImageName, const std::u16string &Description)
{
  // Each node states its own length, which has to match the bytes appended: these 8 and the 16
  // zero bytes after them make 24, a 4-byte header and the 16-byte GUID make 20, and the end node
  // is 4, so the whole path is 48 bytes.
  std::vector<UINT8> Path = {0x01, 0x03, 24, 0, 0x0B, 0, 0, 0};
  Path.resize(Path.size() + 16, 0);
  const EFI_GUID File = FileGuidOf(ImageName);
  Path.insert(Path.end(), {0x04, 0x06, 20, 0});
  Path.insert(Path.end(), (const UINT8 *)&File, (const UINT8 *)&File + sizeof(File));
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  // The option begins with a 32-bit attribute word, here 1 for active, and the path length as a
  // little-endian 16-bit value, {48, 0}. The description follows with its terminating zero, which
  // is how a reader finds where the path starts. "Probe" takes 12 bytes, so that option is 6 + 12
  // + 48 = 66 bytes long.
  std::vector<UINT8> Option = {1, 0, 0, 0, UINT8(Path.size()), UINT8(Path.size() >> 8)};
  const auto *Text = reinterpret_cast<const UINT8 *>(Description.c_str());
  Option.insert(Option.end(), Text, Text + (Description.size() + 1) * 2);
  Option.insert(Option.end(), Path.begin(), Path.end());
  return Option;
}

class VariableFolderBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    for (const char *Tool : {"/usr/bin/efibootmgr", "/usr/bin/efibootdump"}) {
      ASSERT_TRUE(std::filesystem::exists(Tool)) << Tool << " is missing: install the Debian package efibootmgr";
    }
  }

  // A board inside the test process, on the same state directory that the board program uses. The
  // helpers keep it in a local variable, so it is gone before the next program run opens that
  // directory.
  std::unique_ptr<Board> StateBoard()
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    return std::make_unique<Board>(Options);
  }

  void SetGlobal(const CHAR16 *Name, const std::vector<UINT8> &Data)
  {
    auto B = StateBoard();
    ASSERT_EQ(
        B->Variables().SetVariable(Name, &gEfiGlobalVariableGuid, kBootAttributes, Data.size(), (VOID *)Data.data()),
        EFI_SUCCESS);
  }

  // Any error reads as an absent variable, including a value too large for the 4096 bytes offered.
  // On success Size comes back as the real length and the buffer is cut to it, so tests can
  // compare whole vectors.
  std::optional<std::vector<UINT8>> Global(const CHAR16 *Name)
  {
    auto B = StateBoard();
    std::vector<UINT8> Data(4096);
    UINTN Size = Data.size();
    if (EFI_ERROR(B->Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Data.data()))) {
      return std::nullopt;
    }
    Data.resize(Size);
    return Data;
  }

  BoardResult Boot(const std::string &Keys)
  {
    // The stream is a temporary that closes at the end of its statement, so the keys are on disk
    // before the board program starts.
    const auto KeyFile = State_.Path() / "keys";
    std::ofstream(KeyFile) << Keys;
    return RunBoardProgram(State_.Path(), {"--manual-clock", "--keys", KeyFile.string(), "--screen-dump",
                                           (State_.Path() / "screen").string()});
  }

  // Export and import share one folder: a test exports, edits the files in place and imports the
  // result.
  BoardResult Transfer(const char *Option) { return RunBoardProgram(State_.Path(), {Option, Folder().string()}); }

  // A Linux tool run on the exported folder, with its output.
  std::string Tool(const std::string &Command)
  {
    // The setting applies to this one command and points the tool at the exported folder instead
    // of the host's own firmware variables.
    return HostOutput("EFIVARFS_PATH=" + Folder().string() + "/ " + Command);
  }

  std::filesystem::path Folder() const { return State_.Path() / "efivars"; }
  std::string Screen() { return ScreenText(State_.Path() / "screen"); }

  TempDir State_;
};

TEST_F(VariableFolderBoardTest, ExportedOptionsAreWhatEfibootmgrAndEfibootdumpRead)
{
  ASSERT_EQ(Boot("{esc}{wait 100ms}exit\n").ExitCode, 0);
  // Only the option itself is added, not an entry in BootOrder, so the listing below still gives
  // the order as 0000 while showing both options.
  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Probe"));
  const BoardResult Result = Transfer("--export-variables");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_TRUE(std::filesystem::exists(Folder() / (std::string("BootOrder-") + kGlobalGuidText)));

  const std::string Listing = Tool("efibootmgr -v");
  EXPECT_THAT(Listing, HasSubstr("BootOrder: 0000"));
  EXPECT_THAT(Listing, HasSubstr("Boot0000* UEFI Shell"));
  EXPECT_THAT(Listing, HasSubstr("Boot0001* Probe"));
  // The file GUID is spelled out rather than taken from FileGuidOf, so a change in that function
  // or in the byte order of the path node shows up here.
  EXPECT_THAT(Listing, HasSubstr("FvFile(7c04a583-9e3e-4f1c-ad65-e05268d0b4d1)"));
  EXPECT_THAT(Tool("efibootdump Boot0001"), HasSubstr("Boot0001: * Probe"));
}

TEST_F(VariableFolderBoardTest, EfibootmgrEditsImportedAreWhatTheBootSelectionDoes)
{
  ASSERT_EQ(Boot("{esc}{wait 100ms}exit\n").ExitCode, 0);
  SetGlobal(u"Boot0001", FvFileOption("BootProbe.efi", u"Probe"));
  ASSERT_EQ(Transfer("--export-variables").ExitCode, 0);

  // BootNext, a timeout, and the order with the shell option made inactive.
  Tool("efibootmgr -n 0001");
  Tool("efibootmgr -t 7");
  Tool("efibootmgr -o 0001,0000");
  Tool("efibootmgr -A -b 0000");
  BoardResult Result = Transfer("--import-variables");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  // Boot numbers are stored as little-endian 16-bit values: 0001 becomes {1, 0}, and the order
  // 0001,0000 becomes {1, 0, 0, 0}.
  EXPECT_EQ(Global(u"BootNext"), (std::vector<UINT8>{1, 0}));
  EXPECT_EQ(Global(u"Timeout"), (std::vector<UINT8>{7, 0}));
  EXPECT_EQ(Global(u"BootOrder"), (std::vector<UINT8>{1, 0, 0, 0}));
  const auto Shell = Global(u"Boot0000");
  ASSERT_TRUE(Shell.has_value());
  // Bit 0 of the first attribute byte is the active flag, which efibootmgr -A clears while the
  // option stays in the store.
  EXPECT_EQ((*Shell)[0] & 1, 0) << "Boot0000 inactive";

  // No keys are sent, so the selection runs by itself. BootNext and the head of BootOrder both
  // name 0001, so BootCurrent alone would not tell them apart; the check that BootNext is gone
  // shows it was used up.
  Result = Boot("");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
  EXPECT_THAT(Screen(), HasSubstr("BootCurrent 0001"));
  EXPECT_FALSE(Global(u"BootNext").has_value()) << "booted once";

  // Deleted by efibootmgr, gone from the store at import.
  ASSERT_EQ(Transfer("--export-variables").ExitCode, 0);
  // This removes the option's file from the folder. Import treats a missing file as a deletion,
  // while Boot0000, whose file remains, survives.
  Tool("efibootmgr -B -b 0001");
  ASSERT_EQ(Transfer("--import-variables").ExitCode, 0);
  EXPECT_FALSE(Global(u"Boot0001").has_value());
  EXPECT_TRUE(Global(u"Boot0000").has_value());
}

TEST_F(VariableFolderBoardTest, FolderWithAFileThatIsNoVariableChangesNothing)
{
  ASSERT_EQ(Boot("{esc}{wait 100ms}exit\n").ExitCode, 0);
  // Taken after the first boot, which writes variables of its own. Every case is compared with
  // these bytes, so each also relies on the one before it having left the store alone.
  const std::string Store = ReadHostFile(State_.Path() / Variables::kStoreFileName);
  struct Case {
    const char *Name;
    std::string FileName;
    std::string Contents;
    const char *Reason;
  };
  const std::string Guid = kGlobalGuidText;
  // Lengths are given explicitly because the contents hold zero bytes. The first four bytes are
  // the attributes: 0x07 is the usual set, 0x06 lacks the non-volatile bit, and 0x27 adds bit
  // 0x20, which is reported as refused rather than as a malformed file.
  const Case Cases[] = {
      {"ShortFile", "Boot0005-" + Guid, std::string("\x07\x00", 2), "fewer than the four attribute bytes"},
      {"NoGuid", "Boot0005", std::string("\x07\x00\x00\x00\x01", 5), "not Name-GUID"},
      {"BadGuid", "Boot0005-8be4df61-93ca-11d2-aa0d-00e098032bzz", std::string("\x07\x00\x00\x00\x01", 5),
       "not Name-GUID"},
      {"Volatile", "Boot0005-" + Guid, std::string("\x06\x00\x00\x00\x01", 5), "not make it non-volatile"},
      {"Refused", "Boot0005-" + Guid, std::string("\x27\x00\x00\x00\x01", 5), "is refused"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Without this the bad file of an earlier case could remain: NoGuid leaves "Boot0005", a name
    // that the later cases do not overwrite.
    std::filesystem::remove_all(Folder());
    ASSERT_EQ(Transfer("--export-variables").ExitCode, 0);
    // An edit that would delete one variable and change another comes with the bad file.
    std::filesystem::remove(Folder() / ("Boot0000-" + Guid));
    // A well-formed edit that would set BootOrder to 0009. If import applied files as it read
    // them, this change or the deletion above could reach the store before the bad file stopped
    // it.
    std::ofstream(Folder() / ("BootOrder-" + Guid), std::ios::binary) << std::string("\x07\x00\x00\x00\x09\x00", 6);
    std::ofstream(Folder() / C.FileName, std::ios::binary) << C.Contents;
    const BoardResult Result = Transfer("--import-variables");
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_THAT(Result.Stderr, HasSubstr(C.FileName));
    EXPECT_THAT(Result.Stderr, HasSubstr(C.Reason));
    // Comparing the whole store file catches a partly applied import, whichever variable it
    // touched.
    EXPECT_EQ(ReadHostFile(State_.Path() / Variables::kStoreFileName), Store) << "the store is unchanged";
  }
}

} // namespace
} // namespace Host::Test
