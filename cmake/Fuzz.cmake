# Fuzz builds (TESSEL_FUZZ, clang only). Everything built after the build-time tools is
# instrumented for coverage and checked by AddressSanitizer and UndefinedBehaviorSanitizer,
# so the fuzzer is guided by the code under test and not only by its harness.
#
# fuzz_target(NAME SOURCE [DICTIONARY FILE] LINK lib ...)
#   A libFuzzer program; its dictionary (if any) is recorded in the target's
#   TESSEL_FUZZ_DICTIONARY property. The target `fuzz` builds every one of them.

set(TESSEL_FUZZ_COMPILE_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                              -fno-omit-frame-pointer)
set(TESSEL_FUZZ_LINK_FLAGS -fsanitize=address,undefined)

macro(fuzz_instrument_from_here)
  if(TESSEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "TESSEL_FUZZ needs clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(${TESSEL_FUZZ_COMPILE_FLAGS})
    add_link_options(${TESSEL_FUZZ_LINK_FLAGS})
    if(NOT TARGET fuzz)
      add_custom_target(fuzz)
    endif()
  endif()
endmacro()

function(fuzz_target NAME SOURCE)
  cmake_parse_arguments(ARG "" "DICTIONARY" "LINK" ${ARGN})
  add_executable(${NAME} ${SOURCE})
  target_compile_options(${NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${NAME} PRIVATE ${TESSEL_FIRMWARE_INCLUDES} ${PROJECT_SOURCE_DIR}/Tests/Fuzz
                                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${NAME} PRIVATE ${ARG_LINK})
  if(ARG_DICTIONARY)
    set_target_properties(${NAME} PROPERTIES TESSEL_FUZZ_DICTIONARY ${ARG_DICTIONARY})
  endif()
  add_dependencies(fuzz ${NAME})
endfunction()
