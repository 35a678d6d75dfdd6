// Fixed build settings: constants of each image.
//
// A library defines each setting it reads with its default; an image's build may give
// its own value (firmware_image SETTINGS TYPE:Name=Value), which takes the default's
// place at link time.
#pragma once

#include <Base.h>

// The default is defined under a second name bound to the setting's symbol: a const
// integer whose initializer is in sight would be folded into the code of its own file,
// and the image's value would never be read there.
#define FIXED_SETTING_DEFAULT(Type, Name, Default)                                                                     \
  extern const Type Name;                                                                                              \
  __attribute__((weak)) extern const Type _FixedSettingDefault_##Name __asm__(#Name) = Default

#define FIXED_SETTING(Type, Name) extern const Type Name
