// Reports the device-tree configuration table ("DTB table: N bytes", or "none") after
// writing its totalsize bytes to \dtb.bin on the first volume, and the handles with the
// platform-has-ACPI marker ("ACPI marker: N, on an image handle").
#include <Uefi.h>
#include <Guid/Fdt.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLibPrint.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// Finds the device tree among the configuration tables, checks its magic and copies it to a file,
// then counts the marker handles and how many of them are also image handles. A configuration
// table entry holds just a GUID and a pointer, so the size has to come from the tree's own header.
// Failures are printed, and the entry returns EFI_SUCCESS in each case.
constexpr UINT32 FDT_MAGIC = 0xD00DFEED;

UINT32 BigEndian32(const UINT8 *Bytes)
{
  // Device tree header fields are big-endian: the bytes D0 0D FE ED give 0xD00DFEED. Each byte is
  // widened first, so that shifting a top byte of 0x80 or more does not reach the sign bit of an
  // int.
  return (UINT32(Bytes[0]) << 24) | (UINT32(Bytes[1]) << 16) | (UINT32(Bytes[2]) << 8) | UINT32(Bytes[3]);
}

const UINT8 *FindDtbTable()
{
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, &gFdtTableGuid)) {
      return (const UINT8 *)gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS WriteToFirstVolume(const CHAR16 *Name, const UINT8 *Data, UINTN Size)
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  // A successful LocateHandleBuffer returns at least one handle, so index 0 exists.
  Status = gBS->HandleProtocol(Handles[0], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  gBS->FreePool(Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, (CHAR16 *)Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  // The opened file has a handle of its own, so the root can be closed now, whether or not the
  // open worked.
  Root->Close(Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File, &Written, (VOID *)Data);
  File->Close(File);
  return Status;
}

VOID ReportDtb()
{
  const UINT8 *Dtb = FindDtbTable();
  if (Dtb == nullptr) {
    ConsolePrint(u"DTB table: none\r\n");
    return;
  }
  if (BigEndian32(Dtb) != FDT_MAGIC) {
    ConsolePrint(u"DTB table: no device tree\r\n");
    return;
  }
  // The total size is the second 32-bit field of the header, at offset 4: the bytes 00 01 00 00
  // mean 65536.
  const UINT32 Size = BigEndian32(Dtb + 4);
  const EFI_STATUS Status = WriteToFirstVolume(u"dtb.bin", Dtb, Size);
  ConsolePrint(u"DTB table: %u bytes, written (%r)\r\n", Size, Status);
}

VOID ReportAcpiMarker()
{
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, (EFI_GUID *)&gVornaPlatformHasAcpiGuid, nullptr, &Count, &Handles))) {
    ConsolePrint(u"ACPI marker: none\r\n");
    return;
  }
  UINTN OnImages = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    // Carrying the loaded image protocol is what makes a handle an image handle; the interface
    // itself is not used.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiLoadedImageProtocolGuid, &Interface))) {
      OnImages++;
    }
  }
  gBS->FreePool(Handles);
  ConsolePrint(u"ACPI marker: %u, %u on an image handle\r\n", (UINT32)Count, (UINT32)OnImages);
}

} // namespace

EFI_STATUS EFIAPI DtbProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  ReportDtb();
  ReportAcpiMarker();
  return EFI_SUCCESS;
}
