/*
 * Keeps HII package lists for firmware images and answers the database protocol's calls about
 * them. A call enters through a protocol table whose thunk finds the owning object and forwards to
 * a member function. New lists are parsed and checked in full before they are stored, so later
 * readers walk the package bytes without repeating the bounds checks. Packages are held by shared
 * pointers, which lets a notification work on a snapshot while callbacks add, change or remove
 * lists. List handles and notification handles are drawn from one counter.
 */
#include "HiiDatabase.h"

#include "Board.h"
#include "HiiStringPackage.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace Host {
namespace {

// RegisterPackageNotify refuses a type with any bit outside this mask.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAllNotifyTypes =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK |
    EFI_HII_DATABASE_NOTIFY_ADD_PACK;
// HII and notification handles: opaque, never reused, never a valid address.
constexpr UINTN kTokenBase = 0x4849'0000'0000'0000ULL;

// Copies the bytes because packages follow one another without alignment, so a direct 32-bit load
// could be misaligned. There is no bounds check: the caller must already know that Offset + 4 lies
// inside Data.
UINT32 Read32(std::span<const UINT8> Data, size_t Offset)
{
  UINT32 Value;
  std::memcpy(&Value, Data.data() + Offset, sizeof(Value));
  return Value;
}

// The 16-bit counterpart of Read32, with the same precondition on Offset.
UINT16 Read16(std::span<const UINT8> Data, size_t Offset)
{
  UINT16 Value;
  std::memcpy(&Value, Data.data() + Offset, sizeof(Value));
  return Value;
}

// Checks that the glyph counts in the header fit the package. With 2 narrow glyphs of 22 bytes and
// 1 wide glyph of 44 bytes, the package needs at least 8 + 44 + 44 = 96 bytes. Spare bytes after
// the glyphs are accepted.
bool ValidSimpleFonts(std::span<const UINT8> Package)
{
  if (Package.size() < sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR)) {
    return false;
  }
  size_t Narrow = Read16(Package, OFFSET_OF(EFI_HII_SIMPLE_FONT_PACKAGE_HDR, NumberOfNarrowGlyphs));
  size_t Wide = Read16(Package, OFFSET_OF(EFI_HII_SIMPLE_FONT_PACKAGE_HDR, NumberOfWideGlyphs));
  return sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + Narrow * sizeof(EFI_NARROW_GLYPH) + Wide * sizeof(EFI_WIDE_GLYPH) <=
         Package.size();
}

// Steps from layout to layout by each one's own length field. KeyboardLayouts later repeats this
// walk with no checks of its own, so whatever it relies on has to be established here.
bool ValidKeyboardLayouts(std::span<const UINT8> Package)
{
  if (Package.size() < sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR)) {
    return false;
  }
  size_t Count = Read16(Package, OFFSET_OF(EFI_HII_KEYBOARD_PACKAGE_HDR, LayoutCount));
  size_t At = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
  for (size_t Index = 0; Index < Count; Index++) {
    if (At + sizeof(EFI_HII_KEYBOARD_LAYOUT) > Package.size()) {
      return false;
    }
    size_t Length = Read16(Package, At);
    size_t Descriptors = Package[At + OFFSET_OF(EFI_HII_KEYBOARD_LAYOUT, DescriptorCount)];
    // A layout must hold its fixed part and all its key descriptors, and must end inside the
    // package. The lower bound also makes each step move forward; the upper bound keeps At within
    // the package, so the subtraction cannot wrap.
    if (Length < sizeof(EFI_HII_KEYBOARD_LAYOUT) + Descriptors * sizeof(EFI_KEY_DESCRIPTOR) ||
        Length > Package.size() - At) {
      return false;
    }
    At += Length;
  }
  return true;
}

// The family name at the end of the header has variable length, so the minimum size counts the
// fields before it. The header and the glyph offset must then lie within the package; the glyph
// blocks themselves are not examined.
bool ValidFonts(std::span<const UINT8> Package)
{
  if (Package.size() < OFFSET_OF(EFI_HII_FONT_PACKAGE_HDR, FontFamily)) {
    return false;
  }
  UINT32 HdrSize = Read32(Package, OFFSET_OF(EFI_HII_FONT_PACKAGE_HDR, HdrSize));
  UINT32 GlyphOffset = Read32(Package, OFFSET_OF(EFI_HII_FONT_PACKAGE_HDR, GlyphBlockOffset));
  return HdrSize >= OFFSET_OF(EFI_HII_FONT_PACKAGE_HDR, FontFamily) && HdrSize <= Package.size() &&
         GlyphOffset <= Package.size();
}

} // namespace

// Thunks: the firmware's calls carry the interface; the record beside it names us.
namespace {

using DatabaseRecord = HiiDatabase::Record<EFI_HII_DATABASE_PROTOCOL>;
using StringRecord = HiiDatabase::Record<EFI_HII_STRING_PROTOCOL>;

// The cast works because Protocol is the first member of Record, so both share one address. Moving
// that member, or passing a table that does not sit in a Record, would make Owner read unrelated
// memory.
HiiDatabase *OwnerOf(const EFI_HII_DATABASE_PROTOCOL *This)
{
  return This == NULL ? nullptr : reinterpret_cast<const DatabaseRecord *>(This)->Owner;
}

HiiDatabase *OwnerOf(const EFI_HII_STRING_PROTOCOL *This)
{
  return This == NULL ? nullptr : reinterpret_cast<const StringRecord *>(This)->Owner;
}

// Turns a member function into a plain function with the firmware's calling convention. Member is
// a template argument, so each instantiation is a separate function that can be stored in a
// protocol table. The type of This selects the matching OwnerOf overload.
template <auto Member, typename Protocol, typename... Args>
EFI_STATUS EFIAPI Thunk(const Protocol *This, Args... Arguments)
{
  HiiDatabase *Owner = OwnerOf(This);
  if (Owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return (Owner->*Member)(Arguments...);
}

} // namespace

HiiDatabase::HiiDatabase(Board &B) : Board_(B)
{
  using D = EFI_HII_DATABASE_PROTOCOL;
  using S = EFI_HII_STRING_PROTOCOL;
  // The owner and the table are filled in before the install below, so the first call through the
  // protocol already finds its object.
  Database_.Owner = this;
  // The entries are positional: they must stay in the order of the protocol structure's fields,
  // with argument types that match each field.
  Database_.Protocol = {
      Thunk<&HiiDatabase::NewPackageList, D, const EFI_HII_PACKAGE_LIST_HEADER *, EFI_HANDLE, EFI_HII_HANDLE *>,
      Thunk<&HiiDatabase::RemovePackageList, D, EFI_HII_HANDLE>,
      Thunk<&HiiDatabase::UpdatePackageList, D, EFI_HII_HANDLE, const EFI_HII_PACKAGE_LIST_HEADER *>,
      Thunk<&HiiDatabase::ListPackageLists, D, UINT8, const EFI_GUID *, UINTN *, EFI_HII_HANDLE *>,
      Thunk<&HiiDatabase::ExportPackageLists, D, EFI_HII_HANDLE, UINTN *, EFI_HII_PACKAGE_LIST_HEADER *>,
      Thunk<&HiiDatabase::RegisterPackageNotify, D, UINT8, const EFI_GUID *, EFI_HII_DATABASE_NOTIFY,
            EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *>,
      Thunk<&HiiDatabase::UnregisterPackageNotify, D, EFI_HANDLE>,
      Thunk<&HiiDatabase::FindKeyboardLayouts, D, UINT16 *, EFI_GUID *>,
      Thunk<&HiiDatabase::GetKeyboardLayout, D, const EFI_GUID *, UINT16 *, EFI_HII_KEYBOARD_LAYOUT *>,
      Thunk<&HiiDatabase::SetKeyboardLayout, D, const EFI_GUID *>,
      Thunk<&HiiDatabase::GetPackageListHandle, D, EFI_HII_HANDLE, EFI_HANDLE *>,
  };
  Strings_.Owner = this;
  Strings_.Protocol = {
      Thunk<&HiiDatabase::NewString, S, EFI_HII_HANDLE, EFI_STRING_ID *, const CHAR8 *, const CHAR16 *, const CHAR16 *,
            const EFI_FONT_INFO *>,
      Thunk<&HiiDatabase::GetString, S, const CHAR8 *, EFI_HII_HANDLE, EFI_STRING_ID, EFI_STRING, UINTN *,
            EFI_FONT_INFO **>,
      Thunk<&HiiDatabase::SetString, S, EFI_HII_HANDLE, EFI_STRING_ID, const CHAR8 *, const CHAR16 *,
            const EFI_FONT_INFO *>,
      Thunk<&HiiDatabase::GetLanguages, S, EFI_HII_HANDLE, CHAR8 *, UINTN *>,
      Thunk<&HiiDatabase::GetSecondaryLanguages, S, EFI_HII_HANDLE, const CHAR8 *, CHAR8 *, UINTN *>,
  };
  ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiHiiDatabaseProtocolGuid, &Database_.Protocol},
                                             {&gEfiHiiStringProtocolGuid, &Strings_.Protocol}};
  Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Pairs);
  // A null handle tells the destructor that there is nothing to uninstall; the caller learns of
  // the failure through Status().
  if (EFI_ERROR(Status_)) {
    Handle_ = nullptr;
  }
}

// The installed interfaces are members of this object, so they have to be withdrawn before its
// memory goes away. The pairs match those the constructor installed.
HiiDatabase::~HiiDatabase()
{
  ProtocolDatabase::InterfacePair Pairs[] = {{&gEfiHiiDatabaseProtocolGuid, &Database_.Protocol},
                                             {&gEfiHiiStringProtocolGuid, &Strings_.Protocol}};
  if (Handle_ != nullptr) {
    Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Pairs);
  }
}

// The pointer leads into Bytes and is good only while the package lives and its bytes stay in
// place. ValidPackage has already made sure that a GUID package is long enough to hold the field.
const EFI_GUID *HiiDatabase::Package::Guid() const
{
  if (Type != EFI_HII_PACKAGE_TYPE_GUID) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID *>(Bytes.data() + OFFSET_OF(EFI_HII_GUID_PACKAGE_HDR, Guid));
}

// Counts the list header, the packages and the end package, which is exactly what
// ExportPackageLists writes for one list. The two must change together.
UINTN HiiDatabase::PackageList::Size() const
{
  UINTN Total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + End.size();
  for (const PackagePtr &Item : Packages) {
    Total += Item->Bytes.size();
  }
  return Total;
}

// Expects at least the four header bytes, which ParsePackageList checks first. The type is byte 3,
// the top byte of the little-endian word whose low 24 bits are the length.
bool HiiDatabase::ValidPackage(std::span<const UINT8> Package)
{
  switch (Package[3]) {
  case EFI_HII_PACKAGE_TYPE_GUID:
    return Package.size() >= sizeof(EFI_HII_GUID_PACKAGE_HDR);
  case EFI_HII_PACKAGE_STRINGS:
    return Hii::ValidStringPackage(Package);
  case EFI_HII_PACKAGE_FONTS:
    return ValidFonts(Package);
  case EFI_HII_PACKAGE_SIMPLE_FONTS:
    return ValidSimpleFonts(Package);
  case EFI_HII_PACKAGE_DEVICE_PATH:
    // The path starts right after the package header, and a size of zero counts as malformed.
    // GetPackageListHandle later measures the same bytes again.
    return DevicePathSize(Package.subspan(sizeof(EFI_HII_PACKAGE_HEADER))) != 0;
  case EFI_HII_PACKAGE_KEYBOARD_LAYOUT:
    return ValidKeyboardLayouts(Package);
  default:
    // Forms, images, animations and system packages are kept as they are.
    return true;
  }
}

// Walks the packages and returns them only if the whole list is well formed. In a 64-byte list,
// the first package starts at 20; a header word of 0x04000028 gives type 4 and length 40, so the
// next starts at 60, where a 4-byte end package finishes the list at 64.
std::optional<HiiDatabase::Parsed> HiiDatabase::ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList)
{
  UINT32 Length;
  std::memcpy(&Length, &PackageList->PackageLength, sizeof(Length));
  constexpr size_t kHeader = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The shortest list accepted is a header followed by a bare end package, 20 + 4 = 24 bytes.
  if (Length < kHeader + sizeof(EFI_HII_PACKAGE_HEADER)) {
    return std::nullopt;
  }
  std::span<const UINT8> List(reinterpret_cast<const UINT8 *>(PackageList), Length);
  Parsed Result;
  size_t At = kHeader;
  while (At + sizeof(EFI_HII_PACKAGE_HEADER) <= List.size()) {
    UINT32 Header = Read32(List, At);
    size_t PackageLength = Header & 0xFFFFFF;
    UINT8 Type = UINT8(Header >> 24);
    // A length below the header size would stall the walk or make it misread the next package. The
    // loop condition keeps At below the list size, so the subtraction cannot wrap.
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || PackageLength > List.size() - At) {
      return std::nullopt;
    }
    std::span<const UINT8> Bytes = List.subspan(At, PackageLength);
    if (Type == EFI_HII_PACKAGE_END) {
      // The end package closes the list exactly.
      if (At + PackageLength != List.size()) {
        return std::nullopt;
      }
      Result.End.assign(Bytes.begin(), Bytes.end());
      return Result;
    }
    if (!ValidPackage(Bytes)) {
      return std::nullopt;
    }
    Result.Packages.push_back(std::make_shared<Package>(Package{Type, {Bytes.begin(), Bytes.end()}}));
    At += PackageLength;
  }
  // The bytes ran out before an end package was seen, so the list is refused even if each package
  // in it was valid.
  return std::nullopt;
}

// The returned pointer survives growth of Lists_, since the vector moves the owning pointers and
// not the lists. It dangles once the list is removed, so code that runs callbacks must look the
// handle up again.
HiiDatabase::PackageList *HiiDatabase::FindList(EFI_HII_HANDLE Handle) const
{
  if (Handle == NULL) {
    return nullptr;
  }
  for (const auto &List : Lists_) {
    if (List->Handle == Handle) {
      return List.get();
    }
  }
  return nullptr;
}

// Calls the matching functions package by package, and for each package in order of registration.
// Packages must be a vector that callbacks cannot reach, because it is iterated while they run.
// List is not touched after its handle is read, as a callback may destroy it.
void HiiDatabase::Notify(EFI_HII_DATABASE_NOTIFY_TYPE Type, PackageList &List, const std::vector<PackagePtr> &Packages)
{
  // Copies: a notification function may register, unregister or change lists.
  std::vector<Notification> Targets = Notifications_;
  EFI_HII_HANDLE Handle = List.Handle;
  for (const PackagePtr &Item : Packages) {
    for (const Notification &Target : Targets) {
      if ((Target.Types & Type) == 0) {
        continue;
      }
      if (Target.PackageType != EFI_HII_PACKAGE_TYPE_ALL && Target.PackageType != Item->Type) {
        continue;
      }
      // A notification with a GUID matches a GUID package that carries the same one; other
      // packages return null from Guid() and are skipped.
      if (Target.Guid && (Item->Guid() == nullptr || !SameGuid(*Target.Guid, *Item->Guid()))) {
        continue;
      }
      // An earlier callback in this same round may have unregistered this target. Handles are not
      // reused, so comparing them is enough. Functions registered during the round are not in
      // Targets and first hear of the next event.
      bool StillRegistered = std::any_of(Notifications_.begin(), Notifications_.end(),
                                         [&](const Notification &N) { return N.Handle == Target.Handle; });
      if (!StillRegistered) {
        continue;
      }
      Target.Function(Item->Type, Item->Guid(), reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Item->Bytes.data()),
                      Handle, Type);
    }
  }
}

void HiiDatabase::AddDevicePathPackage(EFI_HANDLE DriverHandle, std::vector<PackagePtr> &Packages) const
{
  VOID *Interface = nullptr;
  if (DriverHandle == NULL ||
      EFI_ERROR(Board_.Protocols().HandleProtocol(DriverHandle, &gEfiDevicePathProtocolGuid, &Interface)) ||
      Interface == nullptr) {
    return;
  }
  // A device-path package that came with the list takes precedence over the path on the driver
  // handle.
  if (std::any_of(Packages.begin(), Packages.end(),
                  [](const PackagePtr &Item) { return Item->Type == EFI_HII_PACKAGE_DEVICE_PATH; })) {
    return;
  }
  auto *Path = static_cast<const UINT8 *>(Interface);
  // The interface is a bare pointer with no length, so the search for the path's end gets a 64 KB
  // window.
  const size_t PathSize = DevicePathSize(std::span<const UINT8>(Path, SIZE_64KB));
  if (PathSize == 0) {
    return;
  }
  EFI_HII_PACKAGE_HEADER Header{};
  // The length covers the header too: a 30-byte path makes a 34-byte package.
  Header.Length = UINT32(sizeof(Header) + PathSize);
  Header.Type = EFI_HII_PACKAGE_DEVICE_PATH;
  std::vector<UINT8> Bytes(sizeof(Header) + PathSize);
  std::memcpy(Bytes.data(), &Header, sizeof(Header));
  std::memcpy(Bytes.data() + sizeof(Header), Path, PathSize);
  Packages.push_back(std::make_shared<Package>(Package{EFI_HII_PACKAGE_DEVICE_PATH, std::move(Bytes)}));
}

EFI_STATUS HiiDatabase::NewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle,
                                       EFI_HII_HANDLE *Handle)
{
  if (PackageList == NULL || Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Guid;
  std::memcpy(&Guid, &PackageList->PackageListGuid, sizeof(Guid));
  // One list per GUID and driver: a second image of the same kind registers its own.
  for (const auto &List : Lists_) {
    // A null driver handle compares like any other, so two lists with the same GUID and no driver
    // cannot coexist.
    if (SameGuid(List->Guid, Guid) && List->DriverHandle == DriverHandle) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Parsing finishes before anything is stored, so a refused list leaves the database as it was.
  std::optional<Parsed> Packages = ParsePackageList(PackageList);
  if (!Packages) {
    return EFI_INVALID_PARAMETER;
  }
  AddDevicePathPackage(DriverHandle, Packages->Packages);
  // The struct keyword is needed because the parameter PackageList hides the type of that name.
  auto List = std::make_unique<struct PackageList>();
  // The counter starts at 1 and is shared with RegisterPackageNotify, so a list and a notification
  // cannot get the same value. The first token is the base plus 8, the second the base plus 16.
  List->Handle = reinterpret_cast<EFI_HII_HANDLE>(kTokenBase + NextToken_++ * 8);
  List->Guid = Guid;
  List->DriverHandle = DriverHandle;
  List->Packages = std::move(Packages->Packages);
  List->End = std::move(Packages->End);
  struct PackageList &Added = *List;
  Lists_.push_back(std::move(List));
  *Handle = Added.Handle;
  // Notify iterates over this copy because a callback may update or remove the new list. The
  // caller's handle is already written by then.
  std::vector<PackagePtr> Announced = Added.Packages;
  Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, Added, Announced);
  return EFI_SUCCESS;
}

// The list leaves Lists_ before the callbacks run, so looking up its handle from one of them
// fails. Removed keeps the packages alive until Notify returns.
EFI_STATUS HiiDatabase::RemovePackageList(EFI_HII_HANDLE Handle)
{
  PackageList *List = FindList(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto Owned = std::find_if(Lists_.begin(), Lists_.end(), [&](const auto &Item) { return Item.get() == List; });
  std::unique_ptr<PackageList> Removed = std::move(*Owned);
  Lists_.erase(Owned);
  Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, *Removed, Removed->Packages);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::UpdatePackageList(EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList)
{
  if (PackageList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  struct PackageList *List = FindList(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The new list is parsed before any old package is dropped, so malformed input changes nothing.
  std::optional<Parsed> Packages = ParsePackageList(PackageList);
  if (!Packages) {
    return EFI_INVALID_PARAMETER;
  }
  // Every package of a type (and GUID) the new list carries is replaced.
  auto Replaced = [&](const PackagePtr &Old) {
    // If the old list has two string packages and GUID packages A and B, and the new one brings
    // one string package and A, then both string packages and A go and B stays. Equal types mean
    // that both sides have a GUID or neither does, so Old's GUID can be dereferenced.
    return std::any_of(Packages->Packages.begin(), Packages->Packages.end(), [&](const PackagePtr &New) {
      return New->Type == Old->Type && (New->Guid() == nullptr || SameGuid(*New->Guid(), *Old->Guid()));
    });
  };
  std::vector<PackagePtr> Removed;
  std::vector<PackagePtr> Kept;
  for (const PackagePtr &Old : List->Packages) {
    (Replaced(Old) ? Removed : Kept).push_back(Old);
  }
  // Removal is announced while the list holds just the kept packages, and the new ones are
  // appended afterwards. Callbacks therefore see a state that agrees with the event they receive.
  List->Packages = std::move(Kept);
  Notify(EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, *List, Removed);
  if (FindList(Handle) != List) {
    return EFI_SUCCESS; // a notification removed the list
  }
  List->Packages.insert(List->Packages.end(), Packages->Packages.begin(), Packages->Packages.end());
  Notify(EFI_HII_DATABASE_NOTIFY_ADD_PACK, *List, Packages->Packages);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::ListPackageLists(UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                         EFI_HII_HANDLE *Handle)
{
  if (HandleBufferLength == NULL || (*HandleBufferLength > 0 && Handle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID must be given exactly when the type is the GUID type. The search below depends on this
  // when it dereferences a package's GUID.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &List : Lists_) {
    bool Matches = PackageType == EFI_HII_PACKAGE_TYPE_ALL ||
                   std::any_of(List->Packages.begin(), List->Packages.end(), [&](const PackagePtr &Item) {
                     return Item->Type == PackageType && (PackageGuid == NULL || SameGuid(*Item->Guid(), *PackageGuid));
                   });
    if (Matches) {
      Found.push_back(List->Handle);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  // A caller can pass length 0 and a null buffer to learn the size. With 3 matching lists and
  // 8-byte handles, a 16-byte buffer is refused and the length becomes 24.
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *HandleBufferLength = Needed;
  std::memcpy(Handle, Found.data(), Needed);
  return EFI_SUCCESS;
}

// A null handle exports all lists back to back in registration order; otherwise just the named
// one. The total is worked out first, so a buffer that is too small receives no partial data.
EFI_STATUS HiiDatabase::ExportPackageLists(EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                           EFI_HII_PACKAGE_LIST_HEADER *Buffer)
{
  if (BufferSize == NULL || (*BufferSize > 0 && Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<PackageList *> Chosen;
  if (Handle != NULL) {
    PackageList *List = FindList(Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Chosen.push_back(List);
  } else {
    for (const auto &List : Lists_) {
      Chosen.push_back(List.get());
    }
  }
  UINTN Needed = 0;
  for (const PackageList *List : Chosen) {
    Needed += List->Size();
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *BufferSize = Needed;
  auto *Out = reinterpret_cast<UINT8 *>(Buffer);
  // Keeps handles and shared packages instead of list pointers, because the callbacks below may
  // remove lists that are still waiting for their turn.
  std::vector<std::pair<EFI_HII_HANDLE, std::vector<PackagePtr>>> Exported;
  for (const PackageList *List : Chosen) {
    // The list header is rebuilt, with the length taken from the present packages, as these may
    // have changed since the list was added.
    EFI_HII_PACKAGE_LIST_HEADER Header{List->Guid, UINT32(List->Size())};
    std::memcpy(Out, &Header, sizeof(Header));
    Out += sizeof(Header);
    for (const PackagePtr &Item : List->Packages) {
      std::memcpy(Out, Item->Bytes.data(), Item->Bytes.size());
      Out += Item->Bytes.size();
    }
    std::memcpy(Out, List->End.data(), List->End.size());
    Out += List->End.size();
    Exported.emplace_back(List->Handle, List->Packages);
  }
  // Callbacks start after the whole buffer is written, so nothing they change can alter this
  // export. A list that one of them removed is no longer found and is passed over.
  for (auto &[ListHandle, Packages] : Exported) {
    if (PackageList *List = FindList(ListHandle)) {
      Notify(EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, *List, Packages);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::RegisterPackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                              EFI_HII_DATABASE_NOTIFY Notify, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                              EFI_HANDLE *NotifyHandle)
{
  if (Notify == NULL || NotifyHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // At least one event must be asked for, and unknown bits are refused.
  if (NotifyType == 0 || (NotifyType & ~kAllNotifyTypes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  Notification Entry{reinterpret_cast<EFI_HANDLE>(kTokenBase + NextToken_++ * 8), PackageType, std::nullopt, Notify,
                     NotifyType};
  if (PackageGuid != NULL) {
    Entry.Guid = *PackageGuid;
  }
  Notifications_.push_back(Entry);
  *NotifyHandle = Entry.Handle;
  return EFI_SUCCESS;
}

// May be called from inside a callback: Notify loops over its own copy and checks the live vector
// before each call.
EFI_STATUS HiiDatabase::UnregisterPackageNotify(EFI_HANDLE NotificationHandle)
{
  auto Found = std::find_if(Notifications_.begin(), Notifications_.end(),
                            [&](const Notification &N) { return N.Handle == NotificationHandle; });
  if (NotificationHandle == NULL || Found == Notifications_.end()) {
    return EFI_NOT_FOUND;
  }
  Notifications_.erase(Found);
  return EFI_SUCCESS;
}

// Returns views into the stored packages without copying. They are valid until a list is changed
// or removed, so callers should use them at once.
std::vector<std::span<const UINT8>> HiiDatabase::KeyboardLayouts() const
{
  std::vector<std::span<const UINT8>> Layouts;
  for (const auto &List : Lists_) {
    for (const PackagePtr &Item : List->Packages) {
      if (Item->Type != EFI_HII_PACKAGE_KEYBOARD_LAYOUT) {
        continue;
      }
      std::span<const UINT8> Bytes(Item->Bytes);
      size_t Count = Read16(Bytes, OFFSET_OF(EFI_HII_KEYBOARD_PACKAGE_HDR, LayoutCount));
      size_t At = sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR);
      for (size_t Index = 0; Index < Count; Index++) {
        // No bounds check is needed here, as ValidKeyboardLayouts accepted these lengths when the
        // package was parsed.
        size_t Length = Read16(Bytes, At);
        Layouts.push_back(Bytes.subspan(At, Length));
        At += Length;
      }
    }
  }
  return Layouts;
}

// Returns a copy, so the result does not depend on the list staying registered. If several layouts
// share a GUID, the first in registration order wins.
std::optional<std::vector<UINT8>> HiiDatabase::LayoutBytes(const EFI_GUID &KeyGuid) const
{
  for (std::span<const UINT8> Layout : KeyboardLayouts()) {
    // Layouts follow one another unaligned.
    EFI_GUID Guid;
    std::memcpy(&Guid, Layout.data() + OFFSET_OF(EFI_HII_KEYBOARD_LAYOUT, Guid), sizeof(Guid));
    if (SameGuid(Guid, KeyGuid)) {
      return std::vector<UINT8>(Layout.begin(), Layout.end());
    }
  }
  return std::nullopt;
}

EFI_STATUS HiiDatabase::FindKeyboardLayouts(UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer)
{
  if (KeyGuidBufferLength == NULL || (*KeyGuidBufferLength > 0 && KeyGuidBuffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID> Guids;
  for (std::span<const UINT8> Layout : KeyboardLayouts()) {
    EFI_GUID Guid;
    std::memcpy(&Guid, Layout.data() + OFFSET_OF(EFI_HII_KEYBOARD_LAYOUT, Guid), sizeof(Guid));
    Guids.push_back(Guid);
  }
  if (Guids.empty()) {
    return EFI_NOT_FOUND;
  }
  size_t Needed = Guids.size() * sizeof(EFI_GUID);
  // The caller's length field has 16 bits: 4095 GUIDs take 65520 bytes and fit, while 4096 would
  // take 65536.
  if (Needed > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*KeyGuidBufferLength < Needed) {
    *KeyGuidBufferLength = UINT16(Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  *KeyGuidBufferLength = UINT16(Needed);
  std::memcpy(KeyGuidBuffer, Guids.data(), Needed);
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::GetKeyboardLayout(const EFI_GUID *KeyGuid, UINT16 *KeyboardLayoutLength,
                                          EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout)
{
  if (KeyboardLayoutLength == NULL || (*KeyboardLayoutLength > 0 && KeyboardLayout == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // No GUID: the current layout.
  if (KeyGuid == NULL && !CurrentLayout_) {
    return EFI_NOT_FOUND;
  }
  // The current layout is remembered by GUID and looked up afresh, so it yields EFI_NOT_FOUND once
  // no list carries it any more.
  std::optional<std::vector<UINT8>> Layout = LayoutBytes(KeyGuid != NULL ? *KeyGuid : *CurrentLayout_);
  if (!Layout) {
    return EFI_NOT_FOUND;
  }
  // Narrowing the size to 16 bits loses nothing, because a layout's length came from its own
  // 16-bit field.
  if (*KeyboardLayoutLength < Layout->size()) {
    *KeyboardLayoutLength = UINT16(Layout->size());
    return EFI_BUFFER_TOO_SMALL;
  }
  *KeyboardLayoutLength = UINT16(Layout->size());
  std::memcpy(KeyboardLayout, Layout->data(), Layout->size());
  return EFI_SUCCESS;
}

EFI_STATUS HiiDatabase::SetKeyboardLayout(const EFI_GUID *KeyGuid)
{
  if (KeyGuid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A layout must be present in some keyboard package before it can become current.
  if (!LayoutBytes(*KeyGuid)) {
    return EFI_NOT_FOUND;
  }
  CurrentLayout_ = *KeyGuid;
  return EFI_SUCCESS;
}

// Finds the first handle whose installed device path is byte for byte the same as Path.
EFI_HANDLE HiiDatabase::HandleWithDevicePath(std::span<const UINT8> Path) const
{
  for (EFI_HANDLE Candidate : Board_.Protocols().HandlesWith(gEfiDevicePathProtocolGuid)) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Board_.Protocols().HandleProtocol(Candidate, &gEfiDevicePathProtocolGuid, &Interface)) ||
        Interface == nullptr) {
      continue;
    }
    // The installed path is trusted to end: the board built it or checked it.
    auto *Bytes = static_cast<const UINT8 *>(Interface);
    size_t Size = DevicePathSize(std::span<const UINT8>(Bytes, SIZE_64KB));
    // The sizes are compared first, so memcmp does not read past the end of either path.
    if (Size == Path.size() && std::memcmp(Bytes, Path.data(), Size) == 0) {
      return Candidate;
    }
  }
  return nullptr;
}

EFI_STATUS HiiDatabase::GetPackageListHandle(EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle)
{
  if (DriverHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *List = FindList(PackageListHandle);
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (List->DriverHandle != NULL) {
    *DriverHandle = List->DriverHandle;
    return EFI_SUCCESS;
  }
  // Without a driver handle, a device-path package names the controller.
  for (const PackagePtr &Item : List->Packages) {
    if (Item->Type != EFI_HII_PACKAGE_DEVICE_PATH) {
      continue;
    }
    std::span<const UINT8> Path = std::span<const UINT8>(Item->Bytes).subspan(sizeof(EFI_HII_PACKAGE_HEADER));
    // A package may have bytes after its path, and trimming to the measured size keeps them from
    // spoiling the size comparison in HandleWithDevicePath.
    EFI_HANDLE Found = HandleWithDevicePath(Path.first(DevicePathSize(Path)));
    if (Found != nullptr) {
      *DriverHandle = Found;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

} // namespace Host
