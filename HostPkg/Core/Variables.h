// UEFI variables, the non-volatile ones kept in the board's state folder.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

class Board;

class Variables {
public:
  // Each store (non-volatile and volatile) holds this much, counting every variable as
  // its record: kRecordOverhead bytes, the name with its terminator, and the data. One
  // variable's name (with its terminator) and data together hold at most kMaxVariableSize.
  static constexpr UINT64 kStoreCapacity = 256 * 1024;
  static constexpr UINT64 kMaxVariableSize = 32 * 1024;
  static constexpr UINT64 kRecordOverhead = 28;
  static constexpr const char *kStoreFileName = "Variables.store";

  explicit Variables(Board &B);
  ~Variables();
  Variables(const Variables &) = delete;
  Variables &operator=(const Variables &) = delete;
  void Install(EFI_RUNTIME_SERVICES &Rt);

  EFI_STATUS GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                         VOID *Data);
  EFI_STATUS GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
  EFI_STATUS SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                         const VOID *Data);
  // SetVariable as the firmware calls it; Caller is the image whose code made the call
  // (null: the board's own code). From the lock point the read-only variables of the
  // global namespace are the platform's: an application's write or delete of one gets
  // EFI_WRITE_PROTECTED. BootCurrent stays writable: the boot manager that applications
  // such as setup link sets and deletes it at each boot.
  EFI_STATUS SetVariableFrom(EFI_HANDLE Caller, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                               UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

  const std::filesystem::path &StoreFile() const { return StoreFile_; }

  // Write locks: requests are recorded until the lock point and refused after it
  // (EFI_ACCESS_DENIED); from the lock point a write, append or delete of a locked
  // variable gets EFI_WRITE_PROTECTED. They last until the board restarts.
  EFI_STATUS RequestWriteLock(const CHAR16 *VariableName, const EFI_GUID *VendorGuid);
  void ReachLockPoint() { LockPointReached_ = true; }
  // Writes the store when a non-volatile variable changed while the board's state was
  // held; from here each change is written as it is made.
  EFI_STATUS WriteHeldStore();
  bool LockPointReached() const { return LockPointReached_; }

private:
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    std::vector<UINT8> Data;
  };

  static UINT64 RecordSize(size_t NameLength, size_t DataSize);
  UINT64 StoreUsed(bool NonVolatile, const std::vector<Variable> &List) const;
  std::vector<Variable>::const_iterator Find(std::u16string_view Name, const EFI_GUID &Guid) const;
  void LoadStore();
  bool ParseStore(const std::vector<UINT8> &Contents, std::vector<Variable> &List) const;
  EFI_STATUS SaveStore(const std::vector<Variable> &List) const;
  // Makes Next the variables, after writing the store when a non-volatile one changed.
  EFI_STATUS Commit(std::vector<Variable> Next, bool NonVolatile);

  Board &Board_;
  std::filesystem::path StoreFile_;
  // In the order of creation, which is also the order of enumeration.
  std::vector<Variable> List_;
  struct Lock {
    std::u16string Name;
    EFI_GUID Guid;
  };
  std::vector<Lock> Locks_;
  bool LockPointReached_ = false;
  bool Held_ = false;
  bool HeldChange_ = false;
  bool IsWriteLocked(const std::u16string &Name, const EFI_GUID &Guid) const;
  bool IsReadOnlyFor(EFI_HANDLE Caller, const std::u16string &Name, const EFI_GUID &Guid) const;
  bool IsWriteLockedAnyTime(const std::u16string &Name, const EFI_GUID &Guid) const;
};

} // namespace Host
