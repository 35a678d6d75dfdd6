// Binding to the running shell: the shell and shell-parameters protocols, or else the
// older environment and per-image interfaces, and the file function table.
#include <Library/ShellLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/FixedSettings.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Finds the shell this image runs under and keeps its interfaces in the module-wide pointers
// below. BindShellAccess prefers the shell protocol and falls back to the older pair of
// environment and interface; a successful bind then fills mFileFunctions. UnbindShellAccess closes
// what was opened and clears the pointers, so InitShellAccess runs it first to force a fresh
// lookup. With ShellLibBindAtConstruction TRUE, InitShellLibState does the binding and
// InitShellAccess does nothing.
FIXED_SETTING_DEFAULT(BOOLEAN, ShellLibBindAtConstruction, FALSE);

EFI_SHELL_PROTOCOL *mShellProtocol = nullptr;
EFI_SHELL_PARAMETERS_PROTOCOL *mShellParameters = nullptr;
LEGACY_SHELL_ENVIRONMENT *mEfiShellEnvironment2 = nullptr;
// The handle on which the search in FindLegacyShellEnvironment found the environment, or NULL when
// it was on the image itself; UnbindShellAccess needs it to close the right handle.
EFI_HANDLE mLegacyEnvironmentHandle = nullptr;
LEGACY_SHELL_INTERFACE *mEfiShellInterface = nullptr;
EFI_UNICODE_COLLATION_PROTOCOL *mNameCollation = nullptr;
SHELL_FILE_FUNCTIONS mFileFunctions = {};

namespace {

// ImageHandle is the agent and the controller is NULL; Released passes the same pair, which
// CloseProtocol needs to match the open.
EFI_STATUS OpenOnImage(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle, VOID **Interface)
{
  return gBS->OpenProtocol(Handle, Guid, Interface, ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// The protocol GUID alone is not accepted: the structure must also carry the expected signature
// GUID.
BOOLEAN IsSignedEnvironment(const VOID *Interface)
{
  const auto *Environment = static_cast<const LEGACY_SHELL_ENVIRONMENT *>(Interface);
  return Environment != NULL && CompareGuid(&Environment->SignatureGuid, &gLegacyShellEnvironmentSignatureGuid);
}

// Without the shell protocol the file-handle library serves the same operations.
constexpr SHELL_FILE_FUNCTIONS kFileHandleFunctions = {
    GetFileInfo, SetFileInfo,     ReadFile,        WriteFile, ReleaseFileHandle,
    DeleteFile,  GetFilePosition, SetFilePosition, FlushFile, GetFileSize,
};

// Copies function pointers, so the table has to be filled again after the shell protocol changes.
// The entries of kFileHandleFunctions are positional and must keep the member order of
// SHELL_FILE_FUNCTIONS.
VOID FillFileFunctions(VOID)
{
  if (mShellProtocol == NULL) {
    mFileFunctions = kFileHandleFunctions;
    return;
  }
  mFileFunctions.GetFileInfo = mShellProtocol->GetFileInfo;
  mFileFunctions.SetFileInfo = mShellProtocol->SetFileInfo;
  mFileFunctions.ReadFile = mShellProtocol->ReadFile;
  mFileFunctions.WriteFile = mShellProtocol->WriteFile;
  mFileFunctions.CloseFile = mShellProtocol->CloseFile;
  mFileFunctions.DeleteFile = mShellProtocol->DeleteFile;
  mFileFunctions.GetFilePosition = mShellProtocol->GetFilePosition;
  mFileFunctions.SetFilePosition = mShellProtocol->SetFilePosition;
  mFileFunctions.FlushFile = mShellProtocol->FlushFile;
  mFileFunctions.GetFileSize = mShellProtocol->GetFileSize;
}

// TRUE when the image holds the interface no more: closed now, or never opened on this
// handle (found by a search) or taken away since; a stale pointer would outlive its shell.
BOOLEAN Released(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle)
{
  EFI_STATUS Status = gBS->CloseProtocol(Handle, Guid, ImageHandle, nullptr);
  return !EFI_ERROR(Status) || Status == EFI_NOT_FOUND;
}

} // namespace

EFI_STATUS EFIAPI FindLegacyShellEnvironment(EFI_HANDLE ImageHandle)
{
  VOID *Interface = nullptr;
  EFI_STATUS Status = OpenOnImage(ImageHandle, &gLegacyShellEnvironmentGuid, ImageHandle, &Interface);
  if (!EFI_ERROR(Status) && IsSignedEnvironment(Interface)) {
    mEfiShellEnvironment2 = static_cast<LEGACY_SHELL_ENVIRONMENT *>(Interface);
    // Found on the image: an earlier binding's other handle no longer applies.
    mLegacyEnvironmentHandle = nullptr;
    return EFI_SUCCESS;
  }

  // A size of 0 makes the first call fail with EFI_BUFFER_TOO_SMALL and store the bytes needed;
  // another status, such as EFI_NOT_FOUND, leaves nothing to search.
  UINTN BufferSize = 0;
  Status = gBS->LocateHandle(ByProtocol, &gLegacyShellEnvironmentGuid, nullptr, &BufferSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(PoolAlloc(BufferSize));
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gBS->LocateHandle(ByProtocol, &gLegacyShellEnvironmentGuid, nullptr, &BufferSize, Handles);
  if (EFI_ERROR(Status)) {
    PoolFree(Handles);
    return Status;
  }
  Status = EFI_NOT_FOUND;
  // BufferSize now holds what the second call wrote: 24 bytes with 8-byte handles is 3 entries.
  const UINTN Count = BufferSize / sizeof(EFI_HANDLE);
  for (UINTN Index = 0; Index < Count; Index++) {
    Interface = nullptr;
    if (EFI_ERROR(OpenOnImage(Handles[Index], &gLegacyShellEnvironmentGuid, ImageHandle, &Interface))) {
      continue;
    }
    if (IsSignedEnvironment(Interface)) {
      mEfiShellEnvironment2 = static_cast<LEGACY_SHELL_ENVIRONMENT *>(Interface);
      mLegacyEnvironmentHandle = Handles[Index];
      Status = EFI_SUCCESS;
      break;
    }
  }
  // Only the array is freed; the handle saved in mLegacyEnvironmentHandle was copied out of it.
  PoolFree(Handles);
  return Status;
}

EFI_STATUS EFIAPI BindShellAccess(EFI_HANDLE ImageHandle)
{
  VOID *Interface = nullptr;
  if (mShellProtocol == NULL) {
    EFI_STATUS Status = OpenOnImage(ImageHandle, &gEfiShellProtocolGuid, ImageHandle, &Interface);
    if (EFI_ERROR(Status)) {
      Interface = nullptr;
      // LocateProtocol records no open for this image, so a later CloseProtocol can answer
      // EFI_NOT_FOUND, which Released counts as released.
      Status = gBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface);
    }
    mShellProtocol = EFI_ERROR(Status) ? nullptr : static_cast<EFI_SHELL_PROTOCOL *>(Interface);
  }
  // The parameters belong to one image, so no other handle is searched. Their absence does not
  // fail the bind, but ParseCommandLine then needs mEfiShellInterface.
  if (mShellParameters == NULL) {
    Interface = nullptr;
    EFI_STATUS Status = OpenOnImage(ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle, &Interface);
    mShellParameters = EFI_ERROR(Status) ? nullptr : static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
  }
  if (mShellProtocol == NULL) {
    EFI_STATUS Status = FindLegacyShellEnvironment(ImageHandle);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Status: 0x%08x\r\n", Status));
      mEfiShellEnvironment2 = nullptr;
    }
    Interface = nullptr;
    Status = OpenOnImage(ImageHandle, &gLegacyShellInterfaceGuid, ImageHandle, &Interface);
    mEfiShellInterface = EFI_ERROR(Status) ? nullptr : static_cast<LEGACY_SHELL_INTERFACE *>(Interface);
  }
  // The older route counts only as a pair: an environment without the image's interface, or the
  // reverse, is not enough.
  if (mShellProtocol == NULL && (mEfiShellEnvironment2 == NULL || mEfiShellInterface == NULL)) {
    return EFI_NOT_FOUND;
  }
  FillFileFunctions();
  return EFI_SUCCESS;
}

// A pointer whose close fails with a status other than EFI_NOT_FOUND stays set, and the next
// BindShellAccess keeps a protocol or parameters pointer that is not NULL. The result is
// EFI_SUCCESS either way.
EFI_STATUS EFIAPI UnbindShellAccess(EFI_HANDLE ImageHandle)
{
  if (mEfiShellEnvironment2 != NULL) {
    EFI_HANDLE Holder = mLegacyEnvironmentHandle != NULL ? mLegacyEnvironmentHandle : ImageHandle;
    if (Released(Holder, &gLegacyShellEnvironmentGuid, ImageHandle)) {
      mEfiShellEnvironment2 = nullptr;
    }
  }
  if (mEfiShellInterface != NULL) {
    if (Released(ImageHandle, &gLegacyShellInterfaceGuid, ImageHandle)) {
      mEfiShellInterface = nullptr;
    }
  }
  if (mShellProtocol != NULL) {
    if (Released(ImageHandle, &gEfiShellProtocolGuid, ImageHandle)) {
      mShellProtocol = nullptr;
    }
  }
  if (mShellParameters != NULL) {
    if (Released(ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle)) {
      mShellParameters = nullptr;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitShellLibState(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  // The pointers are cleared before binding because BindShellAccess skips the lookup for a
  // protocol or parameters pointer that is already set.
  mShellProtocol = nullptr;
  mShellParameters = nullptr;
  mEfiShellEnvironment2 = nullptr;
  mLegacyEnvironmentHandle = nullptr;
  mEfiShellInterface = nullptr;
  mNameCollation = nullptr;
  if (ShellLibBindAtConstruction) {
    return BindShellAccess(ImageHandle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  return UnbindShellAccess(ImageHandle);
}

EFI_STATUS EFIAPI InitShellAccess(VOID)
{
  if (ShellLibBindAtConstruction) {
    return EFI_SUCCESS;
  }
  UnbindShellAccess(gImageHandle);
  return BindShellAccess(gImageHandle);
}
