// The collation service the sort library keeps for a test program's whole life.
#pragma once

#include "Board.h"
#include "UnicodeCollation.h"

#include <Library/SortLib.h>

#include <gtest/gtest.h>

#include <new>

namespace Host::Test {

// The sort library keeps the collation service it first finds for the life of the test
// program, which outlives each test's board: the first board's service stays in static
// storage and is never destroyed. False when it was made already and the board needs a
// service of its own.
inline bool KeepFirstSortCollation(Board &B)
{
  alignas(UnicodeCollation) static unsigned char Storage[sizeof(UnicodeCollation)];
  static bool Made = false;
  if (Made) {
    return false;
  }
  Made = true;
  EXPECT_EQ((new (Storage) UnicodeCollation(B))->Status(), EFI_SUCCESS);
  const CHAR16 *First = u"a";
  const CHAR16 *Second = u"A";
  EXPECT_EQ(CompareStringsNoCase(&First, &Second), 0);
  return true;
}

} // namespace Host::Test
