// Strings, safe strings and text conversions of the base library.
#pragma once

#include <Base.h>
