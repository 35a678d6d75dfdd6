// An application built as a plain PE32+ image by a second toolchain. With no argument it
// shows where it was loaded and what the plain driver's protocol answers; "unload"
// unloads that driver; "hlt" and "null" fault, for the board's exception report.
#include "PlainDriverProtocol.h"

#include <Protocol/LoadedImage.h>

extern "C" {
// The compiler may call these for structure copies.
void *memset(void *Destination, int Value, UINTN Size)
{
  auto *Bytes = static_cast<volatile UINT8 *>(Destination);
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = UINT8(Value);
  }
  return Destination;
}
}

namespace {

// The base the image is linked at; the board loads it elsewhere, below 4 GiB.
constexpr UINT64 kPreferredBase = 0x180000000;

EFI_SYSTEM_TABLE *gSystemTable;

// Words of the load options, as pointers in the image: each one needs a fixup.
const CHAR16 *const kModes[] = {u"unload", u"hlt", u"null"};

void Say(const CHAR16 *Text)
{
  gSystemTable->ConOut->OutputString(gSystemTable->ConOut, const_cast<CHAR16 *>(Text));
}

void SayHex(UINT64 Value)
{
  CHAR16 Text[17];
  UINTN Length = 0;
  do {
    Text[Length++] = u"0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  CHAR16 Reversed[17];
  for (UINTN Index = 0; Index < Length; Index++) {
    Reversed[Index] = Text[Length - 1 - Index];
  }
  Reversed[Length] = 0;
  Say(Reversed);
}

bool EndsWith(const CHAR16 *Text, UINTN Length, const CHAR16 *Word)
{
  UINTN WordLength = 0;
  while (Word[WordLength] != 0) {
    WordLength++;
  }
  if (Length < WordLength + 1 || Text[Length - WordLength - 1] != u' ') {
    return false;
  }
  for (UINTN Index = 0; Index < WordLength; Index++) {
    if (Text[Length - WordLength + Index] != Word[Index]) {
      return false;
    }
  }
  return true;
}

// The mode its command line ends with: an index into kModes, or -1.
int ModeOf(const EFI_LOADED_IMAGE_PROTOCOL *Loaded)
{
  const CHAR16 *Options = static_cast<const CHAR16 *>(Loaded->LoadOptions);
  UINTN Length = 0;
  while (Options != nullptr && Length < Loaded->LoadOptionsSize / sizeof(CHAR16) && Options[Length] != 0) {
    Length++;
  }
  while (Length > 0 && Options[Length - 1] == u' ') {
    Length--;
  }
  for (int Index = 0; Index < int(sizeof(kModes) / sizeof(kModes[0])); Index++) {
    if (Options != nullptr && EndsWith(Options, Length, kModes[Index])) {
      return Index;
    }
  }
  return -1;
}

} // namespace

extern "C" EFI_STATUS EFIAPI PlainProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
  gSystemTable = SystemTable;
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = Bs->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gPlainLoadedImageProtocolGuid),
                                         reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PLAIN_DRIVER_PROTOCOL *Driver = nullptr;
  const EFI_STATUS Found =
      Bs->LocateProtocol(const_cast<EFI_GUID *>(&gPlainDriverProtocolGuid), nullptr, reinterpret_cast<VOID **>(&Driver));
  switch (ModeOf(Loaded)) {
  case 0:
    if (EFI_ERROR(Found)) {
      Say(u"PlainProbe: no driver\r\n");
      return Found;
    }
    Status = Bs->UnloadImage(Driver->ImageHandle);
    Say(u"PlainProbe: driver unload status ");
    SayHex(Status);
    Say(u"\r\n");
    return Status;
  case 1:
    __asm__ volatile("hlt");
    return EFI_SUCCESS;
  case 2:
    return EFI_STATUS(*static_cast<volatile UINT64 *>(nullptr));
  default:
    break;
  }
  const UINT64 Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  Say(Base == kPreferredBase ? u"PlainProbe: at its preferred base " : u"PlainProbe: relocated to ");
  SayHex(Base);
  Say(u"\r\n");
  if (EFI_ERROR(Found)) {
    Say(u"PlainProbe: no driver\r\n");
    return EFI_SUCCESS;
  }
  Say(u"PlainProbe: driver answers ");
  SayHex(Driver->Answer(Driver));
  Say(u", says ");
  Say(Driver->Greeting);
  Say(u"\r\n");
  return EFI_SUCCESS;
}
