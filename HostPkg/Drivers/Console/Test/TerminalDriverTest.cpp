// The terminal console as a driver of the driver model: connect, names, disconnect.
#include "ProtocolDatabase.h"
#include "TerminalDriver.h"
#include "TestBoard.h"

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// The device reads from one pipe and writes to another, so the tests need no real terminal. The
// driver exists from the start but manages nothing until a test calls Connect().
class TerminalDriverTest : public BoardTest {
protected:
  TerminalDriverTest()
  {
    EXPECT_EQ(pipe2(Input_, O_CLOEXEC), 0);
    // pipe2 sets O_NONBLOCK on both ends of the output pipe. Nothing here drains it, so a full
    // pipe gives the writer an error instead of hanging the run.
    EXPECT_EQ(pipe2(Output_, O_CLOEXEC | O_NONBLOCK), 0);
    ConsoleOptions Options;
    Options.InputFd = Input_[0];
    Options.OutputFd = Output_[1];
    Device_ = std::make_unique<TerminalDevice>(B(), Options);
    Driver_ = std::make_unique<TerminalConsoleDriver>(B());
    EXPECT_EQ(Device_->Status(), EFI_SUCCESS);
  }
  ~TerminalDriverTest() override
  {
    // The members' own destructors would run only after this body, so without the resets the
    // descriptors would be closed under a live driver and device. The driver goes first because it
    // works on the device's handle.
    Driver_.reset();
    Device_.reset();
    for (int Fd : {Input_[0], Input_[1], Output_[0], Output_[1]}) {
      close(Fd);
    }
  }

  EFI_HANDLE Controller() const { return Device_->Handle(); }
  // With no driver image list and no remaining path, the boot services choose the driver by asking
  // the installed bindings.
  EFI_STATUS Connect() { return Bs()->ConnectController(Controller(), nullptr, nullptr, TRUE); }

  struct Open {
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
  };
  // Copies the open records of one protocol on the controller, so they can be compared after the
  // returned array is freed. The protocol must be installed there: a failed query fails the test
  // as well as giving an empty list.
  std::vector<Open> OpensOf(const EFI_GUID *Protocol)
  {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    std::vector<Open> Opens;
    EXPECT_EQ(Bs()->OpenProtocolInformation(Controller(), Protocol, &Entries, &Count), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      Opens.push_back({Entries[Index].AgentHandle, Entries[Index].ControllerHandle, Entries[Index].Attributes});
    }
    // OpenProtocolInformation hands over a pool buffer that the caller has to free.
    if (Entries != nullptr) {
      Bs()->FreePool(Entries);
    }
    return Opens;
  }

  bool HasProtocol(const EFI_GUID *Protocol)
  {
    VOID *Interface = nullptr;
    return Bs()->HandleProtocol(Controller(), Protocol, &Interface) == EFI_SUCCESS;
  }

  // The order matters: the connect test pairs each entry by index with the console's Output(),
  // Input() and InputEx().
  static constexpr const EFI_GUID *kTextProtocols[] = {&gEfiSimpleTextOutProtocolGuid, &gEfiSimpleTextInProtocolGuid,
                                                       &gEfiSimpleTextInputExProtocolGuid};

  // If pipe2 fails, the descriptors stay at -1, which close() rejects; zeros would make the
  // destructor close standard input.
  int Input_[2] = {-1, -1};
  int Output_[2] = {-1, -1};
  std::unique_ptr<TerminalDevice> Device_;
  std::unique_ptr<TerminalConsoleDriver> Driver_;
};

// The baseline for the other tests: the device alone supplies the path and the host terminal
// protocol, so a text protocol seen after a connect comes from the driver. ConsoleOn answers null
// for a controller that is not managed.
TEST_F(TerminalDriverTest, DeviceCarriesTheTerminalPathAndNoTextProtocolsBeforeConnect)
{
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Controller(), &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
            EFI_SUCCESS);
  const std::vector<UINT8> Expected = TerminalDevicePath();
  EXPECT_EQ(std::memcmp(Path, Expected.data(), Expected.size()), 0);
  EXPECT_TRUE(HasProtocol(&gHostTerminalProtocolGuid));
  for (const EFI_GUID *Text : kTextProtocols) {
    EXPECT_FALSE(HasProtocol(Text));
  }
  EXPECT_EQ(Driver_->ConsoleOn(Controller()), nullptr);
}

TEST_F(TerminalDriverTest, ConnectOpensTheTerminalByDriverAndInstallsTheTextProtocols)
{
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  const auto Opens = OpensOf(&gHostTerminalProtocolGuid);
  // The one record names the driver's image as agent and the controller as its own controller,
  // with exactly BY_DRIVER set. DisconnectController finds the drivers to stop through records of
  // this kind.
  ASSERT_EQ(Opens.size(), 1u);
  EXPECT_EQ(Opens[0].Agent, Driver_->ImageHandle());
  EXPECT_EQ(Opens[0].Controller, Controller());
  EXPECT_EQ(Opens[0].Attributes, UINT32(EFI_OPEN_PROTOCOL_BY_DRIVER));

  TerminalConsole *Console = Driver_->ConsoleOn(Controller());
  ASSERT_NE(Console, nullptr);
  // Pointers are compared, not mere presence, so an interface that belongs to some other console
  // would fail here.
  const VOID *Expected[] = {Console->Output(), Console->Input(), Console->InputEx()};
  for (size_t Index = 0; Index < std::size(kTextProtocols); Index++) {
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Controller(), kTextProtocols[Index], &Interface), EFI_SUCCESS) << Index;
    EXPECT_EQ(Interface, Expected[Index]) << Index;
  }

  // The installed output is the live console.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Controller(), &gEfiSimpleTextOutProtocolGuid, reinterpret_cast<VOID **>(&Out)),
            EFI_SUCCESS);
  ASSERT_EQ(Out->OutputString(Out, u"ready"), EFI_SUCCESS);
  // The text is expected from column 0 of row 0, so this also relies on a fresh console having its
  // cursor at the top left.
  EXPECT_EQ(Console->Grid().RowText(0).substr(0, 5), u"ready");
}

TEST_F(TerminalDriverTest, SupportedAnswersByTheControllersState)
{
  EFI_HANDLE Plain = nullptr;
  const std::vector<UINT8> Path = TerminalDevicePath();
  // The plain handle has a device path but no host terminal protocol, which shows that a path
  // alone does not make a controller supported. The database keeps the pointer to the vector's
  // bytes, so Path has to outlive the handle.
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Plain, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                           const_cast<UINT8 *>(Path.data())),
            EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL *Binding = Driver_->Binding();
  EXPECT_EQ(Binding->Supported(Binding, Plain, nullptr), EFI_UNSUPPORTED) << "no host terminal protocol";
  EXPECT_EQ(Binding->Supported(Binding, Controller(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(OpensOf(&gHostTerminalProtocolGuid).empty()) << "Supported leaves no open behind";
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  // The query that succeeded before the connect must now tell a controller this driver already
  // runs from one it cannot run.
  EXPECT_EQ(Binding->Supported(Binding, Controller(), nullptr), EFI_ALREADY_STARTED);
  // Removes the handle while Path still exists, as its installed interface points into that
  // vector.
  B().Protocols().DestroyHandle(Plain);
}

TEST_F(TerminalDriverTest, ComponentNamesGiveTheDriverAndControllerNames)
{
  // The older protocol takes three-letter language codes and Component Name 2 takes two-letter
  // ones. Foreign has the right form for its protocol, so its refusal is about the language and
  // not the format.
  struct Case {
    const EFI_GUID *Protocol;
    const CHAR8 *Language;
    const CHAR8 *Foreign;
  };
  const Case Cases[] = {
      {&gEfiComponentNameProtocolGuid, "eng", "fra"},
      {&gEfiComponentName2ProtocolGuid, "en", "fr"},
  };
  for (const Case &C : Cases) {
    // Both protocols can be read through the Component Name 2 type, because the two structures
    // have the same layout: two functions, then the language list.
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Driver_->ImageHandle(), C.Protocol, reinterpret_cast<VOID **>(&Names)), EFI_SUCCESS);
    CHAR16 *Name = nullptr;
    ASSERT_EQ(Names->GetDriverName(Names, C.Language, &Name), EFI_SUCCESS) << C.Language;
    EXPECT_EQ(std::u16string(Name), u"Terminal Console Driver");
    EXPECT_EQ(Names->GetDriverName(Names, C.Foreign, &Name), EFI_UNSUPPORTED) << C.Foreign;
    // The language is one that just worked for the driver name, so the refusal can only come from
    // the controller's state.
    EXPECT_EQ(Names->GetControllerName(Names, Controller(), nullptr, C.Language, &Name), EFI_UNSUPPORTED)
        << "not managed before connect";
  }
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  for (const Case &C : Cases) {
    EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
    ASSERT_EQ(Bs()->HandleProtocol(Driver_->ImageHandle(), C.Protocol, reinterpret_cast<VOID **>(&Names)), EFI_SUCCESS);
    CHAR16 *Name = nullptr;
    ASSERT_EQ(Names->GetControllerName(Names, Controller(), nullptr, C.Language, &Name), EFI_SUCCESS) << C.Language;
    EXPECT_EQ(std::u16string(Name), u"Serial Terminal Console");
    // The driver's image handle merely stands in as a non-null child; any child handle has to be
    // refused.
    EXPECT_EQ(Names->GetControllerName(Names, Controller(), Driver_->ImageHandle(), C.Language, &Name), EFI_UNSUPPORTED)
        << "the console has no children";
  }
}

TEST_F(TerminalDriverTest, DisconnectRemovesTheTextProtocolsAndReconnectRestores)
{
  // The second round can connect only if the first disconnect released the driver's open of the
  // terminal and took its interfaces off the handle.
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(Connect(), EFI_SUCCESS) << Round;
    ASSERT_EQ(Bs()->DisconnectController(Controller(), nullptr, nullptr), EFI_SUCCESS) << Round;
    for (const EFI_GUID *Text : kTextProtocols) {
      EXPECT_FALSE(HasProtocol(Text)) << Round;
    }
    // These two belong to the device and not to the driver, so they have to survive the
    // disconnect; without them the next round could not connect.
    EXPECT_TRUE(HasProtocol(&gEfiDevicePathProtocolGuid));
    EXPECT_TRUE(HasProtocol(&gHostTerminalProtocolGuid));
    EXPECT_TRUE(OpensOf(&gHostTerminalProtocolGuid).empty()) << Round;
    EXPECT_EQ(Driver_->ConsoleOn(Controller()), nullptr);
  }
}

TEST_F(TerminalDriverTest, SystemConsoleIsTheControllerUntilDisconnected)
{
  ASSERT_EQ(Connect(), EFI_SUCCESS);
  TerminalConsole *Console = Driver_->ConsoleOn(Controller());
  ASSERT_NE(Console, nullptr);
  Console->BecomeSystemConsole();
  EXPECT_EQ(St()->ConsoleInHandle, Controller());
  EXPECT_EQ(St()->ConsoleOutHandle, Controller());
  EXPECT_EQ(St()->StandardErrorHandle, Controller());
  EXPECT_EQ(St()->ConOut, Console->Output());
  EXPECT_EQ(St()->ConIn, Console->Input());

  // The console variables name the controller's device path.
  const std::vector<UINT8> Path = TerminalDevicePath();
  // The 16 spare bytes let a slightly longer value be read and show up as a mismatch, rather than
  // fail as too large for the buffer. GetVariable writes the real length to Size, and the resize
  // makes the vector comparison check length as well as content.
  std::vector<UINT8> Data(Path.size() + 16);
  UINTN Size = Data.size();
  ASSERT_EQ(Rt()->GetVariable(u"ConOutDev", &gEfiGlobalVariableGuid, nullptr, &Size, Data.data()), EFI_SUCCESS);
  Data.resize(Size);
  EXPECT_EQ(Data, Path);

  // Console must not be used after this call: the driver gives up its console on disconnect, so
  // only the system table is examined below.
  ASSERT_EQ(Bs()->DisconnectController(Controller(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St()->ConOut, nullptr) << "no console pointer outlives the console";
  EXPECT_EQ(St()->ConIn, nullptr);
  EXPECT_EQ(St()->ConsoleOutHandle, nullptr);
}

} // namespace
} // namespace Host::Test
