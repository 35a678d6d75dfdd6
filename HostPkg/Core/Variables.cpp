// The non-volatile variables live in one file of the state folder, Variables.store,
// rewritten whole (aside, flushed, renamed over the old one) at every change:
//
//   offset  size  field
//   0       8     magic "TSVSTORE"
//   8       4     version, 1
//   12      4     number of records
//   16      ...   records, each:
//                   16  vendor GUID
//                    4  attributes
//                    4  name size in bytes, with the terminating 0 (UTF-16LE)
//                    4  data size in bytes, at least 1
//                    .  name, then data
//   end-4   4     CRC-32 of every byte before it
//
// All numbers are little-endian. A store that does not parse is renamed to
// Variables.store.corrupt (or .corrupt.N) and the board starts with an empty one.
#include "Variables.h"

#include "Board.h"
#include "Faults.h"
#include "Images.h"
#include "StateFile.h"
#include "UefiData.h"

#include <Guid/GlobalVariable.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Host {

namespace {

constexpr UINT8 kMagic[8] = {'T', 'S', 'V', 'S', 'T', 'O', 'R', 'E'};
constexpr UINT32 kVersion = 1;

// A write with neither of these bits is a deletion.
constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kHardwareErrorNeeds =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Known but not supported, so these get EFI_UNSUPPORTED and not EFI_INVALID_PARAMETER.
constexpr UINT32 kAuthenticated = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS |
                                  EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
constexpr UINT32 kKnown = EFI_VARIABLE_NON_VOLATILE | kAccess | EFI_VARIABLE_HARDWARE_ERROR_RECORD | kAuthenticated |
                          EFI_VARIABLE_APPEND_WRITE;

// The longest name any variable can have, in characters without the terminator.
constexpr size_t kMaxNameLength = Variables::kMaxVariableSize / sizeof(CHAR16) - 1;

// The global variables that only the platform sets: what it supports, what it found, and
// its secure-boot state and default keys.
constexpr std::u16string_view kReadOnlyGlobals[] = {
    u"PlatformLangCodes",
    u"LangCodes",
    u"BootOptionSupport",
    u"ConInDev",
    u"ConOutDev",
    u"ErrOutDev",
    u"OsIndicationsSupported",
    u"SecureBoot",
    u"SetupMode",
    u"SignatureSupport",
    u"VendorKeys",
    u"PKDefault",
    u"KEKDefault",
    u"dbDefault",
    u"dbxDefault",
    u"dbtDefault",
    u"dbrDefault",
};

// Attributes a variable may be written with (no access bits at all means deletion).
EFI_STATUS CheckAttributes(UINT32 Attributes)
{
  // Unknown bits are judged first: a request with both an unknown and an authenticated bit is
  // invalid, not unsupported.
  if ((Attributes & ~kKnown) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kAuthenticated) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Runtime access is valid only together with boot service access.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // An error record must be non-volatile and have both kinds of access; one missing bit refuses
  // it.
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (Attributes & kHardwareErrorNeeds) != kHardwareErrorNeeds) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The name's length, or false when no terminator comes within Limit characters.
bool BoundedLength(const CHAR16 *Name, size_t Limit, size_t &Length)
{
  // Limit itself is included, so a name of exactly Limit characters passes with its terminator at
  // Name[Limit]. At most Limit + 1 characters are read.
  for (Length = 0; Length <= Limit; Length++) {
    if (Name[Length] == 0) {
      return true;
    }
  }
  return false;
}

EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                   UINTN *DataSize, VOID *Data)
{
  // The runtime services table holds plain function pointers with no object, so each thunk finds
  // the store through the current board.
  return Board::Current().Variables().GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid)
{
  return Board::Current().Variables().GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                   UINTN DataSize, const VOID *Data)
{
  Board &B = Board::Current();
  // The return address lies in the code that called the service, and ImageAt turns it into the
  // calling image. It has to be taken in this function: one call deeper it would point back into
  // the thunk.
  return B.Variables().SetVariableFrom(B.Images().ImageAt(__builtin_return_address(0)), VariableName, VendorGuid,
                                       Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                         UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize)
{
  return Board::Current().Variables().QueryVariableInfo(Attributes, MaximumVariableStorageSize,
                                                        RemainingVariableStorageSize, MaximumVariableSize);
}

} // namespace

Variables::Variables(Board &B) : Board_(B)
{
  // Without a state folder StoreFile_ stays empty; LoadStore and SaveStore then do nothing and the
  // variables live in memory only.
  if (!B.Options().StateDir.empty()) {
    StoreFile_ = B.Options().StateDir / kStoreFileName;
  }
  Held_ = B.Options().HoldState;
  LoadStore();
}

// Ends the holding of writes. While Held_ is set, Commit changes only the list in memory and notes
// it in HeldChange_; this writes the list once for all those changes, or not at all if there were
// none.
EFI_STATUS Variables::WriteHeldStore()
{
  // From here on each non-volatile change goes to disk by itself.
  Held_ = false;
  if (!HeldChange_) {
    return EFI_SUCCESS;
  }
  HeldChange_ = false;
  return SaveStore(List_);
}

Variables::~Variables() = default;

void Variables::Install(EFI_RUNTIME_SERVICES &Rt)
{
  Rt.GetVariable = GetVariableThunk;
  Rt.GetNextVariableName = GetNextVariableNameThunk;
  Rt.SetVariable = SetVariableThunk;
  Rt.QueryVariableInfo = QueryVariableInfoThunk;
}

UINT64 Variables::RecordSize(size_t NameLength, size_t DataSize)
{
  // Name lengths leave out the terminator, so it is added here: 8 characters and 10 data bytes
  // count as kRecordOverhead + 18 + 10.
  return kRecordOverhead + (NameLength + 1) * sizeof(CHAR16) + DataSize;
}

// Volatile and non-volatile variables share one list but are counted apart, each kind against the
// full kStoreCapacity.
UINT64 Variables::StoreUsed(bool NonVolatile, const std::vector<Variable> &List) const
{
  UINT64 Used = 0;
  for (const Variable &Var : List) {
    if (((Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Used += RecordSize(Var.Name.size(), Var.Data.size());
    }
  }
  return Used;
}

// Name and GUID together identify a variable. The iterator returned is good only until List_ next
// changes.
std::vector<Variables::Variable>::const_iterator Variables::Find(std::u16string_view Name, const EFI_GUID &Guid) const
{
  for (auto It = List_.begin(); It != List_.end(); ++It) {
    if (It->Name == Name && SameGuid(It->Guid, Guid)) {
      return It;
    }
  }
  return List_.end();
}

EFI_STATUS Variables::GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data)
{
  // Ahead of the argument checks, so an injected status is returned even for a call that would
  // have been refused.
  if (const auto Injected = Board_.Faults().Check("GetVariable")) {
    return *Injected;
  }
  if (VariableName == NULL || VendorGuid == NULL || DataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // No buffer is fine with a size of 0: that is how a caller asks how much room it needs.
  if (Data == NULL && *DataSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length = 0;
  // No stored name is empty or longer than the limit, so such a name is simply not found.
  if (!BoundedLength(VariableName, kMaxNameLength, Length) || Length == 0) {
    return EFI_NOT_FOUND;
  }
  // Looked up as a view: a read makes no copy of the name.
  const auto It = Find(std::u16string_view(VariableName, Length), *VendorGuid);
  if (It == List_.end()) {
    return EFI_NOT_FOUND;
  }
  if (Attributes != NULL) {
    *Attributes = It->Attributes;
  }
  // Attributes is already filled in by now, so a caller asking only for the size gets it as well.
  if (*DataSize < It->Data.size()) {
    *DataSize = It->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, It->Data.data(), It->Data.size());
  *DataSize = It->Data.size();
  return EFI_SUCCESS;
}

// Walks List_ in its order without keeping any state between calls: the name and GUID passed in
// are looked up again and the variable after them is returned. A caller starts with an empty name
// and hands back each result.
EFI_STATUS Variables::GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid)
{
  if (VariableNameSize == NULL || VariableName == NULL || VendorGuid == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The name given must end within the buffer it came in.
  const size_t Capacity = *VariableNameSize / sizeof(CHAR16);
  size_t Length = 0;
  // The terminator must fit too, hence Capacity - 1: a 2-byte buffer has room for the empty name
  // alone.
  if (Capacity == 0 || !BoundedLength(VariableName, Capacity - 1, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  auto Next = List_.cbegin();
  if (Length != 0) {
    const auto Current = Find(std::u16string(VariableName, Length), *VendorGuid);
    // This also happens when the variable last returned was deleted between two calls; the walk
    // then has to start over.
    if (Current == List_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Current + 1;
  }
  if (Next == List_.end()) {
    return EFI_NOT_FOUND;
  }

  const UINTN Needed = (Next->Name.size() + 1) * sizeof(CHAR16);
  // Name and GUID stay as they were, so the caller can enlarge the buffer and repeat the call from
  // the same place.
  if (*VariableNameSize < Needed) {
    *VariableNameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, Next->Name.c_str(), Needed);
  *VendorGuid = Next->Guid;
  *VariableNameSize = Needed;
  return EFI_SUCCESS;
}

// Notes a name to be locked later: until LockPointReached_ is set the variable can still be
// written, and from then on no new request is taken. The variable need not exist.
EFI_STATUS Variables::RequestWriteLock(const CHAR16 *VariableName, const EFI_GUID *VendorGuid)
{
  if (VariableName == NULL || VendorGuid == NULL || VariableName[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Length = 0;
  if (!BoundedLength(VariableName, kMaxNameLength, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  if (LockPointReached_) {
    return EFI_ACCESS_DENIED;
  }
  std::u16string Name(VariableName, Length);
  // Asking twice succeeds both times but leaves one entry.
  if (!IsWriteLockedAnyTime(Name, *VendorGuid)) {
    Locks_.push_back({std::move(Name), *VendorGuid});
  }
  return EFI_SUCCESS;
}

bool Variables::IsWriteLockedAnyTime(const std::u16string &Name, const EFI_GUID &Guid) const
{
  return std::any_of(Locks_.begin(), Locks_.end(),
                     [&](const Lock &L) { return L.Name == Name && SameGuid(L.Guid, Guid); });
}

bool Variables::IsWriteLocked(const std::u16string &Name, const EFI_GUID &Guid) const
{
  return LockPointReached_ && IsWriteLockedAnyTime(Name, Guid);
}

bool Variables::IsReadOnlyFor(EFI_HANDLE Caller, const std::u16string &Name, const EFI_GUID &Guid) const
{
  // The globals are closed only to applications and only after the lock point; before it, and for
  // other images, writes pass on to the usual checks.
  if (!LockPointReached_ || !SameGuid(Guid, gEfiGlobalVariableGuid) || !Board_.Images().IsApplication(Caller)) {
    return false;
  }
  return std::find(std::begin(kReadOnlyGlobals), std::end(kReadOnlyGlobals), Name) != std::end(kReadOnlyGlobals);
}

// The entry for calls through the runtime services table, where the caller is known. It adds the
// read-only check and leaves the rest to SetVariable, which the board's own code can call directly
// without that check.
EFI_STATUS Variables::SetVariableFrom(EFI_HANDLE Caller, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                      UINT32 Attributes, UINTN DataSize, const VOID *Data)
{
  size_t Length = 0;
  // Arguments that give no usable name go straight on, so that SetVariable alone decides their
  // status.
  if (VariableName == NULL || VendorGuid == NULL || !BoundedLength(VariableName, kMaxNameLength, Length)) {
    return SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
  }
  const std::u16string Name(VariableName, Length);
  if (IsReadOnlyFor(Caller, Name, *VendorGuid)) {
    return EFI_WRITE_PROTECTED;
  }
  return SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS Variables::SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data)
{
  if (const auto Injected = Board_.Faults().Check("SetVariable")) {
    return *Injected;
  }
  if (VariableName == NULL || VendorGuid == NULL || VariableName[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = CheckAttributes(Attributes);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  size_t Length = 0;
  if (!BoundedLength(VariableName, kMaxNameLength, Length)) {
    return EFI_INVALID_PARAMETER;
  }

  // Tested before deletion is told from writing, so a locked variable can be neither changed nor
  // deleted.
  if (IsWriteLocked(std::u16string(VariableName, Length), *VendorGuid)) {
    return EFI_WRITE_PROTECTED;
  }

  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // Append describes this one write and is not stored, so an appending caller still matches the
  // variable's attributes.
  const UINT32 Kept = Attributes & ~UINT32(EFI_VARIABLE_APPEND_WRITE);
  // Attributes of 0 delete whatever the size; with access bits, a size of 0 deletes too, unless it
  // is an append, which adds nothing.
  const bool Delete = (Kept & kAccess) == 0 || (DataSize == 0 && !Append);
  const std::u16string Name(VariableName, Length);
  const auto Existing = Find(Name, *VendorGuid);
  const bool Exists = Existing != List_.end();

  if (Delete) {
    if (!Exists) {
      return EFI_NOT_FOUND;
    }
    // A deletion by size 0 must name the stored attributes exactly; one without access bits need
    // not.
    if ((Kept & kAccess) != 0 && Existing->Attributes != Kept) {
      return EFI_INVALID_PARAMETER;
    }
    const bool NonVolatile = (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    if (!NonVolatile) {
      List_.erase(Existing);
      return EFI_SUCCESS;
    }
    std::vector<Variable> Next = List_;
    // Existing points into List_, so its index is used to find the same entry in the copy.
    Next.erase(Next.begin() + (Existing - List_.begin()));
    return Commit(std::move(Next), NonVolatile);
  }
  // An existing variable keeps its attributes; to change them it has to be deleted first.
  if (Exists && Existing->Attributes != Kept) {
    return EFI_INVALID_PARAMETER;
  }
  // Appending nothing succeeds without a save, and creates no variable where there was none.
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;
  }

  // Sizes first, so that an oversized request is refused before its data is read.
  const UINT64 Before = Exists && Append ? Existing->Data.size() : 0;
  // DataSize is tested alone first, so that the sum after it cannot wrap. The limit covers the
  // name with its terminator and the whole value after an append.
  if (DataSize > kMaxVariableSize || (Length + 1) * sizeof(CHAR16) + Before + DataSize > kMaxVariableSize) {
    return EFI_INVALID_PARAMETER;
  }
  const bool NonVolatile = (Kept & EFI_VARIABLE_NON_VOLATILE) != 0;
  // The old record is taken out because the new one replaces it: going from 10 data bytes to 12
  // costs 2. Its attributes equal Kept, so it was counted in this same total and the subtraction
  // cannot go below zero.
  const UINT64 Others = StoreUsed(NonVolatile, List_) - (Exists ? RecordSize(Length, Existing->Data.size()) : 0);
  if (Others + RecordSize(Length, Before + DataSize) > kStoreCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }

  std::vector<UINT8> Value;
  // An append starts from the old value; a plain write starts empty and so replaces it.
  if (Before != 0) {
    Value = Existing->Data;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  Value.insert(Value.end(), Bytes, Bytes + DataSize);
  // Only a change to the store on disk can fail; a volatile one is made in place.
  if (!NonVolatile) {
    if (Exists) {
      List_[size_t(Existing - List_.begin())].Data = std::move(Value);
    } else {
      List_.push_back({Name, *VendorGuid, Kept, std::move(Value)});
    }
    return EFI_SUCCESS;
  }
  // The change is made in a copy, so that a failed save leaves List_ as it was.
  std::vector<Variable> Next = List_;
  if (Exists) {
    Next[size_t(Existing - List_.begin())].Data = std::move(Value);
  } else {
    Next.push_back({Name, *VendorGuid, Kept, std::move(Value)});
  }
  return Commit(std::move(Next), NonVolatile);
}

// Takes the complete new list and makes it current, after saving it where that is due. On failure
// List_ is unchanged and the caller gets the save's status.
EFI_STATUS Variables::Commit(std::vector<Variable> Next, bool NonVolatile)
{
  // A non-volatile change is acknowledged only once the store holding it is on disk.
  if (NonVolatile && Held_) {
    // Nothing is written yet; WriteHeldStore saves the list later.
    HeldChange_ = true;
  } else if (NonVolatile) {
    const EFI_STATUS Saved = SaveStore(Next);
    if (EFI_ERROR(Saved)) {
      return Saved;
    }
  }
  List_ = std::move(Next);
  return EFI_SUCCESS;
}

EFI_STATUS Variables::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize)
{
  if (const auto Injected = Board_.Faults().Check("QueryVariableInfo")) {
    return *Injected;
  }
  if (MaximumVariableStorageSize == NULL || RemainingVariableStorageSize == NULL || MaximumVariableSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The append bit has no bearing on capacity, so it is dropped before the check.
  const UINT32 Kept = Attributes & ~UINT32(EFI_VARIABLE_APPEND_WRITE);
  const EFI_STATUS Status = CheckAttributes(Kept);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // CheckAttributes lets through attributes without access bits, which mean deletion in
  // SetVariable but name no kind of storage here.
  if ((Kept & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Used = StoreUsed((Kept & EFI_VARIABLE_NON_VOLATILE) != 0, List_);
  *MaximumVariableStorageSize = kStoreCapacity;
  *RemainingVariableStorageSize = Used < kStoreCapacity ? kStoreCapacity - Used : 0;
  *MaximumVariableSize = kMaxVariableSize;
  return EFI_SUCCESS;
}

void Variables::LoadStore()
{
  if (StoreFile_.empty()) {
    return;
  }
  bool Unreadable = false;
  const auto Contents = ReadStateFile(StoreFile_, &Unreadable);
  // No file at all is an ordinary first start: the list stays empty and nothing is reported.
  if (!Contents && !Unreadable) {
    return;
  }
  std::vector<Variable> Loaded;
  // Parsed into a separate list, so that the records read before a bad one do not end up in List_.
  if (Contents && ParseStore(*Contents, Loaded)) {
    List_ = std::move(Loaded);
    return;
  }
  // Moved out of the way so that the next save, which writes to the same name, does not replace
  // the damaged file.
  const std::filesystem::path Aside = SetAsideStateFile(StoreFile_);
  if (Aside.empty()) {
    std::fprintf(stderr,
                 "hostboard: the variable store %s is damaged and cannot be set aside; starting with no "
                 "non-volatile variables\n",
                 StoreFile_.c_str());
    return;
  }
  std::fprintf(stderr,
               "hostboard: the variable store %s is damaged; kept as %s, starting with no non-volatile "
               "variables\n",
               StoreFile_.c_str(), Aside.c_str());
}

bool Variables::ParseStore(const std::vector<UINT8> &Contents, std::vector<Variable> &List) const
{
  StateReader Reader(Contents);
  UINT8 Magic[sizeof(kMagic)] = {};
  UINT32 Version = 0;
  UINT32 Count = 0;
  if (!Reader.Bytes(Magic, sizeof(Magic)) || std::memcmp(Magic, kMagic, sizeof(kMagic)) != 0) {
    return false;
  }
  // The checksum is verified before the records, so their sizes are read only from bytes that
  // match it. It also cuts itself off the reader, which lets the end of the records be tested as
  // nothing remaining. The smallest valid store has 8 + 4 + 4 + 4 = 20 bytes.
  if (!Reader.U32(Version) || Version != kVersion || !Reader.U32(Count) || !Reader.VerifyChecksum()) {
    return false;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    Variable Var{};
    UINT32 NameSize = 0;
    UINT32 DataSize = 0;
    if (!Reader.Bytes(&Var.Guid, sizeof(Var.Guid)) || !Reader.U32(Var.Attributes) || !Reader.U32(NameSize) ||
        !Reader.U32(DataSize)) {
      return false;
    }
    // The smallest name is one character and its terminator, 4 bytes. The sum is taken in 64 bits
    // so that two large 32-bit sizes cannot wrap, and the sizes are bounded here before memory is
    // set aside for them.
    if (NameSize % sizeof(CHAR16) != 0 || NameSize < 2 * sizeof(CHAR16) || DataSize == 0 ||
        UINT64(NameSize) + DataSize > kMaxVariableSize || Reader.Remaining() < NameSize) {
      return false;
    }
    Var.Name.resize(NameSize / sizeof(CHAR16));
    Var.Data.resize(DataSize);
    if (!Reader.Bytes(Var.Name.data(), NameSize) || !Reader.Bytes(Var.Data.data(), DataSize)) {
      return false;
    }
    // Exactly one terminator, at the end.
    if (Var.Name.back() != 0 || Var.Name.find(u'\0') != Var.Name.size() - 1) {
      return false;
    }
    // Names in the list carry no terminator; SaveStore adds it again.
    Var.Name.pop_back();
    // Besides the rules for a write, a stored record must be non-volatile, have an access bit and
    // lack the append bit, as SetVariable would never store it otherwise.
    if (CheckAttributes(Var.Attributes) != EFI_SUCCESS || (Var.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 ||
        (Var.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 || (Var.Attributes & kAccess) == 0) {
      return false;
    }
    // Find returns the first match, so a second record of the same name and GUID could never be
    // reached; the store is refused instead.
    for (const Variable &Seen : List) {
      if (Seen.Name == Var.Name && SameGuid(Seen.Guid, Var.Guid)) {
        return false;
      }
    }
    List.push_back(std::move(Var));
  }
  // A store written elsewhere may hold more than this board's store: it is not loaded.
  return Reader.Remaining() == 0 && StoreUsed(true, List) <= kStoreCapacity;
}

// Writes the non-volatile variables of List, which may be a list not yet current: Commit passes
// the new one before adopting it.
EFI_STATUS Variables::SaveStore(const std::vector<Variable> &List) const
{
  if (StoreFile_.empty()) {
    return EFI_SUCCESS;
  }
  UINT32 Count = 0;
  // Counted ahead because the number stands before the records and the writer only appends.
  for (const Variable &Var : List) {
    Count += (Var.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? 1 : 0;
  }
  StateWriter Writer;
  Writer.Bytes(kMagic, sizeof(kMagic));
  Writer.U32(kVersion);
  Writer.U32(Count);
  for (const Variable &Var : List) {
    if ((Var.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      continue;
    }
    // In bytes with the terminator: Boot0000 gives (8 + 1) * 2 = 18. c_str() below supplies that
    // terminator.
    const UINT32 NameSize = UINT32((Var.Name.size() + 1) * sizeof(CHAR16));
    Writer.Bytes(&Var.Guid, sizeof(Var.Guid));
    Writer.U32(Var.Attributes);
    Writer.U32(NameSize);
    Writer.U32(UINT32(Var.Data.size()));
    Writer.Bytes(Var.Name.c_str(), NameSize);
    Writer.Bytes(Var.Data.data(), Var.Data.size());
  }
  // Last, since it covers everything appended so far.
  Writer.Checksum();
  return WriteStateFile(StoreFile_, Writer.Contents());
}

} // namespace Host
