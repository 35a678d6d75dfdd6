// ConnectController and DisconnectController with drivers written here: a bus driver
// that makes two children, a leaf driver for the children and probe drivers that only
// record the order in which they are asked.
#include "TestBoard.h"

#include "DriverModel.h"
#include "Faults.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <Protocol/DriverBinding.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace Host::Test {
namespace {

// Exercises connecting, disconnecting, opening, uninstalling and reinstalling against small
// drivers whose behaviour is switched by flags. The start and stop callbacks append to one shared
// log, which gives the order of events, while Records turns the open records of a protocol into
// text, which gives the resulting state. MakeDriver installs a binding that leads a TestDriver
// record, and the callbacks get back from the binding to that record. A typical test creates a
// controller handle, connects it, clears the log, performs one operation and compares both log and
// records.
constexpr EFI_GUID kBusGuid = {0x5E2D7B40, 0x0001, 0x4A00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr EFI_GUID kChildGuid = {0x5E2D7B40, 0x0002, 0x4A00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
constexpr EFI_GUID kProbeGuid = {0x5E2D7B40, 0x0003, 0x4A00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
// Neither the bus driver nor the leaf driver asks for this GUID, so a handle that carries nothing
// else attracts no driver.
constexpr EFI_GUID kMarker = {0x5E2D7B40, 0x00FF, 0x4A00, {0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}};

// A node is a type, a subtype, a two-byte little-endian length that includes this four-byte
// header, and then data. Here 5, 0 means five bytes, so one data byte, 0x11, follows before the
// four-byte end node.
constexpr UINT8 kParentPath[] = {HARDWARE_DEVICE_PATH, 1, 5, 0, 0x11, END_DEVICE_PATH_TYPE, 0xFF, 4, 0};
// A child path repeats the parent's node and appends one of its own, so 5 + 5 + 4 bytes make 14.
// The last data byte, 0xC0 or 0xC1, is what tells the two children apart.
constexpr UINT8 kChildPaths[2][14] = {
    {HARDWARE_DEVICE_PATH, 1, 5, 0, 0x11, HARDWARE_DEVICE_PATH, 1, 5, 0, 0xC0, END_DEVICE_PATH_TYPE, 0xFF, 4, 0},
    {HARDWARE_DEVICE_PATH, 1, 5, 0, 0x11, HARDWARE_DEVICE_PATH, 1, 5, 0, 0xC1, END_DEVICE_PATH_TYPE, 0xFF, 4, 0},
};
// A path that consists of the end node alone, which BusStart takes as a request to make no
// children.
constexpr UINT8 kEndPath[] = {END_DEVICE_PATH_TYPE, 0xFF, 4, 0};

// Interfaces are passed as non-const pointers, so the const is cast away here, but the arrays are
// constants and nothing may write through the result. Null stays null, which the cases without a
// remaining path rely on.
VOID *PathInterface(const UINT8 *Path)
{
  return const_cast<UINT8 *>(Path);
}

// One recorded callback. Equality compares the four fields, so a log matches only when driver,
// action, controller and child count agree entry by entry.
struct LogEntry {
  std::string Driver;
  std::string What;
  EFI_HANDLE Controller;
  // The child count that the bus or leaf Stop was given. It is 0 for starts and for a stop of the
  // controller itself.
  UINTN Children;
  bool operator==(const LogEntry &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print entries when a log
// comparison fails.
void PrintTo(const LogEntry &Entry, std::ostream *Out)
{
  *Out << "{" << Entry.Driver << " " << Entry.What << " " << Entry.Controller << " " << Entry.Children << "}";
}

// A null Handle marks a slot without a child. The address of Interface is what gets installed
// under the child GUID, so a slot must not move while its child exists.
struct ChildSlot {
  EFI_HANDLE Handle;
  int Interface;
};

// A driver's private record; the binding comes first so that Stop and Start find it.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  const char *Name;
  EFI_BOOT_SERVICES *Bs;
  std::vector<LogEntry> *Log;
  bool StopFails;
  bool StopKeepsOpen;    // leaf driver: Stop reports success but keeps its record
  bool Accepts;          // probe drivers: Supported says yes
  bool ConnectsChildren; // bus driver: Start connects the children it made
  VOID *StartedWith;     // leaf driver: the interface it opened at Start
  ChildSlot Children[2];
};
// DriverOf casts a binding pointer to the record around it. That is valid only for a
// standard-layout type whose first member is the binding, so a new member that breaks the layout
// stops the build here.
static_assert(std::is_standard_layout_v<TestDriver>, "the binding leads the record");

TestDriver &DriverOf(EFI_DRIVER_BINDING_PROTOCOL *This)
{
  return *reinterpret_cast<TestDriver *>(This);
}

void Note(TestDriver &Driver, const char *What, EFI_HANDLE Controller, UINTN Children = 0)
{
  Driver.Log->push_back({Driver.Name, What, Controller, Children});
}

// Tries to open Guid by driver and closes it again: the usual Supported.
EFI_STATUS CanOpenByDriver(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, const EFI_GUID &Guid)
{
  TestDriver &Driver = DriverOf(This);
  VOID *Interface = nullptr;
  // An open by driver is refused when the handle lacks the protocol or a driver already holds it.
  // This is why connecting a controller that is already managed finds no willing driver.
  EFI_STATUS Status = Driver.Bs->OpenProtocol(Controller, &Guid, &Interface, This->DriverBindingHandle, Controller,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Supported has to leave no record behind. If this open stayed, the one in Start, with the same
  // agent and controller, would be refused as already started.
  Driver.Bs->CloseProtocol(Controller, &Guid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// --- the bus driver -------------------------------------------------------------------

EFI_STATUS EFIAPI BusSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  return CanOpenByDriver(This, Controller, kBusGuid);
}

// The open by driver is the claim on the controller and is kept until BusStop closes it. Two
// children are then made, each with a device path and the child protocol, and each is recorded
// against the controller.
EFI_STATUS EFIAPI BusStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                           EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  TestDriver &Driver = DriverOf(This);
  EFI_BOOT_SERVICES *Bs = Driver.Bs;
  VOID *Interface = nullptr;
  EFI_STATUS Status = Bs->OpenProtocol(Controller, &kBusGuid, &Interface, This->DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Logged after the open has succeeded, so a refused start leaves no entry, and before the
  // children are made, so a nested leaf start appears later in the log.
  Note(Driver, "start", Controller);
  // With an end node as remaining path the controller is claimed but no children are made, and
  // that still counts as a successful start.
  if (Remaining != NULL && Remaining->Type == END_DEVICE_PATH_TYPE) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < 2; Index++) {
    ChildSlot &Child = Driver.Children[Index];
    // A null handle makes the install create a new one; a value left in the slot would be taken as
    // an existing handle to add to.
    Child.Handle = nullptr;
    Status = Bs->InstallMultipleProtocolInterfaces(&Child.Handle, &gEfiDevicePathProtocolGuid,
                                                   PathInterface(kChildPaths[Index]), &kChildGuid, &Child.Interface,
                                                   nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // This record is what makes the new handle a child of the controller. A recursive connect and
    // a disconnect find the children through such records, and Records shows them with attribute
    // 08.
    Bs->OpenProtocol(Controller, &kBusGuid, &Interface, This->DriverBindingHandle, Child.Handle,
                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (Driver.ConnectsChildren) {
      Bs->ConnectController(Child.Handle, nullptr, nullptr, FALSE);
    }
  }
  return EFI_SUCCESS;
}

// Stop has two forms. With a child list it removes those children and keeps the controller; with a
// count of zero it closes the open by driver and so gives the controller up. The second form is
// expected only after the children are gone.
EFI_STATUS EFIAPI BusStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                          EFI_HANDLE *ChildHandleBuffer)
{
  TestDriver &Driver = DriverOf(This);
  EFI_BOOT_SERVICES *Bs = Driver.Bs;
  Note(Driver, "stop", Controller, NumberOfChildren);
  if (NumberOfChildren == 0) {
    return Bs->CloseProtocol(Controller, &kBusGuid, This->DriverBindingHandle, Controller);
  }
  bool AllStopped = true;
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    for (ChildSlot &Child : Driver.Children) {
      // The null check keeps an empty slot from matching a null entry in the buffer.
      if (Child.Handle == NULL || Child.Handle != ChildHandleBuffer[Index]) {
        continue;
      }
      // The record is closed while the child handle still exists. Uninstalling the child's last
      // protocol deletes the handle, and a close that names a deleted handle is refused.
      Bs->CloseProtocol(Controller, &kBusGuid, This->DriverBindingHandle, Child.Handle);
      // The slot's position picks the same path array that BusStart installed, because an
      // uninstall has to name the very interface pointer that was installed.
      const UINTN Slot = static_cast<UINTN>(&Child - Driver.Children);
      // Removing the child protocol makes the firmware stop the leaf driver that holds it, which
      // is why the logs show the bus stop before the leaf stop.
      EFI_STATUS Status = Bs->UninstallMultipleProtocolInterfaces(Child.Handle, &gEfiDevicePathProtocolGuid,
                                                                  PathInterface(kChildPaths[Slot]), &kChildGuid,
                                                                  &Child.Interface, nullptr);
      // The child is still alive after a refused uninstall, so its record is opened again and its
      // slot is kept. A later disconnect can then find it, and this call reports a device error
      // once the other children have been handled.
      if (EFI_ERROR(Status)) {
        VOID *Interface = nullptr;
        Bs->OpenProtocol(Controller, &kBusGuid, &Interface, This->DriverBindingHandle, Child.Handle,
                         EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        AllStopped = false;
        continue;
      }
      Child.Handle = nullptr;
    }
  }
  return AllStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// --- the leaf driver, for the children ------------------------------------------------

EFI_STATUS EFIAPI LeafSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  return CanOpenByDriver(This, Controller, kChildGuid);
}

// Keeps the interface in StartedWith, so that a test can tell which pointer the driver was last
// started on.
EFI_STATUS EFIAPI LeafStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  TestDriver &Driver = DriverOf(This);
  EFI_STATUS Status = Driver.Bs->OpenProtocol(Controller, &kChildGuid, &Driver.StartedWith, This->DriverBindingHandle,
                                              Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Note(Driver, "start", Controller);
  return EFI_SUCCESS;
}

// StopFails refuses and keeps the open record; StopKeepsOpen reports success but keeps the record
// as well. Only without either flag is the protocol closed. StopFails is tested first, so it wins
// when both are set.
EFI_STATUS EFIAPI LeafStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                           EFI_HANDLE *)
{
  TestDriver &Driver = DriverOf(This);
  Note(Driver, Driver.StopFails ? "stop refused" : "stop", Controller, NumberOfChildren);
  if (Driver.StopFails) {
    return EFI_DEVICE_ERROR;
  }
  if (Driver.StopKeepsOpen) {
    return EFI_SUCCESS;
  }
  return Driver.Bs->CloseProtocol(Controller, &kChildGuid, This->DriverBindingHandle, Controller);
}

// --- probe drivers --------------------------------------------------------------------

EFI_STATUS EFIAPI ProbeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  // The probes open no protocol, so the log is the one trace they leave. Refusals are logged too,
  // because the order of asking is what the test compares.
  TestDriver &Driver = DriverOf(This);
  Note(Driver, "supported", Controller);
  return Driver.Accepts ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ProbeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  Note(DriverOf(This), "start", Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProbeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *)
{
  Note(DriverOf(This), "stop", Controller);
  return EFI_SUCCESS;
}

// The three callbacks that define how a driver behaves; MakeDriver copies them into a new binding.
struct DriverKind {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
};
constexpr DriverKind kBus = {BusSupported, BusStart, BusStop};
constexpr DriverKind kLeaf = {LeafSupported, LeafStart, LeafStop};
constexpr DriverKind kProbe = {ProbeSupported, ProbeStart, ProbeStop};

class DriverModelTest : public BoardTest {
protected:
  DriverModelTest()
  {
    // Records prints a null handle as "-". An exclusive open without a controller, for example,
    // reads "A/-/20/1".
    Names_[nullptr] = "-";
    Bus_ = MakeDriver(kBus, "Bus", 0x10);
    Leaf_ = MakeDriver(kLeaf, "Leaf", 0x10);
  }

  TestDriver *MakeDriver(const DriverKind &Kind, const char *Name, UINT32 Version)
  {
    // The record lives on the heap because the installed binding points into it and must not move
    // when Drivers_ grows. Members that the initializer below does not name become zero, so the
    // flags start false and the child slots empty.
    auto Driver = std::make_unique<TestDriver>();
    *Driver = TestDriver{{Kind.Supported, Kind.Start, Kind.Stop, Version, nullptr, nullptr}, Name, Bs(), &Log_};
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Bs()->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Driver->Binding),
        EFI_SUCCESS);
    // The handle is known only after the install, so the binding is completed here. This has to
    // happen before the first connect, since the callbacks pass DriverBindingHandle as the agent
    // of their opens.
    Driver->Binding.ImageHandle = Handle;
    Driver->Binding.DriverBindingHandle = Handle;
    Names_[Handle] = Name;
    Drivers_.push_back(std::move(Driver));
    return Drivers_.back().get();
  }

  // Only the binding is uninstalled. The record stays in Drivers_ for the life of the fixture, so
  // pointers to it remain usable.
  void RemoveDriver(TestDriver *Driver)
  {
    EXPECT_EQ(Bs()->UninstallProtocolInterface(Driver->Binding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                               &Driver->Binding),
              EFI_SUCCESS);
  }

  EFI_HANDLE NewHandle(const EFI_GUID &Guid, VOID *Interface, const char *Name)
  {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    // Assignment replaces an older name, so a handle value that comes up again is printed under
    // its latest name.
    Names_[Handle] = Name;
    return Handle;
  }

  // The bus controller: the bus protocol and a device path.
  EFI_HANDLE NewBusController()
  {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Handle, &kBusGuid, &BusInterface_, &gEfiDevicePathProtocolGuid,
                                                      PathInterface(kParentPath), nullptr),
              EFI_SUCCESS);
    Names_[Handle] = "P";
    return Handle;
  }

  // Names the same GUID and interface pairs as NewBusController, since an uninstall has to match
  // what was installed. The tests disconnect first, so no driver still holds the bus protocol.
  void RemoveBusController(EFI_HANDLE Handle)
  {
    EXPECT_EQ(Bs()->UninstallMultipleProtocolInterfaces(Handle, &kBusGuid, &BusInterface_, &gEfiDevicePathProtocolGuid,
                                                        PathInterface(kParentPath), nullptr),
              EFI_SUCCESS);
  }

  // Has to run after a connect, because the child handles exist only once BusStart has made them,
  // and again after a reconnect, which makes new ones.
  void NameChildren()
  {
    Names_[Bus_->Children[0].Handle] = "C0";
    Names_[Bus_->Children[1].Handle] = "C1";
  }

  // Writes each open record as agent/controller/attributes/count, with the attributes in hex.
  // "Bus/P/10/1 Bus/C0/08/1" says that Bus holds the protocol by driver for P and has opened it
  // once for its child C0. The order is that of the returned entries, so the tests pin it too. No
  // records give an empty string, and a failed query gives "error".
  std::string Records(EFI_HANDLE Handle, const EFI_GUID &Guid)
  {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(Bs()->OpenProtocolInformation(Handle, &Guid, &Entries, &Count))) {
      return "error";
    }
    std::string Text;
    for (UINTN Index = 0; Index < Count; Index++) {
      char Word[64];
      std::snprintf(Word, sizeof(Word), "%s%s/%s/%02X/%u", Text.empty() ? "" : " ", Name(Entries[Index].AgentHandle),
                    Name(Entries[Index].ControllerHandle), Entries[Index].Attributes, Entries[Index].OpenCount);
      Text += Word;
    }
    // The entry array belongs to the caller, so it is freed after the last entry has been read.
    B().Memory().FreePool(Entries);
    return Text;
  }

  // An unknown handle prints as "?", so an unexpected agent shows up in the comparison. The
  // pointer refers to the string in the map and lasts until that entry is changed.
  const char *Name(EFI_HANDLE Handle) const
  {
    auto It = Names_.find(Handle);
    return It == Names_.end() ? "?" : It->second.c_str();
  }

  // The drivers share this one log, so its order is the order of calls across drivers. Tests clear
  // it just before the step they examine.
  std::vector<LogEntry> Log_;
  std::vector<std::unique_ptr<TestDriver>> Drivers_;
  std::map<EFI_HANDLE, std::string> Names_;
  TestDriver *Bus_;
  TestDriver *Leaf_;
  // Only the address matters, as the bus interface and as the replacement offered in the refused
  // reinstall.
  int BusInterface_ = 0;
};

// In both rounds the bus starts and makes two children. Only the recursive round goes on to start
// the leaf on them, in the order in which their records were made, so in the other round the
// children have no leaf record.
TEST_F(DriverModelTest, ConnectStartsTheBusAndRecursiveConnectItsChildren)
{
  for (const BOOLEAN Recursive : {FALSE, TRUE}) {
    SCOPED_TRACE(Recursive ? "recursive" : "one level");
    Log_.clear();
    EFI_HANDLE P = NewBusController();
    ASSERT_EQ(Bs()->ConnectController(P, nullptr, nullptr, Recursive), EFI_SUCCESS);
    NameChildren();
    const EFI_HANDLE C0 = Bus_->Children[0].Handle;
    const EFI_HANDLE C1 = Bus_->Children[1].Handle;
    EXPECT_EQ(Records(P, kBusGuid), "Bus/P/10/1 Bus/C0/08/1 Bus/C1/08/1");
    std::vector<LogEntry> Expected = {{"Bus", "start", P, 0}};
    if (Recursive) {
      Expected.push_back({"Leaf", "start", C0, 0});
      Expected.push_back({"Leaf", "start", C1, 0});
    }
    EXPECT_EQ(Log_, Expected);
    EXPECT_EQ(Records(C0, kChildGuid), Recursive ? "Leaf/C0/10/1" : "");
    EXPECT_EQ(Records(C1, kChildGuid), Recursive ? "Leaf/C1/10/1" : "");

    // The children are found by their device paths.
    UINT8 Deeper[] = {HARDWARE_DEVICE_PATH, 1, 5, 0, 0x11, HARDWARE_DEVICE_PATH, 1,    5, 0, 0xC1,
                      HARDWARE_DEVICE_PATH, 1, 5, 0, 0x99, END_DEVICE_PATH_TYPE, 0xFF, 4, 0};
    auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Deeper);
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Bs()->LocateDevicePath(&kChildGuid, &Path, &Device), EFI_SUCCESS);
    EXPECT_EQ(Device, C1);
    // The path is that of the second child plus a node 0x99. The parent node and the child node,
    // five bytes each, are matched, so the pointer moves on 10 bytes to the unmatched node.
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Path), Deeper + 10);

    // Connecting again starts nothing new.
    Log_.clear();
    // The bus driver still holds the controller, so its Supported fails and no driver is started.
    // In the recursive round the same holds for the leaf on each child.
    EXPECT_EQ(Bs()->ConnectController(P, nullptr, nullptr, Recursive), EFI_NOT_FOUND);
    EXPECT_TRUE(Log_.empty());
    ASSERT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
    RemoveBusController(P);
  }
}

// Taking away one child leaves the bus in charge of the controller. Taking away the last one makes
// the same disconnect call follow up with a stop for the bus itself, seen as a child count of 0.
TEST_F(DriverModelTest, DisconnectingChildrenOneByOneStopsTheBusWithTheLast)
{
  EFI_HANDLE P = NewBusController();
  ASSERT_EQ(Bs()->ConnectController(P, nullptr, nullptr, TRUE), EFI_SUCCESS);
  NameChildren();
  const EFI_HANDLE C0 = Bus_->Children[0].Handle;
  const EFI_HANDLE C1 = Bus_->Children[1].Handle;
  const EFI_HANDLE BusHandle = Bus_->Binding.DriverBindingHandle;

  Log_.clear();
  EXPECT_EQ(Bs()->DisconnectController(P, BusHandle, C0), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Bus", "stop", P, 1}, {"Leaf", "stop", C0, 0}}));
  EXPECT_FALSE(B().Protocols().IsValidHandle(C0));
  EXPECT_EQ(Records(P, kBusGuid), "Bus/P/10/1 Bus/C1/08/1");

  // A handle that is no child of this bus stops nothing.
  Log_.clear();
  EXPECT_EQ(Bs()->DisconnectController(P, BusHandle, P), EFI_SUCCESS);
  EXPECT_TRUE(Log_.empty());

  // No driver is named this time. C1 is the bus's last child, so the log has the stop for one
  // child, the leaf's stop and then the final bus stop.
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, C1), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Bus", "stop", P, 1}, {"Leaf", "stop", C1, 0}, {"Bus", "stop", P, 0}}));
  EXPECT_FALSE(B().Protocols().IsValidHandle(C1));
  EXPECT_EQ(Records(P, kBusGuid), "");
}

TEST_F(DriverModelTest, DisconnectAllStopsTheChildrenBeforeTheBus)
{
  EFI_HANDLE P = NewBusController();
  ASSERT_EQ(Bs()->ConnectController(P, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Copied before the disconnect, because BusStop clears the slots once the children are gone.
  const EFI_HANDLE C0 = Bus_->Children[0].Handle;
  const EFI_HANDLE C1 = Bus_->Children[1].Handle;
  Log_.clear();
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
  // One bus stop carries both children, the leaf is stopped on each while they are uninstalled,
  // and the bus gives up the controller last.
  EXPECT_EQ(Log_, (std::vector<LogEntry>{
                      {"Bus", "stop", P, 2}, {"Leaf", "stop", C0, 0}, {"Leaf", "stop", C1, 0}, {"Bus", "stop", P, 0}}));
  EXPECT_FALSE(B().Protocols().IsValidHandle(C0));
  EXPECT_FALSE(B().Protocols().IsValidHandle(C1));
  EXPECT_EQ(Records(P, kBusGuid), "");

  // Nothing manages it now.
  Log_.clear();
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Log_.empty());
  EXPECT_EQ(Bs()->ConnectController(P, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // The reconnect made new child handles, so they need their names again before Records can print
  // them.
  NameChildren();
  EXPECT_EQ(Records(P, kBusGuid), "Bus/P/10/1 Bus/C0/08/1 Bus/C1/08/1");
}

// The leaf's refusal travels upward: the child's uninstall fails, BusStop restores the child
// record and returns a device error, and the disconnect passes that on with the records as they
// were.
TEST_F(DriverModelTest, BusKeepsRunningWhileAChildCannotBeStopped)
{
  EFI_HANDLE P = NewBusController();
  ASSERT_EQ(Bs()->ConnectController(P, nullptr, nullptr, TRUE), EFI_SUCCESS);
  NameChildren();
  Leaf_->StopFails = true;
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(Records(P, kBusGuid), "Bus/P/10/1 Bus/C0/08/1 Bus/C1/08/1");
  EXPECT_EQ(Records(Bus_->Children[0].Handle, kChildGuid), "Leaf/C0/10/1");
  // Stops that list children are expected here. A bus stop with a count of 0 would have released
  // the controller under children that are still alive. The start entries still in the log do not
  // match the condition.
  for (const LogEntry &Entry : Log_) {
    EXPECT_FALSE(Entry.Driver == "Bus" && Entry.What == "stop" && Entry.Children == 0);
  }
  Leaf_->StopFails = false;
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Records(P, kBusGuid), "");
}

// The end node changes two outcomes: the bus starts without making children, and a handle that no
// driver accepts gives success instead of not found.
TEST_F(DriverModelTest, EndNodeRemainingPathMeansNoChildren)
{
  struct Case {
    const char *Name;
    bool BusController;
    const UINT8 *Remaining;
    EFI_STATUS Expected;
    const char *Records;
  };
  const Case Cases[] = {
      {"bus, no path", true, nullptr, EFI_SUCCESS, "Bus/P/10/1 Bus/C0/08/1 Bus/C1/08/1"},
      {"bus, end node", true, kEndPath, EFI_SUCCESS, "Bus/P/10/1"},
      {"no driver, no path", false, nullptr, EFI_NOT_FOUND, ""},
      {"no driver, end node", false, kEndPath, EFI_SUCCESS, ""},
  };
  int Interface = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Neither fixture driver opens the probe GUID, so this handle stands for a controller without
    // a driver.
    EFI_HANDLE P = Each.BusController ? NewBusController() : NewHandle(kProbeGuid, &Interface, "P");
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathInterface(Each.Remaining));
    EXPECT_EQ(Bs()->ConnectController(P, nullptr, Remaining, FALSE), Each.Expected);
    NameChildren();
    EXPECT_EQ(Records(P, Each.BusController ? kBusGuid : kProbeGuid), Each.Records);
    EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
    if (Each.BusController) {
      RemoveBusController(P);
    }
  }
}

TEST_F(DriverModelTest, DriversAreAskedByContextListThenHighestVersion)
{
  // With the fixture's drivers gone, the probes made for each case are the only candidates.
  RemoveDriver(Bus_);
  RemoveDriver(Leaf_);
  struct Case {
    const char *Name;
    // Versions and Accepts are indexed by probe, so entry 0 belongs to D0. Context holds probe
    // indexes in the order in which the context list names them.
    std::vector<UINT32> Versions;
    std::vector<bool> Accepts;
    std::vector<int> Context;
    std::vector<std::string> Expected; // driver and what, in order
    EFI_STATUS Status;
  };
  // Versions 1, 3, 2 belong to D0, D1 and D2, so highest first asks D1, D2, D0. A context of {0}
  // moves D0 to the front and leaves D1, D2 in version order. With 5, 5, 7, D2 leads and the equal
  // D0 and D1 stay in the order they were installed.
  const Case Cases[] = {
      {"by version",
       {1, 3, 2},
       {false, false, false},
       {},
       {"D1 supported", "D2 supported", "D0 supported"},
       EFI_NOT_FOUND},
      {"equal versions keep order",
       {5, 5, 7},
       {false, false, false},
       {},
       {"D2 supported", "D0 supported", "D1 supported"},
       EFI_NOT_FOUND},
      {"context first",
       {1, 3, 2},
       {false, false, false},
       {0},
       {"D0 supported", "D1 supported", "D2 supported"},
       EFI_NOT_FOUND},
      {"context in its order",
       {1, 3, 2},
       {false, false, false},
       {2, 0},
       {"D2 supported", "D0 supported", "D1 supported"},
       EFI_NOT_FOUND},
      // After a start the search begins again with the drivers not yet started.
      {"start restarts the search",
       {1, 3, 2},
       {false, false, true},
       {},
       {"D1 supported", "D2 supported", "D2 start", "D1 supported", "D0 supported"},
       EFI_SUCCESS},
      {"every driver starts",
       {1, 3, 2},
       {true, true, true},
       {},
       {"D1 supported", "D1 start", "D2 supported", "D2 start", "D0 supported", "D0 start"},
       EFI_SUCCESS},
  };
  static const char *const kNames[] = {"D0", "D1", "D2"};
  int Interface = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    std::vector<TestDriver *> Probes;
    for (size_t Index = 0; Index < Each.Versions.size(); Index++) {
      Probes.push_back(MakeDriver(kProbe, kNames[Index], Each.Versions[Index]));
      Probes.back()->Accepts = Each.Accepts[Index];
    }
    std::vector<EFI_HANDLE> Context;
    for (int Index : Each.Context) {
      Context.push_back(Probes[Index]->Binding.DriverBindingHandle);
    }
    // The context list ends with a null handle. A case without a context passes a null pointer
    // below, not an empty list.
    Context.push_back(nullptr);
    EFI_HANDLE Controller = NewHandle(kProbeGuid, &Interface, "Q");
    Log_.clear();
    EXPECT_EQ(Bs()->ConnectController(Controller, Each.Context.empty() ? nullptr : Context.data(), nullptr, FALSE),
              Each.Status);
    std::vector<std::string> Seen;
    for (const LogEntry &Entry : Log_) {
      EXPECT_EQ(Entry.Controller, Controller);
      Seen.push_back(Entry.Driver + " " + Entry.What);
    }
    EXPECT_EQ(Seen, Each.Expected);
    // Probes left installed would also be asked in the next case and spoil its expected order.
    for (TestDriver *Probe : Probes) {
      RemoveDriver(Probe);
    }
  }
}

// An uninstall first asks the driver that holds the interface to stop. If it refuses, the
// interface and the open record stay as they were. Once it agrees, the uninstall succeeds, and Q
// disappears with its only protocol.
TEST_F(DriverModelTest, UninstallWaitsForTheDriverToLetGo)
{
  int Interface = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
  ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Records(Q, kChildGuid), "Leaf/Q/10/1");

  Leaf_->StopFails = true;
  Log_.clear();
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Q, &kChildGuid, &Interface), EFI_ACCESS_DENIED);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop refused", Q, 0}}));
  EXPECT_EQ(Records(Q, kChildGuid), "Leaf/Q/10/1");
  VOID *Out = nullptr;
  EXPECT_EQ(Bs()->HandleProtocol(Q, &kChildGuid, &Out), EFI_SUCCESS);
  // A reinstall meets the same refusal. The lookup that follows must still return the old pointer,
  // since a refused reinstall may not leave the new one in place.
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(Q, &kChildGuid, &Interface, &BusInterface_), EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs()->HandleProtocol(Q, &kChildGuid, &Out), EFI_SUCCESS);
  EXPECT_EQ(Out, &Interface);

  Leaf_->StopFails = false;
  Log_.clear();
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Q, &kChildGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop", Q, 0}}));
  EXPECT_FALSE(B().Protocols().IsValidHandle(Q));
}

TEST_F(DriverModelTest, RefusedUninstallRestartsTheDriversItStopped)
{
  int Interface = 0, Mark = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
  EFI_HANDLE X = NewHandle(kMarker, &Mark, "X");
  EFI_HANDLE C = NewHandle(kMarker, &Mark, "C");
  ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
  VOID *Out = nullptr;
  // X carries no driver binding, so there is no driver to stop that would close this record, and
  // the uninstall has to be refused.
  ASSERT_EQ(Bs()->OpenProtocol(Q, &kChildGuid, &Out, X, C, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  ASSERT_EQ(Bs()->OpenProtocol(Q, &kChildGuid, &Out, X, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  Log_.clear();
  // The child record cannot be closed for its owner, so everything goes back.
  EXPECT_EQ(Bs()->UninstallProtocolInterface(Q, &kChildGuid, &Interface), EFI_ACCESS_DENIED);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop", Q, 0}, {"Leaf", "start", Q, 0}}));
  // The order shows what happened. The leaf's record was made first, but it was closed by the stop
  // and opened anew by the restart, so it now follows X's. The plain GET_PROTOCOL record is gone
  // although the uninstall was refused.
  EXPECT_EQ(Records(Q, kChildGuid), "X/C/08/1 Leaf/Q/10/1");
}

// Such a driver would otherwise be asked to stop again and again.
TEST_F(DriverModelTest, DriverThatKeepsItsRecordAfterStopIsAskedOnce)
{
  int Interface = 0, Mark = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
  EFI_HANDLE A = NewHandle(kMarker, &Mark, "A");
  ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Leaf_->StopKeepsOpen = true;
  struct Case {
    const char *Name;
    std::function<EFI_STATUS()> Call;
  };
  const Case Cases[] = {
      {"uninstall", [&] { return Bs()->UninstallProtocolInterface(Q, &kChildGuid, &Interface); }},
      {"reinstall", [&] { return Bs()->ReinstallProtocolInterface(Q, &kChildGuid, &Interface, &Mark); }},
      {"exclusive open",
       [&] {
         VOID *Out = nullptr;
         return Bs()->OpenProtocol(Q, &kChildGuid, &Out, A, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE);
       }},
  };
  // The leaf reports success but its record remains, so each operation gives up with access denied
  // after a single stop. Nothing is changed by a refusal, so each row starts from the same state
  // without a reconnect.
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Log_.clear();
    EXPECT_EQ(Each.Call(), EFI_ACCESS_DENIED);
    EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop", Q, 0}}));
    EXPECT_EQ(Records(Q, kChildGuid), "Leaf/Q/10/1");
  }
}

// The record on P names C as a child and the record on C names P, so a walk that simply followed
// child records would never end. The handles carry just the marker, so no driver starts and the
// result is not found.
TEST_F(DriverModelTest, RecursiveConnectSurvivesAChildRecordCycle)
{
  int Mark = 0;
  EFI_HANDLE X = NewHandle(kMarker, &Mark, "X");
  EFI_HANDLE P = NewHandle(kMarker, &Mark, "P");
  EFI_HANDLE C = NewHandle(kMarker, &Mark, "C");
  VOID *Out = nullptr;
  ASSERT_EQ(Bs()->OpenProtocol(P, &kMarker, &Out, X, C, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  ASSERT_EQ(Bs()->OpenProtocol(C, &kMarker, &Out, X, P, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
  EXPECT_EQ(Bs()->ConnectController(P, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_TRUE(Log_.empty());
}

TEST_F(DriverModelTest, ReinstallRestartsTheDriverOnTheNewInterface)
{
  int Old = 0, New = 0, Mark = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Old, "Q");
  NewHandle(kMarker, &Mark, "other");
  ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Leaf_->StartedWith, &Old);
  Log_.clear();
  EXPECT_EQ(Bs()->ReinstallProtocolInterface(Q, &kChildGuid, &Old, &New), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop", Q, 0}, {"Leaf", "start", Q, 0}}));
  // LeafStart stores the pointer it opened, so this shows that the new interface was in place
  // before the driver was started again.
  EXPECT_EQ(Leaf_->StartedWith, &New);
  EXPECT_EQ(Records(Q, kChildGuid), "Leaf/Q/10/1");
}

// An exclusive open makes the firmware disconnect the driver that holds the protocol. When that
// driver refuses to stop, the open is denied and the leaf keeps its record.
TEST_F(DriverModelTest, ExclusiveOpenDisconnectsTheDriverThatHoldsIt)
{
  struct Case {
    const char *Name;
    bool StopFails;
    UINT32 Attributes;
    EFI_STATUS Expected;
    const char *Records;
  };
  const Case Cases[] = {
      {"exclusive", false, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_SUCCESS, "A/-/20/1"},
      {"driver exclusive", false, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_SUCCESS, "A/Q/30/1"},
      {"exclusive, stop refused", true, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_ACCESS_DENIED, "Leaf/Q/10/1"},
  };
  int Interface = 0, Mark = 0;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
    EFI_HANDLE A = NewHandle(kMarker, &Mark, "A");
    ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
    Leaf_->StopFails = Each.StopFails;
    VOID *Out = nullptr;
    // An open by driver has to name a controller, while the plain exclusive open passes none. The
    // records therefore show Q with 30, which is 10 and 20 combined, in one row and "-" with 20 in
    // the other.
    const EFI_HANDLE Controller = (Each.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 ? Q : nullptr;
    EXPECT_EQ(Bs()->OpenProtocol(Q, &kChildGuid, &Out, A, Controller, Each.Attributes), Each.Expected);
    EXPECT_EQ(Records(Q, kChildGuid), Each.Records);
    // While it is held exclusively no driver gets it.
    if (Each.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
      // The close has to name the same agent and controller as the open. After it the leaf can
      // start on Q again.
      EXPECT_EQ(Bs()->CloseProtocol(Q, &kChildGuid, A, Controller), EFI_SUCCESS);
      EXPECT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
    }
    // In the refused row the leaf still holds Q, so the flag is cleared to let the disconnect
    // succeed.
    Leaf_->StopFails = false;
    EXPECT_EQ(Bs()->DisconnectController(Q, nullptr, nullptr), EFI_SUCCESS);
  }
}

// The connect is not recursive; the leaf starts come from the ConnectController calls that
// BusStart makes itself. The service therefore has to cope with being entered again while a start
// is still running.
TEST_F(DriverModelTest, StartMayConnectTheChildrenItMakes)
{
  Bus_->ConnectsChildren = true;
  EFI_HANDLE P = NewBusController();
  ASSERT_EQ(Bs()->ConnectController(P, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Bus", "start", P, 0},
                                         {"Leaf", "start", Bus_->Children[0].Handle, 0},
                                         {"Leaf", "start", Bus_->Children[1].Handle, 0}}));
  EXPECT_EQ(Bs()->DisconnectController(P, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Records(P, kBusGuid), "");
}

TEST_F(DriverModelTest, DisconnectRefusesHandlesThatAreNoDrivers)
{
  int Interface = 0, Mark = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
  EFI_HANDLE NotADriver = NewHandle(kMarker, &Mark, "N");
  ASSERT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_SUCCESS);
  Log_.clear();
  // N has no driver binding, so naming it as the driver is an invalid parameter and the leaf is
  // left alone.
  EXPECT_EQ(Bs()->DisconnectController(Q, NotADriver, nullptr), EFI_INVALID_PARAMETER);
  // A driver that does not manage the controller has nothing to stop.
  EXPECT_EQ(Bs()->DisconnectController(Q, Bus_->Binding.DriverBindingHandle, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Log_.empty());
  EXPECT_EQ(Records(Q, kChildGuid), "Leaf/Q/10/1");
  EXPECT_EQ(Bs()->DisconnectController(Q, Leaf_->Binding.DriverBindingHandle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log_, (std::vector<LogEntry>{{"Leaf", "stop", Q, 0}}));
  EXPECT_EQ(Records(Q, kChildGuid), "");
}

TEST_F(DriverModelTest, RemovedDriverIsNotCalled)
{
  int Interface = 0;
  EFI_HANDLE Q = NewHandle(kChildGuid, &Interface, "Q");
  // The record outlives the binding, so a call to the removed driver's Start would still show up
  // in the log checked below.
  RemoveDriver(Leaf_);
  EXPECT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_TRUE(Log_.empty());
  B().Faults().Arm("ConnectController", 1, EFI_DEVICE_ERROR);
  // The armed status replaces the not found result that the same call gave just before.
  EXPECT_EQ(Bs()->ConnectController(Q, nullptr, nullptr, FALSE), EFI_DEVICE_ERROR);
}

} // namespace
} // namespace Host::Test
