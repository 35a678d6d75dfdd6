// Connecting controllers along a path, all of them, and USB host controllers for a USB
// short form; console variables connected, edited and put into the system table.
#include "BmTestDrivers.h"
#include "Faults.h"
#include "FirmwareTest.h"
#include "Images.h"
#include "Memory.h"
#include "PciIoDevice.h"
#include "Platform.h"
#include "TerminalConsole.h"

#include <Guid/GlobalVariable.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include <optional>
#include <string>

namespace Host::Test {
namespace {

using ::testing::HasSubstr;

// Connects device paths, USB host controllers and consoles through the boot manager and checks the
// handles, driver starts and variables that result. Tests install handles with made-up controller
// paths, and drivers that record each start, so the controller and the remaining path of a
// connection can be compared. A dispatch hook adds a driver midway to show when connecting goes on
// after a dispatch. Console tests write device paths into global variables, call the boot manager
// and read them back. The edits are repeated with malformed contents and failing allocations while
// pool records are counted.
const PathBytes kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
const PathBytes kAcpiAdr = {ACPI_DEVICE_PATH, ACPI_ADR_DP, 8, 0, 1, 0, 0, 0};
// The third byte is the node length: 11 covers the 4-byte header and the 7 bytes after it. A wrong
// length would make a path walk land inside the node.
const PathBytes kUsbClassNode = {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, 11, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 6, 0x50};

class BmConnectTest : public FirmwareTest {
protected:
  BmConnectTest()
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
  }
  ~BmConnectTest() override
  {
    // The hooks capture locals of the test body by reference, and those are gone when the fixture
    // is destroyed, so the hook must not stay set.
    B().Platform().SetDispatchHook(nullptr);
    gRT = nullptr;
    gDS = nullptr;
  }

  // The handle whose device path is exactly Path, if any.
  EFI_HANDLE HandleWithPath(const PathBytes &Path)
  {
    // The call moves this pointer past the part of the path it could match; the bytes of Path are
    // not written, so casting the const away is harmless to them.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AsPath(Path));
    EFI_HANDLE Handle = nullptr;
    // The lookup gives the closest handle, not only an exact one. With only Child present, asking
    // for Grandchild finds Child and leaves one node over; the test for the end node turns that
    // into null.
    if (Bs()->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle) != EFI_SUCCESS ||
        Remaining->Type != END_DEVICE_PATH_TYPE) {
      return nullptr;
    }
    return Handle;
  }
  // The default attributes 7 are 1 + 2 + 4: non-volatile, boot service access and runtime access.
  void PutPath(const char16_t *Name, const PathBytes &Path, UINT32 Attributes = 7)
  {
    ASSERT_EQ(Rt()->SetVariable(Name, &gEfiGlobalVariableGuid, Attributes, Path.size(), Path.data()), EFI_SUCCESS);
  }
  std::optional<PathBytes> GetPath(const char16_t *Name, UINT32 *Attributes = nullptr)
  {
    // A first read with size 0 asks only for the length, the second fetches the data. Anything but
    // "buffer too small" on the first counts as no variable.
    UINTN Size = 0;
    if (Rt()->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    PathBytes Data(Size);
    EXPECT_EQ(Rt()->GetVariable(Name, &gEfiGlobalVariableGuid, Attributes, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }
  // Counts the memory records held for the current image. Tests take it before and after a call; a
  // higher count afterwards means something was not freed.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  // Root, Child and Grandchild each add one controller node to the one before, so every path is a
  // prefix of the next.
  const PathBytes Root = PathOf({ControllerNode(0)});
  const PathBytes Child = PathOf({ControllerNode(0), ControllerNode(1)});
  const PathBytes Grandchild = PathOf({ControllerNode(0), ControllerNode(1), ControllerNode(2)});
};

// Joins complete paths into one multi-instance path. Each path arrives with its own final end
// node, and only the last one may keep it.
PathBytes Instances(std::initializer_list<PathBytes> Paths)
{
  PathBytes All;
  for (const PathBytes &Path : Paths) {
    if (!All.empty()) {
      // An end node is 4 bytes with the subtype second, so it lies 3 from the end: in a 12-byte
      // path that is byte 9. The change turns "end of path" into "end of instance" before the next
      // path is appended.
      All[All.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    All.insert(All.end(), Path.begin(), Path.end());
  }
  return All;
}

// ---- Connecting a path ----

TEST_F(BmConnectTest, DevicePathConnectsOneLevelPerPassAndGivesTheDeepestHandle)
{
  // Only the root has a handle at first. Level1 acts on the root and Level2 on the child that
  // appears, so reaching Grandchild takes two connections one after the other.
  PathHandle RootHandle(B(), Root);
  LevelDriver Level1(B(), 1);
  LevelDriver Level2(B(), 2);
  EFI_HANDLE Matching = nullptr;
  ASSERT_EQ(BootMgrConnectDevicePath(AsPath(Grandchild), &Matching), EFI_SUCCESS);
  EXPECT_NE(Matching, nullptr);
  EXPECT_EQ(Matching, HandleWithPath(Grandchild));
  ASSERT_EQ(Level1.Starts().size(), 1u);
  // The start was made on the root handle, the deepest match at that time, so two nodes of the
  // path remained.
  EXPECT_EQ(Level1.Starts()[0].Controller, RootHandle.Handle());
  // The rest of the path is handed to each connection.
  EXPECT_EQ(Level1.Starts()[0].Remaining, PathOf({ControllerNode(1), ControllerNode(2)}));
  ASSERT_EQ(Level2.Starts().size(), 1u);
  EXPECT_EQ(Level2.Starts()[0].Remaining, PathOf({ControllerNode(2)}));

  // Connected already: one pass, same handle.
  Matching = nullptr;
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(Grandchild), &Matching), EFI_SUCCESS);
  EXPECT_EQ(Matching, HandleWithPath(Grandchild));
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(Grandchild), nullptr), EFI_SUCCESS);
  // The repeated calls found the whole path in place, so no driver was started again.
  EXPECT_EQ(Level1.Starts().size(), 1u);
}

TEST_F(BmConnectTest, DevicePathDispatchesNewDriversOnlyAtApplicationLevel)
{
  PathHandle RootHandle(B(), Root);
  LevelDriver Level1(B(), 1);
  std::optional<LevelDriver> Level2;
  int Dispatches = 0;
  // The first dispatch brings in the Level2 driver and reports success; later ones report that
  // nothing was found.
  B().Platform().SetDispatchHook([&] {
    Dispatches++;
    if (Level2) {
      return EFI_NOT_FOUND;
    }
    Level2.emplace(B(), 2);
    return EFI_SUCCESS;
  });

  // Drivers cannot be dispatched above application level, so the connection must stop at the child
  // without calling the hook.
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(Grandchild), nullptr), EFI_NOT_FOUND);
  // Back to application level before the next connection, which is expected to dispatch.
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Dispatches, 0);
  EXPECT_NE(HandleWithPath(Child), nullptr) << "the levels present are connected";

  EFI_HANDLE Matching = nullptr;
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(Grandchild), &Matching), EFI_SUCCESS);
  // One dispatch is enough: connecting stalls at the child, the new driver arrives, and the next
  // pass reaches Grandchild.
  EXPECT_EQ(Dispatches, 1);
  EXPECT_EQ(Matching, HandleWithPath(Grandchild));

  // Nothing more to dispatch and no driver for the next level: the dispatch's status.
  const PathBytes Deeper = PathOf({ControllerNode(0), ControllerNode(1), ControllerNode(2), ControllerNode(3)});
  // The hook now returns EFI_NOT_FOUND, and that status comes back to the caller.
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(Deeper), nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Dispatches, 2);
}

TEST_F(BmConnectTest, DevicePathRefusesNullAndUnknownRoots)
{
  EXPECT_EQ(BootMgrConnectDevicePath(nullptr, nullptr), EFI_INVALID_PARAMETER);
  // No handle matches even the first node, so there is nothing to start connecting from.
  EXPECT_EQ(BootMgrConnectDevicePath(AsPath(PathOf({ControllerNode(9)})), nullptr), EFI_NOT_FOUND);
}

TEST_F(BmConnectTest, ConnectAllRepeatsWhileDriversGetDispatched)
{
  PathHandle RootHandle(B(), Root);
  LevelDriver Level1(B(), 1);
  std::optional<LevelDriver> Level2;
  int Dispatches = 0;
  // Same hook as above: one new driver, then nothing more.
  B().Platform().SetDispatchHook([&] {
    Dispatches++;
    if (Level2) {
      return EFI_NOT_FOUND;
    }
    Level2.emplace(B(), 2);
    return EFI_SUCCESS;
  });
  // No console variables: the consoles fail, the controllers connect.
  EXPECT_EQ(BootMgrConnectAll(), EFI_DEVICE_ERROR);
  // The first dispatch adds Level2, so all controllers are connected once more; the second finds
  // nothing and ends the loop.
  EXPECT_EQ(Dispatches, 2);
  EXPECT_NE(HandleWithPath(Grandchild), nullptr);
}

// ---- USB short forms ----

TEST_F(BmConnectTest, UsbShortFormConnectsOnlyUsbHostControllers)
{
  PciIoDevice Nic(B(), PathOf({ControllerNode(0x20)}), 0x8086, 0x100E, 0x02, 0x00, 0x00);
  PciIoDevice Xhci(B(), PathOf({ControllerNode(0x21)}), 0x1B36, 0x000D, 0x0C, 0x03, 0x30);
  // Shares the class byte 0x0C with Xhci and differs in the next one, 0x00 against 0x03, so a
  // check of the first byte alone would connect it too.
  PciIoDevice Firewire(B(), PathOf({ControllerNode(0x22)}), 0x104C, 0x8023, 0x0C, 0x00, 0x10);
  ASSERT_EQ(Xhci.Status(), EFI_SUCCESS);
  // Accepts every handle, so only the boot manager's own choice keeps the network and FireWire
  // controllers from being started.
  TestBinding Usb(B(), [](EFI_HANDLE) { return true; });

  const PathBytes ShortForm = PathOf({kUsbClassNode});
  EXPECT_EQ(BootMgrConnectUsbShortForm(AsPath(ShortForm)), EFI_SUCCESS);
  ASSERT_EQ(Usb.Starts.size(), 1u);
  EXPECT_EQ(Usb.Starts[0].Controller, Xhci.Handle());
  // A short form does not begin at a root, so the driver receives it whole as the remaining path.
  EXPECT_EQ(Usb.Starts[0].Remaining, ShortForm);

  // Started already: no connection succeeds.
  EXPECT_EQ(BootMgrConnectUsbShortForm(AsPath(ShortForm)), EFI_NOT_FOUND);
  // An ordinary path that starts with a controller node is no USB short form and is refused before
  // anything is connected.
  EXPECT_EQ(BootMgrConnectUsbShortForm(AsPath(Root)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootMgrConnectUsbShortForm(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BmConnectTest, UsbShortFormWithoutHostControllersIsNotFound)
{
  PciIoDevice Nic(B(), PathOf({ControllerNode(0x20)}), 0x8086, 0x100E, 0x02, 0x00, 0x00);
  // The other kind of USB short form, with a serial number in place of class codes. It is valid,
  // so the failure comes from the lack of a host controller and not from the parameter.
  const PathBytes Wwid = PathOf({{MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, 12, 0, 0, 0, 1, 2, 3, 4, 'S', 0}});
  EXPECT_EQ(BootMgrConnectUsbShortForm(AsPath(Wwid)), EFI_NOT_FOUND);
}

// ---- Instances ----

TEST_F(BmConnectTest, InstancesMatchExactlyOrByPrefix)
{
  const PathBytes A = PathOf({ControllerNode(1)});
  const PathBytes AB = PathOf({ControllerNode(1), ControllerNode(2)});
  const PathBytes C = PathOf({ControllerNode(3)});
  // Kept in a writable vector because the calls take a non-const path; the last check of the test
  // shows that its bytes stay the same.
  PathBytes Multi = Instances({AB, C});
  auto *MultiPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Multi.data());
  EXPECT_TRUE(BootMgrHasInstance(MultiPath, AsPath(C)));
  EXPECT_TRUE(BootMgrHasInstance(MultiPath, AsPath(AB)));
  EXPECT_FALSE(BootMgrHasInstance(MultiPath, AsPath(A))) << "a prefix is not the instance";
  EXPECT_FALSE(BootMgrHasInstance(nullptr, AsPath(A)));
  EXPECT_FALSE(BootMgrHasInstance(MultiPath, nullptr));

  size_t Blocks = PoolBlocks();
  struct DeleteCase {
    const char *Name;
    PathBytes Single;
    PathBytes Expected; // empty: NULL
  };
  // Deleting is looser than HasInstance, since a prefix in either direction counts as a match.
  // Controller 1 alone removes the instance 1, 2 and leaves C; the path 3, 4 is longer than C and
  // still removes it, leaving AB.
  const DeleteCase Cases[] = {
      {"Exact", C, AB},
      {"SingleIsPrefixOfInstance", A, C},
      {"InstanceIsPrefixOfSingle", PathOf({ControllerNode(3), ControllerNode(4)}), AB},
      {"NoMatch", PathOf({ControllerNode(7)}), Multi},
      // A bare end node is an empty prefix: it matches nothing.
      {"EmptyPathMatchesNothing", kEnd, Multi},
  };
  for (const DeleteCase &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Result = BootMgrDeleteInstance(MultiPath, AsPath(Case.Single));
    // Even where nothing matches, the result is a new pool allocation and not the input, so it is
    // freed in every round.
    ASSERT_NE(Result, nullptr) << Case.Name;
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Result);
    EXPECT_EQ(PathBytes(Bytes, Bytes + DevicePathByteSize(Result)), Case.Expected) << Case.Name;
    PoolFree(Result);
  }
  PathBytes Only = C;
  // Deleting the only instance leaves no path, which is reported as null and not as a bare end
  // node.
  EXPECT_EQ(BootMgrDeleteInstance(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Only.data()), AsPath(C)), nullptr);
  // With nothing to delete the input pointer itself comes back, so this result must not be freed.
  EXPECT_EQ(BootMgrDeleteInstance(MultiPath, nullptr), MultiPath);
  EXPECT_EQ(BootMgrDeleteInstance(nullptr, AsPath(C)), nullptr);
  // An empty instance inside the path is kept, and never matches.
  PathBytes WithEmpty = Instances({kEnd, C});
  EFI_DEVICE_PATH_PROTOCOL *Kept =
      BootMgrDeleteInstance(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(WithEmpty.data()), AsPath(A));
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(DevicePathByteSize(Kept), WithEmpty.size());
  PoolFree(Kept);
  EXPECT_EQ(PoolBlocks(), Blocks);
  EXPECT_EQ(Multi, Instances({AB, C})) << "the input is not changed";
}

// ---- Console variables ----

TEST_F(BmConnectTest, UpdateConsoleVariableAddsAndRemovesInstances)
{
  const PathBytes A = PathOf({ControllerNode(1)});
  const PathBytes AB = PathOf({ControllerNode(1), ControllerNode(2)});
  const PathBytes C = PathOf({ControllerNode(3)});
  UINT32 Attributes = 0;

  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(A), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut", &Attributes), A);
  // 7 includes the non-volatile bit, so the console choice outlasts a reset.
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(C), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut"), Instances({A, C}));
  // Present already: unchanged.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(A), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut"), Instances({A, C}));
  // A longer path replaces its prefix and goes last.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(AB), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut"), Instances({C, AB}));
  // Remove one and add another in the same call.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(A), AsPath(C)), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut"), A);
  // A removal by an empty path removes nothing.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, nullptr, AsPath(kEnd)), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConOut"), A);
  // Removing the last instance deletes the variable.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, nullptr, AsPath(A)), EFI_SUCCESS);
  EXPECT_FALSE(GetPath(u"ConOut").has_value());

  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleErrOutDev, AsPath(C), nullptr), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ErrOutDev", &Attributes), C);
  // 6 is 2 + 4, without the non-volatile bit: this device list is not kept across a reset.
  EXPECT_EQ(Attributes, 6u);
  // Adding and removing the same path contradict each other, and giving neither asks for nothing;
  // both are refused with the same status.
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleIn, AsPath(C), AsPath(C)), EFI_UNSUPPORTED);
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleIn, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleTypeMax, AsPath(C), nullptr), EFI_INVALID_PARAMETER);
  // The refused calls above must not have written the variable.
  EXPECT_FALSE(GetPath(u"ConIn").has_value());
}

// The three contents fail in different ways: a whole node with no end after it, a header that
// claims 8 bytes where 4 exist, and a length of 0, with which a walk would never move on.
TEST_F(BmConnectTest, UpdateConsoleVariableReplacesContentThatIsNoPath)
{
  const PathBytes A = PathOf({ControllerNode(1)});
  // Each is cut short of its end node or carries a node shorter than its header; an
  // edit must not walk past the variable's bytes.
  const PathBytes Malformed[] = {
      {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, 1, 0, 0, 0},
      {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0},
      {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0},
  };
  size_t Blocks = PoolBlocks();
  for (const PathBytes &Bad : Malformed) {
    PutPath(u"ConOut", Bad);
    EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, AsPath(A), nullptr), EFI_SUCCESS);
    EXPECT_EQ(GetPath(u"ConOut"), A) << "the new instance replaces what is no path";
    // The previous call has repaired the variable, so the bad bytes are written again for the
    // removal.
    PutPath(u"ConOut", Bad);
    EXPECT_EQ(BootMgrUpdateConsoleVariable(ConsoleOut, nullptr, AsPath(A)), EFI_SUCCESS);
    EXPECT_FALSE(GetPath(u"ConOut").has_value()) << "no instance is left";
  }
  // Copies made while handling the bad contents must all have been freed, on the add path and on
  // the remove path.
  EXPECT_EQ(PoolBlocks(), Blocks);
}

TEST_F(BmConnectTest, UpdateConsoleVariableWithoutPoolKeepsTheVariableOrReportsTheFailure)
{
  const PathBytes A = PathOf({ControllerNode(1)});
  const PathBytes D = PathOf({ControllerNode(2)});
  const PathBytes C = PathOf({ControllerNode(3)});
  struct EditCase {
    const char *Name;
    const PathBytes *Add;
    const PathBytes *Remove;
    PathBytes Expected;
  };
  // Each case starts from A and C. "RemoveNothing" expects the starting value, so there the result
  // looks the same whether the edit succeeds or fails.
  const EditCase Cases[] = {
      {"Remove", nullptr, &C, A},
      {"RemoveNothing", nullptr, &D, Instances({A, C})},
      {"Add", &D, nullptr, Instances({A, C, D})},
      {"RemoveAndAdd", &D, &A, Instances({C, D})},
  };
  for (const EditCase &Case : Cases) {
    // Makes the allocations fail one at a time. Once Nth is higher than the number an edit needs,
    // the edit simply succeeds, so the limit may exceed the real count.
    for (unsigned Nth = 1; Nth <= 16; Nth++) {
      // Written anew each round, because a successful edit has changed the variable.
      PutPath(u"ConOut", Instances({A, C}));
      size_t Blocks = PoolBlocks();
      B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES);
      EFI_STATUS Status = BootMgrUpdateConsoleVariable(ConsoleOut, Case.Add != nullptr ? AsPath(*Case.Add) : nullptr,
                                                       Case.Remove != nullptr ? AsPath(*Case.Remove) : nullptr);
      // The fault must be gone before the variable is read back, so that the check cannot be the
      // one to fail.
      B().Faults().Clear();
      const auto After = GetPath(u"ConOut");
      // Either the whole edit is visible or none of it. A reported success with the old or a
      // half-edited value fails here.
      if (Status == EFI_SUCCESS) {
        EXPECT_EQ(After, Case.Expected) << Case.Name << " allocation " << Nth;
      } else {
        EXPECT_EQ(After, Instances({A, C})) << Case.Name << " allocation " << Nth << " failed, nothing is lost";
      }
      EXPECT_EQ(PoolBlocks(), Blocks) << Case.Name << " allocation " << Nth;
    }
  }
}

TEST_F(BmConnectTest, ConsoleInstancesThatCannotConnectLeaveTheVariable)
{
  PathHandle RootHandle(B(), Root);
  LevelDriver Level1(B(), 1);
  const PathBytes Missing = PathOf({ControllerNode(7)});
  // Missing comes first, so dropping it must not keep the instance after it from being connected.
  PutPath(u"ConIn", Instances({Missing, Child}));
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleIn), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConIn"), Child);
  EXPECT_NE(HandleWithPath(Child), nullptr);

  PutPath(u"ConIn", Missing);
  // When no instance connects, all of them are removed and the variable is deleted. The next call
  // then finds no variable, which gives a different status.
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleIn), EFI_NOT_FOUND);
  EXPECT_FALSE(GetPath(u"ConIn").has_value());
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleIn), EFI_UNSUPPORTED);

  // A USB short form that connects nowhere stays.
  const PathBytes Usb = PathOf({kUsbClassNode});
  // The device may sit behind any USB port, so failing to connect it now does not take it out of
  // the variable, unlike the full path above.
  PutPath(u"ErrOut", Usb);
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleErrOut), EFI_NOT_FOUND);
  EXPECT_EQ(GetPath(u"ErrOut"), Usb);

  // The node length here is 0, below the 4 bytes of a header. Connecting refuses such a value,
  // whereas an edit replaces it.
  PutPath(u"ConOut", PathBytes{1, 5, 0, 0});
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleOut), EFI_UNSUPPORTED);
  EXPECT_EQ(GetPath(u"ConOut"), (PathBytes{1, 5, 0, 0})) << "a malformed variable is left alone";
  // The device list variables are not consoles to connect, so this type is refused.
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleInDev), EFI_INVALID_PARAMETER);
}

TEST_F(BmConnectTest, DisplayConsoleConnectsTheWholeController)
{
  PathHandle RootHandle(B(), Root);
  LevelDriver Level1(B(), 1);
  LevelDriver Level2(B(), 2);
  // The output child's controller node and its ACPI address name a display below the
  // controller at Controller(0), which is connected as a whole.
  const PathBytes Display = PathOf({ControllerNode(0), ControllerNode(1), kAcpiAdr});
  // Controller(1) with the address node only names an output, so the boot manager has to cut both
  // off to find the controller to connect.
  PutPath(u"ConOut", Display);
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleOut), EFI_SUCCESS);
  // The variable does not name Grandchild, so its handle shows that everything below the
  // controller was connected, not just one level.
  EXPECT_NE(HandleWithPath(Grandchild), nullptr) << "connected recursively";
  EXPECT_EQ(GetPath(u"ConOut"), Display);
  // Nothing stands before the display's controller node: that instance goes, and only
  // that one.
  PutPath(u"ConIn", Instances({PathOf({ControllerNode(1), kAcpiAdr}), Child}));
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleIn), EFI_SUCCESS);
  EXPECT_EQ(GetPath(u"ConIn"), Child);
  // The same unusable instance on its own: with no other left, the variable is deleted and the
  // call fails.
  PutPath(u"ConIn", PathOf({ControllerNode(1), kAcpiAdr}));
  EXPECT_EQ(BootMgrConnectConsoleVariable(ConsoleIn), EFI_NOT_FOUND);
  EXPECT_FALSE(GetPath(u"ConIn").has_value());
}

// A text output of the test's own, in no mode yet.
struct FakeOutput {
  // Must stay first: FakeSetMode casts the protocol pointer back to the whole struct.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  std::vector<UINTN> SetModes;
};

EFI_STATUS EFIAPI FakeSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber)
{
  auto *Fake = reinterpret_cast<FakeOutput *>(This);
  Fake->SetModes.push_back(ModeNumber);
  // Stores the mode as a real console would, so the change from -1 is visible to the next caller.
  Fake->Mode.Mode = static_cast<INT32>(ModeNumber);
  return EFI_SUCCESS;
}

TEST_F(BmConnectTest, SystemTableTakesTheFirstUsableConsoleInstance)
{
  FakeOutput Fake = {};
  Fake.Protocol.SetMode = FakeSetMode;
  Fake.Protocol.Mode = &Fake.Mode;
  // With no mode set, the update has to select mode 0 before it uses this output.
  Fake.Mode.Mode = -1;
  const PathBytes FakePath = PathOf({ControllerNode(5)});
  EFI_HANDLE FakeHandle = nullptr;
  // The handle keeps pointers to FakePath and Fake, which are locals, so both protocols are
  // uninstalled at the end of the test.
  ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&FakeHandle, &gEfiDevicePathProtocolGuid, FakePath.data(),
                                                    &gEfiSimpleTextOutProtocolGuid, &Fake.Protocol, nullptr),
            EFI_SUCCESS);

  EFI_HANDLE Handle = nullptr;
  VOID *Interface = nullptr;
  // The variable does not exist yet, so there is nothing to choose from and the call reports no
  // change.
  EXPECT_FALSE(BootMgrUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &Handle, &Interface));
  // No handle has the path of the first instance, so the search must go on to the second.
  PutPath(u"ConOut", Instances({PathOf({ControllerNode(7)}), FakePath}));
  EXPECT_TRUE(BootMgrUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &Handle, &Interface));
  EXPECT_EQ(Handle, FakeHandle);
  EXPECT_EQ(Interface, &Fake.Protocol);
  EXPECT_EQ(Fake.SetModes, std::vector<UINTN>{0});
  // In place already: nothing changes.
  EXPECT_FALSE(BootMgrUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &Handle, &Interface));
  EXPECT_EQ(Fake.SetModes.size(), 1u);

  // Emptied so that the message found below can come only from the ErrOut call.
  ClearSerialLog();
  Handle = nullptr;
  Interface = nullptr;
  PutPath(u"ErrOut", PathOf({ControllerNode(7)}));
  EXPECT_FALSE(BootMgrUpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &Handle, &Interface));
  EXPECT_EQ(Handle, nullptr);
  EXPECT_THAT(SerialLog(), HasSubstr("[Bds] No valid console instance is found for ErrOut!"));

  // Through the default consoles: the system table changes and its CRC follows.
  PutPath(u"ConOut", FakePath);
  // ConIn has no variable and ErrOut names a missing device, yet the call succeeds: one usable
  // console is enough.
  EXPECT_EQ(BootMgrConnectDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut, &Fake.Protocol);
  EXPECT_EQ(gST->ConsoleOutHandle, FakeHandle);
  UINT32 Stored = gST->Hdr.CRC32;
  // The CRC is defined over the header with its own field at zero, so the field is cleared for the
  // calculation and then put back.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ(gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc), EFI_SUCCESS);
  gST->Hdr.CRC32 = Stored;
  EXPECT_EQ(Stored, Crc);
  ASSERT_EQ(Bs()->UninstallMultipleProtocolInterfaces(FakeHandle, &gEfiDevicePathProtocolGuid, FakePath.data(),
                                                      &gEfiSimpleTextOutProtocolGuid, &Fake.Protocol, nullptr),
            EFI_SUCCESS);
}

TEST_F(BmConnectTest, DefaultConsolesPutTheTerminalNamedByTheVariablesInPlace)
{
  ConsoleOptions Options;
  Options.OutputFd = -1;
  Options.KeyScript = std::vector<KeyScriptStep>{};
  TerminalConsole Terminal(B(), Options);
  ASSERT_EQ(Terminal.Status(), EFI_SUCCESS);
  // The table is about to point into Terminal, which dies with the test body, so a full copy is
  // kept to restore it.
  const EFI_SYSTEM_TABLE Before = *gST;
  // A console that cannot be found comes first and is dropped; the terminal stays.
  const PathBytes Gone = PathOf({ControllerNode(0x77)});
  const PathBytes Serial = TerminalDevicePath();
  PutPath(u"ConIn", Instances({Gone, Serial}));
  PutPath(u"ConOut", Serial);
  PutPath(u"ErrOut", Serial);
  EXPECT_EQ(BootMgrConnectDefaultConsoles(), EFI_SUCCESS);
  EXPECT_EQ(gST->ConIn, Terminal.Input());
  EXPECT_EQ(gST->ConsoleInHandle, Terminal.Handle());
  EXPECT_EQ(gST->ConOut, Terminal.Output());
  EXPECT_EQ(gST->StdErr, Terminal.Output());
  // The instance that could not be connected is gone from the stored variable too, not merely
  // skipped.
  EXPECT_EQ(GetPath(u"ConIn"), Serial);
  EXPECT_EQ(GetPath(u"ConOut"), Serial);
  // In place already: a second pass changes nothing.
  UINT32 Crc = gST->Hdr.CRC32;
  EXPECT_EQ(BootMgrConnectDefaultConsoles(), EFI_SUCCESS);
  // The CRC covers the table's contents, so an equal value shows that no console entry was
  // replaced.
  EXPECT_EQ(gST->Hdr.CRC32, Crc);
  // The terminal goes with the test: the board's consoles come back.
  *gST = Before;
}

TEST_F(BmConnectTest, DefaultConsolesWithoutVariablesLeaveTheSystemTable)
{
  EFI_SYSTEM_TABLE Before = *gST;
  // Without any of the three variables no console can be connected, which is an error, but the
  // consoles in use must stay.
  EXPECT_EQ(BootMgrConnectDefaultConsoles(), EFI_DEVICE_ERROR);
  EXPECT_EQ(gST->ConIn, Before.ConIn);
  EXPECT_EQ(gST->ConOut, Before.ConOut);
  EXPECT_EQ(gST->StdErr, Before.StdErr);
  // The CRC must not change either, since no entry of the table did.
  EXPECT_EQ(gST->Hdr.CRC32, Before.Hdr.CRC32);
}

} // namespace
} // namespace Host::Test
