// The readable source of the board's configuration databases.
//
// Lines (a '#' outside quotes starts a comment; numbers are C literals):
//   guid NAME XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX   a token space or variable GUID
//   database pei|dxe            the tokens below belong to that database; the PEI
//                               tokens are numbered from 1, the DXE ones after them
//   skus ID...                  the database's SKU table (default: 0 alone)
//   names off                   the database keeps no name table
//   token SPACE.NAME TYPE VALUE [OPTION...]
//     TYPE: BOOLEAN UINT8 UINT16 UINT32 UINT64 VOID*
//     VALUE: a number, TRUE, FALSE, "ASCII", L"UCS-2" (each with its terminator) or
//            {BYTE, ...}
//     OPTION: ex N              an extended token of the space SPACE, number N
//             max N             a buffer's maximum size (default: its value's size)
//             string            the value lives in the string table
//             vpd OFFSET        the value lives in the VPD region at OFFSET
//             variable L"NAME" GUID OFFSET   backed by that variable at OFFSET
//             attributes N      the variable's attributes
//             lock              the variable is locked against writes
//             sku ID VALUE      the value for SKU ID
#pragma once

#include "PcdDatabaseImage.h"

#include <string>
#include <vector>

namespace Tools {

struct PcdTokenSource {
  std::vector<PcdGuid> Guids;
  bool HasPei = false;
  PcdDatabaseSource Pei;
  PcdDatabaseSource Dxe;
};

// Parses Source; false with Error ("line N: why") when it does not parse.
bool ParsePcdTokenSource(const std::string &Source, PcdTokenSource &Result, std::string &Error);

// A GUID's registry text as its stored bytes; false when the text is no GUID.
bool ParsePcdGuid(const std::string &Text, uint8_t (&Bytes)[16]);

} // namespace Tools
