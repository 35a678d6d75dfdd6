// The system table's console over the terminal console driver: forwarding, the console
// driver stopped and started again underneath it, and what the terminal keeps meanwhile.
#include "ConsoleSplitter.h"
#include "ProtocolDatabase.h"
#include "TerminalDriver.h"
#include "TestBoard.h"

#include <Protocol/DevicePath.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace Host::Test {
namespace {

// Global because the notification function receives only the key data and no context; the
// fixture's constructor sets it back to 0 for each test.
int gNotified = 0;
EFI_STATUS EFIAPI CountNotify(EFI_KEY_DATA *)
{
  gNotified++;
  return EFI_SUCCESS;
}

class ConsoleSplitterTest : public BoardTest {
protected:
  // The device and both drivers must exist before Connect, which offers the controller to them:
  // the console driver adds the text protocols, and the splitter then opens those. The system
  // table is switched over only once a terminal is attached.
  ConsoleSplitterTest()
  {
    EXPECT_EQ(pipe2(Input_, O_CLOEXEC), 0);
    // No test drains this pipe, so it is non-blocking: a full pipe makes a write fail instead of
    // hanging the test.
    EXPECT_EQ(pipe2(Output_, O_CLOEXEC | O_NONBLOCK), 0);
    ConsoleOptions Options;
    Options.InputFd = Input_[0];
    Options.OutputFd = Output_[1];
    Device_ = std::make_unique<TerminalDevice>(B(), Options);
    Driver_ = std::make_unique<TerminalConsoleDriver>(B());
    Splitter_ = std::make_unique<ConsoleSplitter>(B());
    EXPECT_EQ(Splitter_->Status(), EFI_SUCCESS);
    EXPECT_EQ(Connect(), EFI_SUCCESS);
    Splitter_->BecomeSystemConsole();
    gNotified = 0;
  }
  ~ConsoleSplitterTest() override
  {
    // Teardown runs from user to provider: the splitter uses the driver's console, the console
    // borrows the device's terminal, and the terminal was given the descriptors, which are
    // therefore closed last.
    Splitter_.reset();
    Driver_.reset();
    Device_.reset();
    for (int Fd : {Input_[0], Input_[1], Output_[0], Output_[1]}) {
      close(Fd);
    }
  }

  EFI_HANDLE Controller() const { return Device_->Handle(); }
  EFI_STATUS Connect() { return Bs()->ConnectController(Controller(), nullptr, nullptr, TRUE); }
  EFI_STATUS Disconnect() { return Bs()->DisconnectController(Controller(), nullptr, nullptr); }
  // Only puts bytes in the pipe. They become keys when a running console reads the terminal, so
  // they can be typed while none is connected.
  void Type(const std::string &Bytes)
  {
    ASSERT_EQ(write(Input_[1], Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  }
  std::u16string Row(UINTN Index) const { return Device_->Device().Grid().RowText(Index); }
  // The key the system console gives now, 0 for none.
  CHAR16 Key()
  {
    EFI_INPUT_KEY Key{};
    // Goes through the system table and so through the splitter. A key with only a scan code has
    // character 0 and would look like no key here.
    return St()->ConIn->ReadKeyStroke(St()->ConIn, &Key) == EFI_SUCCESS ? Key.UnicodeChar : 0;
  }
  // Gives one entry for each protocol the splitter holds by driver, so the same agent handle
  // repeats and the size is the number of protocols held.
  std::vector<EFI_HANDLE> SplitterOpensOnController()
  {
    std::vector<EFI_HANDLE> Agents;
    for (const auto &Open : B().Protocols().OpensOnHandle(Controller())) {
      if (Open.AgentHandle == Splitter_->ImageHandle() && (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Agents.push_back(Open.AgentHandle);
      }
    }
    return Agents;
  }

  int Input_[2] = {-1, -1};
  int Output_[2] = {-1, -1};
  std::unique_ptr<TerminalDevice> Device_;
  std::unique_ptr<TerminalConsoleDriver> Driver_;
  std::unique_ptr<ConsoleSplitter> Splitter_;
};

TEST_F(ConsoleSplitterTest, TheSystemTableHoldsTheSplittersOwnHandleWhichForwardsToTheTerminal)
{
  EXPECT_EQ(St()->ConsoleOutHandle, Splitter_->Handle());
  EXPECT_EQ(St()->ConsoleInHandle, Splitter_->Handle());
  EXPECT_NE(Splitter_->Handle(), Controller());
  EXPECT_EQ(St()->ConOut, Splitter_->Output());
  EXPECT_EQ(St()->ConIn, Splitter_->Input());
  VOID *InputEx = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(St()->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, &InputEx), EFI_SUCCESS);
  EXPECT_EQ(InputEx, Splitter_->InputEx());
  EXPECT_EQ(Splitter_->Consoles(), std::vector<EFI_HANDLE>{Controller()});
  EXPECT_EQ(SplitterOpensOnController().size(), 3u) << "output, input and input-ex by driver";

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St()->ConOut;
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"Hello\r\nab"), EFI_SUCCESS);
  EXPECT_EQ(Row(0).substr(0, 5), u"Hello");
  EXPECT_EQ(Device_->Device().Grid().Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  // The line break moves to row 1 and "ab" then advances the cursor from column 0 to 2.
  EXPECT_EQ(Out->Mode->CursorColumn, 2) << "the cursor is the terminal's";
  EXPECT_EQ(Out->Mode->CursorRow, 1);
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  EXPECT_EQ(Device_->Device().Grid().Columns(), 100u);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_SUCCESS);
  // Checks both numbers at once: 80 columns and 50 rows give 80 * 1000 + 50 = 80050.
  EXPECT_EQ(Columns * 1000 + Rows, 80050u);
  // Modes run from 0 to MaxMode - 1, so MaxMode itself is the first one refused.
  EXPECT_EQ(Out->QueryMode(Out, UINTN(Out->Mode->MaxMode), &Columns, &Rows), EFI_UNSUPPORTED);
  // Mode 2 has columns 0 to 99, which makes 100 the first position outside the screen.
  EXPECT_EQ(Out->SetCursorPosition(Out, 100, 0), EFI_UNSUPPORTED);

  Type("k");
  EXPECT_EQ(Key(), u'k');
  EXPECT_EQ(Key(), 0);
}

TEST_F(ConsoleSplitterTest, AWaitForKeyIsSignalledByATerminalKeyAndTheKeyIsReadOnce)
{
  // Starts at a value the wait can't return for a single event, so the 0 below proves that the
  // index was written.
  UINTN Index = 9;
  Type("q");
  ASSERT_EQ(Bs()->WaitForEvent(1, &St()->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Key(), u'q');
  // Reading the key has emptied the queue, so the event must not stay signalled from the earlier
  // wait.
  EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(Key(), 0);
}

TEST_F(ConsoleSplitterTest, TheConsoleDriversStopLeavesTheSplitterWorkingUntilTheTerminalComesBack)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St()->ConOut;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Splitter_->InputEx();
  EFI_KEY_DATA Ctrl{};
  // Only the character is given and the key state stays zero; a plain typed x matches this
  // registration.
  Ctrl.Key.UnicodeChar = u'x';
  VOID *NotifyHandle = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &Ctrl, CountNotify, &NotifyHandle), EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"before\r\n"), EFI_SUCCESS);

  // The second round shows that a reconnect leaves the splitter fit for another. It would also
  // catch a notification registered twice on the new console, since the count must rise by exactly
  // one per round: 0 to 1, then 1 to 2.
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(Disconnect(), EFI_SUCCESS);
    EXPECT_EQ(Driver_->ConsoleOn(Controller()), nullptr);
    EXPECT_TRUE(Splitter_->Consoles().empty());
    EXPECT_TRUE(SplitterOpensOnController().empty());
    // The system table's console is still there: output is dropped, no key comes.
    EXPECT_EQ(St()->ConOut, Out);
    EXPECT_EQ(Out->OutputString(Out, u"lost"), EFI_SUCCESS);
    // With no console polling, the byte stays in the pipe until the reconnect below.
    Type("x");
    EXPECT_EQ(Key(), 0);
    EXPECT_EQ(Bs()->CheckEvent(St()->ConIn->WaitForKey), EFI_NOT_READY);
    EXPECT_EQ(gNotified, Round) << "no console reads the terminal";

    ASSERT_EQ(Connect(), EFI_SUCCESS);
    EXPECT_EQ(Splitter_->Consoles(), std::vector<EFI_HANDLE>{Controller()});
    // The key waited in the terminal; the notification registered before reaches it.
    EXPECT_EQ(Key(), u'x');
    EXPECT_EQ(gNotified, Round + 1);
  }
  // "before" and its line break left the cursor at row 1, column 0. The dropped text must not move
  // it and the reconnects must keep it, so "after" begins there and ends at column 5.
  ASSERT_EQ(Out->OutputString(Out, u"after"), EFI_SUCCESS);
  EXPECT_EQ(Row(0).substr(0, 6), u"before") << "the grid is the terminal's and stays";
  EXPECT_EQ(Row(1).substr(0, 5), u"after");
  EXPECT_EQ(Row(1).find(u"lost"), std::u16string::npos);
  EXPECT_EQ(Out->Mode->CursorColumn, 5);

  ASSERT_EQ(InEx->UnregisterKeyNotify(InEx, NotifyHandle), EFI_SUCCESS);
  // The first call used up the handle, so a second one must be refused.
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, NotifyHandle), EFI_INVALID_PARAMETER);
  Type("x");
  EXPECT_EQ(Key(), u'x');
  EXPECT_EQ(gNotified, 2) << "unregistered on the terminal as well";
}

TEST_F(ConsoleSplitterTest, TheModeSetWhileNoTerminalRunsIsSetOnItWhenItStarts)
{
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St()->ConOut;
  ASSERT_EQ(Disconnect(), EFI_SUCCESS);
  ASSERT_EQ(Out->SetMode(Out, 1), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLACK)), EFI_SUCCESS);
  // The splitter must refuse an unknown mode by itself, as no terminal is attached to ask.
  EXPECT_EQ(Out->SetMode(Out, 99), EFI_UNSUPPORTED);
  // The terminal still has its old 25 rows: mode 1 is so far remembered only by the splitter, and
  // reaches the grid as 50 rows on connecting.
  EXPECT_EQ(Device_->Device().Grid().Rows(), 25u);
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  EXPECT_EQ(Device_->Device().Grid().Rows(), 50u);
  ASSERT_EQ(Out->OutputString(Out, u"g"), EFI_SUCCESS);
  EXPECT_EQ(Device_->Device().Grid().Cell(0, 0).Attribute, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLACK));
}

TEST_F(ConsoleSplitterTest, ItStartsOnlyOnADevicesTextConsoles)
{
  EFI_DRIVER_BINDING_PROTOCOL *Binding = Splitter_->Binding();
  EXPECT_EQ(Binding->Supported(Binding, Splitter_->Handle(), nullptr), EFI_UNSUPPORTED) << "its own handle";
  // The fixture's Connect already started the splitter on this controller.
  EXPECT_EQ(Binding->Supported(Binding, Controller(), nullptr), EFI_ALREADY_STARTED);
  // A console output without a device (as a logger installs on its image handle).
  EFI_HANDLE Virtual = nullptr;
  // Installs a working console's output interface on a handle with no device path, so the refusal
  // comes from the handle and not from a bad interface.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Virtual, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE,
                                           Driver_->ConsoleOn(Controller())->Output()),
            EFI_SUCCESS);
  EXPECT_EQ(Binding->Supported(Binding, Virtual, nullptr), EFI_UNSUPPORTED);
  B().Protocols().DestroyHandle(Virtual);

  // Asking leaves no open record, on a device of another kind or on the console.
  EFI_HANDLE Other = nullptr;
  std::vector<UINT8> Path = TerminalDevicePath();
  // A device path node starts with a 4-byte header, so this changes the first data byte. The path
  // names another device while its node types and lengths stay valid.
  Path[4] ^= 1;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Other, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data()),
            EFI_SUCCESS);
  // The result is left unchecked, since only the open records left behind matter here.
  Bs()->ConnectController(Other, nullptr, nullptr, TRUE);
  for (EFI_HANDLE Handle : {Other, Controller()}) {
    for (const auto &Open : B().Protocols().OpensOnHandle(Handle)) {
      // The splitter may hold by-driver opens and no others; a record left by a probe with
      // different attributes fails here.
      EXPECT_FALSE(Open.AgentHandle == Splitter_->ImageHandle() && Open.Attributes != EFI_OPEN_PROTOCOL_BY_DRIVER)
          << Open.Attributes;
    }
  }
  // The handle refers to Path's bytes, so it must go before the vector does.
  B().Protocols().DestroyHandle(Other);
}

TEST_F(ConsoleSplitterTest, DestroyedItLeavesNoConsolePointerInTheSystemTable)
{
  // Only the splitter goes; the console driver and the device stay, so its three opens must vanish
  // while the console driver's single open of the terminal remains.
  Splitter_.reset();
  EXPECT_EQ(St()->ConOut, nullptr);
  EXPECT_EQ(St()->ConIn, nullptr);
  EXPECT_EQ(St()->ConsoleOutHandle, nullptr);
  EXPECT_TRUE(B().Protocols().OpensOnHandle(Controller()).size() == 1u) << "only the console driver's open";
}

} // namespace
} // namespace Host::Test
