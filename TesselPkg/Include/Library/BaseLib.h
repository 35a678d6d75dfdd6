// The base library: buffers, ring lists, arithmetic, unaligned access, processor
// routines, and (in BaseLibStrings.h) strings and text conversions.
#pragma once

#include <Base.h>
#include <Library/BaseLibStrings.h>
