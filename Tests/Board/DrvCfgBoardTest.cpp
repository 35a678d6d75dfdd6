// drvcfg in the booted shell on the ModelDriver image: its listings, the configuration
// calls and actions the driver logs on the serial port, and the HII package-list files
// it writes and reads, checked by a walker of the UEFI layout in Python.
#include "BoardProcess.h"
#include "HostCommand.h"
#include "HostFiles.h"
#include "ModelDriver/ModelDriverPlan.h"
#include "ShellSession.h"
#include "TestBoard.h"
#include "Variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Walks a file of HII package lists as the UEFI layout defines them and prints, per
// list, its GUID and length, then each package's type and length and, for a device-path
// package, the path's bytes in hex; "bad: ..." when the file does not hold together.
constexpr const char *kWalker = R"PY(
import struct, sys, uuid
data = open(sys.argv[1], 'rb').read()
at = 0
if not data:
    sys.exit('bad: empty')
while at < len(data):
    if len(data) - at < 20:
        sys.exit('bad: short list header')
    guid = uuid.UUID(bytes_le=data[at:at + 16])
    (length,) = struct.unpack_from('<I', data, at + 16)
    if length < 20 or at + length > len(data):
        sys.exit('bad: list length %d' % length)
    print('list %s %d' % (guid, length))
    p = at + 20
    ended = False
    while p < at + length and not ended:
        (header,) = struct.unpack_from('<I', data, p)
        size, kind = header & 0xFFFFFF, header >> 24
        if size < 4 or p + size > at + length:
            sys.exit('bad: package length %d' % size)
        print('package 0x%02X %d' % (kind, size))
        if kind == 0x08:
            node = p + 4
            while True:
                if node + 4 > p + size:
                    sys.exit('bad: path past its package')
                (node_length,) = struct.unpack_from('<H', data, node + 2)
                if node_length < 4 or node + node_length > p + size:
                    sys.exit('bad: path node length %d' % node_length)
                if data[node] == 0x7F and data[node + 1] == 0xFF:
                    break
                node += node_length
            print('path ' + data[p + 4:p + size].hex())
        ended = kind == 0xDF
        p += size
    if not ended:
        sys.exit('bad: no end package')
    at += length
)PY";

// Types drvcfg lines into a booted shell and checks the terminal text, the driver's calls in the
// serial log and the files under fs0. The boots of one test share State_, so a stored plan and
// exported files carry over from one Type() to the next, while the serial log starts anew each
// time. A test that needs a plan stores it first; most then call Discover() and paste the handle
// numbers it found into later command lines, which relies on the numbers staying the same from
// boot to boot.
class DrvCfgBoardTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running, so a host without Python reports
    // this one message.
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3")) << "python3 is missing: install it (.ci/packages)";
    std::filesystem::create_directories(Fs());
    WriteHostFile(State_.Path() / "walker.py", kWalker);
  }

  std::filesystem::path Fs() const { return State_.Path() / "fs0"; }

  // Stores the plan as a non-volatile variable through a Board inside the test process, opened on
  // the same state directory that later boots use. Call it before the Type() or Discover() whose
  // driver is to follow the plan; the Board is gone again when this returns.
  void Plan(const MODEL_DRIVER_PLAN &Plan)
  {
    // SetVariable takes its data through a pointer to non-const, so the const plan is copied into
    // a buffer first.
    std::vector<UINT8> Bytes(sizeof(Plan));
    std::memcpy(Bytes.data(), &Plan, sizeof(Plan));
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board B(Options);
    ASSERT_EQ(B.Variables().SetVariable(MODEL_DRIVER_PLAN_VARIABLE, &gModelDriverGuid,
                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Bytes.size(),
                                        Bytes.data()),
              EFI_SUCCESS);
  }

  // Boots the shell with the ModelDriver started, types the lines (key-script text) at
  // the prompt of fs0: and leaves; the terminal's output without escapes.
  std::string Type(const std::vector<std::string> &Lines, const std::vector<std::string> &Extra = {},
                   const std::string &After = "exit\n")
  {
    // Dropping the old log makes ConfigCalls() report the latest boot alone.
    std::filesystem::remove(State_.Path() / "serial.log");
    std::vector<std::string> Options;
    if (WithModel_) {
      Options = {"--driver", "ModelDriver.efi"};
    }
    Options.insert(Options.end(), Extra.begin(), Extra.end());
    const BoardResult Result = BootShellWithKeys(State_.Path(), ShellKeys(Lines, After), {}, Options);
    // This cannot be an ASSERT, which needs a function returning void. The output is returned even
    // after a failed boot.
    EXPECT_EQ(Result.ExitCode, 0) << Result.Stderr;
    return PlainText(Result.Stdout);
  }
  // The ModelDriver's configuration calls in the serial log, in order.
  std::vector<std::string> ConfigCalls() const
  {
    std::vector<std::string> Calls;
    const std::string Log = ReadHostFile(State_.Path() / "serial.log");
    // Group 1 is the call without its prefix and line end: "ModelDriver: Start C0 -> Success\r\n"
    // gives "Start C0 -> Success". Entry and unload lines do not match. The iterator refers to
    // both Log and Call, so both must be named objects that outlive the loop.
    const std::regex Call("ModelDriver: ((SetOptions|OptionsValid|ForceDefaults|Stop|Start)[^\r\n]*)");
    for (std::sregex_iterator It(Log.begin(), Log.end(), Call), End; It != End; ++It) {
      Calls.push_back((*It)[1].str());
    }
    return Calls;
  }

  // The handle numbers of the driver and its two controllers, from a first boot's listing.
  void Discover()
  {
    // The numbers are kept as the hex text on the screen, since they are only pasted back into
    // command lines and expected output.
    const std::string Screen = Type({"drvcfg"});
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(Screen, Match, std::regex("Handle\\[([0-9A-F]+)\\] +HII Config Access\n"))) << Screen;
    Hii_ = Match[1].str();
    const std::regex Line("Driver\\[([0-9A-F]+)\\]  Ctrl\\[([0-9A-F]+)\\]  Lang\\[en-US\\]    Driver Configuration\n");
    for (std::sregex_iterator It(Screen.begin(), Screen.end(), Line), End; It != End; ++It) {
      Driver_ = (*It)[1].str();
      // The list is appended to and never cleared, so Discover() is meant to run once per test; a
      // second call would find four entries and fail the size check.
      Controllers_.push_back((*It)[2].str());
    }
    ASSERT_EQ(Controllers_.size(), 2U) << Screen;
    EXPECT_EQ(Controllers_[0], Hii_) << "the first controller carries the HII configuration access";
  }

  // The walker ends with sys.exit on a bad file, which prints the "bad: ..." text on stderr. The
  // tests look for that text in this result, so they rely on HostOutput returning stderr too.
  std::string Walk(const std::string &Name)
  {
    return HostOutput("python3 " + (State_.Path() / "walker.py").string() + " " + (Fs() / Name).string());
  }

  TempDir State_;
  // Read at every Type(); a test that wants a board without the driver clears it before its first
  // boot.
  bool WithModel_ = true;
  std::string Hii_;
  std::string Driver_;
  std::vector<std::string> Controllers_;
};

TEST_F(DrvCfgBoardTest, ListingsShowHiiHandlesAndDriverCombinations)
{
  Discover();
  // The order matters: each echo of %lasterror% shows the status of the command typed just before
  // it.
  const std::string Screen =
      Type({"drvcfg -c", "drvcfg -f 0 1x7", "echo %lasterror%", "drvcfg -v -f 0", "drvcfg -s -v", "drvcfg -f",
            "drvcfg -x", "drvcfg 1 2 3 4", "drvcfg -s -c " + Driver_, "drvcfg -s " + Driver_, "echo %lasterror%"});
  const std::string Driver = "Driver[" + Driver_ + "]  ";
  EXPECT_THAT(Screen, HasSubstr(Driver + "Ctrl[" + Controllers_[0] + "]  Lang[en-US]    Driver Configuration\n" +
                                Driver + "Ctrl[" + Controllers_[0] + "]  Child["));
  const std::regex ChildLine("Driver\\[" + Driver_ + "\\]  Ctrl\\[[0-9A-F]+\\]  Child\\[[0-9A-F]+\\]  Lang\\[en-US\\]");
  // Two controllers with two children each give four lines per listing, and two of the commands
  // list children, hence 8.
  EXPECT_EQ(std::distance(std::sregex_iterator(Screen.begin(), Screen.end(), ChildLine), std::sregex_iterator()), 8)
      << "four children each under -c and under -s -c";
  EXPECT_THAT(Screen, Not(HasSubstr("HII Config Access"))) << "-c is the protocol form";
  EXPECT_THAT(Screen, Not(HasSubstr("No configurable devices")));
  // The next prompt is part of the expected text, which ties the status to this command and rules
  // out further output between them.
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Handle - '1x7' not found\nFS0:\\> echo %lasterror%\n0x2\n"));
  // The message names -v first in both conflicts, although the second command line has -s in front
  // of -v.
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Flags conflict with - '-v' and '-f'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Flags conflict with - '-v' and '-s'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Missing argument for flag - '-f'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Unknown flag - '-x'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Too many arguments\n"));
  // -s with -c and no child lists; -s on the driver alone sets its options as a whole,
  // whose failure is shown but is no failure of the command.
  EXPECT_THAT(Screen, HasSubstr("drvcfg -s -c " + Driver_ + "\n" + Driver + "Ctrl[" + Controllers_[0] + "]  "));
  EXPECT_THAT(Screen, HasSubstr("Set Configuration Options\n"));
  EXPECT_THAT(Screen, HasSubstr(Driver + "Ctrl[--]  Lang[en-US]    Driver Configuration - Options not set. Status = "
                                         "Invalid Parameter\nFS0:\\> echo %lasterror%\n0x0\n"));
  // These are the calls of the second boot only, as Type() removed the log of the first.
  const std::vector<std::string> Calls = ConfigCalls();
  EXPECT_THAT(Calls, Not(testing::Contains(testing::StartsWith("ForceDefaults")))) << "nothing forced";
  // The call on the driver as a whole has no C0 or C1 in its text, so this counts it apart from
  // calls for a controller.
  EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "SetOptions(en-US) -> Invalid Parameter"), 1);
}

TEST_F(DrvCfgBoardTest, BoardWithoutConfigurableDriversSaysSo)
{
  // Discover() is left out here, because it demands two controllers and would fail on this board.
  WithModel_ = false;
  const std::string Screen = Type({"drvcfg", "echo %lasterror%", "drvcfg -c", "echo %lasterror%"});
  EXPECT_THAT(Screen, HasSubstr("FS0:\\> drvcfg\nDrvCfg No configurable devices were found.\nFS0:\\> echo "
                                "%lasterror%\n0x0\n"));
  // The protocol form finds no driver and says nothing.
  EXPECT_THAT(Screen, HasSubstr("FS0:\\> drvcfg -c\nFS0:\\> echo %lasterror%\n0xE\n"));
}

TEST_F(DrvCfgBoardTest, ForcedDefaultTypesReachTheDriverAsRead)
{
  Discover();
  // The digits decide how the type is read. 4000 is taken as decimal and reaches the driver as
  // 0xFA0, 0x4000 is hex by its prefix, and 4A00 is hex because of the letter in it.
  const std::string Screen = Type({"drvcfg -f 0 " + Driver_, "drvcfg -f 4000 " + Driver_ + " " + Controllers_[0],
                                   "drvcfg -f 0x4000 " + Driver_ + " " + Controllers_[0],
                                   "drvcfg -f 4A00 " + Driver_ + " " + Controllers_[0]});
  EXPECT_THAT(Screen, HasSubstr("Force Default Configuration to DefaultType 00000000\n"));
  EXPECT_THAT(Screen,
              HasSubstr("Ctrl[" + Controllers_[1] +
                        "]  Lang[en-US]    Driver Configuration - Defaults forced.  Action Required is None\n"));
  EXPECT_THAT(Screen, HasSubstr("Force Default Configuration to DefaultType 00000FA0\n"));
  EXPECT_THAT(Screen, HasSubstr(" - Force of defaults failed.  Status = Unsupported\n"));
  std::vector<std::string> Forced;
  for (const std::string &Call : ConfigCalls()) {
    // Connecting at boot logs Start calls as well, so the forced defaults are picked out before
    // the comparison.
    if (Call.starts_with("ForceDefaults")) {
      Forced.push_back(Call);
    }
  }
  // Comparing the whole list also shows which controllers were reached: naming the driver alone
  // forces C0 and then C1, while the commands that name the first controller never touch C1.
  EXPECT_EQ(Forced, (std::vector<std::string>{
                        "ForceDefaults(type 0x0) C0 -> Success", "ForceDefaults(type 0x0) C1 -> Success",
                        "ForceDefaults(type 0xFA0) C0 -> Unsupported", "ForceDefaults(type 0x4000) C0 -> Unsupported",
                        "ForceDefaults(type 0x4A00) C0 -> Unsupported"}));
}

// The calls from the first that is First on, at most Count of them.
std::vector<std::string> CallsFrom(const std::vector<std::string> &Calls, const std::string &First, size_t Count)
{
  // If First is not found, Start is the end, Left is 0 and the result is empty. The smaller of
  // Left and Count keeps the copy inside the list: with 10 calls, First at index 7 and a Count of
  // 5, three calls come back.
  const auto Start = std::find(Calls.begin(), Calls.end(), First);
  const size_t Left = size_t(Calls.end() - Start);
  return std::vector<std::string>(Start, Start + std::min(Left, Count));
}

TEST_F(DrvCfgBoardTest, ActionsOnTheControllerWaitForEnterThenStopOrRestartIt)
{
  // The braces zero every field, so whatever a test leaves unset asks for no action. The output
  // expected below shows 2 as a controller restart and 1 as a stop.
  MODEL_DRIVER_PLAN P{};
  P.ForceDefaultsAction = 2;
  P.SetOptionsAction = 1;
  Plan(P);
  Discover();
  // The empty strings are the Enter presses that the two prompts wait for; without them the next
  // command's keys would go to the prompt.
  const std::string Screen = Type({"drvcfg -f 0 " + Driver_ + " " + Controllers_[0], "",
                                   "drvcfg -s " + Driver_ + " " + Controllers_[1], "", "echo done"});
  EXPECT_THAT(Screen, HasSubstr(" - Defaults forced.  Action Required is Restart controller\n\nPress [ENTER] to "
                                "restart controller"));
  EXPECT_THAT(Screen, HasSubstr("Controller restarted\n"));
  EXPECT_THAT(Screen, HasSubstr(" - Options set.  Action Required is Stop Controller\n\nPress [ENTER] to stop "
                                "controller"));
  EXPECT_THAT(Screen, HasSubstr("Controller stopped\n"));
  const std::vector<std::string> Calls = ConfigCalls();
  // The five calls must be adjacent: both children stop before their controller, and then the
  // controller is started again.
  EXPECT_EQ(CallsFrom(Calls, "ForceDefaults(type 0x0) C0 -> Success", 5),
            (std::vector<std::string>{"ForceDefaults(type 0x0) C0 -> Success", "Stop C0.0 -> Success",
                                      "Stop C0.1 -> Success", "Stop C0 -> Success", "Start C0 -> Success"}));
  // Stopped, and not started again.
  const std::vector<std::string> Stopped = CallsFrom(Calls, "SetOptions(en-US) C1 -> Success", Calls.size());
  // Guards the begin() + 4 below, which would run past the end of a shorter list.
  ASSERT_GE(Stopped.size(), 4U);
  EXPECT_EQ(std::vector<std::string>(Stopped.begin(), Stopped.begin() + 4),
            (std::vector<std::string>{"SetOptions(en-US) C1 -> Success", "Stop C1.0 -> Success", "Stop C1.1 -> Success",
                                      "Stop C1 -> Success"}));
  // The Start C1 logged while booting lies before SetOptions and so outside this slice, which runs
  // to the end of the log. A match here could only be a restart after the stop.
  EXPECT_THAT(Stopped, Not(testing::Contains("Start C1 -> Success")));
}

TEST_F(DrvCfgBoardTest, RestartingThePlatformResetsTheBoardOnItsState)
{
  MODEL_DRIVER_PLAN P{};
  // As the expected prompt below shows, 3 asks for a platform restart.
  P.SetOptionsAction = 3;
  Plan(P);
  Discover();
  // The last argument replaces the plain exit with keys for the shell that comes up after the
  // reset. They wait for it to boot, select fs0: anew, and leave it.
  const std::string Screen =
      Type({"drvcfg -s " + Driver_ + " " + Controllers_[0], ""}, {}, "{wait 2s}fs0:\necho back again\nexit\n");
  EXPECT_THAT(Screen, HasSubstr(" - Options set.  Action Required is Restart platform\n\nPress [ENTER] to restart "
                                "platform"));
  EXPECT_THAT(Screen, HasSubstr("back again\n"));
  const std::string Log = ReadHostFile(State_.Path() / "serial.log");
  // The log was removed before this boot, so two entry lines can only come from one run that
  // started the driver twice. The second search begins one character past the first hit, or it
  // would find the same line again.
  const size_t First = Log.find("ModelDriver: entry -> Success");
  ASSERT_NE(First, std::string::npos);
  EXPECT_NE(Log.find("ModelDriver: entry -> Success", First + 1), std::string::npos) << "started again after the reset";
  EXPECT_THAT(Log, HasSubstr("SetOptions(en-US) C0 -> Success"));
}

TEST_F(DrvCfgBoardTest, DriverWithOnlyIsoLanguagesIsConfiguredInItsOwnLanguage)
{
  MODEL_DRIVER_PLAN P{};
  P.Flags = MODEL_DRIVER_PLAN_ISO_CONFIGURATION_ONLY;
  Plan(P);
  // Discover() cannot serve here, since its pattern wants Lang[en-US] and this driver lists itself
  // as eng.
  const std::string Listing = Type({"drvcfg"});
  std::smatch Match;
  ASSERT_TRUE(
      std::regex_search(Listing, Match, std::regex("Driver\\[([0-9A-F]+)\\]  Ctrl\\[([0-9A-F]+)\\]  Lang\\[eng\\]")))
      << Listing;
  // Neither command names a language the driver has: fra is asked for, and the log must show that
  // eng was passed instead. The second command names no handle, so it reaches C1 as well.
  const std::string Screen = Type({"drvcfg -s -l fra " + Match[1].str() + " " + Match[2].str(), "drvcfg -v -l fra"});
  EXPECT_THAT(Screen, HasSubstr(" - Options set.  Action Required is None\n"));
  EXPECT_THAT(Screen, HasSubstr("Validate Configuration Options\n"));
  EXPECT_THAT(Screen, HasSubstr(" - Options valid\n"));
  const std::vector<std::string> Calls = ConfigCalls();
  EXPECT_THAT(Calls, testing::Contains("SetOptions(eng) C0 -> Success"));
  EXPECT_THAT(Calls, testing::Contains("OptionsValid C1 -> Success"));
}

TEST_F(DrvCfgBoardTest, ExportedListIsTheDatabasesAndImportsBack)
{
  Discover();
  // The third command repeats the first on purpose: cfg.bin exists by then and must be refused,
  // not overwritten.
  std::string Screen = Type({"drvcfg -o cfg.bin " + Hii_, "drvcfg -o all.bin", "drvcfg -o cfg.bin " + Hii_,
                             "drvcfg -i cfg.bin -o out.bin", "drvcfg -i cfg.bin -o", "echo %lasterror%"});
  EXPECT_THAT(Screen, HasSubstr("drvcfg -o cfg.bin " + Hii_ + "\nDrvCfg - operation complete.\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: File already exists - 'cfg.bin'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg: File not found - 'out.bin'\n"));
  EXPECT_THAT(Screen, HasSubstr("drvcfg -i cfg.bin -o\ndrvcfg: Missing argument for flag - '-o'\nFS0:\\> echo "
                                "%lasterror%\n0x2\n"));
  const std::string Config = ReadHostFile(Fs() / "cfg.bin");
  const std::string All = ReadHostFile(Fs() / "all.bin");
  ASSERT_FALSE(Config.empty());
  EXPECT_NE(All.find(Config), std::string::npos) << "the list as the whole database's export holds it";

  const std::string Walked = Walk("cfg.bin");
  // The length in the list header equals the size of the file, so the file holds this one list
  // with nothing behind it.
  EXPECT_THAT(Walked, HasSubstr("list 0d6b2e75-3a41-4c8f-b1d9-6e27f4a05c18 " + std::to_string(Config.size()) + "\n"));
  EXPECT_THAT(Walked, HasSubstr("package 0x04 "));
  // The 29 bytes are the 4-byte package header, a 21-byte node (length field 1500, little-endian
  // 0x15) and the 4-byte end node 7fff0400.
  EXPECT_THAT(Walked, HasSubstr("package 0x08 29\npath 01041500752e6b0d413a8f4cb1d96e27f4a05c18007fff0400\n"));
  EXPECT_THAT(Walked, HasSubstr("package 0xDF 4\n"));
  EXPECT_THAT(Walked, Not(HasSubstr("bad: ")));
  EXPECT_THAT(Walk("all.bin"), Not(HasSubstr("bad: ")));

  // The export stands between the two imports, so after.bin shows the database as the first import
  // left it. Equal bytes mean that nothing was lost on the way out and back in.
  Screen = Type({"drvcfg -i cfg.bin", "drvcfg -o after.bin " + Hii_, "drvcfg -i cfg.bin " + Hii_});
  EXPECT_THAT(Screen,
              HasSubstr("Handle[" + Hii_ + "] successfully updated from file.\nDrvCfg - operation complete.\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "after.bin"), Config);
}

TEST_F(DrvCfgBoardTest, ImportForOneDeviceTakesItsOwnListOfAWholeDatabaseFile)
{
  Discover();
  Type({"drvcfg -o cfg.bin " + Hii_, "drvcfg -o all.bin"});
  const std::string Config = ReadHostFile(Fs() / "cfg.bin");
  const std::string All = ReadHostFile(Fs() / "all.bin");
  ASSERT_FALSE(Config.empty());
  const size_t Own = All.find(Config);
  ASSERT_NE(Own, std::string::npos);
  // If the device's list came first, an import that simply took the first list of the file would
  // pass the test too.
  ASSERT_GT(Own, 0U) << "another list comes first in the whole database's export";
  // The same file without the device's list: every list in it names another device.
  WriteHostFile(Fs() / "others.bin", All.substr(0, Own) + All.substr(Own + Config.size()));
  // The device's list alone, its strings changed: a file of one list is imported as it is.
  std::string Changed = Config;
  // The explicit length 10 is needed because the literal contains zero bytes. It is "Model" in
  // 16-bit characters, and swapping one letter keeps every length in the file valid.
  const size_t Text = Changed.find(std::string("M\0o\0d\0e\0l\0", 10));
  ASSERT_NE(Text, std::string::npos);
  Changed[Text] = 'X';
  WriteHostFile(Fs() / "changed.bin", Changed);

  // Each import is followed by its own export, so the three after files record the database step
  // by step. The refused import comes before the changed one, while the database still equals
  // cfg.bin.
  const std::string Screen =
      Type({"drvcfg -i all.bin " + Hii_, "echo %lasterror%", "drvcfg -o after-all.bin " + Hii_,
            "drvcfg -i others.bin " + Hii_, "echo %lasterror%", "drvcfg -o after-others.bin " + Hii_,
            "drvcfg -i changed.bin " + Hii_, "echo %lasterror%", "drvcfg -o after-changed.bin " + Hii_});
  EXPECT_THAT(Screen, HasSubstr("drvcfg -i all.bin " + Hii_ +
                                "\nDrvCfg - operation complete.\nFS0:\\> echo %lasterror%\n0x0\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "after-all.bin"), Config) << "the device's own list, not the file's first";
  EXPECT_THAT(Screen, HasSubstr("drvcfg -i others.bin " + Hii_ + "\ndrvcfg: Handle [" + Hii_ +
                                "] is not a valid Device\nFS0:\\> echo %lasterror%\n0x7\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "after-others.bin"), Config) << "nothing of the other devices replaced it";
  EXPECT_THAT(Screen, HasSubstr("drvcfg -i changed.bin " + Hii_ +
                                "\nDrvCfg - operation complete.\nFS0:\\> echo %lasterror%\n0x0\n"));
  EXPECT_EQ(ReadHostFile(Fs() / "after-changed.bin"), Changed);
}

TEST_F(DrvCfgBoardTest, MalformedFilesAreRefusedAndTheDatabaseKept)
{
  Discover();
  Type({"drvcfg -o cfg.bin " + Hii_});
  const std::string Config = ReadHostFile(Fs() / "cfg.bin");
  // Makes sure that the patches at offsets 16 and 20 below fall inside the data.
  ASSERT_GT(Config.size(), 40U);
  // The string package's text changed, so an import that went ahead would show.
  std::string Changed = Config;
  const size_t Text = Changed.find(std::string("M\0o\0d\0e\0l\0", 10));
  ASSERT_NE(Text, std::string::npos);
  Changed[Text] = 'X';
  // Overwrites four bytes in the host's byte order, which must be little-endian to match the file.
  // The caller keeps At + 4 within the string.
  auto SetU32 = [](std::string &Bytes, size_t At, uint32_t Value) { std::memcpy(Bytes.data() + At, &Value, 4); };
  // This is the header of the device-path package: length 0x1D, that is 29, in the low 24 bits and
  // type 0x08 in the top byte.
  const size_t PathPackage = Changed.find(std::string("\x1d\x00\x00\x08", 4));
  ASSERT_NE(PathPackage, std::string::npos);
  struct Case {
    const char *Name;
    std::string Bytes;
  };
  std::vector<Case> Cases;
  std::string ZeroList = Changed;
  // Offset 16 holds the list length, behind the 16-byte GUID. A reader that trusted a zero here
  // would never move on.
  SetU32(ZeroList, 16, 0);
  Cases.push_back({"ZeroListLength", ZeroList});
  std::string LongList = Changed;
  // Just one byte too long, the smallest overrun there is.
  SetU32(LongList, 16, uint32_t(Changed.size() + 1));
  Cases.push_back({"ListPastTheEnd", LongList});
  std::string ZeroPackage = Changed;
  // Offset 20 is the header of the first package, right behind the 20-byte list header.
  SetU32(ZeroPackage, 20, 0);
  Cases.push_back({"ZeroPackageLength", ZeroPackage});
  std::string LongPackage = Changed;
  // The type stays 0x08, so only the length is wrong: the size of the whole file cannot fit in
  // what is left of the list.
  SetU32(LongPackage, PathPackage, 0x08000000 | uint32_t(Changed.size()));
  Cases.push_back({"PackagePastItsList", LongPackage});
  // The last four bytes are the end package. The list length is lowered to match, so the missing
  // end is the only thing wrong.
  std::string NoEnd = Changed.substr(0, Changed.size() - 4);
  SetU32(NoEnd, 16, uint32_t(NoEnd.size()));
  Cases.push_back({"NoEndPackage", NoEnd});
  std::string BrokenPath = Changed;
  // Skipping the 4-byte package header leads to the first node, and its length starts at byte 2.
  // The low byte 0x15 becomes 0 and the high byte is 0 already, so the node length is 0.
  BrokenPath[PathPackage + 4 + 2] = 0;
  Cases.push_back({"PathNodeOfLengthZero", BrokenPath});
  // The list in front is well formed and carries the changed text; only the seven bytes behind it
  // are too few for a list header. An import that applied lists while still reading would
  // therefore show up in final.bin.
  Cases.push_back({"ShortTail", Changed + std::string(7, '\0')});

  std::vector<std::string> Lines;
  for (const Case &C : Cases) {
    WriteHostFile(Fs() / (std::string(C.Name) + ".bin"), C.Bytes);
    EXPECT_THAT(Walk(std::string(C.Name) + ".bin"), HasSubstr("bad: ")) << C.Name << ": the walker refuses it too";
    Lines.push_back(std::string("drvcfg -i ") + C.Name + ".bin");
    Lines.push_back("echo %lasterror%");
  }
  // One export after all the cases is enough, since each file carries the changed text and any
  // import that went through would leave it in the database.
  Lines.push_back("drvcfg -o final.bin " + Hii_);
  const std::string Screen = Type(Lines);
  for (const Case &C : Cases) {
    EXPECT_THAT(Screen, HasSubstr(std::string("drvcfg: Read file error - '") + C.Name +
                                  ".bin'\nFS0:\\> echo "
                                  "%lasterror%\n0x7\n"))
        << C.Name;
  }
  EXPECT_THAT(Screen, Not(HasSubstr("successfully updated")));
  EXPECT_EQ(ReadHostFile(Fs() / "final.bin"), Config) << "the database is unchanged";

  // A well-formed list for a device the database does not know is skipped.
  std::string Unknown = Changed;
  // The 4-byte package header, the 4-byte node header and the 16-byte GUID come before this byte,
  // the vendor node's single data byte. Changing it from 00 to 07 names another device, which the
  // message shows as ",07".
  Unknown[PathPackage + 4 + 20] = 0x07;
  WriteHostFile(Fs() / "unknown.bin", Unknown);
  const std::string Skipped = Type({"drvcfg -i unknown.bin", "echo %lasterror%"});
  EXPECT_THAT(Skipped, HasSubstr("DevicePath 'VenHw(0d6b2e75-3a41-4c8f-b1d9-6e27f4a05c18,07)' from file not found in "
                                 "HII DB. Skipped.\nDrvCfg - operation complete.\nFS0:\\> echo %lasterror%\n0x0\n"));
}

TEST_F(DrvCfgBoardTest, FailedWriteLeavesNoFile)
{
  Discover();
  // The fault is injected into this boot alone; Discover() has already run without it.
  const std::string Screen = Type({"drvcfg -o cfg.bin " + Hii_}, {"--fail", "FileWrite:1:EFI_VOLUME_FULL"});
  EXPECT_THAT(Screen, HasSubstr("drvcfg: Write file error - 'cfg.bin'\n"));
  // A leftover file would also block a retry, because -o refuses a name that already exists.
  EXPECT_FALSE(std::filesystem::exists(Fs() / "cfg.bin"));
}

} // namespace
} // namespace Host::Test
