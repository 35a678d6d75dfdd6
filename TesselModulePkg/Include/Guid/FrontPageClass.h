// The class of the form sets that the front page lists.
#pragma once

#include <Uefi.h>

#ifndef GUID_CLASS_FRONT_PAGE
// A brace initialiser rather than an expression, so it can initialise an EFI_GUID but can't be
// passed as an argument; a definition made earlier wins and also sets the constant below.
#define GUID_CLASS_FRONT_PAGE                                                                                          \
  {                                                                                                                    \
    0xE58809F8, 0xFBC1, 0x48E2,                                                                                        \
    {                                                                                                                  \
      0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E                                                                   \
    }                                                                                                                  \
  }
#endif

// Being inline, it can be defined in every source that includes this header without clashing at
// link time.
inline constexpr EFI_GUID gFrontPageClassGuid = GUID_CLASS_FRONT_PAGE;
