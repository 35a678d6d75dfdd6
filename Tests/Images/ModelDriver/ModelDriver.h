// The ModelDriver image's own state, shared by its binding and its other protocols.
#pragma once

#include "ModelDriverPlan.h"

#include <Uefi.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/DriverHealth.h>

typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Index;
  EFI_DEVICE_PATH_PROTOCOL End;
} __attribute__((packed)) MODEL_CONTROLLER_PATH;

typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Index;
  CONTROLLER_DEVICE_PATH Child;
  EFI_DEVICE_PATH_PROTOCOL End;
} __attribute__((packed)) MODEL_CHILD_PATH;

typedef struct {
  EFI_HANDLE Handle;
  MODEL_CHILD_PATH Path;
  UINT32 Marker;
} MODEL_CHILD;

typedef struct {
  EFI_HANDLE Handle;
  MODEL_CONTROLLER_PATH Path;
  UINT32 Marker;
  BOOLEAN Started;
  UINT32 Health;
  MODEL_CHILD Children[MODEL_DRIVER_CHILDREN];
} MODEL_CONTROLLER;

extern MODEL_DRIVER_PLAN gModelPlan;
extern MODEL_CONTROLLER gModelControllers[MODEL_DRIVER_CONTROLLERS];
extern EFI_HANDLE gModelImage;
extern EFI_HII_HANDLE gModelHiiHandle;

// The index of one of the driver's controllers that it has started, or -1.
INTN ModelStartedController(EFI_HANDLE Controller);
// The index of a child of controller Index, or -1.
INTN ModelChildIndex(UINTN Index, EFI_HANDLE Child);
// "ModelDriver: <Call> C<n>[.<m>] -> <status>" on the serial port.
VOID ModelReport(const CHAR8 *Call, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_STATUS Status);

// The protocols other than the binding, installed on the image handle.
EFI_STATUS ModelInstallProtocols(EFI_HANDLE ImageHandle);
EFI_STATUS ModelUninstallProtocols(EFI_HANDLE ImageHandle);

// The HII configuration access on the first controller.
EFI_STATUS ModelInstallConfigAccess(VOID);
EFI_STATUS ModelUninstallConfigAccess(VOID);
