// Publishes a set of ACPI tables as the ACPI 2.0 configuration table: each table copied
// into ACPI-reclaim pages below 4 GiB (the FACS into ACPI NVS), the FADT pointed at the
// set's DSDT and FACS, a BGRT at the set's boot logo (copied into boot-services data)
// when it has one, and a root pointer (revision 2, no RSDT) and an XSDT built here.
// At once, or when the platform's device-tree/ACPI choice installs its marker protocol
// that lets the platform's ACPI drivers proceed.
#pragma once

#include "AcpiTableSet.h"

#include <Uefi.h>

#include <vector>

namespace Host {

class Board;

class AcpiTablePublisher {
public:
  enum class When { Now, OnPlatformHasAcpi };
  AcpiTablePublisher(Board &B, AcpiTableSet Set, When Publish = When::Now);
  ~AcpiTablePublisher();
  AcpiTablePublisher(const AcpiTablePublisher &) = delete;
  AcpiTablePublisher &operator=(const AcpiTablePublisher &) = delete;

  // The result of publishing; EFI_NOT_READY while waiting for the marker.
  EFI_STATUS Status() const { return Status_; }
  // The root pointer the configuration table holds; NULL until published.
  const VOID *Rsdp() const { return Rsdp_; }

  static constexpr EFI_GUID kPlatformHasAcpiGuid = {
      0xF0966B41, 0xC23F, 0x41B9, {0x96, 0x04, 0x0F, 0xF7, 0xE1, 0x11, 0x96, 0x5A}};

private:
  static VOID EFIAPI OnPlatformHasAcpi(EFI_EVENT Event, VOID *Context);
  void Publish();
  // Copies Bytes into pages of Type below 4 GiB; 0 when none are left.
  UINT64 Place(const std::vector<UINT8> &Bytes, EFI_MEMORY_TYPE Type);

  Board &Board_;
  AcpiTableSet Set_;
  EFI_EVENT Marker_ = nullptr;
  VOID *Registration_ = nullptr;
  struct Run {
    UINT64 Address;
    UINTN Pages;
  };
  std::vector<Run> Runs_;
  VOID *Rsdp_ = nullptr;
  EFI_STATUS Status_ = EFI_NOT_READY;
};

} // namespace Host
