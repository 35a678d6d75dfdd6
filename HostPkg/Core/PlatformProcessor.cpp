// The processor and bus hooks: breakpoint, dead loop and MMIO through the board's bus.
#include "Platform.h"

#include "Board.h"
#include "Images.h"
#include "MmioBus.h"

#include <cstdio>

namespace Host {

// Processor and bus

void Platform::Breakpoint()
{
  // A hook set in Breakpoint_ replaces the log line altogether; without one, the running image is
  // named and the caller simply goes on.
  if (Breakpoint_) {
    Breakpoint_();
    return;
  }
  const std::string Name = Board_.Images().NameOf(Board_.Images().CurrentImage());
  std::fprintf(stderr, "hostboard: breakpoint in %s; resuming\n", Name.empty() ? "an unknown image" : Name.c_str());
}

void Platform::DeadLoop()
{
  // Recorded as a halt with EFI_ABORTED, which keeps it apart from a real power-off even though
  // the reset type is a shutdown.
  Board_.Stop(BoardStop::Halted, EfiResetShutdown, EFI_ABORTED);
}

EFI_STATUS Platform::MmioRead(UINT64 Address, UINT32 Width, UINT64 *Value)
{
  if (Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = Board_.Bus().Read(Address, Width, *Value);
  // insert reports true only the first time an address comes up, so polling an unmapped register
  // logs one line while each call still returns the status.
  if (Status == EFI_NO_MAPPING && ReportedUnmapped_.insert(Address).second) {
    std::fprintf(stderr, "hostboard: MMIO read of %u bytes at 0x%llx refused: no device or RAM window there\n", Width,
                 static_cast<unsigned long long>(Address));
  }
  return Status;
}

EFI_STATUS Platform::MmioWrite(UINT64 Address, UINT32 Width, UINT64 Value)
{
  const EFI_STATUS Status = Board_.Bus().Write(Address, Width, Value);
  // Shares its set with reads: an address already reported there stays quiet here.
  if (Status == EFI_NO_MAPPING && ReportedUnmapped_.insert(Address).second) {
    std::fprintf(stderr, "hostboard: MMIO write of %u bytes at 0x%llx refused: no device or RAM window there\n", Width,
                 static_cast<unsigned long long>(Address));
  }
  return Status;
}

} // namespace Host
