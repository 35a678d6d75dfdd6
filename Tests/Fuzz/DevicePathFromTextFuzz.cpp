// Fuzz target: any text as device-path text, one input byte per character. The parser
// must give a well-formed path (or nothing for an empty text) without faults or
// assertions, and the walkers, the text forms and a second parse of the printed text
// must then work on that path.
#include "FuzzBoard.h"

#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdint>
#include <memory>

// The shell image's switches: an assertion raises the breakpoint, which ends the run.
extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "DevicePathFromTextFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x4000;
constexpr EFI_GUID kFuzzImageGuid = {0x5E0C9A41, 0x2B7D, 0x4F36, {0x8A, 0x15, 0xC2, 0x90, 0x4E, 0x7B, 0x31, 0xD8}};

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
  static Host::Fuzz::FuzzBoard Board({"devicepath-text-fuzz", kFuzzImageGuid});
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
