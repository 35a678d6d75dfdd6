// Publishes an SMBIOS table: the structures copied into runtime-data pages below 4 GiB, a
// 64-bit entry point (SMBIOS3 configuration table) for a version 3 table or a dump that
// had one, a 2.x entry point (SMBIOS configuration table) when the table fits its 16-bit
// fields, a log area of their own for each memory-mapped event log (the first filled from
// the table file's log), and EFI_SMBIOS_PROTOCOL walking the same records.
#pragma once

#include "SmbiosTableFile.h"

#include <Protocol/Smbios.h>

#include <vector>

namespace Host {

class Board;

class SmbiosTablePublisher {
public:
  SmbiosTablePublisher(Board &B, SmbiosTableFile Table);
  ~SmbiosTablePublisher();
  SmbiosTablePublisher(const SmbiosTablePublisher &) = delete;
  SmbiosTablePublisher &operator=(const SmbiosTablePublisher &) = delete;

  EFI_STATUS Status() const { return Status_; }
  // The published entry points; NULL for one the table does not get.
  const VOID *EntryPoint() const { return EntryPoint_; }
  const VOID *EntryPoint3() const { return EntryPoint3_; }

private:
  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol;
    SmbiosTablePublisher *Publisher;
  };
  static EFI_STATUS EFIAPI Add(const EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                               EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
  static EFI_STATUS EFIAPI UpdateString(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                        UINTN *StringNumber, CHAR8 *String);
  static EFI_STATUS EFIAPI Remove(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle);

  void Publish();
  // Zeroed runtime-data pages below 4 GiB for Bytes bytes; 0 when none are left.
  UINT64 Allocate(size_t Bytes);
  bool PlaceEventLogs(UINT8 *Table);

  Board &Board_;
  SmbiosTableFile File_;
  struct Run {
    UINT64 Address;
    UINTN Pages;
  };
  std::vector<Run> Runs_;
  UINT8 *Table_ = nullptr;
  VOID *EntryPoint_ = nullptr;
  VOID *EntryPoint3_ = nullptr;
  Instance Instance_ = {};
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_READY;
};

} // namespace Host
