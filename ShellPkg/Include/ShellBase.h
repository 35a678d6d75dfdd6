// Result of a shell command: the low bits of the UEFI status of the same name.
#pragma once

#include <Uefi.h>

typedef UINT32 SHELL_STATUS;

inline constexpr SHELL_STATUS SHELL_SUCCESS = 0;
inline constexpr SHELL_STATUS SHELL_LOAD_ERROR = 1;
inline constexpr SHELL_STATUS SHELL_INVALID_PARAMETER = 2;
inline constexpr SHELL_STATUS SHELL_UNSUPPORTED = 3;
inline constexpr SHELL_STATUS SHELL_BAD_BUFFER_SIZE = 4;
inline constexpr SHELL_STATUS SHELL_BUFFER_TOO_SMALL = 5;
inline constexpr SHELL_STATUS SHELL_NOT_READY = 6;
inline constexpr SHELL_STATUS SHELL_DEVICE_ERROR = 7;
inline constexpr SHELL_STATUS SHELL_WRITE_PROTECTED = 8;
inline constexpr SHELL_STATUS SHELL_OUT_OF_RESOURCES = 9;
inline constexpr SHELL_STATUS SHELL_VOLUME_CORRUPTED = 10;
inline constexpr SHELL_STATUS SHELL_VOLUME_FULL = 11;
inline constexpr SHELL_STATUS SHELL_NO_MEDIA = 12;
inline constexpr SHELL_STATUS SHELL_MEDIA_CHANGED = 13;
inline constexpr SHELL_STATUS SHELL_NOT_FOUND = 14;
inline constexpr SHELL_STATUS SHELL_ACCESS_DENIED = 15;
inline constexpr SHELL_STATUS SHELL_TIMEOUT = 18;
inline constexpr SHELL_STATUS SHELL_NOT_STARTED = 19;
inline constexpr SHELL_STATUS SHELL_ALREADY_STARTED = 20;
inline constexpr SHELL_STATUS SHELL_ABORTED = 21;
inline constexpr SHELL_STATUS SHELL_INCOMPATIBLE_VERSION = 25;
inline constexpr SHELL_STATUS SHELL_SECURITY_VIOLATION = 26;
inline constexpr SHELL_STATUS SHELL_NOT_EQUAL = 27;
