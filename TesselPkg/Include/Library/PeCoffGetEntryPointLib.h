// Facts recorded in a PE32, PE32+ or TE image.
#pragma once

#include <Base.h>

// The debug-file path of the image loaded at Pe32Data; NULL when it records none.
CHAR8 *EFIAPI GetImagePdbPath(const VOID *Pe32Data);
