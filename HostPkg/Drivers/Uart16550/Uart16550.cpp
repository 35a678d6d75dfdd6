/*
 * Models a 16550 as a bus region. Read and Write decode the offset to a register index, note the
 * access and pass it to ReadRegister or WriteRegister, where the latch bit in LCR switches
 * registers 0 and 1 between data or interrupt enable and the divisor. A sent byte goes either to a
 * connected line or to memory, log and echo. Received bytes are fetched from the line one at a
 * time, when the firmware looks at the status or data register.
 */
#include "Uart16550.h"

#include "Board.h"

#include <memory>
#include <stdexcept>

namespace Host {

Uart16550::Uart16550(const std::filesystem::path &Log, bool Programmed)
{
  if (!Log.empty()) {
    // Appends, so earlier content stays. The "e" asks the C library to set close-on-exec.
    Log_.reset(std::fopen(Log.c_str(), "abe"));
    if (Log_ == nullptr) {
      throw std::runtime_error("cannot open the serial log " + Log.string());
    }
  }
  if (Programmed) {
    Lcr_ = kProgrammedLineControl;
    Dll_ = kProgrammedDivisor & 0xFF;
    Dlm_ = kProgrammedDivisor >> 8;
  }
}

// Accepts widths 1 and 4 at multiples of 4 below 32, so offset 20 gives index 5. Index is left
// alone on failure.
EFI_STATUS Uart16550::Decode(UINT64 Offset, UINT32 Width, UINT8 &Index) const
{
  if (Width != 1 && Width != 4) {
    return EFI_UNSUPPORTED;
  }
  if (Offset % kStride != 0 || Offset >= Size()) {
    return EFI_UNSUPPORTED;
  }
  Index = static_cast<UINT8>(Offset / kStride);
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::Read(UINT64 Offset, UINT32 Width, UINT64 &Value)
{
  UINT8 Index = 0;
  EFI_STATUS Status = Decode(Offset, Width, Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Dlab = (Lcr_ & kLcrDlab) != 0;
  UINT8 Byte = ReadRegister(Index);
  Accesses_.push_back({false, Index, Dlab, Byte});
  Value = Byte;
  return EFI_SUCCESS;
}

EFI_STATUS Uart16550::Write(UINT64 Offset, UINT32 Width, UINT64 Value)
{
  UINT8 Index = 0;
  EFI_STATUS Status = Decode(Offset, Width, Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Byte = static_cast<UINT8>(Value);
  // Recorded before the write takes effect, because a write to LCR may change the very latch bit
  // that is noted here.
  Accesses_.push_back({true, Index, (Lcr_ & kLcrDlab) != 0, Byte});
  WriteRegister(Index, Byte);
  return EFI_SUCCESS;
}

UINT8 Uart16550::ReadRegister(UINT8 Index)
{
  bool Dlab = (Lcr_ & kLcrDlab) != 0;
  switch (Index) {
  case Rbr:
    if (Dlab) {
      return Dll_;
    }
    // Reading consumes the byte: clearing the buffer lets the next DataReady fetch another one
    // from the line.
    if (DataReady()) {
      const UINT8 Byte = *Received_;
      Received_.reset();
      return Byte;
    }
    return 0;
  case Ier:
    return Dlab ? Dlm_ : Ier_;
  case Iir:
    // No interrupt pending; the top bits tell whether the FIFOs are on.
    return static_cast<UINT8>(((Fcr_ & 0x01) != 0 ? 0xC0 : 0x00) | 0x01);
  case Lcr:
    return Lcr_;
  case Mcr:
    return Mcr_;
  case Lsr:
    // Polling the status may itself pull a byte from the line. It then reads 0x60 | 0x01 = 0x61
    // until that byte is read.
    return static_cast<UINT8>(kLsrIdle | (DataReady() ? 0x01 : 0x00));
  case Msr:
    return Msr_;
  default:
    return Scr_;
  }
}

void Uart16550::WriteRegister(UINT8 Index, UINT8 Value)
{
  bool Dlab = (Lcr_ & kLcrDlab) != 0;
  switch (Index) {
  case Rbr:
    if (Dlab) {
      Dll_ = Value;
    } else {
      Transmit(Value);
    }
    break;
  case Ier:
    if (Dlab) {
      Dlm_ = Value;
    } else {
      Ier_ = Value & 0x0F;
    }
    break;
  case Iir:
    // The FIFO reset bits clear themselves.
    Fcr_ = Value & static_cast<UINT8>(~0x06);
    break;
  case Lcr:
    Lcr_ = Value;
    break;
  case Mcr:
    Mcr_ = Value & 0x1F;
    break;
  case Lsr:
  case Msr:
    break; // read-only here
  default:
    Scr_ = Value;
    break;
  }
}

// Asks the line only when the buffer is empty, since fetching earlier would overwrite a byte the
// firmware has not read.
bool Uart16550::DataReady()
{
  UINT8 Byte = 0;
  if (!Received_ && LineReceive_ && LineReceive_(Byte)) {
    Received_ = Byte;
  }
  return Received_.has_value();
}

void Uart16550::Transmit(UINT8 Byte)
{
  // With a line connected, nothing is added to Transmitted_, the log or the echo.
  if (LineTransmit_) {
    LineTransmit_(Byte);
    return;
  }
  Transmitted_.push_back(static_cast<char>(Byte));
  if (Log_ != nullptr) {
    std::fputc(Byte, Log_.get());
    std::fflush(Log_.get());
  }
  if (Echo_ != nullptr) {
    std::fputc(Byte, Echo_);
    std::fflush(Echo_);
  }
}

// Goes to the log and the echo but not into Transmitted_, which holds only what the firmware sent.
void Uart16550::Note(const std::string &Line)
{
  for (std::FILE *Out : {Log_.get(), Echo_}) {
    if (Out != nullptr) {
      std::fprintf(Out, "%s\n", Line.c_str());
      std::fflush(Out);
    }
  }
}

Uart16550 &MapUart16550(Board &B, const std::filesystem::path &Log, bool Programmed)
{
  auto Device = std::make_unique<Uart16550>(Log, Programmed);
  // The reference is taken before the move hands ownership to the bus. It is valid for as long as
  // the device stays mapped.
  Uart16550 &Uart = *Device;
  if (!B.Bus().Map(kUart16550Base, std::move(Device))) {
    throw std::runtime_error("the UART's address range is already taken");
  }
  return Uart;
}

} // namespace Host
