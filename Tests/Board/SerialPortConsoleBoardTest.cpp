// The serial ports as consoles: each port's VT-100 terminal is listed in ConInDev,
// ConOutDev and ErrOutDev after the board's own terminal, and a port that ConOut or ConIn names
// at boot carries the console over its pty (the shell's prompt there, a line typed there
// run), while a port it does not name stays silent.
#include "BoardProcess.h"
#include "HostFiles.h"
#include "ShellSession.h"
#include "TerminalConsole.h"
#include "TestBoard.h"
#include "Variables.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Bytes = std::vector<UINT8>;

// Acpi(PNP0501,Uid)/Uart(115200,8,N,1)/VenVt100(): a port's terminal as it starts.
Bytes PortTerminalPath(UINT8 Uid)
{
  Bytes Path = {ACPI_DEVICE_PATH, ACPI_DP, 12, 0, 0xD0, 0x41, 0x01, 0x05, Uid, 0, 0, 0};
  const Bytes Uart = {MESSAGING_DEVICE_PATH, MSG_UART_DP, 19, 0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1};
  const Bytes Vt100 = {MESSAGING_DEVICE_PATH,
                       MSG_VENDOR_DP,
                       20,
                       0,
                       0x65,
                       0x60,
                       0xA6,
                       0xDF,
                       0x19,
                       0xB4,
                       0xD3,
                       0x11,
                       0x9A,
                       0x2D,
                       0x00,
                       0x90,
                       0x27,
                       0x3F,
                       0xC1,
                       0x4D};
  Path.insert(Path.end(), Uart.begin(), Uart.end());
  Path.insert(Path.end(), Vt100.begin(), Vt100.end());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// The instances as one multi-instance path.
Bytes MultiInstance(const std::vector<Bytes> &Instances)
{
  Bytes Path;
  for (const Bytes &Instance : Instances) {
    if (!Path.empty()) {
      Path[Path.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    Path.insert(Path.end(), Instance.begin(), Instance.end());
  }
  return Path;
}

// The bytes dmpstore shows of the variable (its hexadecimal lines) in Screen.
Bytes DumpedBytes(const std::string &Screen, const std::string &Name)
{
  Bytes Data;
  const size_t Start = Screen.find("'EFIGlobalVariable:" + Name + "'");
  if (Start == std::string::npos) {
    ADD_FAILURE() << "no " << Name << " in\n" << Screen;
    return Data;
  }
  std::istringstream Lines(Screen.substr(Start));
  std::string Line;
  std::getline(Lines, Line);
  const std::regex Row("^  [0-9A-F]{8}: ((?:[0-9A-F]{2}[ -]){1,16})");
  std::smatch Match;
  while (std::getline(Lines, Line) && std::regex_search(Line, Match, Row)) {
    const std::string Hex = Match[1].str();
    for (size_t At = 0; At + 2 <= Hex.size(); At += 3) {
      Data.push_back(UINT8(std::stoul(Hex.substr(At, 2), nullptr, 16)));
    }
  }
  return Data;
}

// A pty's terminal end, read without blocking.
class PtyEnd {
public:
  explicit PtyEnd(const std::string &Name) : Fd_(open(Name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~PtyEnd()
  {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  bool IsOpen() const { return Fd_ >= 0; }
  // What arrived, read until Text is among it Times times or Limit passes.
  bool WaitFor(const std::string &Text, size_t Times = 1, std::chrono::seconds Limit = std::chrono::seconds(60))
  {
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (Count(PlainText(Seen_), Text) < Times) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
      if (Left.count() <= 0) {
        return false;
      }
      pollfd Fd = {Fd_, POLLIN, 0};
      if (poll(&Fd, 1, int(Left.count())) > 0) {
        Drain();
      }
    }
    return true;
  }
  static size_t Count(const std::string &Text, const std::string &Part)
  {
    size_t Found = 0;
    for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
      Found++;
    }
    return Found;
  }
  // What arrived so far.
  std::string Seen()
  {
    Drain();
    return PlainText(Seen_);
  }
  void Send(const std::string &Text) { ASSERT_EQ(write(Fd_, Text.data(), Text.size()), ssize_t(Text.size())); }

private:
  void Drain()
  {
    char Buffer[4096];
    ssize_t Count = 0;
    while ((Count = read(Fd_, Buffer, sizeof(Buffer))) > 0) {
      Seen_.append(Buffer, size_t(Count));
    }
  }
  int Fd_;
  std::string Seen_;
};

class SerialPortConsoleBoardTest : public ::testing::Test {
protected:
  // A console variable stored before the boot, as a setup page would write it.
  void StoreConsole(const CHAR16 *Name, const Bytes &Value)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board Before(Options);
    ASSERT_EQ(Before.Variables().SetVariable(Name, &gEfiGlobalVariableGuid,
                                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS,
                                             Value.size(), Value.data()),
              EFI_SUCCESS);
  }

  // A console variable as the board left it stored; empty when absent.
  Bytes StoredConsole(const CHAR16 *Name)
  {
    BoardOptions Options;
    Options.StateDir = State_.Path();
    Options.ManualClock = true;
    Board After(Options);
    UINTN Size = 0;
    if (After.Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Value(Size);
    EXPECT_EQ(After.Variables().GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Value.data()), EFI_SUCCESS);
    return Value;
  }

  // The pty of a port by UID, as the serial log names it last: the log is appended to at
  // every boot, and an earlier boot's pty is gone (or another program's by now).
  std::string PtyOf(unsigned Uid)
  {
    const std::string Log = ReadHostFile(State_.Path() / "serial.log");
    const std::regex Line("serial port " + std::to_string(Uid) + " on (/dev/pts/[0-9]+)");
    std::string Last;
    for (auto Match = std::sregex_iterator(Log.begin(), Log.end(), Line); Match != std::sregex_iterator(); ++Match) {
      Last = (*Match)[1].str();
    }
    if (Last.empty()) {
      ADD_FAILURE() << "no pty of port " << Uid << " in\n" << Log;
    }
    return Last;
  }

  // Boots the shell with ports 0 and 1, port 0 named by the console variables stored: the
  // prompt and a line typed on port 0 run there, port 1 stays silent.
  void ExpectConsoleOnPortZero(const std::string &Naming)
  {
    BoardProcess Running(State_.Path(),
                         {"--serial-port", "0", "--serial-port", "1", "--boot", "Shell.efi", "--", "-nostartup"});
    ASSERT_TRUE(Running.WaitForOutput("Shell>")) << Naming << "\n" << Running.OutputSoFar();
    PtyEnd Named(PtyOf(0));
    PtyEnd Other(PtyOf(1));
    ASSERT_TRUE(Named.IsOpen() && Other.IsOpen());
    // The prompt drawn on the port's terminal (the pty kept it until read).
    ASSERT_TRUE(Named.WaitFor("Shell>")) << Naming << "\n" << Named.Seen();
    EXPECT_THAT(Other.Seen(), Not(HasSubstr("Shell>")));

    // A line typed on the port runs; its output reaches both terminals (the board's on a
    // pipe as plain lines, the port's drawn with cursor moves).
    Named.Send("echo typed-on-the-port\r");
    EXPECT_TRUE(Running.WaitForOutput("echo typed-on-the-port\ntyped-on-the-port\n")) << Naming << "\n"
                                                                                      << Running.OutputSoFar();
    // The port's terminal is drawn as the console changes: the typed line, then its output.
    EXPECT_TRUE(Named.WaitFor("typed-on-the-port", 2)) << Naming << "\n" << Named.Seen();
    EXPECT_THAT(Other.Seen(), Not(HasSubstr("typed-on-the-port")));

    Running.Send("exit\r");
    const BoardResult Result = Running.Wait();
    EXPECT_EQ(Result.ExitCode, 0) << Naming << "\n" << Result.Stderr;
  }

  TempDir State_;
};

TEST_F(SerialPortConsoleBoardTest, ConsoleDevicesAreTheBoardTerminalThenEachPortInUidOrder)
{
  const auto KeyFile = State_.Path() / "keys.txt";
  std::ofstream(KeyFile, std::ios::binary) << "dmpstore ConInDev\ndmpstore ConOutDev\ndmpstore ErrOutDev\nexit\n";
  const BoardResult Result =
      RunBoardProgram(State_.Path(), {"--serial-port", "2", "--serial-port", "0", "--serial-port", "1", "--boot",
                                      "Shell.efi", "--manual-clock", "--keys", KeyFile.string(), "--", "-nostartup"});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Stderr;
  const std::string Printed = PlainText(Result.Stdout);
  const Bytes Expected =
      MultiInstance({TerminalDevicePath(), PortTerminalPath(0), PortTerminalPath(1), PortTerminalPath(2)});
  for (const char *Name : {"ConInDev", "ConOutDev", "ErrOutDev"}) {
    EXPECT_EQ(DumpedBytes(Printed, Name), Expected) << Name;
  }
}

TEST_F(SerialPortConsoleBoardTest, APortThatConOutOrConInNamesCarriesTheConsoleAndOthersStaySilent)
{
  const Bytes Board = MultiInstance({TerminalDevicePath()});
  const Bytes WithPort = MultiInstance({TerminalDevicePath(), PortTerminalPath(0)});
  // As the setup pages store a port chosen at 9600 baud with a VT-UTF8 terminal.
  Bytes Chosen = PortTerminalPath(0);
  Chosen[12 + 8] = 0x80;
  Chosen[12 + 9] = 0x25;
  Chosen[12 + 10] = 0;
  std::memcpy(&Chosen[12 + 19 + 4], &gEfiVTUTF8Guid, sizeof(EFI_GUID));
  const Bytes WithChosen = MultiInstance({TerminalDevicePath(), Chosen});
  const struct {
    const char *Naming;
    Bytes ConOut;
    Bytes ConIn;
  } Cases[] = {{"ConOut", WithPort, Board}, {"ConIn", Board, WithPort}, {"ConOut at 9600, VT-UTF8", WithChosen, Board}};
  for (const auto &Case : Cases) {
    StoreConsole(u"ConOut", Case.ConOut);
    StoreConsole(u"ConIn", Case.ConIn);
    ExpectConsoleOnPortZero(Case.Naming);
    // The instance the port carried stays as stored.
    EXPECT_EQ(StoredConsole(u"ConOut"), Case.ConOut) << Case.Naming;
    EXPECT_EQ(StoredConsole(u"ConIn"), Case.ConIn) << Case.Naming;
  }
}

TEST_F(SerialPortConsoleBoardTest, AConsoleVariableNamingNoPortStartsNone)
{
  // Console variables an operating system's tool may have written: none names the port,
  // and none stops the board.
  Bytes PortTerminal = PortTerminalPath(0);
  PortTerminal.resize(PortTerminal.size() - 4); // no end node
  const struct {
    const char *What;
    Bytes ConOut;
  } Cases[] = {
      {"a node running past the data", {ACPI_DEVICE_PATH, ACPI_DP, 40, 0, 0xD0, 0x41}},
      {"only the end node", {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}},
      {"a node of 2 bytes",
       {ACPI_DEVICE_PATH, ACPI_DP, 2, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}},
      {"the port's terminal without its end", PortTerminal},
      {"another port's terminal", PortTerminalPath(1)},
  };
  for (const auto &Case : Cases) {
    StoreConsole(u"ConOut", Case.ConOut);
    BoardProcess Board(State_.Path(), {"--serial-port", "0", "--boot", "Shell.efi", "--", "-nostartup"});
    ASSERT_TRUE(Board.WaitForOutput("Shell>")) << Case.What << "\n" << Board.OutputSoFar();
    PtyEnd Port(PtyOf(0));
    ASSERT_TRUE(Port.IsOpen());
    Board.Send("echo on-the-board\r");
    EXPECT_TRUE(Board.WaitForOutput("echo on-the-board\non-the-board\n")) << Case.What;
    EXPECT_THAT(Port.Seen(), Not(HasSubstr("Shell>"))) << Case.What;
    Board.Send("exit\r");
    EXPECT_EQ(Board.Wait().ExitCode, 0) << Case.What;
  }
}

} // namespace
} // namespace Host::Test
