// The PI configuration-database protocol: values by token-space GUID and token number,
// set-callbacks and enumeration.
#pragma once

#include <Uefi.h>

// Gives typed access to a configuration database in which reads and writes name a token by its
// token-space GUID and its number. Reads hand back the value itself, and writes return a status.
// Callbacks report writes to a chosen token, and the enumeration calls step through tokens and
// token spaces. Callers reach it all through one fixed table of function pointers.
#define EFI_PCD_PROTOCOL_GUID                                                                                          \
  {                                                                                                                    \
    0x13A3F0F6, 0x264A, 0x3EF0,                                                                                        \
    {                                                                                                                  \
      0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34                                                                   \
    }                                                                                                                  \
  }

typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
// With no status in the return type, a read of an unknown token cannot be reported, so GUID,
// number and width must all match the token.
typedef UINT8(EFIAPI *EFI_PCD_PROTOCOL_GET_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *EFI_PCD_PROTOCOL_GET_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *EFI_PCD_PROTOCOL_GET_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *EFI_PCD_PROTOCOL_GET_64)(const EFI_GUID *Guid, UINTN TokenNumber);
// Gives only the address of the data; ask GetSize for how many bytes are there.
typedef VOID *(EFIAPI *EFI_PCD_PROTOCOL_GET_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *EFI_PCD_PROTOCOL_GET_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// SizeOfValue goes in as the length of Buffer. If it is above the token's maximum, the call fails
// and the maximum comes back in it.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfValue,
                                                         VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_SET_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Runs when the token it was registered for is set. TokenDataSize bounds what may be read through
// TokenData.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);
// CallBackToken is the number of the token to watch within the space named by Guid.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                             EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// All three arguments must match the earlier registration for it to be found.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                             EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// Begin with *TokenNumber at 0, then pass the returned number back in to reach the next token.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// Begin with a pointer holding NULL; the result is a GUID that can be given to the token
// enumeration above.
typedef EFI_STATUS(EFIAPI *EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// Shares member names with PCD_TOKEN_PROTOCOL but not signatures: Get8 is the second slot in both,
// yet takes a GUID here and only a number there. Calling through the wrong table type would pass a
// token number where a GUID pointer is expected.
typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;
  EFI_PCD_PROTOCOL_GET_8 Get8;
  EFI_PCD_PROTOCOL_GET_16 Get16;
  EFI_PCD_PROTOCOL_GET_32 Get32;
  EFI_PCD_PROTOCOL_GET_64 Get64;
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
  EFI_PCD_PROTOCOL_SET_8 Set8;
  EFI_PCD_PROTOCOL_SET_16 Set16;
  EFI_PCD_PROTOCOL_SET_32 Set32;
  EFI_PCD_PROTOCOL_SET_64 Set64;
  EFI_PCD_PROTOCOL_SET_POINTER SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} EFI_PCD_PROTOCOL;

// Catches added or removed members, 144 bytes with 8-byte pointers, but not two members that trade
// places.
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * sizeof(VOID *), "eighteen members");

// Being inline constexpr, the GUID can be defined in this header and included widely without
// duplicate definitions at link time.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
