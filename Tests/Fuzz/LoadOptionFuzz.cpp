// Fuzz target: any bytes as a load option variable (Boot0001) in the board's store. The
// boot manager reads it only when it is a well-formed option; what it reads must lie in
// the bytes (description, file path, optional data), be written back as the same bytes,
// and free every block it made.
#include "FuzzBoard.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "LoadOptionFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x2000;
constexpr EFI_GUID kFuzzImageGuid = {0x7C3D0A52, 0x19E4, 0x4F8B, {0xB6, 0x2A, 0x4D, 0x91, 0xE7, 0x05, 0x3C, 0x68}};
constexpr UINT32 kAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

std::vector<UINT8> Stored(const CHAR16 *Name)
{
  std::vector<UINT8> Bytes(kMaxInput * 2);
  UINTN Size = Bytes.size();
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr,
                                 &Size, Bytes.data()))) {
    return {};
  }
  Bytes.resize(Size);
  return Bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Host::Fuzz::FuzzBoard Board({"load-option-fuzz", kFuzzImageGuid});
  static const bool Ready = !EFI_ERROR(RuntimeServicesTableSetup(Board.Image(), Board.B().SystemTable()));
  Require(Ready);
  if (Size == 0 || Size > kMaxInput) {
    return 0;
  }
  const size_t Blocks = Board.PoolBlocks();
  Require(
      !EFI_ERROR(gRT->SetVariable(const_cast<CHAR16 *>(u"Boot0001"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                  kAttributes, Size, const_cast<uint8_t *>(Data))));
  const bool Valid = BootMgrValidateOption(Data, Size);
  BOOT_MGR_LOAD_OPTION Option{};
  const EFI_STATUS Status = BootMgrReadOptionVariable(u"Boot0001", &Option);
  Require(Valid == !EFI_ERROR(Status));
  if (!EFI_ERROR(Status)) {
    Require(Option.OptionNumber == 1 && Option.LoadOptionType == LoadOptionTypeBoot && Option.FilePath != nullptr);
    Require(BootMgrDevicePathSizeBounded(Option.FilePath, Size) != 0);
    // Written back under another number, the option is the same bytes.
    Option.OptionNumber = 2;
    Require(!EFI_ERROR(BootMgrWriteOptionVariable(&Option)));
    const std::vector<UINT8> Again = Stored(u"Boot0002");
    Require(Again.size() == Size && std::memcmp(Again.data(), Data, Size) == 0);
    Require(!EFI_ERROR(BootMgrFreeOption(&Option)));
    gRT->SetVariable(const_cast<CHAR16 *>(u"Boot0002"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 0, 0, nullptr);
  }
  gRT->SetVariable(const_cast<CHAR16 *>(u"Boot0001"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 0, 0, nullptr);
  Require(Board.PoolBlocks() == Blocks);
  return 0;
}
