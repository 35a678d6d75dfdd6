// dh: the handle database: every handle with its protocols, the handles of one protocol,
// one handle in detail with its driver-model relations, and GUID and name translation.
#include "UefiShellDriver1CommandsLib.h"
#include "UefiShellDriver1CommandsLibStrDefs.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/LoadedImage.h>

namespace {

// Answers questions about the handle database: a list of handles, one handle in detail, or a
// translation between GUIDs and protocol names. The entry point settles the language, then the
// arguments choose the branch. Lists go through a protocol lookup to an array walk, and both lists
// and single handles end in the same detail routine, which grows one string of protocols and can
// add the driver-model relations. Names, texts and handle arrays come from pool and are freed by
// the routine that asked for them, while protocol interfaces are only borrowed.
constexpr PARAM_DEFINITION mDhParams[] = {
    {u"-p", PARAM_KIND_VALUE},  {u"-d", PARAM_KIND_FLAG},  {u"-v", PARAM_KIND_FLAG}, {u"-verbose", PARAM_KIND_FLAG},
    {u"-sfo", PARAM_KIND_FLAG}, {u"-l", PARAM_KIND_VALUE}, {nullptr, PARAM_KIND_END}};

// Copied to pool when no language was given, so that the entry point can free whichever string it
// holds in the same way.
constexpr CHAR8 mDefaultLanguage[] = "en-us";

const CHAR16 *YesNo(BOOLEAN Value)
{
  return Value ? u"YES" : u"NO";
}

// The device name of a handle, and the status of the lookup.
EFI_STATUS DeviceNameOf(EFI_HANDLE Handle, const CHAR8 *Language, CHAR16 **Name)
{
  *Name = nullptr;
  return mShellProtocol->GetDeviceName(Handle, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH,
                                       Language, Name);
}

// Prints Id with the handle's number and its device name (or "<Unknown>").
EFI_STATUS ShowNamedHandle(EFI_STRING_ID Id, EFI_HANDLE Handle, const CHAR8 *Language)
{
  CHAR16 *Name = nullptr;
  EFI_STATUS Status = DeviceNameOf(Handle, Language, &Name);
  DRIVER1_PRINT(Id, HandleToIndex(Handle), Name != NULL ? Name : u"<Unknown>");
  if (Name != NULL) {
    PoolFree(Name);
  }
  return Status;
}

// A driver's name, else its image's file name.
EFI_STATUS ShowDriverLine(EFI_HANDLE Driver, const CHAR8 *Language)
{
  CHAR16 *Name = nullptr;
  EFI_STATUS Status = QueryDriverName(Driver, Language, &Name);
  // Success with a null name is treated like a failure. The status then becomes that of the file
  // name lookup, so a driver without a name can still report success.
  if (EFI_ERROR(Status) || Name == NULL) {
    Status = QueryImageFileName(Driver, &Name);
  }
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER4B, HandleToIndex(Driver), Name != NULL ? Name : u"<Unknown>");
  if (Name != NULL) {
    PoolFree(Name);
  }
  return Status;
}

// Runs Show for each handle of a relation list, after its heading; the last status.
EFI_STATUS ShowRelationList(EFI_STRING_ID HeadingId, EFI_STRING_ID LineId, const EFI_HANDLE *Handles, UINTN Count,
                            const CHAR8 *Language, EFI_STATUS Status)
{
  DRIVER1_PRINT(HeadingId, Count == 0 ? u"<None>" : u"");
  // With Count zero the caller's Status comes back unchanged, so an empty list does not replace an
  // earlier result. Otherwise the lookup for the last handle decides it.
  for (UINTN Index = 0; Index < Count; Index++) {
    Status = ShowNamedHandle(LineId, Handles[Index], Language);
  }
  return Status;
}

// Pairs of a count and a pool array, filled by separate queries on one handle. It must start
// zeroed, because the free routine releases whatever is non-null and the printing loops run up to
// the counts.
struct RELATIONS {
  UINTN DriverCount;
  EFI_HANDLE *Drivers;
  UINTN ParentCount;
  EFI_HANDLE *Parents;
  UINTN ChildCount;
  EFI_HANDLE *Children;
};

// Leaves the pointers and counts as they were, so it must run once per filled struct, after the
// last use of the lists.
VOID FreeRelations(RELATIONS &Relations)
{
  EFI_HANDLE *Lists[] = {Relations.Drivers, Relations.Parents, Relations.Children};
  for (EFI_HANDLE *List : Lists) {
    if (List != NULL) {
      PoolFree(List);
    }
  }
}

EFI_STATUS ShowDeviceSection(EFI_HANDLE Handle, const CHAR8 *Language, const RELATIONS &Relations,
                             BOOLEAN Configuration, BOOLEAN Diagnostics)
{
  CHAR16 *Name = nullptr;
  EFI_STATUS Status = DeviceNameOf(Handle, Language, &Name);
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER1, Name != NULL ? Name : u"<Unknown>");
  if (Name != NULL) {
    PoolFree(Name);
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  // A handle without a device path is normal; it skips the conversion and prints as "<None>". The
  // text is pool memory, freed after the line, while the path itself is only read.
  CHAR16 *PathText = DevicePath != NULL ? DevicePathAsText(DevicePath, TRUE, FALSE) : nullptr;
  // The parent test comes first: 0 parents and 2 children is ROOT, 1 parent and 2 children is BUS,
  // 1 parent and no children is DEVICE.
  const CHAR16 *Type = Relations.ParentCount == 0 ? u"ROOT" : (Relations.ChildCount > 0 ? u"BUS" : u"DEVICE");
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER2, PathText != NULL ? PathText : u"<None>", Type, YesNo(Configuration),
                YesNo(Diagnostics));
  if (PathText != NULL) {
    PoolFree(PathText);
  }
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER3, Relations.DriverCount == 0 ? u"<None>" : u"");
  for (UINTN Index = 0; Index < Relations.DriverCount; Index++) {
    Status = ShowDriverLine(Relations.Drivers[Index], Language);
  }
  // Status is threaded through both lists, so the result is that of the last name lookup made in
  // this section, whichever list it came from.
  Status = ShowRelationList(STR_DH_OUTPUT_DRIVER5, STR_DH_OUTPUT_DRIVER5B, Relations.Parents, Relations.ParentCount,
                            Language, Status);
  return ShowRelationList(STR_DH_OUTPUT_DRIVER6, STR_DH_OUTPUT_DRIVER6B, Relations.Children, Relations.ChildCount,
                          Language, Status);
}

VOID ShowManagedControllers(EFI_HANDLE Driver, const EFI_HANDLE *Controllers, UINTN Count, const CHAR8 *Language)
{
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER9, Count == 0 ? u"None" : u"");
  for (UINTN Index = 0; Index < Count; Index++) {
    ShowNamedHandle(STR_DH_OUTPUT_DRIVER9B, Controllers[Index], Language);
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    // Giving both the driver and the controller narrows the answer to the children this driver has
    // on that controller. A failure drops the child lines of this controller alone, and the walk
    // goes on with the next.
    if (EFI_ERROR(
            FilterHandlesByRelation(Driver, Controllers[Index], REL_DEVICE | REL_CHILD, &ChildCount, &Children))) {
      continue;
    }
    for (UINTN Child = 0; Child < ChildCount; Child++) {
      ShowNamedHandle(STR_DH_OUTPUT_DRIVER6C, Children[Child], Language);
    }
    PoolFree(Children);
  }
}

VOID ShowDriverSection(EFI_HANDLE Handle, const EFI_DRIVER_BINDING_PROTOCOL *Binding, const CHAR8 *Language,
                       BOOLEAN Configuration, BOOLEAN Diagnostics)
{
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = nullptr;
  // Here the driver is given and the controller left null, the reverse of the device queries: it
  // asks which controllers this driver manages. The later loops and the free rely on the zero and
  // null starting values, not on a status.
  FilterHandlesByRelation(Handle, nullptr, REL_DEVICE | REL_CONTROLLER, &ControllerCount, &Controllers);
  UINTN ChildTotal = 0;
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    UINTN ChildCount = 0;
    // The children are totalled before anything is printed, because the driver's kind appears
    // above the list of controllers. Only counts are wanted, so no buffer is passed and there is
    // nothing to free.
    if (!EFI_ERROR(FilterHandlesByRelation(Handle, Controllers[Index], REL_DEVICE | REL_CHILD, &ChildCount, nullptr))) {
      ChildTotal += ChildCount;
    }
  }
  CHAR16 *Name = nullptr;
  QueryDriverName(Handle, Language, &Name);
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER7, HandleToIndex(Handle), Name != NULL ? Name : u"<Unknown>");
  if (Name != NULL) {
    PoolFree(Name);
    // The file name lookup can return before it writes its output. Without this reset the freed
    // name could then be printed and freed a second time.
    Name = nullptr;
  }
  QueryImageFileName(Handle, &Name);
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER7B, Name != NULL ? Name : u"<Unknown>");
  if (Name != NULL) {
    PoolFree(Name);
  }
  // One child on any managed controller makes the driver a bus driver. With 2 controllers and 0
  // children it is "Device", and with no controllers the kind can't be told.
  const CHAR16 *Type = ChildTotal > 0 ? u"Bus" : (ControllerCount > 0 ? u"Device" : u"<Unknown>");
  DRIVER1_PRINT(STR_DH_OUTPUT_DRIVER8, (UINTN)Binding->Version, Type, YesNo(Configuration), YesNo(Diagnostics));
  ShowManagedControllers(Handle, Controllers, ControllerCount, Language);
  if (Controllers != NULL) {
    PoolFree(Controllers);
  }
}

SHELL_STATUS DhWithPackage(const LIST_LINK *Package, const CHAR8 *Language)
{
  const BOOLEAN Sfo = GetFlagPresent(Package, u"-sfo");
  const BOOLEAN DriverInfo = GetFlagPresent(Package, u"-d");
  const BOOLEAN Verbose = GetFlagPresent(Package, u"-v") || GetFlagPresent(Package, u"-verbose");
  // The flag and its value are read separately, so that "-p" without a value can be told from no
  // "-p" at all. The latter is valid and lists the handles unfiltered.
  const BOOLEAN Protocol = GetFlagPresent(Package, u"-p");
  const CHAR16 *ProtocolText = GetFlagValue(Package, u"-p");
  const CHAR16 *Argument = GetPositionalArg(Package, 1);
  const CHAR16 *Decode = u"decode";

  // StriColl ignores case, so "DECODE" works too. Without a collation protocol the word is not
  // recognised and falls through to be read as a handle.
  const BOOLEAN IsDecode = Argument != NULL && gUnicodeCollation != NULL &&
                           gUnicodeCollation->StriColl(gUnicodeCollation, (CHAR16 *)Argument, (CHAR16 *)Decode) == 0;
  if (Argument == NULL || IsDecode) {
    if (Protocol && ProtocolText == NULL) {
      DRIVER1_PRINT(STR_GEN_NO_VALUE, u"dh", u"-p");
      return SHELL_INVALID_PARAMETER;
    }
    // Decoding comes before the header is printed and takes no notice of the display flags.
    if (IsDecode) {
      return DecodeProtocolGuids(ProtocolText, Language);
    }
    if (Sfo) {
      DRIVER1_PRINT(STR_GEN_SFO_HEADER, u"dh");
    }
    return ShowHandlesForProtocolText(ProtocolText, Verbose, Sfo, Language, DriverInfo);
  }
  // Reached with an argument that is not the decode word, thus a handle. A handle and a protocol
  // filter exclude each other, so the combination is refused before the handle is looked up.
  if (Protocol) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"dh");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = nullptr;
  if (!HandleFromArgument(Argument, &Handle) || Handle == NULL) {
    DRIVER1_PRINT(STR_GEN_INV_HANDLE, u"dh", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  if (Sfo) {
    DRIVER1_PRINT(STR_GEN_SFO_HEADER, u"dh");
  }
  ShowHandleDetail(Handle, Verbose, Sfo, Language, DriverInfo, FALSE);
  return SHELL_SUCCESS;
}

} // namespace

// Tries the text as a GUID first and as a protocol name second. A name could only be mistaken for
// a GUID if it had the exact 8-4-4-4-12 hexadecimal shape.
SHELL_STATUS EFIAPI ShowHandlesForProtocolText(const CHAR16 *ProtocolText, BOOLEAN Verbose, BOOLEAN Sfo,
                                               const CHAR8 *Language, BOOLEAN DriverInfo)
{
  if (ProtocolText == NULL) {
    return ShowHandlesWithProtocol(nullptr, Verbose, Sfo, Language, DriverInfo);
  }
  EFI_GUID Parsed = {};
  if (!EFI_ERROR(ParseGuidText(ProtocolText, &Parsed))) {
    return ShowHandlesWithProtocol(&Parsed, Verbose, Sfo, Language, DriverInfo);
  }
  EFI_GUID *Named = nullptr;
  if (EFI_ERROR(NameToGuid(ProtocolText, Language, &Named)) || Named == NULL) {
    DRIVER1_PRINT(STR_DH_NO_NAME_FOUND, ProtocolText);
    return SHELL_NOT_FOUND;
  }
  return ShowHandlesWithProtocol(Named, Verbose, Sfo, Language, DriverInfo);
}

SHELL_STATUS EFIAPI ShowHandlesWithProtocol(const EFI_GUID *Protocol, BOOLEAN Verbose, BOOLEAN Sfo,
                                            const CHAR8 *Language, BOOLEAN DriverInfo)
{
  if (!Sfo) {
    if (Protocol == NULL) {
      DRIVER1_PRINT(STR_DH_OUTPUT_ALL_HEADER);
    } else {
      CHAR16 *Name = GuidToName(Protocol, nullptr);
      if (Name != NULL) {
        DRIVER1_PRINT(STR_DH_OUTPUT_NAME_HEADER, Name);
        PoolFree(Name);
      } else {
        DRIVER1_PRINT(STR_DH_OUTPUT_GUID_HEADER, Protocol);
      }
    }
  }
  EFI_HANDLE *Handles = HandlesWithProtocol(Protocol);
  // No matching handle is not an error: the header stands alone and the command succeeds.
  if (Handles == NULL) {
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = ShowHandleArray(Handles, Verbose, Sfo, Language, DriverInfo);
  PoolFree(Handles);
  return Result;
}

// Needs a non-null array that ends with a null entry. The break is polled after a handle has been
// printed, so an abort never cuts a handle's output short and the first handle is shown even if a
// break is pending.
SHELL_STATUS EFIAPI ShowHandleArray(const EFI_HANDLE *Handles, BOOLEAN Verbose, BOOLEAN Sfo, const CHAR8 *Language,
                                    BOOLEAN DriverInfo)
{
  for (UINTN Index = 0; Handles[Index] != NULL; Index++) {
    ShowHandleDetail(Handles[Index], Verbose, Sfo, Language, DriverInfo, TRUE);
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

VOID EFIAPI ShowHandleDetail(EFI_HANDLE Handle, BOOLEAN Verbose, BOOLEAN Sfo, const CHAR8 *Language, BOOLEAN DriverInfo,
                             BOOLEAN Multiple)
{
  const UINTN Number = HandleToIndex(Handle);
  // This branch returns before the driver section and passes FALSE for both detail flags, so "-v"
  // and "-d" change nothing in this format. A missing text becomes an empty field, which keeps the
  // columns in place.
  if (Sfo) {
    CHAR16 *Text = DescribeHandleProtocols(Handle, Language, u";", FALSE, FALSE);
    DRIVER1_PRINT(STR_DH_OUTPUT_SFO, Multiple ? u"HandlesInfo" : u"HandleInfo", u"DriverName", u"ControllerName",
                  Number, u"DevPath", Text != NULL ? Text : u"");
    if (Text != NULL) {
      PoolFree(Text);
    }
    return;
  }
  CHAR16 *Text = nullptr;
  if (Multiple) {
    Text = DescribeHandleProtocols(Handle, Language, u" ", Verbose, TRUE);
    DRIVER1_PRINT(STR_DH_OUTPUT_ALL_LINE, Number, Text);
  } else {
    // A single verbose handle puts its protocols on separate lines; the list form keeps to spaces
    // even when verbose.
    Text = DescribeHandleProtocols(Handle, Language, Verbose ? u"\r\n" : u" ", Verbose, TRUE);
    if (Verbose) {
      DRIVER1_PRINT(STR_DH_OUTPUT_SINGLE_VERBOSE, Number, Handle, Text);
    } else {
      DRIVER1_PRINT(STR_DH_OUTPUT_SINGLE, Number, Text);
    }
  }
  if (DriverInfo) {
    ShowDriverModelDetail(Handle, Language);
  }
  if (Text != NULL) {
    PoolFree(Text);
  }
}

// Grows one pool string, which the caller frees. Protocols A and B with separator ";" and both
// flags off give "%HA%N;%HB%N;", the highlight codes being stored as plain characters. The result
// is null when the query fails or the handle has no protocols, so callers must allow for that.
CHAR16 *EFIAPI DescribeHandleProtocols(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator,
                                       BOOLEAN Verbose, BOOLEAN Extended)
{
  EFI_GUID **Protocols = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The separator goes in front of each protocol but the first; the one after the last protocol
    // is added once the loop is done.
    if (Text != NULL) {
      GrowAppendString(&Text, &Size, Separator, 0);
    }
    GrowAppendString(&Text, &Size, u"%H", 0);
    CHAR16 *Name = GuidToName(Protocols[Index], Language);
    if (Name != NULL) {
      GrowAppendString(&Text, &Size, Name, 0);
      PoolFree(Name);
    } else {
      // A GUID prints as 32 digits and 4 hyphens, 36 characters, so 40 leaves room for the
      // terminator. UnicodeFormat takes the buffer size in bytes, hence sizeof.
      CHAR16 GuidText[40] = {};
      UnicodeFormat(GuidText, sizeof(GuidText), u"%g", Protocols[Index]);
      GrowAppendString(&Text, &Size, GuidText, 0);
    }
    GrowAppendString(&Text, &Size, u"%N", 0);
    VOID *Interface = nullptr;
    if (Verbose && !EFI_ERROR(gBS->HandleProtocol(Handle, Protocols[Index], &Interface))) {
      // Sixteen digits: interfaces may lie above 4 GiB.
      CHAR16 Address[17] = {};
      UnicodeFormat(Address, sizeof(Address), u"%lx", Interface);
      GrowAppendString(&Text, &Size, u"(%H", 0);
      GrowAppendString(&Text, &Size, Address, 0);
      GrowAppendString(&Text, &Size, u"%N)", 0);
    }
    // The dump is set off by the separator in verbose mode and by parentheses otherwise. Null
    // means there is nothing to add, and the protocol keeps its bare name.
    CHAR16 *Dump = Extended ? DumpProtocolOnHandle(Handle, Protocols[Index], Verbose) : nullptr;
    if (Dump != NULL) {
      GrowAppendString(&Text, &Size, Verbose ? Separator : u"(", 0);
      GrowAppendString(&Text, &Size, Dump, 0);
      if (!Verbose) {
        GrowAppendString(&Text, &Size, u")", 0);
      }
      PoolFree(Dump);
    }
  }
  // The firmware allocates this array for the caller, but the GUIDs it points to are not the
  // caller's, so one free is enough.
  PoolFree(Protocols);
  if (Text != NULL && *Text != 0) {
    GrowAppendString(&Text, &Size, Separator, 0);
  }
  return Text;
}

// Prints the handle in up to two roles: as a device if it has relations, then as a driver if it
// carries a driver binding. A handle can be both, and one that is neither prints nothing and
// succeeds.
EFI_STATUS EFIAPI ShowDriverModelDetail(EFI_HANDLE Handle, const CHAR8 *Language)
{
  RELATIONS Relations = {};
  FilterHandlesByRelation(nullptr, Handle, REL_DRIVER_BINDING | REL_DEVICE_DRIVER, &Relations.DriverCount,
                          &Relations.Drivers);
  FilterHandlesByRelation(nullptr, Handle, REL_PARENT, &Relations.ParentCount, &Relations.Parents);
  ControllerChildHandles(Handle, &Relations.ChildCount, &Relations.Children);
  const BOOLEAN Configuration = HandleHasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid) ||
                                HandleHasProtocol(Handle, &gEfiDriverConfiguration2ProtocolGuid);
  const BOOLEAN Diagnostics = HandleHasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid) ||
                              HandleHasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid);

  EFI_STATUS Status = EFI_SUCCESS;
  if (Relations.DriverCount > 0 || Relations.ParentCount > 0 || Relations.ChildCount > 0) {
    Status = ShowDeviceSection(Handle, Language, Relations, Configuration, Diagnostics);
  }
  // Freed before the status is tested, so that the early return can't leak the lists. The driver
  // section runs its own queries and does not need them.
  FreeRelations(Relations);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  // A handle without a driver binding is an ordinary case, not a failure. GET_PROTOCOL only
  // borrows the interface, so no matching close is needed.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Binding == NULL) {
    return EFI_SUCCESS;
  }
  ShowDriverSection(Handle, Binding, Language, Configuration, Diagnostics);
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI DecodeProtocolGuids(const CHAR16 *ProtocolText, const CHAR8 *Language)
{
  EFI_GUID Parsed = {};
  // Text that is no GUID must be a name and is translated the other way. An unknown name is
  // reported, yet the command still succeeds. GUID text leaves its value in Parsed for the loop
  // below.
  if (ProtocolText != NULL && EFI_ERROR(ParseGuidText(ProtocolText, &Parsed))) {
    EFI_GUID *Named = nullptr;
    if (EFI_ERROR(NameToGuid(ProtocolText, Language, &Named)) || Named == NULL) {
      DRIVER1_PRINT(STR_DH_NO_NAME_FOUND, ProtocolText);
    } else {
      DRIVER1_PRINT(STR_DH_OUTPUT_DECODE, ProtocolText, Named);
    }
    return SHELL_SUCCESS;
  }
  EFI_GUID *Guids = &Parsed;
  UINTN Count = 1;
  if (ProtocolText == NULL) {
    Count = 0;
    // The first call passes no buffer and exists to learn the count. Any answer other than "too
    // small" means there is nothing to list.
    if (ListKnownGuids(nullptr, &Count) != EFI_BUFFER_TOO_SMALL) {
      return SHELL_SUCCESS;
    }
    Guids = (EFI_GUID *)PoolAllocZeroed(Count * sizeof(EFI_GUID));
    if (Guids == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(ListKnownGuids(Guids, &Count))) {
      // A zero count skips the loop but still reaches the free below.
      Count = 0;
    }
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = GuidToName(&Guids[Index], Language);
    if (Name != NULL) {
      DRIVER1_PRINT(STR_DH_OUTPUT_DECODE, Name, &Guids[Index]);
      PoolFree(Name);
    } else {
      DRIVER1_PRINT(STR_DH_NO_GUID_FOUND, &Guids[Index]);
    }
  }
  // Guids points either at the local Parsed or at pool memory, and only the latter may be freed.
  if (Guids != &Parsed) {
    PoolFree(Guids);
  }
  return SHELL_SUCCESS;
}

EFI_STATUS EFIAPI QueryDriverName(EFI_HANDLE Driver, const CHAR8 *Language, CHAR16 **Name)
{
  *Name = nullptr;
  constexpr const EFI_GUID *Protocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  // The newer name protocol is tried first. Both can be read through one pointer type because
  // their members come in the same order.
  for (const EFI_GUID *Protocol : Protocols) {
    if (!EFI_ERROR(gBS->OpenProtocol(Driver, Protocol, (VOID **)&ComponentName, gImageHandle, nullptr,
                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
        ComponentName != NULL) {
      break;
    }
    ComponentName = nullptr;
  }
  if (ComponentName == NULL) {
    return EFI_NOT_FOUND;
  }
  CHAR8 *Best = BestDriverLanguage(ComponentName->SupportedLanguages, Language, FALSE);
  CHAR16 *DriverName = nullptr;
  EFI_STATUS Status = ComponentName->GetDriverName(ComponentName, Best, &DriverName);
  if (Best != NULL) {
    PoolFree(Best);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (DriverName == NULL) {
    return EFI_NOT_FOUND;
  }
  *Name = (CHAR16 *)PoolAllocCopy(StrSize(DriverName), DriverName);
  // The string from GetDriverName belongs to the driver, so callers get a pool copy that they must
  // free.
  return *Name == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryImageFileName(EFI_HANDLE Handle, CHAR16 **Name)
{
  if (Handle == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded, gImageHandle, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Name = DevicePathAsText(Loaded->FilePath, TRUE, TRUE);
  return *Name == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Checks the shape only: hexadecimal runs of 8, 4, 4, 4 and 12 digits joined by hyphens, with no
// braces or spaces. Each hyphen, and the terminator, closes a segment and compares its length.
BOOLEAN EFIAPI LooksLikeGuidText(const CHAR16 *Text)
{
  if (Text == NULL) {
    return FALSE;
  }
  constexpr UINTN SegmentLengths[] = {8, 4, 4, 4, 12};
  UINTN Segment = 0;
  UINTN Length = 0;
  for (const CHAR16 *Walk = Text;; Walk++) {
    if (*Walk == u'-' || *Walk == 0) {
      // The bound is tested first, so a sixth segment is refused before the table is indexed.
      if (Segment >= ARRAY_SIZE(SegmentLengths) || Length != SegmentLengths[Segment]) {
        return FALSE;
      }
      Segment++;
      Length = 0;
      if (*Walk == 0) {
        // Text that stops early fails here: "12345678" passes the first length check, but Segment
        // is then 1, not 5.
        return Segment == ARRAY_SIZE(SegmentLengths);
      }
      continue;
    }
    if (!IsHexDigitChar(*Walk)) {
      return FALSE;
    }
    Length++;
  }
}

EFI_STATUS EFIAPI ParseGuidText(const CHAR16 *Text, EFI_GUID *Guid)
{
  if (!LooksLikeGuidText(Text)) {
    return EFI_UNSUPPORTED;
  }
  // Collects four bits per digit up to the next hyphen or the end: "1A" gives 1, then (1 << 4) |
  // 10, which is 26. The shape check beforehand keeps the start offsets inside the text and the
  // values within their fields.
  auto FieldAt = [Text](UINTN Start) {
    UINT64 Value = 0;
    for (const CHAR16 *Walk = &Text[Start]; *Walk != 0 && *Walk != u'-'; Walk++) {
      Value = (Value << 4) | HexDigitValue(*Walk);
    }
    return Value;
  };
  Guid->Data1 = (UINT32)FieldAt(0);
  // Offsets follow from the segment lengths: 8 digits and a hyphen put the second field at 9, then
  // 9 + 5 = 14 and 14 + 5 = 19.
  Guid->Data2 = (UINT16)FieldAt(9);
  Guid->Data3 = (UINT16)FieldAt(14);
  UINTN Byte = 0;
  BOOLEAN High = TRUE;
  // The last two segments form one run of eight bytes in text order, so the hyphen between them is
  // skipped. Two digits make a byte: "C9" stores 0xC0 first, then ORs in 9 and moves on.
  for (const CHAR16 *Walk = &Text[19]; *Walk != 0 && Byte < 8; Walk++) {
    if (*Walk == u'-') {
      continue;
    }
    if (High) {
      Guid->Data4[Byte] = (UINT8)(HexDigitValue(*Walk) << 4);
    } else {
      Guid->Data4[Byte++] |= (UINT8)HexDigitValue(*Walk);
    }
    High = !High;
  }
  return EFI_SUCCESS;
}

// Expects a hexadecimal digit and does not check. Whatever is not 0-9 or a-f is taken as an
// upper-case letter, so 'f' and 'F' both give 15, while other characters give meaningless values.
UINTN EFIAPI HexDigitValue(CHAR16 Char)
{
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  return Char - u'A' + 10;
}

SHELL_STATUS EFIAPI DhCommandMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  LIST_LINK *Package = nullptr;
  EFI_STATUS ParseStatus = EFI_SUCCESS;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!Driver1ParseLine(u"dh", mDhParams, &Package, &ParseStatus, &Result)) {
    return Result;
  }
  CHAR8 *Language = nullptr;
  // The command name counts as one, which leaves room for a single handle or the decode word.
  if (CountPositionalArgs(Package) > 2) {
    DRIVER1_PRINT(STR_GEN_TOO_MANY, u"dh");
    Result = SHELL_INVALID_PARAMETER;
  } else if (!LanguageFromPackage(u"dh", Package, &Language)) {
    Result = SHELL_INVALID_PARAMETER;
  } else {
    if (Language == NULL) {
      Language = (CHAR8 *)PoolAllocCopy(sizeof(mDefaultLanguage), mDefaultLanguage);
    }
    Result = Language == NULL ? SHELL_OUT_OF_RESOURCES : DhWithPackage(Package, Language);
  }
  if (Language != NULL) {
    PoolFree(Language);
  }
  FreeParsedLine(Package);
  return Result;
}
