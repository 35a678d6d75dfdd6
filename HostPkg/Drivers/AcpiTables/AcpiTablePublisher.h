// Publishes a set of ACPI tables as the ACPI 2.0 configuration table: each table copied
// into ACPI-reclaim pages below 4 GiB (the FACS into ACPI NVS), the FADT pointed at the
// set's DSDT and FACS, and a root pointer (revision 2, no RSDT) and an XSDT built here.
#pragma once

#include "AcpiTableSet.h"

#include <Uefi.h>

#include <vector>

namespace Host {

class Board;

class AcpiTablePublisher {
public:
  AcpiTablePublisher(Board &B, const AcpiTableSet &Set);
  ~AcpiTablePublisher();
  AcpiTablePublisher(const AcpiTablePublisher &) = delete;
  AcpiTablePublisher &operator=(const AcpiTablePublisher &) = delete;

  EFI_STATUS Status() const { return Status_; }
  // The root pointer the configuration table holds; NULL until published.
  const VOID *Rsdp() const { return Rsdp_; }

private:
  // Copies Bytes into pages of Type below 4 GiB; 0 when none are left.
  UINT64 Place(const std::vector<UINT8> &Bytes, EFI_MEMORY_TYPE Type);

  Board &Board_;
  struct Run {
    UINT64 Address;
    UINTN Pages;
  };
  std::vector<Run> Runs_;
  VOID *Rsdp_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_READY;
};

} // namespace Host
