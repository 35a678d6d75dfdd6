// Base types and macros shared by every image and library.
#pragma once

typedef unsigned char BOOLEAN;
typedef signed char INT8;
typedef unsigned char UINT8;
typedef short INT16;
typedef unsigned short UINT16;
typedef int INT32;
typedef unsigned int UINT32;
// long long is 64 bits wide whether the compiler's long has 32 or 64, so these types keep their
// size under both data models.
typedef long long INT64;
typedef unsigned long long UINT64;
typedef long long INTN;
typedef unsigned long long UINTN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

// Pointers are cast to UINTN and back, as in ALIGN_POINTER, so the two must have the same size.
static_assert(sizeof(BOOLEAN) == 1 && sizeof(CHAR16) == 2 && sizeof(UINTN) == 8 && sizeof(void *) == 8,
              "64-bit data model expected");

// Spelled as the assertion reports quote them.
#define TRUE ((BOOLEAN)(1==1))
#define FALSE ((BOOLEAN)(0==1))
// Compare with NULL; assign nullptr (C++ does not convert void * to other pointers).
#ifndef NULL
#define NULL ((void *) 0)
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static

// The UEFI x64 calling convention, so that images of other toolchains can call our
// protocols and we theirs.
#define EFIAPI __attribute__((ms_abi))

// Variable argument lists of EFIAPI functions.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
// An argument narrower than 8 bytes still takes a whole slot, so it is read as UINTN and cut down
// to TYPE; a UINT8 keeps the slot's low byte. Types of 8 bytes or more are read directly.
#define VA_ARG(Marker, TYPE)                                                                     \
  ((sizeof(TYPE) < sizeof(UINTN)) ? (TYPE)(__builtin_va_arg(Marker, UINTN))                      \
                                  : (TYPE)(__builtin_va_arg(Marker, TYPE)))
#define VA_END(Marker) __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start) __builtin_ms_va_copy(Dest, Start)

// A packed argument list: arguments laid one after another, each UINTN-aligned.
typedef UINTN *BASE_LIST;
// The number of UINTN slots a type fills, rounded up: 1 byte gives 1, 8 bytes give 1, 12 bytes
// give 2 and a GUID gives 2.
#define _BASE_INT_SIZE_OF(TYPE) ((sizeof(TYPE) + sizeof(UINTN) - 1) / sizeof(UINTN))
// Moves Marker past the argument, then steps back by the same amount to read it. Marker must
// therefore be a modifiable variable, and the reads must follow the order and types in which the
// list was laid out.
#define BASE_ARG(Marker, TYPE) (*(TYPE *)((Marker += _BASE_INT_SIZE_OF(TYPE)) - _BASE_INT_SIZE_OF(TYPE)))

#define MAX_INT8 ((INT8)0x7F)
#define MAX_UINT8 ((UINT8)0xFF)
#define MAX_INT16 ((INT16)0x7FFF)
#define MAX_UINT16 ((UINT16)0xFFFF)
#define MAX_INT32 ((INT32)0x7FFFFFFF)
#define MAX_UINT32 ((UINT32)0xFFFFFFFF)
#define MAX_INT64 ((INT64)0x7FFFFFFFFFFFFFFFULL)
#define MAX_UINT64 ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INTN MAX_INT64
#define MAX_UINTN MAX_UINT64
#define MAX_ADDRESS 0xFFFFFFFFFFFFFFFFULL

// BIT0 to BIT31 are 32-bit unsigned values. Widen one to UINT64 before inverting it for a 64-bit
// mask: ~BIT0 is 0xFFFFFFFE, which would also clear the upper half.
#define BIT0 0x00000001u
#define BIT1 0x00000002u
#define BIT2 0x00000004u
#define BIT3 0x00000008u
#define BIT4 0x00000010u
#define BIT5 0x00000020u
#define BIT6 0x00000040u
#define BIT7 0x00000080u
#define BIT8 0x00000100u
#define BIT31 0x80000000u
#define BIT63 0x8000000000000000ULL

// These are 32-bit as well, so large products wrap: SIZE_1MB * SIZE_4KB is 0 unless one side is
// widened first.
#define SIZE_1KB 0x00000400u
#define SIZE_4KB 0x00001000u
#define SIZE_64KB 0x00010000u
#define SIZE_1MB 0x00100000u

// Works on real arrays only; a pointer would give the pointer's size divided by the element's.
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
#define OFFSET_OF(TYPE, Field) ((UINTN) __builtin_offsetof(TYPE, Field))
// Rounds up to a multiple of Alignment, which must be a power of two for the mask to work. For 13
// and 8, (8 - 13) & 7 is 3, giving 16; an aligned value gains 0. Both arguments are evaluated more
// than once, so they must have no side effects.
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define ALIGN_POINTER(Pointer, Alignment) ((VOID *)(ALIGN_VALUE((UINTN)(Pointer), (Alignment))))
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#define MIN(a, b) (((a) < (b)) ? (a) : (b))

// Signed records: the first field of every private record that hands out an interface.
#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
// The first character lands in the lowest byte, so the signature reads in order in little-endian
// memory: SIGNATURE_16('A', 'B') is 0x4241.
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
#define SIGNATURE_64(A, B, C, D, E, F, G, H)                                                     \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

// The containing record of a field, without a signature check.
#define BASE_CR(Record, TYPE, Field) ((TYPE *)((CHAR8 *)(Record) - OFFSET_OF(TYPE, Field)))

typedef UINT64 RETURN_STATUS;
// Errors have the top bit set. MAX_BIT may be defined further down because macros are expanded
// where they are used.
#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
#define MAX_BIT 0x8000000000000000ULL
// Tests the top bit as a sign: RETURN_NOT_FOUND is 0x800000000000000E, negative and so an error.
// Success and warnings are not negative.
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define RETURN_SUCCESS 0ULL
#define RETURN_LOAD_ERROR ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define RETURN_NOT_READY ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define RETURN_VOLUME_CORRUPTED ENCODE_ERROR(10)
#define RETURN_VOLUME_FULL ENCODE_ERROR(11)
#define RETURN_NO_MEDIA ENCODE_ERROR(12)
#define RETURN_MEDIA_CHANGED ENCODE_ERROR(13)
#define RETURN_NOT_FOUND ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED ENCODE_ERROR(15)
#define RETURN_NO_RESPONSE ENCODE_ERROR(16)
#define RETURN_NO_MAPPING ENCODE_ERROR(17)
#define RETURN_TIMEOUT ENCODE_ERROR(18)
#define RETURN_NOT_STARTED ENCODE_ERROR(19)
#define RETURN_ALREADY_STARTED ENCODE_ERROR(20)
#define RETURN_ABORTED ENCODE_ERROR(21)
#define RETURN_ICMP_ERROR ENCODE_ERROR(22)
#define RETURN_TFTP_ERROR ENCODE_ERROR(23)
#define RETURN_PROTOCOL_ERROR ENCODE_ERROR(24)
#define RETURN_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define RETURN_SECURITY_VIOLATION ENCODE_ERROR(26)
#define RETURN_CRC_ERROR ENCODE_ERROR(27)
#define RETURN_END_OF_MEDIA ENCODE_ERROR(28)
// The codes jump from 28 to 31. The values are shared with other UEFI images, so the gap must not
// be closed by renumbering.
#define RETURN_END_OF_FILE ENCODE_ERROR(31)
#define RETURN_INVALID_LANGUAGE ENCODE_ERROR(32)
#define RETURN_COMPROMISED_DATA ENCODE_ERROR(33)
#define RETURN_IP_ADDRESS_CONFLICT ENCODE_ERROR(34)
#define RETURN_HTTP_ERROR ENCODE_ERROR(35)
// Warnings pass RETURN_ERROR as no error; a caller that cares about them has to compare with
// RETURN_SUCCESS or the code itself.
#define RETURN_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define RETURN_WARN_WRITE_FAILURE ENCODE_WARNING(3)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA ENCODE_WARNING(5)
#define RETURN_WARN_FILE_SYSTEM ENCODE_WARNING(6)
#define RETURN_WARN_RESET_REQUIRED ENCODE_WARNING(7)

// The first three fields are integers, stored little-endian on x64, while Data4 is kept byte by
// byte. The sizes 4 + 2 + 2 + 8 leave no padding.
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "GUID layout");

typedef UINT64 PHYSICAL_ADDRESS;

// The ring-list entry and list head.
typedef struct _LIST_LINK LIST_LINK;
struct _LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};
// An empty ring is a head whose two links point to itself, so neither link is null. It initializes
// the very variable it names, and a copy of that head would still point to the original.
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead) { &(ListHead), &(ListHead) }
