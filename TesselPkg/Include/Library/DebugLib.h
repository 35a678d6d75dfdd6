// Assertions and debug messages, reported on the board's serial port.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>

// Debug levels in use; only bits of the run-time level 0x8000000F reach the UART.
#define DEBUG_ERROR 0x80000000
// Outside the run-time level: 0x00400000 & 0x8000000F is 0, so these messages stay silent, as do
// those of DEBUG_INFO (0x40). DEBUG_LOAD, DEBUG_WARN and DEBUG_INIT fall within its low four bits.
#define DEBUG_VERBOSE 0x00400000
#define DEBUG_INFO 0x00000040
#define DEBUG_LOAD 0x00000004
#define DEBUG_WARN 0x00000002
#define DEBUG_INIT 0x00000001

BOOLEAN EFIAPI IsAssertEnabled(VOID);
BOOLEAN EFIAPI IsDebugPrintEnabled(VOID);
BOOLEAN EFIAPI IsDebugCodeEnabled(VOID);
BOOLEAN EFIAPI IsDebugLevelEnabled(UINTN ErrorLevel);
UINT32 EFIAPI DebugLevelMask(VOID);
// The assertion macros do nothing after this call, so if it returns, execution goes on past the
// failed check.
VOID EFIAPI ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
VOID EFIAPI DebugMessage(UINTN ErrorLevel, const CHAR8 *Format, ...);
VOID EFIAPI DebugMessageV(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);
VOID EFIAPI DebugMessageWorker(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker, BASE_LIST BaseListMarker);
// Library constructor: programs the UART before any output; returns SerialPortSetup's status.
EFI_STATUS EFIAPI DebugLibSetup(EFI_HANDLE ImageHandle, struct _EFI_SYSTEM_TABLE *SystemTable);

// The condition text is taken after macro expansion, so NULL reads "((void *) 0)" in the
// report, as the system's reports have always quoted it.
#define _ASSERT_TEXT(Expression) #Expression
// Handing Expression on to _ASSERT_TEXT lets its macros expand before # quotes it; applying # here
// would quote the source text instead. __FILE__ and __LINE__ take the place where the assertion
// was written.
#define _ASSERT_REPORT(Expression) ReportAssertion(__FILE__, __LINE__, _ASSERT_TEXT(Expression))
// Expression is evaluated only while assertions are enabled, so it must have no side effects the
// program relies on. The do-while wrapper makes the macro a single statement, which keeps it
// usable in an if without braces before an else.
#define _ASSERT_CHECK(Expression)                                                                                      \
  do {                                                                                                                 \
    if (IsAssertEnabled()) {                                                                                           \
      if (!(Expression)) {                                                                                             \
        _ASSERT_REPORT(Expression);                                                                                    \
      }                                                                                                                \
    }                                                                                                                  \
  } while (FALSE)
#define ASSERT(Expression) _ASSERT_CHECK(Expression)

// Takes its arguments in a second pair of parentheses: DEBUG((DEBUG_WARN, "x %d\n", X)) puts that
// inner list after _DEBUG_PRINT, which then expands as a macro call. The arguments are not
// evaluated when printing is disabled or the level is filtered out.
#define DEBUG(Expression)                                                                                              \
  do {                                                                                                                 \
    if (IsDebugPrintEnabled()) {                                                                                       \
      _DEBUG_PRINT Expression;                                                                                         \
    }                                                                                                                  \
  } while (FALSE)
// The format travels as the first of the variable arguments. Level is expanded twice, for the test
// and for the call, so it should be a plain constant.
#define _DEBUG_PRINT(Level, ...)                                                                                       \
  do {                                                                                                                 \
    if (IsDebugLevelEnabled(Level)) {                                                                                  \
      DebugMessage(Level, ##__VA_ARGS__);                                                                              \
    }                                                                                                                  \
  } while (FALSE)

// The reported text is fixed, and the actual status appears only in the debug message before it,
// which needs printing enabled for DEBUG_ERROR. StatusParameter is expanded both in the test and
// in the message, and not evaluated at all when assertions are off, so pass a variable, not a
// call.
#define ASSERT_EFI_ERROR(StatusParameter)                                                                              \
  do {                                                                                                                 \
    if (IsAssertEnabled()) {                                                                                           \
      if (EFI_ERROR(StatusParameter)) {                                                                                \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));                                   \
        ReportAssertion(__FILE__, __LINE__, "!EFI_ERROR (Status)");                                                    \
      }                                                                                                                \
    }                                                                                                                  \
  } while (FALSE)

// Works as ASSERT_EFI_ERROR does, but tests with RETURN_ERROR, for the RETURN_STATUS values of the
// base library.
#define ASSERT_RETURN_ERROR(StatusParameter)                                                                           \
  do {                                                                                                                 \
    if (IsAssertEnabled()) {                                                                                           \
      if (RETURN_ERROR(StatusParameter)) {                                                                             \
        DEBUG((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter));                                \
        ReportAssertion(__FILE__, __LINE__, "!RETURN_ERROR (Status)");                                                 \
      }                                                                                                                \
    }                                                                                                                  \
  } while (FALSE)

// A signed record from its field, with the signature checked.
inline VOID *_SignedRecord(VOID *Record, BOOLEAN SignatureMatches, const CHAR8 *FileName, UINTN LineNumber)
{
  // The comparison was already made by the caller, so switching assertions off drops the report
  // but not the read of the signature.
  if (IsAssertEnabled() && !SignatureMatches) {
    ReportAssertion(FileName, LineNumber, "CR has a bad signature");
  }
  // The record is returned on a mismatch too; a caller gets no NULL to test for.
  return Record;
}
// BASE_CR steps back from the field to the start of its record: with Field at offset 8, a pointer
// of 0x1008 gives 0x1000. TYPE needs a member named Signature, and Record must point into a
// readable record because that member is loaded each time. Record is expanded twice, so an
// argument with side effects would apply them twice.
#define CR(Record, TYPE, Field, TestSignature)                                                                         \
  ((TYPE *)_SignedRecord(BASE_CR(Record, TYPE, Field), BASE_CR(Record, TYPE, Field)->Signature == (TestSignature),     \
                         __FILE__, __LINE__))
