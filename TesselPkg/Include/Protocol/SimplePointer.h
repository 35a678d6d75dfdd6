// Simple pointer protocol: a relative pointing device (a mouse) and its buttons.
#pragma once

#include <Uefi/UefiBaseType.h>

// Declares the interface of a relative pointing device. A caller waits on WaitForInput or polls,
// then calls GetState to collect movement and button state in its own structure. Mode describes
// the fixed abilities of the device, and its resolutions are what turn the counts from GetState
// into distance.
#define EFI_SIMPLE_POINTER_PROTOCOL_GUID                                                                               \
  {                                                                                                                    \
    0x31878C87, 0x0B75, 0x11D5,                                                                                        \
    {                                                                                                                  \
      0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D                                                                   \
    }                                                                                                                  \
  }

typedef struct _EFI_SIMPLE_POINTER_PROTOCOL EFI_SIMPLE_POINTER_PROTOCOL;

// Here the button fields tell whether a button is pressed; the fields of the same names in
// EFI_SIMPLE_POINTER_MODE tell whether the device has that button.
typedef struct {
  // Signed counts: the sign gives the direction along the axis.
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_STATE;

// Counts per millimetre of each axis; 0 for an axis the device does not have.
typedef struct {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_MODE;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_RESET)(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN ExtendedVerification);
// The movement since the last call; EFI_NOT_READY when nothing changed.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_GET_STATE)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                         EFI_SIMPLE_POINTER_STATE *State);

struct _EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT WaitForInput;
  EFI_SIMPLE_POINTER_MODE *Mode;
};

// Three INT32 and two BOOLEAN fields take 14 bytes, padded to 16.
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16, "simple pointer state layout");
// Three UINT64 and two BOOLEAN fields take 26 bytes, padded to 32 by the 8-byte alignment.
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32, "simple pointer mode layout");

inline constexpr EFI_GUID gEfiSimplePointerProtocolGuid = EFI_SIMPLE_POINTER_PROTOCOL_GUID;
