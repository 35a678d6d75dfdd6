// Driver, controller and child relations computed from the board's real open records.
#include "FirmwareTest.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>

#include <algorithm>
#include <vector>

namespace Host::Test {
namespace {

// The protocol a test controller carries and its children carry too.
constexpr EFI_GUID gTestIoProtocolGuid = {0x51A5C0DE, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
UINT32 gTestIo = 0;

// A bus driver that opens its controller by driver and makes two children, each opening
// the controller by child controller. A controller whose marker is "childless" gets none.
struct BusDriverState {
  // Each entry pairs a controller with the children made for it, in the order BusStart ran; tests
  // index this list by connection order.
  std::vector<std::pair<EFI_HANDLE, std::vector<EFI_HANDLE>>> Children;
  // Must be set before the controller is connected, because BusStart reads it. While it is null no
  // controller matches and each one started gets two children.
  EFI_HANDLE Childless = nullptr;
};
// The driver's entry points are plain functions, so they reach the state of the running fixture
// through this pointer.
BusDriverState *gBus = nullptr;
EFI_DRIVER_BINDING_PROTOCOL gBinding;

EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID *Io = nullptr;
  // The driver tests a controller by really opening it, so one without the test protocol, or
  // already held by a driver, is refused with the status of the open.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gTestIoProtocolGuid, &Io, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Closed again at once: left open, this record would make the same open in BusStart fail.
  gBS->CloseProtocol(Controller, &gTestIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID *Io = nullptr;
  // This open stays in place. Its record is what marks the controller as managed by the driver in
  // the relations the tests read.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gTestIoProtocolGuid, &Io, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::vector<EFI_HANDLE> Made;
  for (int Index = 0; Controller != gBus->Childless && Index < 2; Index++) {
    EFI_HANDLE Child = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Child, &gTestIoProtocolGuid, EFI_NATIVE_INTERFACE, &gTestIo), EFI_SUCCESS);
    // The child is passed as the controller of this open, which is how the open record ties the
    // child to its parent and to the driver.
    EXPECT_EQ(gBS->OpenProtocol(Controller, &gTestIoProtocolGuid, &Io, This->DriverBindingHandle, Child,
                                EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
              EFI_SUCCESS);
    Made.push_back(Child);
  }
  // Recorded even when no child was made, so the entries keep matching the order of connection;
  // the test with an empty bus relies on entry 1 being the second controller.
  gBus->Children.push_back({Controller, Made});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *)
{
  // Stopping always fails, so the children and open records that BusStart made are not undone by
  // this driver.
  return EFI_DEVICE_ERROR;
}

class HandleRelationsTest : public FirmwareTest {
protected:
  HandleRelationsTest()
  {
    gBus = &Bus_;
    gBinding = {BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr};
    // Driver_ is still null here, so the call creates the driver's handle. Only afterwards can the
    // handle be written into the binding, and that must happen before Connect, since the opens
    // name it as their agent.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Driver_, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &gBinding),
              EFI_SUCCESS);
    gBinding.ImageHandle = gBinding.DriverBindingHandle = Driver_;
  }
  ~HandleRelationsTest() override { gBus = nullptr; }

  EFI_HANDLE NewController()
  {
    EFI_HANDLE Controller = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Controller, &gTestIoProtocolGuid, EFI_NATIVE_INTERFACE, &gTestIo),
              EFI_SUCCESS);
    return Controller;
  }

  void Connect(EFI_HANDLE Controller)
  {
    // A NULL-terminated list naming this driver. The connection is not recursive: the children
    // carry the same test protocol, so a recursive one would offer them to the driver too.
    EFI_HANDLE Drivers[] = {Driver_, nullptr};
    ASSERT_EQ(gBS->ConnectController(Controller, Drivers, nullptr, FALSE), EFI_SUCCESS);
  }

  // Returns the relation bits of one handle as seen from the given driver, controller or both. A
  // handle missing from the result gives 0, which fails any check for a set bit.
  UINTN TypeOf(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Controller)
  {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    UINTN *Types = nullptr;
    EXPECT_EQ(ParseHandleRelations(Driver, Controller, &Count, &Handles, &Types), EFI_SUCCESS);
    UINTN Type = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Handles[Index] == Handle) {
        Type = Types[Index];
      }
    }
    PoolFree(Handles);
    PoolFree(Types);
    return Type;
  }

  std::vector<EFI_HANDLE> Filter(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask, EFI_STATUS Expected)
  {
    UINTN Count = 99;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(FilterHandlesByRelation(Driver, Controller, Mask, &Count, &Buffer), Expected);
    // Count is used only when a buffer came back; otherwise the vector is empty, whatever Count
    // holds.
    std::vector<EFI_HANDLE> Found(Buffer, Buffer + (Buffer != nullptr ? Count : 0));
    if (Buffer != nullptr) {
      // Count leaves out the terminator, so the NULL sits at index Count.
      EXPECT_EQ(Buffer[Count], nullptr) << "the buffer is NULL-terminated";
      PoolFree(Buffer);
    }
    return Found;
  }

  BusDriverState Bus_;
  EFI_HANDLE Driver_ = nullptr;
};

TEST_F(HandleRelationsTest, BusDriverControllerAndChildrenFromTheDriverSide)
{
  EFI_HANDLE Controller = NewController();
  Connect(Controller);
  ASSERT_EQ(Bus_.Children.size(), 1u);
  const auto &Children = Bus_.Children[0].second;

  // Masking with the expected bits checks that all of them are set and lets a handle carry further
  // relation bits.
  EXPECT_EQ(TypeOf(Controller, Driver_, nullptr) & 0x500, 0x500u);
  EXPECT_EQ(TypeOf(Driver_, Driver_, nullptr) & 0x18, 0x18u);
  EXPECT_EQ(TypeOf(Driver_, Driver_, nullptr) & REL_DRIVER_BINDING, UINTN(REL_DRIVER_BINDING));
  for (EFI_HANDLE Child : Children) {
    EXPECT_EQ(TypeOf(Child, Driver_, nullptr) & 0x900, 0x900u);
  }
  // The comparison is exact: the children are related to the driver as well, but must not pass a
  // filter for devices and controllers.
  EXPECT_EQ(Filter(Driver_, nullptr, REL_DEVICE | REL_CONTROLLER, EFI_SUCCESS), std::vector<EFI_HANDLE>{Controller});
}

TEST_F(HandleRelationsTest, DriversParentsAndChildrenFromTheControllerSide)
{
  EFI_HANDLE Controller = NewController();
  Connect(Controller);
  const auto Children = Bus_.Children[0].second;

  EXPECT_EQ(Filter(nullptr, Controller, REL_DRIVER_BINDING | REL_DEVICE_DRIVER, EFI_SUCCESS),
            std::vector<EFI_HANDLE>{Driver_});
  EXPECT_EQ(TypeOf(Controller, nullptr, Controller) & (REL_DEVICE | REL_CONTROLLER),
            UINTN(REL_DEVICE | REL_CONTROLLER));
  for (EFI_HANDLE Child : Children) {
    EXPECT_EQ(TypeOf(Child, nullptr, Controller) & REL_CHILD, UINTN(REL_CHILD));
    // Seen from the child, the controller is its parent.
    EXPECT_EQ(TypeOf(Controller, nullptr, Child) & REL_PARENT, UINTN(REL_PARENT));
  }

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // The order counts here too: the children must come back in the order BusStart opened the
  // controller for them.
  ASSERT_EQ(ControllerChildHandles(Controller, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), Children);
  PoolFree(Buffer);
}

TEST_F(HandleRelationsTest, FilterRefusesMasksOutsideTheRelationBits)
{
  EFI_HANDLE Controller = NewController();
  UINTN Count = 7;
  // Without a driver a mask with REL_CHILD is refused, alone or joined to a valid bit. With a
  // driver the same bit is accepted, as the call after the loop shows, but 0x1 and 0x1000 are not.
  const struct {
    EFI_HANDLE Driver;
    UINTN Mask;
  } Refused[] = {{nullptr, REL_CHILD}, {Driver_, 0x1}, {Driver_, 0x1000}, {nullptr, REL_DEVICE | REL_CHILD}};
  for (const auto &Case : Refused) {
    EXPECT_EQ(FilterHandlesByRelation(Case.Driver, Controller, Case.Mask, &Count, nullptr), EFI_INVALID_PARAMETER)
        << Case.Mask;
  }
  // The mask is valid, but nothing was connected, so no handle matches: Count goes from 7 to 0,
  // and a null buffer argument is accepted.
  EXPECT_EQ(FilterHandlesByRelation(Driver_, Controller, REL_CHILD, &Count, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
}

TEST_F(HandleRelationsTest, DriverChildrenComeInControllerOrder)
{
  EFI_HANDLE First = NewController();
  EFI_HANDLE Second = NewController();
  Connect(First);
  Connect(Second);
  // A copy of the first controller's children, extended by the second's, so the recorded state
  // stays as it was.
  std::vector<EFI_HANDLE> Expected = Bus_.Children[0].second;
  Expected.insert(Expected.end(), Bus_.Children[1].second.begin(), Bus_.Children[1].second.end());

  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(DriverChildHandles(Driver_, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 4u);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), Expected);
  PoolFree(Buffer);
}

TEST_F(HandleRelationsTest, DriverChildrenOfTheOtherControllersCountWhenOneHasNone)
{
  // A bus driver on an empty bus first: the children it made elsewhere still count.
  EFI_HANDLE Childless = NewController();
  Bus_.Childless = Childless;
  EFI_HANDLE Other = NewController();
  Connect(Childless);
  Connect(Other);
  ASSERT_EQ(Bus_.Children.size(), 2u);
  const std::vector<EFI_HANDLE> Expected = Bus_.Children[1].second;

  // A stale value, so the check on Count proves that the function wrote it.
  UINTN Count = 9;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(DriverChildHandles(Driver_, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), Expected);
  PoolFree(Buffer);
  Count = 9;
  // With no buffer argument the call still succeeds and gives just the number of children.
  EXPECT_EQ(DriverChildHandles(Driver_, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
}

TEST_F(HandleRelationsTest, DriverChildrenAreNotFoundWhenNoControllerHasAny)
{
  EFI_HANDLE Childless = NewController();
  Bus_.Childless = Childless;
  Connect(Childless);

  UINTN Count = 9;
  EFI_HANDLE *Buffer = nullptr;
  EXPECT_EQ(DriverChildHandles(Driver_, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
}

TEST_F(HandleRelationsTest, HandlesWithAnyProtocolListsEachHandleOnce)
{
  EFI_HANDLE Controller = NewController();
  // Controller is not null, so this adds a second protocol to the existing handle instead of
  // creating a new one.
  ASSERT_EQ(
      gBS->InstallProtocolInterface(&Controller, &gEfiDriverConfigurationProtocolGuid, EFI_NATIVE_INTERFACE, &gTestIo),
      EFI_SUCCESS);
  const EFI_GUID *Both[] = {&gTestIoProtocolGuid, &gEfiDriverConfigurationProtocolGuid, nullptr};
  EFI_HANDLE *Handles = HandlesWithAnyProtocol(Both);
  ASSERT_NE(Handles, nullptr);
  // The handle matches both GUIDs in the list but appears once, directly followed by the
  // terminator.
  EXPECT_EQ(Handles[0], Controller);
  EXPECT_EQ(Handles[1], nullptr);
  PoolFree(Handles);

  const EFI_GUID *None[] = {nullptr};
  EXPECT_EQ(HandlesWithAnyProtocol(None), nullptr);
  EXPECT_EQ(TypeOf(Controller, nullptr, Controller) & REL_DRIVER_CONFIGURATION, UINTN(REL_DRIVER_CONFIGURATION));
}

TEST_F(HandleRelationsTest, AppendBytesGrowKeepsWhatWasThere)
{
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  const UINT8 First[] = {1, 2, 3};
  const UINT8 Second[] = {4, 5};
  AppendBytesGrow(&Buffer, &Size, First, sizeof(First));
  AppendBytesGrow(&Buffer, &Size, Second, sizeof(Second));
  // A null source adds nothing even with a size of 4: Size stays at 3 + 2 = 5.
  AppendBytesGrow(&Buffer, &Size, nullptr, 4);
  ASSERT_EQ(Size, 5u);
  EXPECT_EQ(std::vector<UINT8>((UINT8 *)Buffer, (UINT8 *)Buffer + Size), (std::vector<UINT8>{1, 2, 3, 4, 5}));
  PoolFree(Buffer);
}

} // namespace
} // namespace Host::Test
