/*
 * Installs a configuration-database protocol whose members are stubs, apart from GetBool, which
 * answers from the values a test has set. The constructor fills the table, installs it and records
 * the instance in gInstalled, where the static GetBool finds its object. The destructor undoes
 * both steps. Status tells whether the installation worked.
 */
#include "PcdDouble.h"

#include "Board.h"
#include "ProtocolDatabase.h"

namespace Host {

namespace {

// The protocol's members take no instance pointer: the installed double is found here.
PcdDouble *gInstalled = nullptr;

// The argument types are spelled out at each use so that the stub has exactly the member's
// signature.
template <typename Result, typename... Arguments> Result EFIAPI ReadsZero(Arguments...)
{
  return Result{};
}
template <typename... Arguments> EFI_STATUS EFIAPI Unsupported(Arguments...)
{
  return EFI_UNSUPPORTED;
}
template <typename... Arguments> VOID EFIAPI Ignored(Arguments...) {}

} // namespace

PcdDouble::PcdDouble(Board &B) : Board_(B)
{
  Protocol_.SetSku = Ignored<UINTN>;
  Protocol_.Get8 = ReadsZero<UINT8, UINTN>;
  Protocol_.Get16 = ReadsZero<UINT16, UINTN>;
  Protocol_.Get32 = ReadsZero<UINT32, UINTN>;
  Protocol_.Get64 = ReadsZero<UINT64, UINTN>;
  Protocol_.GetPtr = ReadsZero<VOID *, UINTN>;
  Protocol_.GetBool = GetBool;
  Protocol_.GetSize = ReadsZero<UINTN, UINTN>;
  Protocol_.Get8Ex = ReadsZero<UINT8, const EFI_GUID *, UINTN>;
  Protocol_.Get16Ex = ReadsZero<UINT16, const EFI_GUID *, UINTN>;
  Protocol_.Get32Ex = ReadsZero<UINT32, const EFI_GUID *, UINTN>;
  Protocol_.Get64Ex = ReadsZero<UINT64, const EFI_GUID *, UINTN>;
  Protocol_.GetPtrEx = ReadsZero<VOID *, const EFI_GUID *, UINTN>;
  Protocol_.GetBoolEx = ReadsZero<BOOLEAN, const EFI_GUID *, UINTN>;
  Protocol_.GetSizeEx = ReadsZero<UINTN, const EFI_GUID *, UINTN>;
  Protocol_.Set8 = Unsupported<UINTN, UINT8>;
  Protocol_.Set16 = Unsupported<UINTN, UINT16>;
  Protocol_.Set32 = Unsupported<UINTN, UINT32>;
  Protocol_.Set64 = Unsupported<UINTN, UINT64>;
  Protocol_.SetPtr = Unsupported<UINTN, UINTN *, VOID *>;
  Protocol_.SetBool = Unsupported<UINTN, BOOLEAN>;
  Protocol_.Set8Ex = Unsupported<const EFI_GUID *, UINTN, UINT8>;
  Protocol_.Set16Ex = Unsupported<const EFI_GUID *, UINTN, UINT16>;
  Protocol_.Set32Ex = Unsupported<const EFI_GUID *, UINTN, UINT32>;
  Protocol_.Set64Ex = Unsupported<const EFI_GUID *, UINTN, UINT64>;
  Protocol_.SetPtrEx = Unsupported<const EFI_GUID *, UINTN, UINTN *, VOID *>;
  Protocol_.SetBoolEx = Unsupported<const EFI_GUID *, UINTN, BOOLEAN>;
  Protocol_.CallbackOnSet = Unsupported<const EFI_GUID *, UINTN, PCD_TOKEN_CALLBACK>;
  Protocol_.CancelCallback = Unsupported<const EFI_GUID *, UINTN, PCD_TOKEN_CALLBACK>;
  Protocol_.GetNextToken = Unsupported<const EFI_GUID *, UINTN *>;
  Protocol_.GetNextTokenSpace = Unsupported<const EFI_GUID **>;
  // The installed interface is the member itself, so the object must stay where it is until the
  // destructor uninstalls it.
  Status_ = B.Protocols().InstallProtocolInterface(&Handle_, &gPcdTokenProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol_);
  if (Status_ == EFI_SUCCESS) {
    // Set only after a successful install, so a double that failed never takes over from an
    // installed one.
    gInstalled = this;
  }
}

PcdDouble::~PcdDouble()
{
  if (Status_ == EFI_SUCCESS) {
    Board_.Protocols().UninstallProtocolInterface(Handle_, &gPcdTokenProtocolGuid, &Protocol_);
  }
  // A newer double may have replaced this one; its registration is left alone.
  if (gInstalled == this) {
    gInstalled = nullptr;
  }
}

BOOLEAN EFIAPI PcdDouble::GetBool(UINTN TokenNumber)
{
  PcdDouble *Self = gInstalled;
  if (Self == nullptr) {
    return FALSE;
  }
  auto Found = Self->Values_.find(TokenNumber);
  // The database refuses token 0, unknown tokens and values that are not one byte.
  if (TokenNumber == 0 || Found == Self->Values_.end() || Found->second.size() != 1) {
    Self->RefusedReads_++;
    return FALSE;
  }
  Self->BoolReads_++;
  // The raw byte goes out, so a stored 2 is read as 2 and not turned into TRUE.
  return Found->second[0];
}

} // namespace Host
