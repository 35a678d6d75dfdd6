// The configuration-database protocol: values by local token number or by token space
// GUID, in the protocol's fixed member order.
#pragma once

#include <Uefi.h>

// Gives typed access to a configuration database whose values are addressed either by a local
// token number or, in the Ex calls, by a token-space GUID and a number. Reads return the value
// directly, while writes return a status. Callbacks can be attached to a token to learn of writes,
// and two enumeration calls walk the tokens and token spaces. All of it is reached through one
// table whose member order callers depend on.
#define PCD_TOKEN_PROTOCOL_GUID                                                                                        \
  {                                                                                                                    \
    0x11B34006, 0xD85B, 0x4D0A,                                                                                        \
    {                                                                                                                  \
      0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7                                                                   \
    }                                                                                                                  \
  }

// Selects the SKU whose values later reads use for tokens that differ by SKU.
typedef VOID(EFIAPI *PCD_TOKEN_SET_SKU)(UINTN SkuId);
// The return type is the value itself, so a read has no way to report a failure. The caller must
// use a valid token number and the getter that matches the token's type.
typedef UINT8(EFIAPI *PCD_TOKEN_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_TOKEN_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_TOKEN_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_TOKEN_GET64)(UINTN TokenNumber);
// Returns the address of the token's data without its length; GetSize supplies that for the same
// token.
typedef VOID *(EFIAPI *PCD_TOKEN_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_TOKEN_GET_BOOL)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_TOKEN_GET_SIZE)(UINTN TokenNumber);
// From here to the size read, the calls repeat the ones above with a token-space GUID in front.
typedef UINT8(EFIAPI *PCD_TOKEN_GET8_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_TOKEN_GET16_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_TOKEN_GET32_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_TOKEN_GET64_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_TOKEN_GET_POINTER_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_TOKEN_GET_BOOL_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_TOKEN_GET_SIZE_EX)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET64)(UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is read and written: it gives the length of Buffer, and if that exceeds the token's
// maximum the call fails and leaves the maximum there.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_BOOL)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET8_EX)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET16_EX)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET32_EX)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET64_EX)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_POINTER_EX)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                     VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SET_BOOL_EX)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Receives the token's identity along with the data and its size, so one function can serve
// several tokens. For a token in the local space CallBackGuid is NULL.
typedef VOID(EFIAPI *PCD_TOKEN_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                         UINTN TokenDataSize);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                      PCD_TOKEN_CALLBACK CallBackFunction);
// Takes the same GUID, token number and function as the registration, because these together
// identify what to remove.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                      PCD_TOKEN_CALLBACK CallBackFunction);
// TokenNumber is both input and output: 0 asks for the first token in the space, and the returned
// number asks for the one after it.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// Works the same way on GUID pointers, starting from a pointer that holds NULL.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// Holds 31 pointers, 248 bytes on a 64-bit platform. Callers built elsewhere reach a function by
// its offset, so inserting or moving a member would make them call the wrong one.
typedef struct {
  PCD_TOKEN_SET_SKU SetSku;
  PCD_TOKEN_GET8 Get8;
  PCD_TOKEN_GET16 Get16;
  PCD_TOKEN_GET32 Get32;
  PCD_TOKEN_GET64 Get64;
  PCD_TOKEN_GET_POINTER GetPtr;
  PCD_TOKEN_GET_BOOL GetBool;
  PCD_TOKEN_GET_SIZE GetSize;
  PCD_TOKEN_GET8_EX Get8Ex;
  PCD_TOKEN_GET16_EX Get16Ex;
  PCD_TOKEN_GET32_EX Get32Ex;
  PCD_TOKEN_GET64_EX Get64Ex;
  PCD_TOKEN_GET_POINTER_EX GetPtrEx;
  PCD_TOKEN_GET_BOOL_EX GetBoolEx;
  PCD_TOKEN_GET_SIZE_EX GetSizeEx;
  // The setters have no size counterpart: six calls here against seven getters, since a pointer
  // token's size is set through SetPtr.
  PCD_TOKEN_SET8 Set8;
  PCD_TOKEN_SET16 Set16;
  PCD_TOKEN_SET32 Set32;
  PCD_TOKEN_SET64 Set64;
  PCD_TOKEN_SET_POINTER SetPtr;
  PCD_TOKEN_SET_BOOL SetBool;
  PCD_TOKEN_SET8_EX Set8Ex;
  PCD_TOKEN_SET16_EX Set16Ex;
  PCD_TOKEN_SET32_EX Set32Ex;
  PCD_TOKEN_SET64_EX Set64Ex;
  PCD_TOKEN_SET_POINTER_EX SetPtrEx;
  PCD_TOKEN_SET_BOOL_EX SetBoolEx;
  PCD_TOKEN_CALLBACK_ON_SET CallbackOnSet;
  PCD_TOKEN_CANCEL_CALLBACK CancelCallback;
  PCD_TOKEN_GET_NEXT_TOKEN GetNextToken;
  PCD_TOKEN_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} PCD_TOKEN_PROTOCOL;

// The boolean read is the seventh member.
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetBool) == 6 * sizeof(VOID *), "configuration database member order");

inline constexpr EFI_GUID gPcdTokenProtocolGuid = PCD_TOKEN_PROTOCOL_GUID;
