// The network drivers' utilities: address classes, the seed, list and map routines, a
// controller's MAC address and its text, a form's child handle, and the network driver
// unload.
#include "FirmwareTest.h"

#include "Faults.h"
#include "Images.h"
#include "Memory.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/HiiConfigAccess.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Host::Test;

class NetUtilityTest : public FirmwareTest {
protected:
  // gRT is set before a test body runs and cleared in the destructor, so library code that asks
  // for the time during a test reaches this host's runtime services.
  NetUtilityTest() { gRT = B().RuntimeServices(); }
  ~NetUtilityTest() override { gRT = nullptr; }
  // Counts the memory records held under the current image. Tests compare a count taken before an
  // operation with one taken after it, so blocks that already exist do not matter.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // Nth counts from 1: with 1 the next pool allocation is refused, with 40 the thirty-nine before
  // it go through.
  void FailAllocation(unsigned Nth) { B().Faults().Arm("AllocatePool", Nth, EFI_OUT_OF_RESOURCES); }
};

TEST_F(NetUtilityTest, AddressClassFollowsTheLeadingBits)
{
  // The rows sit around the edges of the leading-bit patterns: 0x7FFFFFFF starts with 0,
  // 0x80000000 with 10, 0xDFFFFFFF with 110, 0xE0000001 with 1110 and 0xF0000000 with 1111, giving
  // classes 1 to 5. Addresses are plain numbers with the first dotted byte on top, so 0xC0A80001
  // is 192.168.0.1.
  const struct {
    UINT32 Address;
    INTN Class;
  } Cases[] = {{0x0A000001, 1}, {0x7FFFFFFF, 1}, {0x80000000, 2}, {0xBFFFFFFF, 2}, {0xC0A80001, 3},
               {0xDFFFFFFF, 3}, {0xE0000001, 4}, {0xEFFFFFFF, 4}, {0xF0000000, 5}, {0xFFFFFFFF, 5}};
  for (const auto &C : Cases) {
    EXPECT_EQ(AddressClassOf(C.Address), C.Class) << std::hex << C.Address;
  }
}

TEST_F(NetUtilityTest, SeedWithAnUnreadableClockIsTheMonotonicCount)
{
  B().Faults().Arm("GetTime", 1, EFI_DEVICE_ERROR);
  const UINT32 Seed = MakeRandomSeed();
  UINT64 Next = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&Next), EFI_SUCCESS);
  // The seed call and the test take one count each, and the second is one above the first. With
  // the clock refused, nothing else may be mixed into the seed. Both sides are 32 bits wide, so
  // the comparison also holds across a wrap.
  EXPECT_EQ(Seed + 1, (UINT32)Next);
}

// The link is embedded in the record, so the list owns no memory and a callback gets from a link
// back to its record with BASE_CR.
struct Counted {
  LIST_LINK Link;
  int Id;
};

TEST_F(NetUtilityTest, ListHeadIsTakenWithItsLinksClearedAndEntriesGoAhead)
{
  LIST_LINK Head;
  ResetListHead(&Head);
  // An empty list gives null, not the address of the head itself.
  EXPECT_EQ(ListTakeHead(&Head), nullptr);
  Counted A{{}, 1}, B2{{}, 2}, C{{}, 3};
  InsertAtListTail(&Head, &A.Link);
  InsertAtListTail(&Head, &C.Link);
  // The list is A, C at this point; putting B2 ahead of C makes it A, B2, C, which the checks
  // below walk after A is taken.
  ListInsertAhead(&C.Link, &B2.Link);
  LIST_LINK *Taken = ListTakeHead(&Head);
  EXPECT_EQ(Taken, &A.Link);
  // Null links mark the taken entry as being on no list, so a later walk from it cannot wander
  // back into the old one.
  EXPECT_EQ(Taken->ForwardLink, nullptr);
  EXPECT_EQ(Taken->BackLink, nullptr);
  EXPECT_EQ(GetFirstNode(&Head), &B2.Link);
  EXPECT_EQ(GetNodeAfter(&Head, &B2.Link), &C.Link);
  // The handles are bare numbers because the search compares values. Handle 2 sits at index 1, so
  // it is found with a count of 2 and missed with a count of 1; a null array gives false even when
  // the count is not zero.
  const EFI_HANDLE Handles[] = {(EFI_HANDLE)1, (EFI_HANDLE)2};
  EXPECT_TRUE(HandleInList((EFI_HANDLE)2, 2, Handles));
  EXPECT_FALSE(HandleInList((EFI_HANDLE)2, 1, Handles));
  EXPECT_FALSE(HandleInList((EFI_HANDLE)1, 2, nullptr));
}

// Removes its entry and, for entry 1, entry 3 as well.
EFI_STATUS EFIAPI RemoveWithNeighbour(LIST_LINK *Entry, VOID *Context)
{
  // Context is the start of the test's array, and the test sets each Id to its index, so an Id can
  // be used to find an entry.
  auto *Entries = static_cast<Counted *>(Context);
  Counted *Self = BASE_CR(Entry, Counted, Link);
  UnlinkNode(Entry);
  if (Self->Id == 1) {
    UnlinkNode(&Entries[3].Link);
  }
  return EFI_SUCCESS;
}

// Keeps even entries, removes odd ones.
EFI_STATUS EFIAPI RemoveOdd(LIST_LINK *Entry, VOID *Context)
{
  if (BASE_CR(Entry, Counted, Link)->Id % 2 != 0) {
    UnlinkNode(Entry);
  }
  return EFI_SUCCESS;
}

TEST_F(NetUtilityTest, DestroyEndsWithTheLengthLeftWhenTheCallbackRemovesOthers)
{
  Counted Entries[6];
  LIST_LINK Head;
  ResetListHead(&Head);
  for (int Id = 0; Id < 6; Id++) {
    Entries[Id].Id = Id;
    InsertAtListTail(&Head, &Entries[Id].Link);
  }
  // 99 cannot be a length of this list, so the value checked below must have been written by the
  // call.
  UINTN Left = 99;
  // Entries 1, 3 and 5 unlink themselves while 0, 2 and 4 stay, so three are left. The call has to
  // return although its callback keeps entries; looping until the list is empty would never end.
  EXPECT_EQ(DestroyListEntries(&Head, RemoveOdd, Entries, &Left), EFI_SUCCESS);
  EXPECT_EQ(Left, 3u);
  // The list now holds 0, 2 and 4, and each of them unlinks itself, which takes the length from 3
  // to 0.
  EXPECT_EQ(DestroyListEntries(&Head, RemoveWithNeighbour, Entries, &Left), EFI_SUCCESS);
  EXPECT_EQ(Left, 0u);
  EXPECT_EQ(DestroyListEntries(nullptr, RemoveOdd, Entries, &Left), EFI_INVALID_PARAMETER);
}

// Records the keys it sees and removes the item with key 2.
struct Visit {
  // Keys in the order of the visits. The callbacks receive this record as Arg, so the order and
  // the stopping point can both be checked afterwards.
  std::vector<UINTN> Keys;
};

EFI_STATUS EFIAPI VisitAndRemoveTwo(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Arg)
{
  // The key is recorded before the removal, because a removed item goes back to the map for reuse.
  static_cast<Visit *>(Arg)->Keys.push_back((UINTN)Item->Key);
  if ((UINTN)Item->Key == 2) {
    // The null last argument means that the removed value is not wanted. The walk must already
    // hold the next item by now, since this one leaves the list.
    KeyValueMapRemove(Map, Item, nullptr);
  }
  return EFI_SUCCESS;
}

// An error status from the callback ends the walk and becomes the result of the whole call.
EFI_STATUS EFIAPI StopAtThree(KEY_VALUE_MAP *Map, KEY_VALUE_ITEM *Item, VOID *Arg)
{
  static_cast<Visit *>(Arg)->Keys.push_back((UINTN)Item->Key);
  return (UINTN)Item->Key == 3 ? EFI_ABORTED : EFI_SUCCESS;
}

TEST_F(NetUtilityTest, ForEachCallbackMayRemoveItsOwnItem)
{
  KEY_VALUE_MAP Map;
  KeyValueMapInit(&Map);
  for (UINTN Key = 1; Key <= 4; Key++) {
    // Keys are small integers cast to pointers: the map matches them by pointer value and nothing
    // here dereferences them.
    ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)Key, nullptr), EFI_SUCCESS);
  }
  Visit Seen;
  EXPECT_EQ(KeyValueMapForEach(&Map, VisitAndRemoveTwo, &Seen), EFI_SUCCESS);
  // Keys 3 and 4 still turn up after 2 has removed itself, so the walk neither stops nor skips a
  // neighbour.
  EXPECT_EQ(Seen.Keys, (std::vector<UINTN>{1, 2, 3, 4}));
  EXPECT_EQ(Map.Count, 3u);
  EXPECT_EQ(KeyValueMapFind(&Map, (VOID *)2), nullptr);
  Visit Stopped;
  EXPECT_EQ(KeyValueMapForEach(&Map, StopAtThree, &Stopped), EFI_ABORTED);
  // Key 2 is gone from the first walk, and the abort at 3 keeps 4 from being visited.
  EXPECT_EQ(Stopped.Keys, (std::vector<UINTN>{1, 3}));
  // The map is a local, but its items come from the pool, so it has to be cleaned before it goes
  // out of scope.
  KeyValueMapClean(&Map);
}

TEST_F(NetUtilityTest, RemovedItemIsTheNextOneAppended)
{
  KEY_VALUE_MAP Map;
  KeyValueMapInit(&Map);
  int Value = 7;
  ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)1, &Value), EFI_SUCCESS);
  ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)2, nullptr), EFI_SUCCESS);
  // The address is kept to recognise the same item after it has been removed and used again.
  KEY_VALUE_ITEM *First = KeyValueMapFind(&Map, (VOID *)1);
  ASSERT_NE(First, nullptr);
  VOID *Out = nullptr;
  // The key is the return value and the value comes back through Out.
  EXPECT_EQ(KeyValueMapRemove(&Map, First, &Out), (VOID *)1);
  EXPECT_EQ(Out, &Value);
  EXPECT_EQ(Map.Count, 1u);
  EXPECT_FALSE(NetItemInMap(&Map, First));
  ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)3, nullptr), EFI_SUCCESS);
  // The append takes the item freed last instead of allocating: key 3 now lives at the address
  // that key 1 had.
  EXPECT_EQ(KeyValueMapFind(&Map, (VOID *)3), First);
  // The used items are 2 and then 3, so the oldest key comes out first and one item stays.
  EXPECT_EQ(KeyValueMapTakeHead(&Map, &Out), (VOID *)2);
  EXPECT_EQ(Map.Count, 1u);
  KeyValueMapClean(&Map);
}

TEST_F(NetUtilityTest, EmptyMapAndForeignItemAreAssertionsThatChangeNothing)
{
  KEY_VALUE_MAP Map;
  KeyValueMapInit(&Map);
  Assertions();
  // A recognisable value in Out shows that taking from an empty map does not write through the
  // pointer.
  VOID *Out = (VOID *)0x55;
  EXPECT_EQ(KeyValueMapTakeHead(&Map, &Out), nullptr);
  EXPECT_EQ(Out, (VOID *)0x55);
  ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)1, nullptr), EFI_SUCCESS);
  // A well-formed item that was never appended: the map has to look for it in its own list,
  // because unlinking it on the caller's word would corrupt the links and the count.
  KEY_VALUE_ITEM Foreign{{}, (VOID *)9, nullptr};
  EXPECT_EQ(KeyValueMapRemove(&Map, &Foreign, &Out), nullptr);
  EXPECT_EQ(Map.Count, 1u);
  // One report is from taking the head of the empty map, the other from removing the foreign item.
  EXPECT_EQ(Assertions().size(), 2u);
  KeyValueMapClean(&Map);
}

TEST_F(NetUtilityTest, BatchCutShortByAFailedAllocationStillServes)
{
  // The batch's Nth allocation fails: N - 1 items are there, or none for the first.
  for (unsigned Nth : {1u, 2u, 40u, 64u}) {
    const size_t Before = PoolBlocks();
    KEY_VALUE_MAP Map;
    KeyValueMapInit(&Map);
    FailAllocation(Nth);
    // The new map has no spare item, so this first append triggers the batch allocation that the
    // armed fault cuts short.
    const EFI_STATUS Status = KeyValueMapAppend(&Map, (VOID *)1, nullptr);
    if (Nth == 1) {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
      EXPECT_TRUE(KeyValueMapIsEmpty(&Map));
      EXPECT_EQ(PoolBlocks(), Before);
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS) << Nth;
      // Each item is a block of its own. With Nth at 40, 39 items were made: the append uses one
      // and 38 stay spare.
      EXPECT_EQ(PoolBlocks(), Before + Nth - 1) << Nth;
    }
    // The fault is disarmed before the cleanup and the next round, so it cannot hit an allocation
    // it was not meant for.
    B().Faults().Clear();
    KeyValueMapClean(&Map);
    // Cleaning returns the spare items as well as the used one.
    EXPECT_EQ(PoolBlocks(), Before) << Nth;
  }
  // Without a failure a whole batch is made at once.
  const size_t Before = PoolBlocks();
  KEY_VALUE_MAP Map;
  KeyValueMapInit(&Map);
  ASSERT_EQ(KeyValueMapAppend(&Map, (VOID *)1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(PoolBlocks(), Before + KEY_VALUE_MAP_BATCH);
  KeyValueMapClean(&Map);
}

// A network interface: a simple network protocol, or only a managed network service whose
// children answer GetModeData with a chosen status.
struct TestController {
  // Both routes read this record: Snp.Mode points at it and MnpGetModeData copies it, so one
  // change reaches either kind of controller.
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SERVICE_BINDING_PROTOCOL Service{};
  EFI_MANAGED_NETWORK_PROTOCOL Mnp{};
  EFI_STATUS ModeStatus = EFI_SUCCESS;
  // Goes up in CreateChild and down in DestroyChild; zero after a call means that the child made
  // for it was destroyed again.
  unsigned Children = 0;
};
// The protocol functions below have a fixed signature, so they find the running test's controller
// here. The fixture sets it and clears it, which allows one MacAddressTest object at a time.
TestController *gController = nullptr;

// The mode is filled in before the status is returned, so even a call that answers with an error
// delivers the address.
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                                 EFI_SIMPLE_NETWORK_MODE *Mode)
{
  *Mode = gController->Mode;
  return gController->ModeStatus;
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child)
{
  gController->Children++;
  // A null *Child makes the firmware create a new handle. The children share one interface, which
  // is enough because they are told apart by handle.
  return gBS->InstallProtocolInterface(Child, &gEfiManagedNetworkProtocolGuid, EFI_NATIVE_INTERFACE, &gController->Mnp);
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child)
{
  gController->Children--;
  // This is the child's one protocol from CreateChild; removing a handle's last protocol deletes
  // the handle.
  return gBS->UninstallProtocolInterface(Child, &gEfiManagedNetworkProtocolGuid, &gController->Mnp);
}

// Packed because a walker finds the next node by adding the current node's length; padding between
// the members would send it to the wrong bytes.
struct VlanPath {
  VENDOR_DEVICE_PATH Vendor;
  VLAN_DEVICE_PATH Vlan;
  EFI_DEVICE_PATH_PROTOCOL End;
} __attribute__((packed));

class MacAddressTest : public NetUtilityTest {
protected:
  MacAddressTest()
  {
    gController = &Controller_;
    const UINT8 Mac[] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    // Six bytes are valid in an address array that is larger, so the size has to be honoured when
    // the address is copied or printed.
    Controller_.Mode.HwAddressSize = sizeof(Mac);
    std::memcpy(Controller_.Mode.CurrentAddress.Addr, Mac, sizeof(Mac));
    Controller_.Snp.Mode = &Controller_.Mode;
    Controller_.Service = {CreateChild, DestroyChild};
    Controller_.Mnp.GetModeData = MnpGetModeData;
  }
  ~MacAddressTest() override { gController = nullptr; }

  // A handle with a VenHw path, VLAN VlanId when not 0, and the simple network protocol
  // or only the managed network service.
  EFI_HANDLE Publish(UINT16 VlanId, bool WithSnp)
  {
    // The installed interface is Path_ itself, so a further Publish also rewrites the path of a
    // handle that is still published.
    Path_ = {};
    // A node's length is two bytes, low byte first. These nodes are far shorter than 256 bytes, so
    // the high byte is 0.
    Path_.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
    Path_.Vlan.Header = {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, {sizeof(VLAN_DEVICE_PATH), 0}};
    Path_.Vlan.VlanId = VlanId;
    Path_.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
    if (VlanId == 0) {
      // Without a VLAN the end node is laid over the start of the VLAN node: a walker stops right
      // after the vendor node and does not reach the bytes behind it.
      std::memcpy(&Path_.Vlan, &Path_.End, sizeof(Path_.End));
    }
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &Path_),
              EFI_SUCCESS);
    if (WithSnp) {
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiSimpleNetworkProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Controller_.Snp),
                EFI_SUCCESS);
    } else {
      EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &Controller_.Service),
                EFI_SUCCESS);
    }
    return Handle;
  }

  std::u16string Text(EFI_HANDLE Handle, EFI_STATUS *Status)
  {
    // Stays null when the call fails without writing it, which is turned into "(none)" so that a
    // failure can be compared as text.
    CHAR16 *String = nullptr;
    *Status = BuildMacAddressString(Handle, nullptr, &String);
    if (String == nullptr) {
      return u"(none)";
    }
    // The caller owns the returned string, so it is copied first and then given back to the pool.
    std::u16string Result(String);
    gBS->FreePool(String);
    return Result;
  }

  TestController Controller_;
  VlanPath Path_{};
};

TEST_F(MacAddressTest, TextHasTheDigitsAndTheVlanIdWhenThereIsOne)
{
  // The suffix is a backslash and four upper-case hexadecimal digits: 100 is 0x64 and prints as
  // 0064, 4094 is 0xFFE and prints as 0FFE. Id 0 stands for no VLAN and adds nothing.
  const struct {
    UINT16 Vlan;
    const char16_t *Expected;
  } Cases[] = {{0, u"001122AABBCC"}, {100, u"001122AABBCC\\0064"}, {4094, u"001122AABBCC\\0FFE"}};
  for (const auto &C : Cases) {
    EFI_HANDLE Handle = Publish(C.Vlan, true);
    EXPECT_EQ(VlanIdOfController(Handle), C.Vlan);
    EFI_STATUS Status = EFI_NOT_READY;
    EXPECT_EQ(Text(Handle, &Status), C.Expected);
    EXPECT_EQ(Status, EFI_SUCCESS);
    // The handle has to go before the next round, because Publish rewrites the path that it still
    // refers to.
    gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, &Path_,
                                             &gEfiSimpleNetworkProtocolGuid, &Controller_.Snp, nullptr);
  }
}

TEST_F(MacAddressTest, TextWithoutMemoryLeavesThePoolAsItWas)
{
  EFI_HANDLE Handle = Publish(100, true);
  // Counted after Publish, so what the handle itself needed is not part of the comparison.
  const size_t Before = PoolBlocks();
  FailAllocation(1);
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Text(Handle, &Status), u"(none)");
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolBlocks(), Before);
}

TEST_F(MacAddressTest, ManagedNetworkChildAnsweringNotStartedStillGivesTheAddress)
{
  EFI_HANDLE Handle = Publish(0, false);
  // The status says not started, yet the mode carries the address; this one error is accepted,
  // while the device error further down is passed on.
  Controller_.ModeStatus = EFI_NOT_STARTED;
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  EXPECT_EQ(ReadMacAddress(Handle, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  EXPECT_EQ(Mac.Addr[5], 0xCC);
  // The temporary child is gone after the accepted status, and the check below asks the same for
  // the refused one.
  EXPECT_EQ(Controller_.Children, 0u);

  Controller_.ModeStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(ReadMacAddress(Handle, &Mac, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Controller_.Children, 0u);
}

TEST_F(MacAddressTest, AddressLongerThanTheRecordIsRefusedAndNothingCopied)
{
  for (bool WithSnp : {true, false}) {
    EFI_HANDLE Handle = Publish(0, WithSnp);
    // One byte more than the destination can hold. ModeStatus is still success, so the error has
    // to come from the length check, on both routes.
    Controller_.Mode.HwAddressSize = sizeof(EFI_MAC_ADDRESS) + 1;
    EFI_MAC_ADDRESS Mac;
    // The 0x5A fill and the 77 show that neither output is touched when the address is refused.
    std::memset(&Mac, 0x5A, sizeof(Mac));
    UINTN Size = 77;
    EXPECT_EQ(ReadMacAddress(Handle, &Mac, &Size), EFI_DEVICE_ERROR);
    EXPECT_EQ(Size, 77u);
    EXPECT_EQ(Mac.Addr[0], 0x5A);
    EFI_STATUS Status = EFI_SUCCESS;
    EXPECT_EQ(Text(Handle, &Status), u"(none)");
    EXPECT_EQ(Status, EFI_DEVICE_ERROR);
    Controller_.Mode.HwAddressSize = 6;
  }
}

// A driver of a fake network image: binds the controller marker BY_DRIVER.
constexpr EFI_GUID kMarkerGuid = {0x3C51A0E2, 0x77D4, 0x4B19, {0x8E, 0x06, 0x52, 0x1F, 0xA4, 0x9B, 0x3D, 0x70}};
// What FakeStop answers. It is global because the Stop signature leaves no room for a test
// argument.
EFI_STATUS gStopStatus = EFI_SUCCESS;

EFI_STATUS EFIAPI FakeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID *Marker = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle, Controller,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    // Support is only probed: the open is undone at once, otherwise FakeStart would find the
    // protocol already opened by this same driver.
    gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI FakeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID *Marker = nullptr;
  // This open is left standing. It is the firmware's record that the driver manages the
  // controller, and it lasts until FakeStop closes it.
  return gBS->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI FakeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *)
{
  // A refusal returns before the close, so the controller stays bound to the driver, just as with
  // a device that cannot be stopped.
  if (EFI_ERROR(gStopStatus)) {
    return gStopStatus;
  }
  return gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI FakeName(EFI_COMPONENT_NAME2_PROTOCOL *, const CHAR8 *, CHAR16 **)
{
  return EFI_UNSUPPORTED;
}

TEST_F(NetUtilityTest, UnloadStopsAtAControllerItCannotLeaveAndKeepsItsBindingAndNames)
{
  UINT32 Marker = 0;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &kMarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &kMarkerGuid, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  // The two null members are handles for the install call to fill in; FakeStart depends on
  // DriverBindingHandle, which it passes as the agent of its open.
  EFI_DRIVER_BINDING_PROTOCOL Binding = {FakeSupported, FakeStart, FakeStop, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME2_PROTOCOL Names = {FakeName, nullptr, "en"};
  EFI_HANDLE DriverHandle = nullptr;
  UINT32 Placeholder = 0;
  // The extra marker keeps DriverHandle alive once the driver's protocols are gone. The last two
  // lookups can then answer unsupported, which a deleted handle would not.
  ASSERT_EQ(gBS->InstallProtocolInterface(&DriverHandle, &kMarkerGuid, EFI_NATIVE_INTERFACE, &Placeholder),
            EFI_SUCCESS);
  ASSERT_EQ(InstallDriverBindingAndNames(Image, &Binding, DriverHandle, nullptr, &Names), EFI_SUCCESS);
  ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);

  gStopStatus = EFI_DEVICE_ERROR;
  // The controller must be let go before anything is uninstalled; the lookups below show that the
  // failed unload left the binding and the names in place.
  EXPECT_EQ(UnloadNetworkDriver(Image), EFI_DEVICE_ERROR);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(DriverHandle, &gEfiDriverBindingProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(DriverHandle, &gEfiComponentName2ProtocolGuid, &Found), EFI_SUCCESS);

  gStopStatus = EFI_SUCCESS;
  // The same call succeeds once the stop does, so a failed unload can simply be repeated.
  EXPECT_EQ(UnloadNetworkDriver(Image), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(DriverHandle, &gEfiDriverBindingProtocolGuid, &Found), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->HandleProtocol(DriverHandle, &gEfiComponentName2ProtocolGuid, &Found), EFI_UNSUPPORTED);
}

} // namespace

namespace {

using namespace Host::Test;

struct ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} __attribute__((packed));

constexpr EFI_GUID kFormVendorGuid = {0x3C1E2A4B, 0x7D90, 0x4E1F, {0x9A, 0x2B, 0x61, 0x0C, 0xD4, 0x85, 0x3E, 0x77}};
constexpr EFI_GUID kControllerProtocolGuid = {
    0x8B27F6D0, 0x14C3, 0x4A59, {0xB6, 0x0E, 0x2F, 0x91, 0x7A, 0xC3, 0x58, 0x04}};

// A form's child of a controller: the controller's path with the form's vendor node, the
// form's access, the controller's protocol opened by the child; a refusal at a step is
// its status, and what the steps before made stays for the caller's withdraw.
TEST_F(NetUtilityTest, AFormChildCarriesTheControllersPathWithTheFormsNodeAndOpensTheControllersProtocol)
{
  ControllerPath Parent{};
  Parent.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  // This GUID differs from the form's, so the two vendor nodes can be told apart in the byte
  // comparison.
  Parent.Vendor.Guid = kControllerProtocolGuid;
  Parent.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  // The child's path: the controller's node, the form's, the end.
  ControllerPath Node = Parent;
  Node.Vendor.Guid = kFormVendorGuid;
  // Takes the controller's vendor node without its end node, then the form's node with one: 20 +
  // 20 + 4 = 44 bytes. An end node left in the middle would cut the path short.
  std::vector<UINT8> Expected(reinterpret_cast<const UINT8 *>(&Parent.Vendor),
                              reinterpret_cast<const UINT8 *>(&Parent.End));
  Expected.insert(Expected.end(), reinterpret_cast<const UINT8 *>(&Node), reinterpret_cast<const UINT8 *>(&Node + 1));

  // Path and Child say which outputs are set after the call. The path is made first, the child
  // second and the open comes last, so a missing controller protocol is noticed when both outputs
  // already exist.
  const struct {
    const char *Name;
    bool ControllerHasProtocol;
    const char *Refused; // a service refused once, or none
    EFI_STATUS Status;
    bool Path;
    bool Child;
  } Cases[] = {
      {"published", true, nullptr, EFI_SUCCESS, true, true},
      {"no pool for the path", true, "AllocatePool", EFI_OUT_OF_RESOURCES, false, false},
      {"the child not installed", true, "InstallMultipleProtocolInterfaces", EFI_DEVICE_ERROR, true, false},
      {"the controller without its protocol", false, nullptr, EFI_UNSUPPORTED, true, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    UINT32 Interface = 0;
    EFI_HANDLE Controller = nullptr;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &Parent),
              EFI_SUCCESS);
    if (Case.ControllerHasProtocol) {
      ASSERT_EQ(gBS->InstallProtocolInterface(&Controller, &kControllerProtocolGuid, EFI_NATIVE_INTERFACE, &Interface),
                EFI_SUCCESS);
    }
    const size_t Before = PoolBlocks();
    EFI_HII_CONFIG_ACCESS_PROTOCOL Access{};
    EFI_DEVICE_PATH_PROTOCOL *VendorPath = nullptr;
    EFI_HANDLE Child = nullptr;
    if (Case.Refused != nullptr) {
      // The refusal is armed for this one call and cleared right after it, so the checks and the
      // cleanup run on working services.
      B().Faults().Arm(Case.Refused, 1, Case.Status);
    }
    EXPECT_EQ(PublishFormChild(Controller, gImageHandle, &Parent.Vendor.Header, &kFormVendorGuid,
                               &kControllerProtocolGuid, &Access, &VendorPath, &Child),
              Case.Status);
    B().Faults().Clear();
    ASSERT_EQ(VendorPath != nullptr, Case.Path);
    ASSERT_EQ(Child != nullptr, Case.Child);
    if (Case.Path) {
      const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(VendorPath);
      EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + DevicePathByteSize(VendorPath)), Expected);
    }
    if (Case.Child) {
      VOID *Found = nullptr;
      EXPECT_EQ(gBS->HandleProtocol(Child, &gEfiDevicePathProtocolGuid, &Found), EFI_SUCCESS);
      // The child's interface is the returned buffer itself, so that buffer may be freed only
      // after the child's protocols are uninstalled.
      EXPECT_EQ(Found, VendorPath);
      EXPECT_EQ(gBS->HandleProtocol(Child, &gEfiHiiConfigAccessProtocolGuid, &Found), EFI_SUCCESS);
      EXPECT_EQ(Found, &Access);
    }
    if (Case.ControllerHasProtocol) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
      UINTN Count = 0;
      ASSERT_EQ(gBS->OpenProtocolInformation(Controller, &kControllerProtocolGuid, &Entries, &Count), EFI_SUCCESS);
      // The count is tested first, so Entries[0] is not read when nobody has the protocol open.
      const bool ByChild = Count == 1 && Entries[0].AgentHandle == gImageHandle &&
                           Entries[0].ControllerHandle == Child &&
                           Entries[0].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
      EXPECT_EQ(ByChild, Case.Status == EFI_SUCCESS) << Count;
      gBS->FreePool(Entries);
      if (ByChild) {
        // The child's open has to be closed before the controller's protocol is uninstalled below,
        // because an open that is still in use makes that uninstall fail.
        EXPECT_EQ(gBS->CloseProtocol(Controller, &kControllerProtocolGuid, gImageHandle, Child), EFI_SUCCESS);
      }
      EXPECT_EQ(gBS->UninstallProtocolInterface(Controller, &kControllerProtocolGuid, &Interface), EFI_SUCCESS);
    }
    if (Child != nullptr) {
      EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Child, &gEfiDevicePathProtocolGuid, VendorPath,
                                                         &gEfiHiiConfigAccessProtocolGuid, &Access, nullptr),
                EFI_SUCCESS);
    }
    if (VendorPath != nullptr) {
      gBS->FreePool(VendorPath);
    }
    // Holds for the failed rows too: whatever an incomplete publish made is fully covered by the
    // two outputs.
    EXPECT_EQ(PoolBlocks(), Before);
    EXPECT_EQ(gBS->UninstallProtocolInterface(Controller, &gEfiDevicePathProtocolGuid, &Parent), EFI_SUCCESS);
  }
}

} // namespace
