// What a test hands the Nested image in its load options, and what it reports back.
#pragma once

#include <Uefi.h>

enum {
  NestedRoleParent = 0,
  NestedRoleChild = 1,
};

typedef struct {
  UINT32 Role;
  VOID *ChildImage;
  UINTN ChildImageSize;
  EFI_STATUS ChildStatus; // what the child passes to Exit
  EFI_STATUS ChildResult; // what StartImage of the child returned
  UINTN ExitDataSize;
  CHAR16 ExitData[32];
  BOOLEAN ParentContinued;
} NESTED_REQUEST;
