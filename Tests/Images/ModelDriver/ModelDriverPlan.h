// What the ModelDriver test image does, as its plan variable tells it. Tests write the
// variable before the board boots; a variable shorter than the record leaves the fields
// past its end at 0 (success, no action, healthy).
#pragma once

#include <Uefi.h>

// {0D6B2E75-3A41-4C8F-B1D9-6E27F4A05C18}: the image's vendor GUID, of its plan variable,
// its controllers' device paths and its package list.
#define MODEL_DRIVER_GUID                                                                                              \
  {                                                                                                                    \
    0x0D6B2E75, 0x3A41, 0x4C8F,                                                                                        \
    {                                                                                                                  \
      0xB1, 0xD9, 0x6E, 0x27, 0xF4, 0xA0, 0x5C, 0x18                                                                   \
    }                                                                                                                  \
  }
inline constexpr EFI_GUID gModelDriverGuid = MODEL_DRIVER_GUID;

#define MODEL_DRIVER_PLAN_VARIABLE u"ModelDriverPlan"

// The driver's two controllers (VenHw(MODEL_DRIVER_GUID, 00) and (..., 01)), each with
// two children when started.
#define MODEL_DRIVER_CONTROLLERS 2
#define MODEL_DRIVER_CHILDREN 2

// Flags: child 0 of each started controller also names its controller as a child of its
// own, so the controllers' trees loop.
#define MODEL_DRIVER_PLAN_LOOPING_CHILDREN 0x1
// The driver's name has 40 characters ("Model Driver With A Forty Character Name").
#define MODEL_DRIVER_PLAN_LONG_NAME 0x2
// Only the ISO 639-2 driver configuration protocol ("eng") is installed, not the RFC 4646
// one.
#define MODEL_DRIVER_PLAN_ISO_CONFIGURATION_ONLY 0x4
// Controller 0 is started without children, as a bus driver on an empty bus.
#define MODEL_DRIVER_PLAN_CHILDLESS_FIRST 0x8

typedef struct {
  UINT32 Flags;
  // Bit n: the binding's Supported refuses controller n.
  UINT32 RefusedControllers;
  // What each member returns instead of doing its work (0: it works).
  EFI_STATUS StartStatus;
  EFI_STATUS StopStatus;
  EFI_STATUS SetOptionsStatus;
  EFI_STATUS OptionsValidStatus;
  EFI_STATUS ForceDefaultsStatus;
  EFI_STATUS DiagnosticsStatus;
  EFI_STATUS RepairStatus;
  EFI_STATUS UnloadStatus;
  // EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED of SetOptions and ForceDefaults.
  UINT32 SetOptionsAction;
  UINT32 ForceDefaultsAction;
  // EFI_DRIVER_HEALTH_STATUS of each controller, until a repair makes it healthy.
  UINT32 Health[MODEL_DRIVER_CONTROLLERS];
} MODEL_DRIVER_PLAN;
static_assert(sizeof(MODEL_DRIVER_PLAN) == 88, "plan layout");
