// Console variables: connecting their instances, editing them, and putting the consoles
// they name into the system table.
#include <Library/UefiBootManagerLib.h>

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Ties a console type to its variable: the name serves reading and writing, the attributes serve
// BootMgrUpdateConsoleVariable when it writes the edited path back.
struct CONSOLE_VARIABLE {
  const CHAR16 *Name;
  UINT32 Attributes;
};

// Non-volatile, so what is stored in ConIn, ConOut and ErrOut survives a reset.
constexpr UINT32 kNonVolatile =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit, a variable written with these attributes is gone after a reset.
constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Indexed directly by BOOT_MGR_CONSOLE_TYPE, so the rows must keep the order of that enumeration,
// and a type has to be range-checked before it is used as an index here.
constexpr CONSOLE_VARIABLE kConsoleVariables[ConsoleTypeMax] = {
    {u"ConIn", kNonVolatile}, {u"ConOut", kNonVolatile}, {u"ErrOut", kNonVolatile},
    {u"ConInDev", kVolatile}, {u"ConOutDev", kVolatile}, {u"ErrOutDev", kVolatile},
};

// The console variable as a pool copy; NULL when it does not exist.
EFI_DEVICE_PATH_PROTOCOL *ReadConsoleVariable(const CHAR16 *Name, UINTN *Size)
{
  // The content is handed out unchecked. Callers pass it with Size to IsDevicePathWellFormed
  // before they walk it, and free it themselves.
  VOID *Data = nullptr;
  if (EFI_ERROR(ReadGlobalVariableCopy(Name, &Data, Size))) {
    return nullptr;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data);
}

// The first ACPI address node, or a controller node directly before one: where the
// display controller's own path ends.
EFI_DEVICE_PATH_PROTOCOL *FindDisplayNode(EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  for (EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !IsDevicePathEnd(Node); Node = StepDevicePathNode(Node)) {
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_ADR_DP) {
      return Node;
    }
    // Looking one node ahead stops the search at the controller node before it reaches the address
    // node: PciRoot/Pci/Ctrl/AcpiAdr yields Ctrl, while PciRoot/Pci/AcpiAdr yields AcpiAdr.
    EFI_DEVICE_PATH_PROTOCOL *Next = StepDevicePathNode(Node);
    if (DevicePathType(Node) == HARDWARE_DEVICE_PATH && DevicePathSubType(Node) == HW_CONTROLLER_DP &&
        !IsDevicePathEnd(Next) && DevicePathType(Next) == ACPI_DEVICE_PATH && DevicePathSubType(Next) == ACPI_ADR_DP) {
      return Node;
    }
  }
  return nullptr;
}

// Connects one instance by one of three routes: USB short form, display, or plain path. On the
// display route the caller's buffer is modified, so a caller that still needs the full path must
// copy it first.
EFI_STATUS ConnectConsoleInstance(EFI_DEVICE_PATH_PROTOCOL *Instance)
{
  if (BootMgrIsUsbShortFormNode(Instance)) {
    return BootMgrConnectUsbShortForm(Instance);
  }
  EFI_DEVICE_PATH_PROTOCOL *Display = FindDisplayNode(Instance);
  if (Display == NULL) {
    return BootMgrConnectDevicePath(Instance, nullptr);
  }
  // The path is cut in place, so that the connect below targets the display controller itself. The
  // nodes behind the cut describe an output that has no handle until the controller's driver has
  // produced it.
  WriteEndNode(Display);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = BootMgrConnectDevicePath(Instance, &Handle);
  if (!EFI_ERROR(Status)) {
    // The recursive connect lets the controller's driver create its outputs and binds drivers to
    // them in turn. Its result is not reported: the status returned is that of reaching the
    // controller.
    gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  }
  return Status;
}

// The instances of Multi that neither are a prefix of Single nor have Single as their
// prefix, in order, as a new path in *Result (NULL when none is left); an empty prefix (a
// bare end node on either side) matches nothing. EFI_OUT_OF_RESOURCES, with nothing in
// *Result, when a copy cannot be made: a failed copy never reads as an instance dropped.
EFI_STATUS KeepOtherInstances(const EFI_DEVICE_PATH_PROTOCOL *Multi, const EFI_DEVICE_PATH_PROTOCOL *Single,
                              EFI_DEVICE_PATH_PROTOCOL **Result)
{
  *Result = nullptr;
  // Counts the end node, as does the instance size from TakeNextPathInstance, so the two can be
  // compared directly.
  UINTN SingleSize = DevicePathByteSize(Single);
  EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(Multi);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
  // Walk points into Copy and is advanced by TakeNextPathInstance, so Copy must stay allocated
  // until the loop is done.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Copy;
  while (Walk != NULL) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Walk, &Size);
    if (Instance == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // Comparing just the shorter length, without its end node, is what makes this a prefix test.
    // With a 4-byte end node, a 30-byte instance and a 20-byte Single compare 16 bytes; a bare end
    // node gives 4 - 4 = 0 and therefore no match.
    UINTN Compared = (Size < SingleSize ? Size : SingleSize);
    Compared = Compared > END_DEVICE_PATH_LENGTH ? Compared - END_DEVICE_PATH_LENGTH : 0;
    BOOLEAN Matches = Compared != 0 && CompareBuffer(Instance, Single, Compared) == 0;
    if (!Matches) {
      // Kept is NULL for the first instance that survives, which then starts the new path. Each
      // join builds a fresh path, so the previous one is freed afterwards.
      EFI_DEVICE_PATH_PROTOCOL *Joined = DevicePathAddInstance(Kept, Instance);
      if (Joined == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      }
      if (Kept != NULL) {
        PoolFree(Kept);
      }
      // After a failed join this sets Kept to NULL, which keeps the error path below from freeing
      // the old path a second time.
      Kept = Joined;
    }
    PoolFree(Instance);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  PoolFree(Copy);
  if (EFI_ERROR(Status)) {
    if (Kept != NULL) {
      PoolFree(Kept);
    }
    return Status;
  }
  *Result = Kept;
  return EFI_SUCCESS;
}

} // namespace

// Exact test: sizes and all bytes, end node included, must agree. This is stricter than the prefix
// match in KeepOtherInstances, so a longer or shorter relative of Single does not count as
// present. FALSE also when Multi cannot be copied.
BOOLEAN EFIAPI BootMgrHasInstance(const EFI_DEVICE_PATH_PROTOCOL *Multi, const EFI_DEVICE_PATH_PROTOCOL *Single)
{
  if (Multi == NULL || Single == NULL) {
    return FALSE;
  }
  UINTN SingleSize = DevicePathByteSize(Single);
  EFI_DEVICE_PATH_PROTOCOL *Copy = CloneDevicePath(Multi);
  EFI_DEVICE_PATH_PROTOCOL *Walk = Copy;
  BOOLEAN Found = FALSE;
  while (Walk != NULL && !Found) {
    UINTN Size = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Walk, &Size);
    if (Instance == NULL) {
      break;
    }
    Found = Size == SingleSize && CompareBuffer(Instance, Single, Size) == 0;
    PoolFree(Instance);
  }
  if (Copy != NULL) {
    PoolFree(Copy);
  }
  return Found;
}

// Multi is never freed here. With Single NULL the result is Multi itself, otherwise a separate
// allocation, so a caller must compare the pointers before freeing both.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BootMgrDeleteInstance(EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                       const EFI_DEVICE_PATH_PROTOCOL *Single)
{
  if (Multi == NULL) {
    return nullptr;
  }
  if (Single == NULL) {
    return Multi;
  }
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  KeepOtherInstances(Multi, Single, &Result);
  return Result;
}

// Edits the variable in the order read, remove, add, write. ExclusiveDevicePath names what to take
// out and CustomizedConDevicePath what to put in; either may be NULL. Both use the prefix match of
// KeepOtherInstances, and a failed copy returns before the write, leaving the stored value as it
// was.
EFI_STATUS EFIAPI BootMgrUpdateConsoleVariable(BOOT_MGR_CONSOLE_TYPE ConsoleType,
                                               const EFI_DEVICE_PATH_PROTOCOL *CustomizedConDevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *ExclusiveDevicePath)
{
  if (static_cast<UINT32>(ConsoleType) >= ConsoleTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // Compares pointers, not contents. It catches the call with both NULL, which asks for no change,
  // and the same path given for adding and removing.
  if (CustomizedConDevicePath == ExclusiveDevicePath) {
    return EFI_UNSUPPORTED;
  }
  const CONSOLE_VARIABLE &Variable = kConsoleVariables[ConsoleType];
  VOID *Data = nullptr;
  UINTN Size = 0;
  // Only a missing variable is empty: a failed read must not be written back as one.
  EFI_STATUS Status = ReadGlobalVariableCopy(Variable.Name, &Data, &Size);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *Result = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data);
  // Content that is no path within its size holds no instance to keep.
  if (Result != NULL && !IsDevicePathWellFormed(Result, Size)) {
    // Dropping the content here makes the variable count as empty, so a path to add becomes its
    // sole instance.
    PoolFree(Result);
    Result = nullptr;
  }
  if (ExclusiveDevicePath != NULL && Result != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Kept = nullptr;
    Status = KeepOtherInstances(Result, ExclusiveDevicePath, &Kept);
    PoolFree(Result);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Result = Kept;
  }
  // A path that is already present exactly keeps its position. Otherwise overlapping instances go
  // first and the new one is appended: with A and B/C stored, adding B drops B/C and leaves A, B.
  if (CustomizedConDevicePath != NULL && !BootMgrHasInstance(Result, CustomizedConDevicePath)) {
    EFI_DEVICE_PATH_PROTOCOL *Trimmed = nullptr;
    if (Result != NULL) {
      Status = KeepOtherInstances(Result, CustomizedConDevicePath, &Trimmed);
      PoolFree(Result);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Result = DevicePathAddInstance(Trimmed, CustomizedConDevicePath);
    if (Trimmed != NULL) {
      PoolFree(Trimmed);
    }
    if (Result == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // With no instance left the size is 0, which makes SetVariable delete the variable instead of
  // storing an empty path.
  UINTN ResultSize = Result != NULL ? DevicePathByteSize(Result) : 0;
  Status = gRT->SetVariable(Variable.Name, &gEfiGlobalVariableGuid, Variable.Attributes, ResultSize, Result);
  if (Result != NULL) {
    PoolFree(Result);
  }
  return Status;
}

// Tries every instance and succeeds when at least one connects. Instances that fail are removed
// from the stored variable, except USB short forms, whose device may just not be plugged in at the
// moment.
EFI_STATUS EFIAPI BootMgrConnectConsoleVariable(BOOT_MGR_CONSOLE_TYPE ConsoleType)
{
  // Rejects the three device-list types as well as values out of range, and so also guards the
  // table index below.
  if (static_cast<UINT32>(ConsoleType) > ConsoleErrOut) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Variable = ReadConsoleVariable(kConsoleVariables[ConsoleType].Name, &Size);
  if (Variable == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (!IsDevicePathWellFormed(Variable, Size)) {
    PoolFree(Variable);
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Connected = FALSE;
  // The walk runs over the private copy read above, so removing instances from the stored variable
  // meanwhile does not disturb it.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Variable;
  while (Walk != NULL) {
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Walk, &InstanceSize);
    if (Instance == NULL) {
      break;
    }
    // Determined before connecting, while the instance is still unmodified.
    BOOLEAN UsbShortForm = BootMgrIsUsbShortFormNode(Instance);
    // Connecting may cut the instance at its display node; a cut at the very start
    // leaves an empty path, which removes nothing, so the whole instance is removed.
    EFI_DEVICE_PATH_PROTOCOL *Whole = CloneDevicePath(Instance);
    EFI_STATUS Status = ConnectConsoleInstance(Instance);
    if (!EFI_ERROR(Status)) {
      Connected = TRUE;
    } else if (!UsbShortForm) {
      // A display instance that was cut is removed by its controller path, and the prefix match
      // then takes out the other stored instances behind that controller too.
      BootMgrUpdateConsoleVariable(ConsoleType, nullptr, IsDevicePathEnd(Instance) && Whole != NULL ? Whole : Instance);
    }
    if (Whole != NULL) {
      PoolFree(Whole);
    }
    PoolFree(Instance);
  }
  PoolFree(Variable);
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Puts the first usable instance of the variable into the given system table fields. TRUE means
// that they were changed and the table's checksum must be renewed; FALSE covers both a console
// that is still valid and no console found.
BOOLEAN EFIAPI BootMgrUpdateSystemTableConsole(const CHAR16 *VariableName, const EFI_GUID *ConsoleGuid,
                                               EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface)
{
  ASSERT(VariableName != NULL);
  ASSERT(ConsoleGuid != NULL);
  ASSERT(ConsoleHandle != NULL);
  ASSERT(ProtocolInterface != NULL);
  if (VariableName == NULL || ConsoleGuid == NULL || ConsoleHandle == NULL || ProtocolInterface == NULL) {
    return FALSE;
  }
  if (*ConsoleHandle != NULL) {
    VOID *Interface = nullptr;
    // The current console stays when its handle still carries the very interface in the table.
    // After a driver was disconnected or restarted this fails, and a replacement is looked for.
    if (!EFI_ERROR(gBS->HandleProtocol(*ConsoleHandle, ConsoleGuid, &Interface)) && Interface == *ProtocolInterface) {
      return FALSE;
    }
  }
  UINTN Size = 0;
  EFI_DEVICE_PATH_PROTOCOL *Variable = ReadConsoleVariable(VariableName, &Size);
  if (Variable == NULL) {
    return FALSE;
  }
  BOOLEAN Replaced = FALSE;
  // A malformed path skips the loop but still reaches the common cleanup and the error message.
  EFI_DEVICE_PATH_PROTOCOL *Walk = IsDevicePathWellFormed(Variable, Size) ? Variable : nullptr;
  while (Walk != NULL && !Replaced) {
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = TakeNextPathInstance(&Walk, &InstanceSize);
    if (Instance == NULL) {
      break;
    }
    // LocateDevicePath advances the pointer it is given, so a second one is used and Instance
    // remains valid for freeing.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = nullptr;
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->LocateDevicePath(ConsoleGuid, &Remaining, &Handle)) &&
        !EFI_ERROR(gBS->HandleProtocol(Handle, ConsoleGuid, &Interface))) {
      *ConsoleHandle = Handle;
      *ProtocolInterface = Interface;
      if (CompareGuid(ConsoleGuid, &gEfiSimpleTextOutProtocolGuid)) {
        auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
        // Mode -1 means that no text mode has been set yet; mode 0 makes the console usable for
        // output.
        if (Out->Mode->Mode == -1) {
          Out->SetMode(Out, 0);
        }
      }
      Replaced = TRUE;
    }
    PoolFree(Instance);
  }
  PoolFree(Variable);
  if (!Replaced) {
    DEBUG((DEBUG_ERROR, "[Bds] No valid console instance is found for %s!\n", VariableName));
  }
  return Replaced;
}

// Connects first and updates the table second, because the lookup finds just those consoles whose
// drivers already run. It fails only when none of the three variables yields a connected device.
EFI_STATUS EFIAPI BootMgrConnectDefaultConsoles(VOID)
{
  BOOLEAN OutConnected = !EFI_ERROR(BootMgrConnectConsoleVariable(ConsoleOut));
  BOOLEAN InConnected = !EFI_ERROR(BootMgrConnectConsoleVariable(ConsoleIn));
  BOOLEAN ErrConnected = !EFI_ERROR(BootMgrConnectConsoleVariable(ConsoleErrOut));

  BOOLEAN Replaced = BootMgrUpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &gST->ConsoleInHandle,
                                                     reinterpret_cast<VOID **>(&gST->ConIn));
  // The |= operator does not short-circuit, so each console is updated even when an earlier one
  // was already replaced.
  Replaced |= BootMgrUpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                              reinterpret_cast<VOID **>(&gST->ConOut));
  Replaced |= BootMgrUpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &gST->StandardErrorHandle,
                                              reinterpret_cast<VOID **>(&gST->StdErr));
  if (Replaced) {
    // The header checksum is defined over the table with its own CRC32 field at zero, so the field
    // is cleared before the calculation.
    gST->Hdr.CRC32 = 0;
    UINT32 Crc = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Crc;
  }
  if (!OutConnected && !InConnected && !ErrConnected) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
