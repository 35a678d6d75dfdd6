/*
 * Binds to the board's I2C buses and publishes a child handle with a device path and an EEPROM
 * protocol for each chip found there. Start opens the bus for the driver and builds the children,
 * which Children_ owns by controller; Stop takes them down again, some or all. Transfer is static,
 * so it finds its chip through the record around the protocol pointer. It turns a byte range into
 * bus requests and then commits the chips, which is when the data reaches their files.
 */
#include "EepromDriver.h"

#include "Board.h"
#include "Memory.h"
#include "ProtocolDatabase.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {

namespace {

I2cBusDevice *BusOn(ProtocolDatabase &Protocols, EFI_HANDLE Controller)
{
  VOID *Interface = nullptr;
  if (EFI_ERROR(Protocols.HandleProtocol(Controller, &gEfiI2cMasterProtocolGuid, &Interface))) {
    return nullptr;
  }
  return I2cBusDevice::FromProtocol(static_cast<EFI_I2C_MASTER_PROTOCOL *>(Interface));
}

// The bus's path with Ctrl(ADDRESS) in place of its end.
std::vector<UINT8> ChipPath(const std::vector<UINT8> &BusPath, UINT8 Address)
{
  // The end node has to stay last, so it is cut off, the controller node goes in, and the bus
  // path's own end node is put back.
  std::vector<UINT8> Path(BusPath.begin(), BusPath.end() - END_DEVICE_PATH_LENGTH);
  CONTROLLER_DEVICE_PATH Node{};
  Node.Header = {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {UINT8(sizeof(Node)), 0}};
  Node.ControllerNumber = Address;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(Node));
  Path.insert(Path.end(), BusPath.end() - END_DEVICE_PATH_LENGTH, BusPath.end());
  return Path;
}

} // namespace

EepromDriver::EepromDriver(Board &B) : BuiltinDriver(B, u"I2C EEPROM Driver", 0x10) {}

// The installed interfaces point into the Child objects, so handles still alive must go before
// Children_ frees that memory. A handle may already have gone from the database, hence the check.
EepromDriver::~EepromDriver()
{
  for (auto &[Controller, Chips] : Children_) {
    for (auto &Chip : Chips) {
      if (Owner().Protocols().IsValidHandle(Chip->Handle)) {
        Owner().Protocols().DestroyHandle(Chip->Handle);
      }
    }
  }
}

EFI_STATUS EepromDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  // Opening by driver is the test itself: it fails when the bus is already taken. The open is
  // closed again at once, since Start makes its own.
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiI2cMasterProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Protocols.CloseProtocol(Controller, &gEfiI2cMasterProtocolGuid, ImageHandle(), Controller);
  // Another I2C master can carry the same protocol; only one whose record has this program's
  // signature leads to a bus with chips to list.
  return I2cBusDevice::FromProtocol(static_cast<EFI_I2C_MASTER_PROTOCOL *>(Interface)) != nullptr ? EFI_SUCCESS
                                                                                                  : EFI_UNSUPPORTED;
}

EFI_STATUS EepromDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  VOID *Interface = nullptr;
  EFI_STATUS Status = Protocols.OpenProtocol(Controller, &gEfiI2cMasterProtocolGuid, &Interface, ImageHandle(),
                                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  I2cBusDevice *Bus = I2cBusDevice::FromProtocol(static_cast<EFI_I2C_MASTER_PROTOCOL *>(Interface));
  if (Bus == nullptr) {
    Protocols.CloseProtocol(Controller, &gEfiI2cMasterProtocolGuid, ImageHandle(), Controller);
    return EFI_UNSUPPORTED;
  }
  // This makes an entry even for a bus without chips. The reference stays valid while other
  // controllers are added, as std::map does not move its elements.
  auto &Chips = Children_[Controller];
  for (const auto &Chip : Bus->Chips()) {
    auto Made = std::make_unique<Child>();
    Made->Interface.Protocol.Transfer = Transfer;
    // The bus number sits above the address: bus 1 with address 0x57 gives 0x10057, so equal
    // addresses on two buses stay apart.
    Made->Interface.Protocol.Identifier = (UINT32(Bus->Bus()) << 16) | Chip->Settings().Address;
    Made->Interface.Signature = Child::kSignature;
    Made->Interface.Owner = Made.get();
    Made->Bus = Bus;
    Made->Address = Chip->Settings().Address;
    Made->Path = ChipPath(Bus->DevicePath(), Made->Address);
    // Both pointers lead into the Child, which therefore lives on the heap and keeps its place
    // when Made moves into Chips. Path must not be resized after this.
    const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiDevicePathProtocolGuid, Made->Path.data()},
                                                     {&gZentrixEepromProtocolGuid, &Made->Interface.Protocol}};
    Status = Protocols.InstallMultipleProtocolInterfaces(&Made->Handle, Pairs);
    if (EFI_ERROR(Status)) {
      // Made is not in Chips yet and got no handle, so Stop removes just the children made before
      // it and closes the bus. It may also erase the entry Chips refers to, so nothing may touch
      // Chips afterwards.
      Stop(Controller, 0, nullptr);
      return Status;
    }
    VOID *Parent = nullptr;
    // This open records the new handle as a child of the bus; DestroyChild closes it under the
    // same agent and child handle.
    Protocols.OpenProtocol(Controller, &gEfiI2cMasterProtocolGuid, &Parent, ImageHandle(), Made->Handle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Chips.push_back(std::move(Made));
  }
  return EFI_SUCCESS;
}

// Takes one child's protocols off its handle but leaves the Child object to the caller, who may
// free it only on success. The link to the bus is closed first because the handle disappears with
// its last protocol. If the uninstall is refused, the link is opened again so that the child
// remains fully connected.
EFI_STATUS EepromDriver::DestroyChild(EFI_HANDLE Controller, Child &Chip)
{
  ProtocolDatabase &Protocols = Owner().Protocols();
  Protocols.CloseProtocol(Controller, &gEfiI2cMasterProtocolGuid, ImageHandle(), Chip.Handle);
  const ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiDevicePathProtocolGuid, Chip.Path.data()},
                                                   {&gZentrixEepromProtocolGuid, &Chip.Interface.Protocol}};
  const EFI_STATUS Status = Protocols.UninstallMultipleProtocolInterfaces(Chip.Handle, Pairs);
  if (EFI_ERROR(Status)) {
    VOID *Parent = nullptr;
    Protocols.OpenProtocol(Controller, &gEfiI2cMasterProtocolGuid, &Parent, ImageHandle(), Chip.Handle,
                           EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return Status;
}

EFI_STATUS EepromDriver::Stop(EFI_HANDLE Controller, UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer)
{
  auto Found = Children_.find(Controller);
  // With no entry there are no children to remove, and only the driver's own open of the bus is
  // left to close.
  if (Found == Children_.end()) {
    return Owner().Protocols().CloseProtocol(Controller, &gEfiI2cMasterProtocolGuid, ImageHandle(), Controller);
  }
  auto &Chips = Found->second;
  // Without a list every child goes, then the bus is let go.
  const bool All = NumberOfChildren == 0;
  EFI_STATUS Result = EFI_SUCCESS;
  for (auto It = Chips.begin(); It != Chips.end();) {
    const bool Listed = All || std::find(ChildHandleBuffer, ChildHandleBuffer + NumberOfChildren, (*It)->Handle) !=
                                   ChildHandleBuffer + NumberOfChildren;
    if (!Listed) {
      ++It;
      continue;
    }
    // One failure does not end the loop: the other children still go, the failed one stays in the
    // list, and the last error is returned.
    const EFI_STATUS Status = DestroyChild(Controller, **It);
    if (EFI_ERROR(Status)) {
      Result = Status;
      ++It;
      continue;
    }
    It = Chips.erase(It);
  }
  // A call with a list leaves the bus open and the entry in place, even when the list emptied it.
  // A later call with zero children finishes the job.
  if (!All || EFI_ERROR(Result)) {
    return Result;
  }
  Children_.erase(Found);
  return Owner().Protocols().CloseProtocol(Controller, &gEfiI2cMasterProtocolGuid, ImageHandle(), Controller);
}

// Gives "I2C Bus 0" for the controller and "EEPROM 0x57 on I2C Bus 0" for a child. The text is
// empty when the controller is not one of the board's buses or the child is not among its chips.
std::u16string EepromDriver::ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child)
{
  I2cBusDevice *Bus = BusOn(Owner().Protocols(), Controller);
  if (Bus == nullptr) {
    return {};
  }
  const std::string BusText = std::to_string(Bus->Bus());
  std::u16string Name(u"I2C Bus ");
  Name.append(BusText.begin(), BusText.end());
  if (Child == nullptr) {
    return Name;
  }
  auto Found = Children_.find(Controller);
  if (Found == Children_.end()) {
    return {};
  }
  for (const auto &Chip : Found->second) {
    if (Chip->Handle == Child) {
      char Text[16];
      std::snprintf(Text, sizeof(Text), "0x%02X", unsigned(Chip->Address));
      const std::string Address(Text);
      std::u16string ChildName(u"EEPROM ");
      ChildName.append(Address.begin(), Address.end());
      return ChildName + u" on " + Name;
    }
  }
  return {};
}

EFI_STATUS EFIAPI EepromDriver::Transfer(const ZENTRIX_EEPROM_PROTOCOL *This, UINT32 Address, UINT32 Length,
                                         UINT8 *Buffer, UINT32 Operation)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Protocol is the first member of Record, so both share one address. The signature is checked
  // before Owner is followed.
  const auto *Found = reinterpret_cast<const Child::Record *>(This);
  if (Found->Signature != Child::kSignature || (Operation != EEPROM_READ && Operation != EEPROM_WRITE)) {
    return EFI_INVALID_PARAMETER;
  }
  const Child &Chip = *Found->Owner;
  I2cBusDevice &Bus = *Chip.Bus;
  // A length of zero succeeds ahead of the buffer, range and write-protect checks, even on a
  // read-only chip.
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr || !Bus.Owner().Memory().IsBackedRange(Buffer, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  const EepromChip *Target = Bus.ChipAt(Chip.Address);
  if (Target == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  const EepromSettings &Settings = Target->Settings();
  // The sum needs 64 bits: 0xFFFFFFFF + 2 would come out as 1 in 32 bits and pass.
  if (UINT64(Address) + Length > Settings.Size) {
    return EFI_INVALID_PARAMETER;
  }
  // The chip itself would acknowledge the write and drop the data, so the caller can only learn of
  // it here.
  if (Operation == EEPROM_WRITE && Settings.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  const UINT32 AddressBytes = Target->WordAddressBytes();
  // The word address, then (for a write) one page's data at most.
  std::vector<UINT8> Out(2 + Settings.PageSize);
  // The high byte goes first, the order in which EepromChip::Write puts the address together:
  // 0x1F0 is sent as 01 F0.
  auto PutAddress = [&Out, AddressBytes](UINT32 At) {
    if (AddressBytes == 2) {
      Out[0] = UINT8(At >> 8);
      Out[1] = UINT8(At);
    } else {
      Out[0] = UINT8(At);
    }
  };
  // Laid out like EFI_I2C_REQUEST_PACKET but with room for two operations, as a read needs.
  struct {
    UINTN OperationCount;
    EFI_I2C_OPERATION Operation[2];
  } Packet{};
  EFI_STATUS Status = EFI_SUCCESS;
  if (Operation == EEPROM_READ) {
    PutAddress(Address);
    Packet.OperationCount = 2;
    Packet.Operation[0] = {0, AddressBytes, Out.data()};
    Packet.Operation[1] = {I2C_FLAG_READ, Length, Buffer};
    // Request is called directly because Packet and Out are not in the board's memory, and
    // StartRequest would refuse them.
    Status = Bus.Request(Chip.Address, *reinterpret_cast<const EFI_I2C_REQUEST_PACKET *>(&Packet));
  } else {
    // Page by page: a write past its page would wrap to the page's start.
    UINT32 Done = 0;
    while (Done < Length && !EFI_ERROR(Status)) {
      const UINT32 At = Address + Done;
      // Each chunk ends at a page boundary: 0x50 bytes from 0x1F0 on 32-byte pages go out as 16,
      // 32 and 32.
      const UINT32 Chunk = std::min(Length - Done, Settings.PageSize - At % Settings.PageSize);
      PutAddress(At);
      std::memcpy(Out.data() + AddressBytes, Buffer + Done, Chunk);
      Packet.OperationCount = 1;
      Packet.Operation[0] = {0, AddressBytes + Chunk, Out.data()};
      Status = Bus.Request(Chip.Address, *reinterpret_cast<const EFI_I2C_REQUEST_PACKET *>(&Packet));
      Done += Chunk;
    }
  }
  // One commit follows all the pages, so a failed file write undoes the whole transfer and not
  // just its last page.
  const EFI_STATUS Committed = Bus.CommitChips();
  if (Status == EFI_NO_RESPONSE) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_ERROR(Status) ? Status : Committed;
}

} // namespace Host
