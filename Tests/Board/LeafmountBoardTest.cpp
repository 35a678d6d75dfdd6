// The device-tree / ACPI choice at boot: the first boot stores the device-tree default
// and hands over the board's blob, which dtc's own tools read back; a stored ACPI
// choice installs the marker instead; bad stored records are replaced; a board
// without a blob gets ACPI and keeps the stored choice; a failed store still boots.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ImageFolderVolume.h"
#include "LeafmountForms.h"
#include "ScreenDump.h"
#include "TestBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An efivarfs file name, the variable's name joined to its GUID by a dash. Store writes under it
// and Stored reads under it, so both address the same variable.
constexpr char kVariableFile[] = "DtAcpiPref-2b7a240d-d5ad-4fd6-be1c-dfa4415f5526";
constexpr char kFormTitle[] = "O/S Hardware Description Selection {2B7A240D-D5AD-4FD6-BE1C-DFA4415F5526}";

std::string Bytes(std::initializer_list<int> Values)
{
  std::string Out;
  for (int Value : Values) {
    // Zero bytes are kept because the string carries its own length: Bytes({3, 0, 0, 0}) has four
    // characters, and a stream or a comparison takes all four.
    Out.push_back(char(Value));
  }
  return Out;
}

// Every test gets a fresh fixture, but all board runs within one test share State_, so a variable
// stored by an import or a boot is still there for the next boot or export.
class LeafmountBoardTest : public ::testing::Test {
protected:
  LeafmountBoardTest()
  {
    std::filesystem::create_directories(Fs());
    for (const char *Probe : {"DtbProbe.efi", "FormOpen.efi"}) {
      // Without copy options copy_file throws when the target exists, so this has to run once per
      // state folder, as it does here.
      std::filesystem::copy_file(BoardProcess::ImageDir() / Probe, Fs() / Probe);
    }
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }
  std::filesystem::path ScreenFile() const { return State_.Path() / "screen.txt"; }
  std::string SerialLog() const { return ReadHostFile(State_.Path() / "serial.log"); }

  // Stores "DtAcpiPref" with attributes 3 and Data before the boot.
  void Store(const std::string &Data)
  {
    const auto Folder = State_.Path() / "import";
    std::filesystem::create_directories(Folder);
    // The four attribute bytes are a little-endian 3: non-volatile and boot-service access. The
    // temporary stream closes at the end of this statement, so the file is complete before the
    // import below reads it.
    std::ofstream(Folder / kVariableFile, std::ios::binary) << Bytes({3, 0, 0, 0}) << Data;
    const BoardResult Import = RunBoardProgram(State_.Path(), {"--import-variables", Folder.string()});
    ASSERT_EQ(Import.ExitCode, 0) << Import.Stderr;
  }

  // The stored variable as its efivarfs file (attributes, then data); empty when absent.
  std::string Stored()
  {
    const auto Folder = State_.Path() / "export";
    // Cleared first so that a file left by an earlier export cannot pass for a variable that is
    // now absent.
    std::filesystem::remove_all(Folder);
    const BoardResult Export = RunBoardProgram(State_.Path(), {"--export-variables", Folder.string()});
    // EXPECT rather than ASSERT, as gtest's ASSERT macros need a function that returns void; Boot
    // does the same.
    EXPECT_EQ(Export.ExitCode, 0) << Export.Stderr;
    return ReadHostFile(Folder / kVariableFile);
  }

  // Boots the shell with Options, runs the probes at fs0: and leaves; the screen.
  std::string Boot(std::vector<std::string> Options)
  {
    const auto KeyFile = State_.Path() / "keys.txt";
    std::ofstream(KeyFile, std::ios::binary) << "fs0:\nDtbProbe.efi\nFormOpen.efi\nexit\n";
    // Appended after the caller's options because "--" ends the board's own: what follows it, here
    // -nostartup, goes to the shell. An option added behind it would not reach the board.
    for (const std::string Flag : {std::string("--boot"), std::string("Shell.efi"), std::string("--manual-clock"),
                                   std::string("--keys"), KeyFile.string(), std::string("--screen-dump"),
                                   ScreenFile().string(), std::string("--"), std::string("-nostartup")}) {
      Options.push_back(Flag);
    }
    // Removed so that SerialLog() afterwards shows this boot alone; the checks that a message is
    // absent depend on it when a test boots more than once.
    std::filesystem::remove(State_.Path() / "serial.log");
    const BoardResult Result = RunBoardProgram(State_.Path(), Options);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    EXPECT_EQ(Result.Stderr, "");
    return ScreenText(ScreenFile());
  }

  // Members are initialised before the constructor's body runs, so Fs() can be used there.
  TempDir State_;
};

TEST_F(LeafmountBoardTest, FirstBootStoresDeviceTreeAndHandsOverTheBoardsBlob)
{
  const std::string Screen = Boot({});
  EXPECT_THAT(SerialLog(), HasSubstr("LeafmountEntryPoint: no DT/ACPI preference found, defaulting to DT\r\n"));
  // Four attribute bytes, then the choice as four bytes: 0 for the device tree, 1 for ACPI.
  EXPECT_EQ(Stored(), Bytes({3, 0, 0, 0, 0, 0, 0, 0}));

  const auto Blob = BoardProcess::ImageDir() / "hostboard.dtb";
  EXPECT_THAT(Screen, HasSubstr("DTB table: " + std::to_string(std::filesystem::file_size(Blob)) +
                                " bytes, written (Success)\n"));
  EXPECT_THAT(Screen, HasSubstr("ACPI marker: none\n"));
  EXPECT_THAT(Screen, HasSubstr(kFormTitle));
  HostResult Run;
  const std::string Copy = (Fs() / "dtb.bin").string();
  Run = RunHost("cmp " + Copy + " " + Blob.string());
  EXPECT_EQ(Run.Code, 0) << "the handed-over table is the built blob";
  EXPECT_EQ((Run = RunHost("fdtget " + Copy + " / model")).Output, "Tessel hostboard\n");
  EXPECT_EQ(Run.Code, 0);
  // Four 32-bit cells in hex, two for the address and two for the size: 0xF0512000 and 0x1000.
  EXPECT_EQ((Run = RunHost("fdtget -t x " + Copy + " /serial@f0512000 reg")).Output, "0 f0512000 0 1000\n");
  EXPECT_EQ(Run.Code, 0);
  // The UART's registers are 4 bytes apart, as the ACPI tables' COM0 says too.
  const std::string Acpi = HostOutput("iasl -d -p " + (State_.Path() / "dsdt").string() + " " +
                                      (BoardProcess::ImageDir() / "Acpi" / "dsdt.aml").string() +
                                      " >/dev/null 2>&1; cat " + (State_.Path() / "dsdt.dsl").string());
  for (const char *Property : {"reg-shift", "reg-io-width", "clock-frequency"}) {
    SCOPED_TRACE(Property);
    const std::string Tree = HostOutput("fdtget -t u " + Copy + " /serial@f0512000 " + Property);
    std::smatch Value;
    // The match points into Acpi, which therefore has to be a named string that outlives it. Only
    // a hex literal after the quoted name and its comma is accepted.
    ASSERT_TRUE(std::regex_search(Acpi, Value, std::regex("\"" + std::string(Property) + "\",\\s*(0x[0-9A-F]+)")))
        << Acpi;
    // fdtget -t u prints decimal and the disassembly hex, so the captured text is converted first:
    // "0x02" becomes 2 and is compared as "2\n".
    EXPECT_EQ(Tree, std::to_string(std::stoul(Value[1].str(), nullptr, 16)) + "\n");
  }
  // A second boot finds the stored choice and writes nothing.
  Boot({});
  EXPECT_THAT(SerialLog(), Not(HasSubstr("LeafmountEntryPoint")));
}

TEST_F(LeafmountBoardTest, ExportedFormPackageIsTheFormBuildersBytes)
{
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "fs0:\ndrvcfg -o all.bin\nexit\n";
  const BoardResult Result = RunBoardProgram(
      State_.Path(), {"--boot", "Shell.efi", "--manual-clock", "--keys", KeyFile.string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Exported = ReadHostFile(Fs() / "all.bin");
  // The package array starts with its own length; the package follows.
  UINT32 Length = 0;
  // Copied out byte by byte, as the array need not be aligned for a UINT32. The length counts its
  // own four bytes: 0x92 in all leaves a package of 0x8E.
  std::memcpy(&Length, LeafmountForms, sizeof(Length));
  const std::string Package(reinterpret_cast<const char *>(LeafmountForms) + 4, Length - 4);
  EXPECT_EQ(Package.size(), 0x8Eu);
  // Searched for anywhere in the file, since the export can hold other drivers' packages around
  // this one.
  EXPECT_NE(Exported.find(Package), std::string::npos) << "the database exports the form builder's package";
}

TEST_F(LeafmountBoardTest, DtbOptionHandsOverTheGivenBlob)
{
  const auto Source = State_.Path() / "test.dts";
  std::ofstream(Source) << "/dts-v1/;\n/ {\n\tmodel = \"Leafmount test board\";\n\tcompatible = \"test,board\";\n};\n";
  const auto Blob = State_.Path() / "test.dtb";
  HostResult Run;
  Run = RunHost("dtc -q -I dts -O dtb -o " + Blob.string() + " " + Source.string());
  ASSERT_EQ(Run.Code, 0) << "dtc (device-tree-compiler) is needed";

  // The screen is not needed here; Boot itself checks the exit code and that standard error stays
  // empty.
  Boot({"--dtb", Blob.string()});
  const std::string Copy = (Fs() / "dtb.bin").string();
  Run = RunHost("cmp " + Copy + " " + Blob.string());
  EXPECT_EQ(Run.Code, 0);
  EXPECT_EQ((Run = RunHost("fdtget " + Copy + " / model")).Output, "Leafmount test board\n");
}

// Data is the value alone, since Store puts the attributes in front; After is the whole file,
// attributes included.
struct StoredCase {
  const char *Name;
  std::string Data;
  const char *Message; // in the serial log; nullptr: none of the driver's
  std::string After;   // the variable's file after the boot
  bool DeviceTree;     // else the ACPI marker
};

TEST_F(LeafmountBoardTest, StoredRecordsDecideAndBadOnesAreReplaced)
{
  const std::string Dt = Bytes({3, 0, 0, 0, 0, 0, 0, 0});
  // The last two cases differ in what is wrong. Byte 7 has the right size but an unknown value.
  // The eight bytes begin with 1, which would mean ACPI, yet their size makes the record count as
  // not found, so the device tree is stored.
  const StoredCase Cases[] = {
      {"ACPI", Bytes({1, 0, 0, 0}), nullptr, Bytes({3, 0, 0, 0, 1, 0, 0, 0}), false},
      {"device tree", Bytes({0, 0, 0, 0}), nullptr, Dt, true},
      {"byte 7", Bytes({7, 0, 0, 0}), "LeafmountEntryPoint: invalid value for DtAcpiPref, defaulting to DT\r\n", Dt,
       true},
      {"eight bytes", Bytes({1, 0, 0, 0, 0, 0, 0, 0}),
       "LeafmountEntryPoint: no DT/ACPI preference found, defaulting to DT\r\n", Dt, true},
  };
  // The cases share one variable store; each Store replaces what the case before left behind.
  for (const StoredCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Store(Case.Data);
    const std::string Screen = Boot({});
    if (Case.Message != nullptr) {
      EXPECT_THAT(SerialLog(), HasSubstr(Case.Message));
    } else {
      EXPECT_THAT(SerialLog(), Not(HasSubstr("LeafmountEntryPoint")));
    }
    EXPECT_EQ(Stored(), Case.After);
    EXPECT_THAT(Screen, HasSubstr(Case.DeviceTree ? "ACPI marker: none\n" : "ACPI marker: 1, 1 on an image handle\n"));
    if (Case.DeviceTree) {
      EXPECT_THAT(Screen, HasSubstr(" bytes, written (Success)\n"));
    } else {
      EXPECT_THAT(Screen, HasSubstr("DTB table: none\n"));
    }
    // With a blob the form is published whatever the choice.
    EXPECT_THAT(Screen, HasSubstr(kFormTitle));
  }
}

// The stored 0 asks for the device tree, but this boot falls back to ACPI without writing 1 over
// it, so the user's choice survives a boot without a blob.
TEST_F(LeafmountBoardTest, WithoutABlobAcpiIsChosenAndTheStoredChoiceKept)
{
  Store(Bytes({0, 0, 0, 0}));
  const std::string Screen = Boot({"--dtb", "none"});
  EXPECT_THAT(SerialLog(), HasSubstr("LeafmountEntryPoint: no DTB blob could be loaded, defaulting to ACPI "
                                     "(Status == Not Found)\r\n"));
  EXPECT_THAT(Screen, HasSubstr("ACPI marker: 1, 1 on an image handle\n"));
  EXPECT_THAT(Screen, HasSubstr("DTB table: none\n"));
  // Matched without the GUID, unlike kFormTitle, so the title alone is enough to fail.
  EXPECT_THAT(Screen, Not(HasSubstr("O/S Hardware Description Selection")));
  EXPECT_EQ(Stored(), Bytes({3, 0, 0, 0, 0, 0, 0, 0}));
}

// The counterpart of the test above: with nothing stored there is no choice to keep, so the
// fallback itself is written as 1.
TEST_F(LeafmountBoardTest, FirstBootWithoutABlobStoresAcpi)
{
  Boot({"--dtb", "none"});
  EXPECT_EQ(Stored(), Bytes({3, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(LeafmountBoardTest, FailedStoreIsLoggedAndTheDeviceTreeStillHandedOver)
{
  // The board's own start-up is not counted: the first call is Leafmount's.
  const std::string Screen = Boot({"--fail", "SetVariable:1:EFI_DEVICE_ERROR"});
  EXPECT_THAT(SerialLog(), HasSubstr("LeafmountEntryPoint: failed to store DtAcpiPref (Status == Device Error)\r\n"));
  EXPECT_THAT(Screen, HasSubstr("DTB table: "));
  // Needed beside the check above, whose prefix "DTB table: " would match the "none" line as well.
  EXPECT_THAT(Screen, Not(HasSubstr("DTB table: none\n")));
  EXPECT_THAT(Screen, HasSubstr(kFormTitle));
  // Empty because the variable was never created: the default served this boot only.
  EXPECT_EQ(Stored(), "");
}

} // namespace
} // namespace Host::Test
