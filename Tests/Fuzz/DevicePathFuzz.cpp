// Fuzz target: any bytes as a device path read from a variable or a file. Only a path
// that is well formed within the input is walked; its size, copies, joins, instances
// and both text forms must then work without faults or assertions.
//
// Build with clang: cmake -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTESSEL_FUZZ=ON
// then run: DevicePathFuzz -max_total_time=60
#include "Board.h"
#include "Platform.h"

#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/HostPlatformLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The shell's switches: an assertion raises the breakpoint, which the fixture turns
// into a reported crash.
extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "DevicePathFuzz";

namespace {

struct Fixture {
  Fixture()
  {
    Host::BoardOptions Options;
    Options.StateDir = std::filesystem::temp_directory_path() / ("devicepath-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(Options.StateDir);
    Options.ManualClock = true;
    Board = std::make_unique<Host::Board>(Options);
    Board->Platform().SetBreakpointHook([] { std::abort(); });
    HostPlatformSetup(Board->SystemTable());
    static UINT64 ImageToken = 0;
    if (EFI_ERROR(BootServicesTableSetup(&ImageToken, Board->SystemTable()))) {
      std::abort();
    }
  }
  std::unique_ptr<Host::Board> Board;
};

void CheckText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  CHAR16 *Text = DevicePathAsText(Path, DisplayOnly, AllowShortcuts);
  if (Text == NULL) {
    std::abort();
  }
  PoolFree(Text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Fixture Setup;
  // A bound of 0 would mean none.
  if (Size < END_DEVICE_PATH_LENGTH || Size > 0x20000) {
    return 0;
  }
  // An exact copy: every read past the input is a fault of the walkers.
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size]);
  std::memcpy(Copy.get(), Data, Size);
  auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.get());
  if (!IsDevicePathWellFormed(Path, Size)) {
    return 0;
  }
  const UINTN PathSize = DevicePathByteSize(Path);
  if (PathSize == 0 || PathSize > Size) {
    std::abort();
  }
  CheckText(Path, FALSE, FALSE);
  CheckText(Path, TRUE, TRUE);

  EFI_DEVICE_PATH_PROTOCOL *Clone = CloneDevicePath(Path);
  if (Clone == NULL || std::memcmp(Clone, Path, PathSize) != 0) {
    std::abort();
  }
  EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(Path, Clone);
  if (Joined == NULL || DevicePathByteSize(Joined) != PathSize * 2 - END_DEVICE_PATH_LENGTH) {
    std::abort();
  }
  PoolFree(Joined);

  // The instances never hold more than the path. (A separator whose Length is not 4 ends
  // the walk early: its instance does not copy as a path.)
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Clone;
  UINTN Total = 0;
  UINTN InstanceSize = 0;
  while (EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Cursor, &InstanceSize)) {
    if (DevicePathByteSize(Instance) != InstanceSize) {
      std::abort();
    }
    Total += InstanceSize;
    PoolFree(Instance);
  }
  if (Total > PathSize) {
    std::abort();
  }
  PoolFree(Clone);
  return 0;
}
