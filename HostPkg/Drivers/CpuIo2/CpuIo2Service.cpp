/*
 * Serves CPU I/O 2 memory reads and writes inside the board process. The constructor installs a
 * function table, and its static members recover the service from the table pointer and pass each
 * call to one shared routine. That routine turns the width code into a unit size and stepping
 * rules, checks the whole range, then moves unit by unit through the bus or by direct copy. Port
 * accesses are refused.
 */
#include "CpuIo2Service.h"

#include "Board.h"
#include "Memory.h"
#include "MmioBus.h"
#include "ProtocolDatabase.h"

#include <cstring>

namespace Host {

namespace {

// Unit size, whether the address steps and whether the buffer steps, by width code.
struct WidthForm {
  UINT32 Size;
  bool AddressSteps;
  bool BufferSteps;
};

bool FormOf(EFI_CPU_IO_PROTOCOL_WIDTH Width, WidthForm &Form)
{
  if (Width < EfiCpuIoWidthUint8 || Width >= EfiCpuIoWidthMaximum) {
    return false;
  }
  // Codes run in groups of four (plain, FIFO, fill), so the low two bits give the size: FifoUint16
  // is 5, 5 & 3 is 1, and 1 << 1 is 2 bytes.
  const UINT32 Code = UINT32(Width) & 3;
  Form.Size = 1U << Code;
  Form.AddressSteps = Width < EfiCpuIoWidthFifoUint8 || Width >= EfiCpuIoWidthFillUint8;
  Form.BufferSteps = Width < EfiCpuIoWidthFillUint8;
  return true;
}

} // namespace

CpuIo2Service::CpuIo2Service(Board &B) : Board_(B)
{
  Protocol_.Interface.Mem.Read = MemRead;
  Protocol_.Interface.Mem.Write = MemWrite;
  Protocol_.Interface.Io.Read = IoAccess;
  Protocol_.Interface.Io.Write = IoAccess;
  Protocol_.Service = this;
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gEfiCpuIo2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   &Protocol_.Interface);
}

CpuIo2Service::~CpuIo2Service()
{
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gEfiCpuIo2ProtocolGuid, &Protocol_.Interface);
  }
}

EFI_STATUS EFIAPI CpuIo2Service::MemRead(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                         UINTN Count, VOID *Buffer)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The cast works because Interface is the first member of Instance. It holds only for the
  // published table itself, not for a copy of it.
  return reinterpret_cast<Instance *>(This)->Service->Access(true, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI CpuIo2Service::MemWrite(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                          UINTN Count, VOID *Buffer)
{
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return reinterpret_cast<Instance *>(This)->Service->Access(false, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI CpuIo2Service::IoAccess(EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                                          UINTN Count, VOID *Buffer)
{
  return EFI_UNSUPPORTED;
}

EFI_STATUS CpuIo2Service::Access(bool Read, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer)
{
  WidthForm Form{};
  if (!FormOf(Width, Form) || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // The whole range, checked before any access: it does not wrap, and one region claims it
  // or the board backs it as memory.
  const UINT64 Span = Form.AddressSteps ? UINT64(Count) * Form.Size : Form.Size;
  // Dividing back exposes an overflow: 2^61 units of 8 bytes give a span of 0, and 0 / 8 is not
  // 2^61.
  if (Form.AddressSteps && Span / Form.Size != Count) {
    return EFI_UNSUPPORTED;
  }
  // A range that ends exactly at the top of the address space also sums to 0 and is refused.
  if (Address + Span < Address) {
    return EFI_UNSUPPORTED;
  }
  const bool OnBus = Board_.Bus().Claims(Address, Span);
  if (!OnBus && !Board_.Memory().IsBackedRange(reinterpret_cast<const void *>(Address), Span)) {
    return EFI_UNSUPPORTED;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT64 At = Form.AddressSteps ? Address + UINT64(Index) * Form.Size : Address;
    UINT8 *Unit = Form.BufferSteps ? Bytes + Index * Form.Size : Bytes;
    if (!OnBus) {
      void *Memory = reinterpret_cast<void *>(At);
      Read ? std::memcpy(Unit, Memory, Form.Size) : std::memcpy(Memory, Unit, Form.Size);
      continue;
    }
    UINT64 Value = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    if (Read) {
      Status = Board_.Bus().Read(At, Form.Size, Value);
      if (!EFI_ERROR(Status)) {
        std::memcpy(Unit, &Value, Form.Size);
      }
    } else {
      // Value starts at zero and takes the unit in its low bytes, which relies on a little-endian
      // host.
      std::memcpy(&Value, Unit, Form.Size);
      Status = Board_.Bus().Write(At, Form.Size, Value);
    }
    // Units moved before the failing one stay moved; the bus's own error code is replaced.
    if (EFI_ERROR(Status)) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

} // namespace Host
