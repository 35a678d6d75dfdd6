// A boot-manager library client: adds one Boot#### option for "\EFI\probe.efi", then
// lists every boot option in BootOrder's order on the console.
#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>

namespace {

// File(\EFI\probe.efi) and the end node.
constexpr UINT8 kProbePath[] = {MEDIA_DEVICE_PATH,
                                MEDIA_FILEPATH_DP,
                                34,
                                0,
                                '\\',
                                0,
                                'E',
                                0,
                                'F',
                                0,
                                'I',
                                0,
                                '\\',
                                0,
                                'p',
                                0,
                                'r',
                                0,
                                'o',
                                0,
                                'b',
                                0,
                                'e',
                                0,
                                '.',
                                0,
                                'e',
                                0,
                                'f',
                                0,
                                'i',
                                0,
                                0,
                                0,
                                END_DEVICE_PATH_TYPE,
                                END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                END_DEVICE_PATH_LENGTH,
                                0};

// Formats one line into a stack buffer and writes it to the console. The size passed is in bytes,
// so the 160 CHAR16s count as 320, and longer text is cut to fit with its terminator. The function
// is EFIAPI because the VA_LIST macros expect that calling convention for variable arguments.
VOID EFIAPI Show(EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Format, ...)
{
  CHAR16 Line[160];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeFormatV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
}

} // namespace

// Only a failure to build the option ends the run early. A failed add is shown on the console, the
// list still follows, and the image returns EFI_SUCCESS.
EFI_STATUS EFIAPI LoadOptionProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  BOOT_MGR_LOAD_OPTION Option;
  // The path's file node gives its length as 34: a 4-byte header plus 15 CHAR16s, which are the 14
  // characters of the name and its terminator. No device node comes before it, so the option names
  // a file without saying which disk holds it.
  EFI_STATUS Status =
      BootMgrInitOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Probe option",
                        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kProbePath), nullptr, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // MAX_UINTN as the position puts the option at the end of BootOrder. The call also picks a free
  // number in place of the unassigned one, so OptionNumber is read only afterwards.
  Status = BootMgrAddOptionVariable(&Option, MAX_UINTN);
  Show(SystemTable, u"Added Boot%04x: %r\r\n", Option.OptionNumber, Status);
  // The listing below reads the options back from their variables, so this copy is no longer
  // needed.
  BootMgrFreeOption(&Option);

  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  Show(SystemTable, u"%u boot options\r\n", Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    Show(SystemTable, u"Boot%04x %s\r\n", Options[Index].OptionNumber, Options[Index].Description);
  }
  // The array is allocated for the caller, and its release needs the same Count that came with it.
  if (Options != NULL) {
    BootMgrFreeOptions(Options, Count);
  }
  return EFI_SUCCESS;
}
