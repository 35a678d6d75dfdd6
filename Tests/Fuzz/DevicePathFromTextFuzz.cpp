// Fuzz target: any text as device-path text, one input byte per character. The parser
// must give a well-formed path (or nothing for an empty text) without faults or
// assertions, and the walkers, the text forms and a second parse of the printed text
// must then work on that path.
#include "Board.h"
#include "Images.h"
#include "Memory.h"
#include "Platform.h"
#include "ProtocolDatabase.h"

#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/HostPlatformLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

// The shell image's switches: an assertion raises the breakpoint, which ends the run.
extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "DevicePathFromTextFuzz";

namespace {

constexpr size_t kMaxInput = 0x4000;
constexpr EFI_GUID kFuzzImageGuid = {0x5E0C9A41, 0x2B7D, 0x4F36, {0x8A, 0x15, 0xC2, 0x90, 0x4E, 0x7B, 0x31, 0xD8}};

class FuzzBoard {
public:
  FuzzBoard()
  {
    Host::BoardOptions Options;
    StateDir_ = std::filesystem::temp_directory_path() / ("devicepath-text-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(StateDir_);
    Options.StateDir = StateDir_;
    Options.ManualClock = true;
    Board_ = std::make_unique<Host::Board>(Options);
    Board_->Platform().SetBreakpointHook([] { std::abort(); });
    EFI_HANDLE Image = nullptr;
    if (Board_->Protocols().InstallProtocolInterface(&Image, &kFuzzImageGuid, EFI_NATIVE_INTERFACE, nullptr) !=
        EFI_SUCCESS) {
      std::abort();
    }
    HostPlatformSetup(Board_->SystemTable());
    if (EFI_ERROR(BootServicesTableSetup(Image, Board_->SystemTable()))) {
      std::abort();
    }
  }
  // Pool blocks held by the firmware code, which runs here as no image.
  size_t PoolBlocks() const { return Board_->Memory().RecordsOf(Board_->Images().CurrentImage()).size(); }

  ~FuzzBoard()
  {
    std::error_code Ignored;
    std::filesystem::remove_all(StateDir_, Ignored);
  }

private:
  std::filesystem::path StateDir_;
  std::unique_ptr<Host::Board> Board_;
};

void Require(bool Condition)
{
  if (!Condition) {
    std::abort();
  }
}

// A path from the parser must be well formed, and its instances must hold all of it.
UINTN CheckWalkers(EFI_DEVICE_PATH_PROTOCOL *Path)
{
  Require(IsDevicePathWellFormed(Path, 0));
  const UINTN Size = DevicePathByteSize(Path);
  Require(Size >= END_DEVICE_PATH_LENGTH);
  Require(IsDevicePathWellFormed(Path, Size));

  EFI_DEVICE_PATH_PROTOCOL *Clone = CloneDevicePath(Path);
  Require(Clone != NULL);
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Clone;
  UINTN Total = 0;
  UINTN InstanceSize = 0;
  while (EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Cursor, &InstanceSize)) {
    Require(DevicePathByteSize(Instance) == InstanceSize);
    Total += InstanceSize;
    PoolFree(Instance);
  }
  Require(Total == Size);
  PoolFree(Clone);
  return Size;
}

void CheckPrintedText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts)
{
  CHAR16 *Text = DevicePathAsText(Path, DisplayOnly, AllowShortcuts);
  Require(Text != NULL);
  // The printed text need not read back to the same bytes (a file name may hold "/"),
  // but it must read back to a sound path.
  if (*Text != 0) {
    EFI_DEVICE_PATH_PROTOCOL *Again = TextAsDevicePath(Text);
    Require(Again != NULL);
    CheckWalkers(Again);
    PoolFree(Again);
  }
  PoolFree(Text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static FuzzBoard Board;
  if (Size > kMaxInput) {
    return 0;
  }
  // An exact block: a read past the terminator is a fault of the parser.
  std::unique_ptr<CHAR16[]> Text(new CHAR16[Size + 1]);
  size_t Length = 0;
  while (Length < Size && Data[Length] != 0) {
    Text[Length] = Data[Length];
    Length++;
  }
  Text[Length] = 0;

  const size_t Blocks = Board.PoolBlocks();
  EFI_DEVICE_PATH_PROTOCOL *Path = TextAsDevicePath(Text.get());
  if (Length == 0) {
    Require(Path == NULL);
    return 0;
  }
  Require(Path != NULL);
  CheckWalkers(Path);
  CheckPrintedText(Path, FALSE, FALSE);
  CheckPrintedText(Path, TRUE, TRUE);
  PoolFree(Path);

  // The node worker on the whole text, as one node.
  EFI_DEVICE_PATH_PROTOCOL *Node = TextToNodeWorker(Text.get());
  if (Node != NULL) {
    Require(DevicePathNodeSize(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL));
    PoolFree(Node);
  }
  // Every block the parser, the walkers and the printer took is given back.
  Require(Board.PoolBlocks() == Blocks);
  return 0;
}
