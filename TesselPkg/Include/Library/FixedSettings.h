// Fixed build settings: constants of each image.
//
// A library defines each setting it reads with its default; an image's build may give
// its own value (firmware_image SETTINGS TYPE:Name=Value), which takes the default's
// place at link time.
#pragma once

#include <Base.h>

#define FIXED_SETTING_DEFAULT(Type, Name, Default)                                                                    \
  extern const Type Name;                                                                                              \
  __attribute__((weak)) extern const Type Name = Default

#define FIXED_SETTING(Type, Name) extern const Type Name
