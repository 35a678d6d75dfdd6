// What the test images share: a formatted line on the console, the load options split
// into words, and dotted IPv4 addresses.
#pragma once

#include <Uefi.h>

// Prints the formatted text (up to 511 characters) on the console.
VOID EFIAPI Say(const CHAR16 *Format, ...);
// Splits Length characters of Text into at most MaxWords space-separated words in place
// (spaces become terminators); stops at a terminator. Returns the number of words.
UINTN SplitWords(CHAR16 *Text, UINTN Length, CHAR16 **Words, UINTN MaxWords);
// The four bytes of a dotted address "A.B.C.D" (each part 0-255, at most three digits);
// FALSE for any other text, Address then partly written.
BOOLEAN ParseIpv4(const CHAR16 *Text, UINT8 *Address);
