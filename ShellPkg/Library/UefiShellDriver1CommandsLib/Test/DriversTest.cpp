// drivers and drvdiag on fixture drivers: kinds, counts, support columns, names cut and
// whole, the diagnostics listing and which protocol version each language runs.
#include "Driver1Test.h"

#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include <cstdio>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The command under test prints into a shared output, and these helpers pick out the row of one
// driver from the latest run. Handle numbers depend on what the database already holds, so the
// tests compute each expected number from the handle instead of writing it down as a constant.
class DriversTest : public Driver1Test {
protected:
  // The drivers line of one driver handle.
  std::string LineOf(EFI_HANDLE Driver)
  {
    // Seven characters fit beside the terminator: a number of up to six hex digits and the closing
    // blank. The blank is part of the match, so number 1A does not pick the row of 1AB; number 5
    // is searched as " 5 ".
    char Prefix[8];
    std::snprintf(Prefix, sizeof(Prefix), "%2llX ", static_cast<unsigned long long>(HandleToIndex(Driver)));
    for (const std::string &Line : OutLines()) {
      // rfind with position 0 can match only at the start of the line, so the same digits further
      // right, in a version or a name, do not count.
      if (Line.rfind(Prefix, 0) == 0) {
        return Line;
      }
    }
    // This text cannot equal an expected row, so the comparison fails and its message shows which
    // number was searched.
    return "(no line for " + std::string(Prefix) + ")";
  }
  std::string SfoLineOf(EFI_HANDLE Driver)
  {
    // 32 bytes hold the longest case exactly: 13 characters up to the opening quote, 16 hex
    // digits, the closing quote, the comma and the terminator. The quotes delimit the number here,
    // so it is not padded as in LineOf.
    char Prefix[32];
    std::snprintf(Prefix, sizeof(Prefix), "DriversInfo,\"%llX\",",
                  static_cast<unsigned long long>(HandleToIndex(Driver)));
    for (const std::string &Line : OutLines()) {
      if (Line.rfind(Prefix, 0) == 0) {
        return Line;
      }
    }
    return "(no line for " + std::string(Prefix) + ")";
  }
  static std::string Hex2(EFI_HANDLE Handle) { return Number2(Handle); }
  // The fixture drivers log handle numbers in decimal while the commands print them in hex, so log
  // checks need Dec and output checks need Hex2. From number 10 upward the two texts differ.
  static std::string Dec(EFI_HANDLE Handle) { return std::to_string(HandleToIndex(Handle)); }
};

// Three drivers cover the three kinds: one with children gives B, one bound without children gives
// D, and one bound to nothing gives a question mark. The same state is then read in the table form
// and in the -sfo form.
TEST_F(DriversTest, KindsCountsAndSupportColumns)
{
  // Forty letters are five more than the name column holds, so the table must cut this name while
  // -sfo must print it whole.
  const std::u16string Long = u"A Driver Name Of Exactly Forty Letters..";
  ASSERT_EQ(Long.size(), 40u);
  // Bus carries the first version of both support protocols and Device the second, so the X marks
  // below show that either version is enough for the C and G columns.
  auto Bus = NewDriver(
      {.Name = u"Bus Driver", .Version = 0x1234ABCD, .Children = 2, .Configuration1 = true, .Diagnostics1 = true});
  auto Device = NewDriver({.Name = Long, .Configuration2 = true, .Diagnostics2 = true});
  auto Idle = NewDriver({.Name = u"Idle Driver"});
  EFI_HANDLE First = NewController(1);
  EFI_HANDLE Second = NewController(2);
  EFI_HANDLE Third = NewController(3);
  // The bindings produce the counts: Bus manages one controller with two children, Device manages
  // two controllers without children, and Idle keeps dashes in both columns.
  Bind(First, Bus->Handle());
  Bind(Second, Device->Handle());
  Bind(Third, Device->Handle());

  EXPECT_EQ(Run({u"drivers"}), SHELL_SUCCESS);
  // Only the start of the output is compared, because the driver rows follow the header. On
  // failure the whole output is shown.
  EXPECT_EQ(Out().rfind("            T   D\r\nD           Y C I\r\nR           P F A\r\n"
                        "V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME\r\n"
                        "== ======== = = = == == =================================== ==========\r\n",
                        0),
            0u)
      << Out();
  // Room for three hex digits and the terminator; the padding to two places must match the first
  // column of the table.
  char Id[4];
  std::snprintf(Id, sizeof(Id), "%2llX", static_cast<unsigned long long>(HandleToIndex(Bus->Handle())));
  // The name is padded to 35 places and a blank separates it from the image name. That name is
  // empty here, so the row ends in blanks which belong to the expected text.
  EXPECT_EQ(LineOf(Bus->Handle()), std::string(Id) + " 1234ABCD B X X  1  2 Bus Driver                          ");
  std::snprintf(Id, sizeof(Id), "%2llX", static_cast<unsigned long long>(HandleToIndex(Device->Handle())));
  // Letters 36 to 40 are dropped without a mark for the cut, and a child count of zero is shown as
  // a dash.
  EXPECT_EQ(LineOf(Device->Handle()), std::string(Id) + " 00000010 D - X  2  - " + Narrow(Long.substr(0, 35)) + " ");
  std::snprintf(Id, sizeof(Id), "%2llX", static_cast<unsigned long long>(HandleToIndex(Idle->Handle())));
  EXPECT_EQ(LineOf(Idle->Handle()), std::string(Id) + " 00000010 ? - -  -  - Idle Driver                         ");

  // The -sfo form has its own conventions: Y and N instead of X and dash, 0 instead of a dash for
  // a count, and no leading zeros, so version 00000010 becomes 10.
  EXPECT_EQ(Run({u"drivers", u"-sfo"}), SHELL_SUCCESS);
  EXPECT_EQ(OutLines().at(0), "ShellCommand,\"drivers\"");
  EXPECT_EQ(SfoLineOf(Bus->Handle()), "DriversInfo,\"" + Narrow(Number(Bus->Handle())) +
                                          "\",\"1234ABCD\",\"B\",\"Y\",\"Y\",\"1\",\"2\",\"Bus Driver\",\"\"");
  EXPECT_EQ(SfoLineOf(Device->Handle()), "DriversInfo,\"" + Narrow(Number(Device->Handle())) +
                                             "\",\"10\",\"D\",\"N\",\"Y\",\"2\",\"0\",\"" + Narrow(Long) + "\",\"\"");
  EXPECT_EQ(SfoLineOf(Idle->Handle()), "DriversInfo,\"" + Narrow(Number(Idle->Handle())) +
                                           "\",\"10\",\"?\",\"N\",\"N\",\"0\",\"0\",\"Idle Driver\",\"\"");

  // The break is raised before the run, so the command has to notice it by itself and give up with
  // SHELL_ABORTED.
  SignalBreak();
  EXPECT_EQ(Run({u"drivers"}), SHELL_ABORTED);
}

// Without a test option such as -s, drvdiag only lists. The drivers' logs prove that no diagnosis
// was started, which the output alone could not show.
TEST_F(DriversTest, DiagnosticsListingRunsNothing)
{
  auto Bus = NewDriver({.Name = u"Bus Driver", .Children = 2, .Diagnostics2 = true});
  auto Idle = NewDriver({.Name = u"Idle", .Diagnostics1 = true});
  EFI_HANDLE Controller = NewController(1);
  Bind(Controller, Bus->Handle());
  const auto Children = Bus->ChildrenOf(Controller);
  // Clearing after the binding leaves the log to the drvdiag runs below; an entry from the setup
  // would break the IsEmpty check.
  Bus->ClearLog();

  EXPECT_EQ(Run({u"drvdiag"}), SHELL_SUCCESS);
  const std::string Text = Out();
  EXPECT_EQ(Text.rfind("Available Diagnostics.\r\n", 0), 0u) << Text;
  // Without -c a controller gets a single row with Child[00], although this one has two children.
  // Each driver's block is matched separately, so the order of the drivers does not matter.
  EXPECT_THAT(Text, HasSubstr("Driver [" + Hex2(Bus->Handle()) + "]: \r\n  Drv[" + Hex2(Bus->Handle()) + "] Ctrl[" +
                              Hex2(Controller) + "] Child[00]\r\n"));
  EXPECT_THAT(Text, HasSubstr("Driver [" + Hex2(Idle->Handle()) + "]: No controller handles found.\r\n"));

  // With -c each child has its own row in place of the Child[00] row. Naming the driver keeps Idle
  // out, so the complete output can be compared.
  EXPECT_EQ(Run({u"drvdiag", u"-c", Number(Bus->Handle())}), SHELL_SUCCESS);
  EXPECT_THAT(OutLines(), ElementsAre("Available Diagnostics.", "Driver [" + Hex2(Bus->Handle()) + "]: ",
                                      "  Drv[" + Hex2(Bus->Handle()) + "] Ctrl[" + Hex2(Controller) + "] Child[" +
                                          Hex2(Children[0]) + "]",
                                      "  Drv[" + Hex2(Bus->Handle()) + "] Ctrl[" + Hex2(Controller) + "] Child[" +
                                          Hex2(Children[1]) + "]"));
  // Checked after both listings, so neither the plain form nor the -c form may have called a
  // driver.
  EXPECT_THAT(Bus->Log(), IsEmpty());
  EXPECT_THAT(Idle->Log(), IsEmpty());

  // Children asked for together with a child: refused without a message.
  EXPECT_EQ(RunWords({u"drvdiag", u"-c", Number(Bus->Handle()), Number(Controller), Number(Children[0])}),
            SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "");
}

// The output is the same whichever protocol version runs, so the choice is read from the driver's
// log, whose entries begin with v1 or v2.
TEST_F(DriversTest, TheLanguageChoosesTheProtocolVersion)
{
  auto Both = NewDriver({.Name = u"Both", .Diagnostics1 = true, .Diagnostics2 = true});
  auto First = NewDriver({.Name = u"First only", .Diagnostics1 = true});
  EFI_HANDLE A = NewController(1);
  EFI_HANDLE B = NewController(2);
  Bind(A, Both->Handle());
  Bind(B, First->Handle());
  // The same line serves every case of the table because it names neither version, test type nor
  // language. The 00 in third place stands for no child.
  const std::string Line = "DrvDiag - (" + Hex2(Both->Handle()) + "," + Hex2(A) + ",00) Result Success.\r\n";
  First->ClearLog();

  // Logged holds the version, the diagnostic type and the language passed on. The options -s, -e
  // and -m give types 0, 1 and 2; a three-letter code such as eng selects v1, while en-US or no
  // language selects v2.
  const struct {
    std::vector<std::u16string> Options;
    const char *Logged;
  } Cases[] = {
      {{u"-s", u"-l", u"eng"}, "v1 0 eng"},
      {{u"-s", u"-l", u"en-US"}, "v2 0 en-US"},
      {{u"-s"}, "v2 0 en-US"},
      {{u"-e"}, "v2 1 en-US"},
      {{u"-m", u"-l", u"eng"}, "v1 2 eng"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Logged);
    // ElementsAre below wants exactly one entry, so the entry of the previous case has to go
    // first.
    Both->ClearLog();
    std::vector<std::u16string> Words = {u"drvdiag"};
    Words.insert(Words.end(), Case.Options.begin(), Case.Options.end());
    // The handle goes after the options, so that -l is directly followed by its language.
    Words.push_back(Number(Both->Handle()));
    EXPECT_EQ(RunWords(Words), SHELL_SUCCESS);
    EXPECT_EQ(Out(), Line);
    // The entry ends with the controller's number and 0 for the absent child; with controller
    // number 26 the first case reads "v1 0 eng 26 0".
    EXPECT_THAT(Both->Log(), ElementsAre(std::string(Case.Logged) + " " + Dec(A) + " 0"));
  }

  // Without a language the first version stands in for a missing second.
  EXPECT_EQ(Run({u"drvdiag", u"-s", Number(First->Handle())}), SHELL_SUCCESS);
  // The fallback changes the language as well: the first version receives eng, not the en-US that
  // the second would get.
  EXPECT_THAT(First->Log(), ElementsAre("v1 0 eng " + Dec(B) + " 0"));
  // An RFC 4646 language asks for the second version only.
  First->ClearLog();
  EXPECT_EQ(Run({u"drvdiag", u"-s", u"-l", u"en-US", Number(First->Handle())}), SHELL_NOT_FOUND);
  // The controller is still reported, with Unsupported as the result. That status and
  // SHELL_NOT_FOUND fit together as in ShellStatusOfDriverCall.
  EXPECT_EQ(Out(), "DrvDiag - (" + Hex2(First->Handle()) + "," + Hex2(B) + ",00) Result Unsupported.\r\n");
  // An empty log shows that the first version was not tried with a language form it does not use.
  EXPECT_THAT(First->Log(), IsEmpty());
}

// One driver returns EFI_DEVICE_ERROR and the other succeeds in the same run, so the test sees
// both the text of each result and how they combine into one shell status.
TEST_F(DriversTest, AFailingDiagnosisIsShownAndGivesNotFound)
{
  auto Failing = NewDriver({.Name = u"Failing", .Diagnostics2 = true, .DiagnosticsStatus = EFI_DEVICE_ERROR});
  auto Passing = NewDriver({.Name = u"Passing", .Diagnostics2 = true});
  EFI_HANDLE A = NewController(1);
  EFI_HANDLE B = NewController(2);
  Bind(A, Failing->Handle());
  Bind(B, Passing->Handle());
  // The size check further down counts entries, so whatever the setup logged must be removed
  // first.
  Passing->ClearLog();
  // Every diagnosable driver runs when none is named; the failure is the result.
  EXPECT_EQ(Run({u"drvdiag", u"-s"}), SHELL_NOT_FOUND);
  EXPECT_THAT(Out(),
              HasSubstr("DrvDiag - (" + Hex2(Failing->Handle()) + "," + Hex2(A) + ",00) Result Device Error.\r\n"));
  EXPECT_THAT(Out(), HasSubstr("DrvDiag - (" + Hex2(Passing->Handle()) + "," + Hex2(B) + ",00) Result Success.\r\n"));
  // Exactly one entry: the other driver's failure neither keeps this one from running nor makes it
  // run twice.
  EXPECT_EQ(Passing->Log().size(), 1u);

  // A given controller is used for every driver.
  Passing->ClearLog();
  EXPECT_EQ(RunWords({u"drvdiag", u"-s", Number(Passing->Handle()), Number(B)}), SHELL_SUCCESS);
  EXPECT_THAT(Passing->Log(), ElementsAre("v2 0 en-US " + Dec(B) + " 0"));
}

// A volume whose user-interface sections hold what a test puts there.
struct FakeVolume {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;
  // Raw bytes of the section rather than a string, so that a test can leave out the terminator.
  std::vector<UINT8> Section;
};
// FakeReadSection finds its content through this pointer and not through its protocol argument. It
// points to a local of the test, so it must be set before a command reads the volume and reset
// before that local ends.
FakeVolume *gVolume = nullptr;

// Volume, file name and instance are ignored, so any file yields the same section. Only
// user-interface sections exist; other types are reported as not found.
EFI_STATUS EFIAPI FakeReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, EFI_SECTION_TYPE Type, UINTN,
                                  VOID **Buffer, UINTN *Size, UINT32 *Authentication)
{
  if (Type != EFI_SECTION_USER_INTERFACE) {
    return EFI_NOT_FOUND;
  }
  // The caller receives its own pool copy and has to free it, as with a real volume. The size is
  // in bytes and covers just the stored section, so it is the reader's only bound when no
  // terminator is present.
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, gVolume->Section.size(), Buffer), EFI_SUCCESS);
  std::memcpy(*Buffer, gVolume->Section.data(), gVolume->Section.size());
  *Size = gVolume->Section.size();
  *Authentication = 0;
  return EFI_SUCCESS;
}

TEST_F(DriversTest, ImageNamesComeFromWholeUserInterfaceSectionsOnly)
{
  FakeVolume Volume = {};
  Volume.Protocol.ReadSection = FakeReadSection;
  gVolume = &Volume;
  EFI_HANDLE VolumeHandle = nullptr;
  // The database keeps pointers to these bytes and to Volume, so both locals have to stay
  // unchanged in place until they are uninstalled at the end.
  const std::vector<UINT8> VolumePath = VendorPath(0x40);
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&VolumeHandle, &gEfiFirmwareVolume2ProtocolGuid, &Volume.Protocol,
                                                   &gEfiDevicePathProtocolGuid, VolumePath.data(), nullptr),
            EFI_SUCCESS);
  // The node length 20 is the 4-byte header plus the 16 bytes of the file GUID added below; the
  // end node consists of its 4-byte header alone.
  std::vector<UINT8> FilePath = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0};
  const UINT8 *File = reinterpret_cast<const UINT8 *>(&kFixtureErrorType);
  FilePath.insert(FilePath.end(), File, File + sizeof(EFI_GUID));
  FilePath.insert(FilePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  auto Driver = NewDriver({.Name = u"Named Driver"});
  EFI_LOADED_IMAGE_PROTOCOL Loaded = {};
  Loaded.DeviceHandle = VolumeHandle;
  // Taken after the last insert into FilePath, since growing the vector may move its bytes and
  // leave this pointer dangling.
  Loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(FilePath.data());
  // InstallProtocolInterface takes the address of a handle. Starting with the driver's own handle
  // adds the loaded image to it, where a null one would create a new handle.
  EFI_HANDLE Image = Driver->Handle();
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded),
            EFI_SUCCESS);

  const std::u16string Name = u"Named.efi";
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Name.c_str());
  // Nine letters and the terminator at two bytes each make a section of 20 bytes.
  Volume.Section.assign(Bytes, Bytes + (Name.size() + 1) * sizeof(CHAR16));
  EXPECT_EQ(Run({u"drivers"}), SHELL_SUCCESS);
  EXPECT_THAT(LineOf(Driver->Handle()), ::testing::EndsWith(" Named Driver                        Named.efi"));

  // No terminator inside the section: the file's path instead of a read past it.
  Volume.Section.resize(Name.size() * sizeof(CHAR16));
  EXPECT_EQ(Run({u"drivers"}), SHELL_SUCCESS);
  EXPECT_THAT(LineOf(Driver->Handle()),
              ::testing::EndsWith(" Named Driver                        FvFile(6c1d0e59-3b2a-4f19-9d2e-710a55c31842)"));
  EXPECT_EQ(Run({u"drivers", u"-sfo"}), SHELL_SUCCESS);
  // The -sfo form puts the volume's device path before the file node, whereas the table shows the
  // file node alone.
  EXPECT_THAT(SfoLineOf(Driver->Handle()), ::testing::EndsWith("\"Named Driver\",\"VenHw(6c1d0e57-3b2a-4f19-9d2e-"
                                                               "710a55c31842,40)/FvFile(6c1d0e59-3b2a-4f19-9d2e-"
                                                               "710a55c31842)\""));

  // The interfaces live in locals of this test, so they must leave the database before the
  // function returns and those locals end.
  gBS->UninstallProtocolInterface(Image, &gEfiLoadedImageProtocolGuid, &Loaded);
  gBS->UninstallMultipleProtocolInterfaces(VolumeHandle, &gEfiFirmwareVolume2ProtocolGuid, &Volume.Protocol,
                                           &gEfiDevicePathProtocolGuid, VolumePath.data(), nullptr);
  gVolume = nullptr;
}

// The test creates no driver at all. Either protocol would have been enough, so the command names
// both as missing, the first version before the second.
TEST_F(DriversTest, NoDiagnosableDriverNamesBothProtocols)
{
  EXPECT_EQ(Run({u"drvdiag"}), SHELL_NOT_FOUND);
  EXPECT_EQ(Out(), "drvdiag: The protocol 'gEfiDriverDiagnosticsProtocolGuid' is required and not found "
                   "(0784924F-E296-11D4-9A49-0090273FC14D)\r\n"
                   "drvdiag: The protocol 'gEfiDriverDiagnostics2ProtocolGuid' is required and not found "
                   "(4D330321-025F-4AAC-90D8-5ED900173B63)\r\n");
}

} // namespace
} // namespace Host::Test
