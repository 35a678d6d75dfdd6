// connect, disconnect and reconnect on fixture drivers and controllers: result lines,
// statuses, the driver's Start and Stop calls in order, and the console variables.
#include "Driver1Test.h"
#include "PciIoDevice.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/PciRootBridgeIo.h>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks the connect family of commands by comparing their exact output, their shell status and
// the Start and Stop calls a fixture driver logs. Each test makes its drivers and controllers,
// binds them where needed, clears the log so that setup calls do not count, and then runs a
// command. The later tests store console variables as raw device path bytes and connect through
// them, with well-formed, USB short-form and broken paths.
class ConnectTest : public Driver1Test {
protected:
  // The device lists (names ending in "Dev") are volatile.
  void SetConsoleVariable(const char16_t *Name, const std::vector<UINT8> &Data)
  {
    // Firmware rebuilds the device lists at each boot, so they are stored without the non-volatile
    // attribute: "ConInDev" gets 0 there and "ConIn" gets EFI_VARIABLE_NON_VOLATILE.
    const bool Volatile = std::u16string(Name).ends_with(u"Dev");
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid,
                               (Volatile ? 0 : EFI_VARIABLE_NON_VOLATILE) | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                   EFI_VARIABLE_RUNTIME_ACCESS,
                               Data.size(), const_cast<UINT8 *>(Data.data())),
              EFI_SUCCESS);
  }
  // Instances joined with end-instance nodes.
  static std::vector<UINT8> MultiInstance(const std::vector<std::vector<UINT8>> &Instances)
  {
    std::vector<UINT8> Path;
    for (const auto &Instance : Instances) {
      if (!Path.empty()) {
        // A path closes with a four-byte end node: type, subtype, length low, length high. The
        // byte at size - 3 is therefore the subtype, and changing it turns "end of path" into "end
        // of instance" before the next instance is added. The last instance keeps its entire-path
        // end.
        Path[Path.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      }
      Path.insert(Path.end(), Instance.begin(), Instance.end());
    }
    return Path;
  }
  // One USB class node of 11 bytes and a four-byte end node, 15 bytes in all. It names a kind of
  // USB device with no hardware path in front, which is what makes it a short form.
  static std::vector<UINT8> UsbClassPath()
  {
    return {MESSAGING_DEVICE_PATH,
            MSG_USB_CLASS_DP,
            11,
            0,
            0xFF,
            0xFF,
            0xFF,
            0xFF,
            0x03,
            0x01,
            0x01,
            END_DEVICE_PATH_TYPE,
            END_ENTIRE_DEVICE_PATH_SUBTYPE,
            4,
            0};
  }
};

TEST_F(ConnectTest, DeviceAndDriverPrintTheResultEvenWhenTheConnectFails)
{
  auto Driver = NewDriver({});
  EFI_HANDLE Controller = NewController(1);
  const std::string C = Number2(Controller);
  EXPECT_EQ(RunWords({u"connect", Number(Controller), Number(Driver->Handle())}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Connect - Handle [" + C + "] Result Success.\r\n");
  EXPECT_THAT(Driver->Log(), ElementsAre("Start " + std::to_string(HandleToIndex(Controller))));

  // Bound already: nothing more starts, and the line still shows the result.
  EXPECT_EQ(RunWords({u"connect", Number(Controller), Number(Driver->Handle())}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "Connect - Handle [" + C + "] Result Not Found.\r\nConnect No drivers could be connected.\r\n");
}

// With only a driver named, the command tries the devices itself, so failures are expected and
// stay silent. The second run shows this: both controllers are bound, no result line appears, and
// only the summary is left.
TEST_F(ConnectTest, ADriverAloneIsConnectedToEveryDeviceAndOnlySuccessesArePrinted)
{
  auto Driver = NewDriver({});
  EFI_HANDLE First = NewController(1);
  EFI_HANDLE Second = NewController(2);
  EXPECT_EQ(RunWords({u"connect", Number(Driver->Handle())}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Connect - Handle [" + Number2(First) + "] Result Success.\r\nConnect - Handle [" + Number2(Second) +
                       "] Result Success.\r\n");
  EXPECT_EQ(Driver->Log().size(), 2u);

  // Nothing left to bind.
  EXPECT_EQ(RunWords({u"connect", Number(Driver->Handle())}), SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), "Connect No drivers could be connected.\r\n");
}

// No driver is named here, so the binding is left to the search among the installed ones; the two
// children prove that the driver really started.
TEST_F(ConnectTest, AControllerAloneGetsWhicheverDriverSupportsIt)
{
  auto Driver = NewDriver({.Children = 2});
  EFI_HANDLE Controller = NewController(1);
  EXPECT_EQ(RunWords({u"connect", Number(Controller)}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Connect - Handle [" + Number2(Controller) + "] Result Success.\r\n");
  EXPECT_EQ(Driver->ChildrenOf(Controller).size(), 2u);
}

TEST_F(ConnectTest, ASecondHandleThatIsNoDriverIsRefused)
{
  auto Driver = NewDriver({});
  EFI_HANDLE Controller = NewController(1);
  EFI_HANDLE Other = NewController(2);
  // The first handle is valid, yet the bad second one stops the command before any Start, as the
  // empty log shows.
  EXPECT_EQ(RunWords({u"connect", Number(Controller), Number(Other)}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "connect: Handle - '" + Narrow(Number(Other)) + "' not found\r\n");
  EXPECT_THAT(Driver->Log(), IsEmpty());
  // Both texts that are no number are named.
  EXPECT_EQ(RunLine("connect x1 y2"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "connect: Handle - 'x1' not found\r\nconnect: Handle - 'y2' not found\r\n");
}

TEST_F(ConnectTest, DisconnectResultLinesAndStatuses)
{
  auto Driver = NewDriver({.Children = 2});
  EFI_HANDLE Controller = NewController(1);
  Bind(Controller, Driver->Handle());
  const auto Children = Driver->ChildrenOf(Controller);
  const std::string C = Number2(Controller);
  const std::string D = Number2(Driver->Handle());
  const std::string K = Number2(Children[0]);
  const std::string Ctrl = std::to_string(HandleToIndex(Controller));
  // Binding logged a Start, which would otherwise stand in front of the Stop calls compared below.
  Driver->ClearLog();

  EXPECT_EQ(RunWords({u"disconnect", Number(Controller), Number(Driver->Handle()), Number(Children[0])}),
            SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Disconnect - (" + C + "," + D + "," + K + ") Result Success.\r\n");
  // The number after the controller is how many children the Stop call names. One of two children
  // goes, so the driver stays on the controller and no "Stop ... 0" follows.
  EXPECT_THAT(Driver->Log(), ElementsAre("Stop " + Ctrl + " 1"));

  // The driver alone; absent numbers show as 00.
  Driver->ClearLog();
  EXPECT_EQ(RunWords({u"disconnect", Number(Controller)}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "Disconnect - (" + C + ",00,00) Result Success.\r\n");
  // One child is left from the step before. It is stopped first, then a call with 0 children
  // releases the controller itself.
  EXPECT_THAT(Driver->Log(), ElementsAre("Stop " + Ctrl + " 1", "Stop " + Ctrl + " 0"));

  // A driver handle that is no driver.
  EXPECT_EQ(RunWords({u"disconnect", Number(Controller), Number(Controller)}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "disconnect: Handle [" + C + "] is not a valid driver handle\r\n");
}

// Runs reconnect twice on the same controller. With a child named, only that child is stopped and
// the driver still holds the controller through the other one, so the connect step has nothing to
// start and the command fails. Without a child the driver is released fully and can start again.
TEST_F(ConnectTest, ReconnectStopsTheChildThenConnectsTheDriverAgain)
{
  auto Driver = NewDriver({.Children = 2});
  EFI_HANDLE Controller = NewController(1);
  Bind(Controller, Driver->Handle());
  const auto Children = Driver->ChildrenOf(Controller);
  const std::string Ctrl = std::to_string(HandleToIndex(Controller));
  Driver->ClearLog();

  // Three handles: the connect step takes the first two.
  const std::string Line = "Disconnect - (" + Number2(Controller) + "," + Number2(Driver->Handle()) + "," +
                           Number2(Children[1]) + ") Result Success.\r\nConnect - Handle [" + Number2(Controller) +
                           "] Result Not Found.\r\nConnect No drivers could be connected.\r\n";
  EXPECT_EQ(RunWords({u"reconnect", Number(Controller), Number(Driver->Handle()), Number(Children[1])}),
            SHELL_DEVICE_ERROR);
  EXPECT_EQ(Out(), Line);
  EXPECT_THAT(Driver->Log(), ElementsAre("Stop " + Ctrl + " 1"));

  Driver->ClearLog();
  EXPECT_EQ(RunWords({u"reconnect", Number(Controller), Number(Driver->Handle())}), SHELL_SUCCESS);
  // The first entry stops the one child the earlier run left, the second releases the controller,
  // and the Start then creates both children anew.
  EXPECT_THAT(Driver->Log(), ElementsAre("Stop " + Ctrl + " 1", "Stop " + Ctrl + " 0", "Start " + Ctrl));
  EXPECT_EQ(Driver->ChildrenOf(Controller).size(), 2u);
  // Outside reconnect, connect takes two handles at most.
  EXPECT_EQ(RunWords({u"connect", Number(Controller), Number(Driver->Handle()), Number(Controller)}),
            SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Out(), "connect: Too many arguments\r\n");
}

TEST_F(ConnectTest, DisconnectEverythingStopsEveryDriverAndReconnectBindsThemAgain)
{
  auto Driver = NewDriver({.Children = 1});
  EFI_HANDLE First = NewController(1);
  EFI_HANDLE Second = NewController(2);
  Bind(First, Driver->Handle());
  Bind(Second, Driver->Handle());
  Driver->ClearLog();
  EXPECT_EQ(Run({u"disconnect", u"-r"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(Driver->ChildrenOf(First).empty());
  EXPECT_TRUE(Driver->ChildrenOf(Second).empty());
  // A call with 0 children is the one that releases a controller, so two such entries mean one
  // release for each controller. The space in " 0" keeps a number such as 10 from matching.
  EXPECT_EQ(std::count_if(Driver->Log().begin(), Driver->Log().end(),
                          [](const std::string &Entry) { return Entry.ends_with(" 0"); }),
            2);

  Driver->ClearLog();
  EXPECT_EQ(Run({u"reconnect", u"-r"}), SHELL_SUCCESS);
  EXPECT_EQ(Driver->ChildrenOf(First).size(), 1u);
  EXPECT_EQ(Driver->ChildrenOf(Second).size(), 1u);
}

TEST_F(ConnectTest, ConsoleVariablesConnectAlongTheirPaths)
{
  auto Driver = NewDriver({});
  EFI_HANDLE Controller = NewController(1);
  for (const char16_t *Name : Driver1ConsoleVariables) {
    // All variables hold the same path, so the first connects the controller and the others find
    // it already started. That is why the log has a single Start.
    SetConsoleVariable(Name, VendorPath(1));
  }
  EXPECT_EQ(Run({u"connect", u"-c"}), SHELL_SUCCESS);
  EXPECT_EQ(Out(), "");
  EXPECT_THAT(Driver->Log(), ElementsAre("Start " + std::to_string(HandleToIndex(Controller))));

  // One variable missing: all are tried, and the command fails.
  gBS->DisconnectController(Controller, nullptr, nullptr);
  Driver->ClearLog();
  // Writing with size 0 deletes the variable.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"ConInDev"), &gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Run({u"connect", u"-c"}), SHELL_DEVICE_ERROR);
  EXPECT_THAT(Driver->Log(), ElementsAre("Start " + std::to_string(HandleToIndex(Controller))));
}

TEST_F(ConnectTest, AUsbShortFormConnectsOnlyUsbHostControllersWithTheRemainingPath)
{
  auto Driver = NewDriver({});
  EFI_HANDLE Controller = NewController(1);
  const std::vector<UINT8> XhciPath = ChildPath(VendorPath(0x20), 0);
  const std::vector<UINT8> NicPath = ChildPath(VendorPath(0x21), 0);
  // The class codes tell the two devices apart: 0x0C, 0x03, 0x30 is an xHCI USB host controller,
  // while 0x02, 0x00, 0x00 is a network controller.
  PciIoDevice Xhci(B(), XhciPath, 0x1B36, 0x000D, 0x0C, 0x03, 0x30);
  PciIoDevice Nic(B(), NicPath, 0x8086, 0x100E, 0x02, 0x00, 0x00);
  EFI_HANDLE XhciHandle = Xhci.Handle();
  EFI_HANDLE NicHandle = Nic.Handle();
  // Both PCI handles get the protocol the fixture driver binds to. The driver could therefore
  // start on the network device too, and its absence from the log shows that the device was
  // filtered out.
  ASSERT_EQ(gBS->InstallProtocolInterface(&XhciHandle, &kFixtureIoGuid, EFI_NATIVE_INTERFACE, &ControllerIo_),
            EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallProtocolInterface(&NicHandle, &kFixtureIoGuid, EFI_NATIVE_INTERFACE, &ControllerIo_),
            EFI_SUCCESS);
  // The USB instance comes first, so a walk that ended at the first instance without a match would
  // never reach the controller.
  SetConsoleVariable(u"ConIn", MultiInstance({UsbClassPath(), VendorPath(1)}));

  // Without a root bridge the USB instance connects nothing, and the walk goes on.
  EXPECT_EQ(ConnectConsoleVariable(u"ConIn"), EFI_SUCCESS);
  EXPECT_THAT(Driver->Log(), ElementsAre("Start " + std::to_string(HandleToIndex(Controller))));

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL RootBridge = {};
  EFI_HANDLE Bridge = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bridge, &gEfiPciRootBridgeIoProtocolGuid, EFI_NATIVE_INTERFACE, &RootBridge),
            EFI_SUCCESS);
  Driver->ClearLog();
  gBS->DisconnectController(Controller, nullptr, nullptr);
  // The disconnect above logs a Stop, so the log is cleared once more before the run that counts.
  Driver->ClearLog();
  EXPECT_EQ(ConnectConsoleVariable(u"ConIn"), EFI_SUCCESS);
  // The driver receives the short-form path itself as the remaining path: 3 is the messaging type
  // and 15 the USB class subtype.
  EXPECT_THAT(Driver->Log(), ElementsAre("Start " + std::to_string(HandleToIndex(XhciHandle)) + " remaining 3/15",
                                         "Start " + std::to_string(HandleToIndex(Controller))));

  // The driver is released before the protocols it uses are removed. RootBridge is a local
  // variable, so its interface must be uninstalled before the test returns.
  gBS->DisconnectController(XhciHandle, nullptr, nullptr);
  gBS->DisconnectController(Controller, nullptr, nullptr);
  gBS->UninstallProtocolInterface(XhciHandle, &kFixtureIoGuid, &ControllerIo_);
  gBS->UninstallProtocolInterface(NicHandle, &kFixtureIoGuid, &ControllerIo_);
  gBS->UninstallProtocolInterface(Bridge, &gEfiPciRootBridgeIoProtocolGuid, &RootBridge);
}

// Feeds three broken paths through both the direct call and the command. In the zero-length case
// the first instance is sound and names an existing controller, yet the log stays empty: the whole
// variable has to be checked before its first instance is connected.
TEST_F(ConnectTest, AMalformedConsoleVariableConnectsNothingAndFails)
{
  auto Driver = NewDriver({});
  NewController(1);
  std::vector<UINT8> ZeroLength = MultiInstance({VendorPath(1), VendorPath(1)});
  ZeroLength[ZeroLength.size() - 23] = 0; // the second instance's node: no length
  ZeroLength[ZeroLength.size() - 22] = 0;
  std::vector<UINT8> Overlong = VendorPath(1);
  // Byte 2 is the low byte of the first node's length, so the node now claims at least 240 bytes,
  // more than the variable holds.
  Overlong[2] = 0xF0;
  std::vector<UINT8> Unended = VendorPath(1);
  // Cuts off the four bytes of the end node, so the data stops with no end marker.
  Unended.resize(Unended.size() - 4);
  for (const auto &Data : {ZeroLength, Overlong, Unended}) {
    SetConsoleVariable(u"ConIn", Data);
    EXPECT_EQ(ConnectConsoleVariable(u"ConIn"), EFI_NOT_FOUND);
    EXPECT_EQ(Run({u"connect", u"-c"}), SHELL_DEVICE_ERROR);
  }
  EXPECT_THAT(Driver->Log(), IsEmpty());
}

} // namespace
} // namespace Host::Test
