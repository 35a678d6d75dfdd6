# Build rules for the system's code: freestanding static libraries and UEFI images.
#
# firmware_library(NAME SOURCES ... [LINK lib ...] [INCLUDE dir ...])
#   A static library of firmware code, linked into images and into unit tests.
# firmware_image(NAME TYPE application|driver|runtime_driver ENTRY fn
#                [UNLOAD fn] [CONSTRUCTORS fn ...] [DESTRUCTORS fn ...] [UEFI_LIB_BEFORE_HII]
#                [SETTINGS TYPE:Name=Value ...] [HII_STRINGS source.strings]
#                [SOURCES ...] [LINK lib ...])
#   A UEFI image Images/NAME.efi: the code is linked into a shared object that the
#   image wrapper places in the PE32+ file's payload section. The constructors of the
#   base libraries the image links run first, in TESSEL_LIBRARY_CONSTRUCTORS order
#   (UEFI_LIB_BEFORE_HII moves the UEFI library's ahead of the HII services'), then the
#   CONSTRUCTORS in the order given, then the module entry. HII_STRINGS: a string source
#   the image carries as its HII package list (published on its image handle).
# firmware_strings(TARGET SOURCE)
#   Compiles the string source SOURCE (Tools/StringCompiler) into TARGET: a source with
#   the array <stem>Strings and the header <stem>StrDefs.h of its ids. TARGET is a
#   library or an image (its shared object).
# firmware_forms(TARGET GENERATOR [STRINGS source.strings])
#   Builds the form generator GENERATOR (<stem>.forms.cpp, a host program defining
#   BuildForms with Tools/FormBuilder) and runs it: TARGET gets a source with the array
#   <stem>Forms (the forms package as a package array) and the header <stem>Forms.h.
#   The generator sees the target's folder (its ids header) and, with STRINGS, the ids
#   header firmware_strings makes of that source for TARGET.
# firmware_font(TARGET GENERATOR)
#   Builds the font generator GENERATOR (<stem>.font.cpp, a host program defining
#   BuildFont with Tools/FormBuilder) and runs it: TARGET gets a source with the array
#   <stem>Font (the simple-font package as a package array) and the header <stem>Font.h.

set(TESSEL_FIRMWARE_INCLUDES
    ${PROJECT_SOURCE_DIR}/TesselPkg/Include
    ${PROJECT_SOURCE_DIR}/TesselModulePkg/Include
    ${PROJECT_SOURCE_DIR}/ShellPkg/Include
    ${PROJECT_SOURCE_DIR}/NetworkPkg/Include
    ${PROJECT_SOURCE_DIR}/EmbeddedPkg/Include
    ${PROJECT_SOURCE_DIR}/Silicon/Zentrix/Include
    ${PROJECT_SOURCE_DIR}/HostPkg/Include)

# A compiler cache may hand the compiler source paths relative to the build folder.
file(RELATIVE_PATH TESSEL_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" TESSEL_SOURCE_FROM_BUILD "${TESSEL_SOURCE_FROM_BUILD}")
set(TESSEL_FIRMWARE_FLAGS
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -fno-strict-aliasing -fno-common -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
    -Wall -Wextra -Wno-unused-parameter -Werror=return-type
    # Assertion reports name source files from the repository's top.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/= -fmacro-prefix-map=${TESSEL_SOURCE_FROM_BUILD}/=)
if(TESSEL_SANITIZE)
  # Firmware has no RTTI, so the vptr check cannot apply.
  list(APPEND TESSEL_FIRMWARE_FLAGS -fno-sanitize=vptr)
endif()

# LIBRARY:Constructor, in the order an image runs them where it links the library.
set(TESSEL_LIBRARY_CONSTRUCTORS
    BaseDebugLibSerialPort:DebugLibSetup
    UefiBootServicesTableLib:BootServicesTableSetup
    UefiRuntimeServicesTableLib:RuntimeServicesTableSetup
    UefiHiiServicesLib:HiiServicesSetup
    UefiLib:UefiLibSetup
    DxeServicesTableLib:DxeServicesTableSetup
    DxeHobLib:HobListSetup
    DxeDpcLib:LocateDeferredCallService)

set(TESSEL_IMAGE_DIR ${CMAKE_BINARY_DIR}/Images)
file(MAKE_DIRECTORY ${TESSEL_IMAGE_DIR})

function(firmware_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;INCLUDE" ${ARGN})
  add_library(${NAME} STATIC ${ARG_SOURCES})
  target_compile_options(${NAME} PRIVATE ${TESSEL_FIRMWARE_FLAGS})
  target_include_directories(${NAME} PUBLIC ${TESSEL_FIRMWARE_INCLUDES} ${ARG_INCLUDE})
  # The base libraries call one another in a cycle (strings, print, debug output); the
  # linker needs the cycle repeated to resolve what a late member pulls in.
  set_target_properties(${NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON LINK_INTERFACE_MULTIPLICITY 4)
  if(ARG_LINK)
    target_link_libraries(${NAME} PUBLIC ${ARG_LINK})
  endif()
endfunction()

function(firmware_image NAME)
  cmake_parse_arguments(ARG "UEFI_LIB_BEFORE_HII" "TYPE;ENTRY;UNLOAD;HII_STRINGS"
                        "SOURCES;LINK;CONSTRUCTORS;DESTRUCTORS;SETTINGS" ${ARGN})
  if(ARG_TYPE STREQUAL "application")
    set(SUBSYSTEM 10)
    set(ENTRY_LIB UefiApplicationEntryPoint)
  elseif(ARG_TYPE STREQUAL "driver")
    set(SUBSYSTEM 11)
    set(ENTRY_LIB UefiDriverEntryPoint)
  elseif(ARG_TYPE STREQUAL "runtime_driver")
    set(SUBSYSTEM 12)
    set(ENTRY_LIB UefiDriverEntryPoint)
  else()
    message(FATAL_ERROR "firmware_image(${NAME}): TYPE must be application, driver or runtime_driver")
  endif()

  # The image's own constructors and the destructor list, in the order given; the base
  # libraries' constructors are put in front once every library is known.
  set(DECLS "")
  set(CTORS "")
  set(DTORS "")
  foreach(FN ${ARG_CONSTRUCTORS})
    string(APPEND DECLS "EFI_STATUS EFIAPI ${FN}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
    string(APPEND CTORS "  {\"${FN}\", ${FN}},\n")
  endforeach()
  foreach(FN ${ARG_DESTRUCTORS})
    string(APPEND DECLS "EFI_STATUS EFIAPI ${FN}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
    string(APPEND DTORS "  {\"${FN}\", ${FN}},\n")
  endforeach()
  # Fixed settings of this image, TYPE:Name=Value, in place of the libraries' defaults.
  foreach(SETTING ${ARG_SETTINGS})
    if(NOT SETTING MATCHES "^([A-Za-z0-9_]+):([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "firmware_image(${NAME}): setting '${SETTING}' is not TYPE:Name=Value")
    endif()
    string(APPEND DECLS "extern const ${CMAKE_MATCH_1} ${CMAKE_MATCH_2};\nconst ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} = ${CMAKE_MATCH_3};\n")
  endforeach()
  string(APPEND DECLS "EFI_STATUS EFIAPI ${ARG_ENTRY}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
  if(ARG_UNLOAD)
    string(APPEND DECLS "EFI_STATUS EFIAPI ${ARG_UNLOAD}(EFI_HANDLE ImageHandle);\n")
    set(UNLOAD_FN ${ARG_UNLOAD})
  else()
    set(UNLOAD_FN "nullptr")
  endif()
  set(AUTOGEN ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.AutoGen.cpp)

  set(SO ${NAME}.image)
  add_library(${SO} SHARED ${ARG_SOURCES} ${AUTOGEN})
  set_target_properties(${SO} PROPERTIES TESSEL_MODULE_NAME ${NAME} TESSEL_MODULE_ENTRY ${ARG_ENTRY}
                        TESSEL_UNLOAD ${UNLOAD_FN} TESSEL_AUTOGEN ${AUTOGEN} TESSEL_UEFI_LIB_BEFORE_HII
                        "${ARG_UEFI_LIB_BEFORE_HII}" TESSEL_IMAGE_LINK "${ARG_LINK}")
  set_property(TARGET ${SO} PROPERTY TESSEL_DECLS "${DECLS}")
  set_property(TARGET ${SO} PROPERTY TESSEL_CTORS "${CTORS}")
  set_property(TARGET ${SO} PROPERTY TESSEL_DTORS "${DTORS}")
  # Libraries may be defined after the image: the lists are written at the end of the
  # top-level directory.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _firmware_image_lists ${SO})")
  target_compile_options(${SO} PRIVATE ${TESSEL_FIRMWARE_FLAGS})
  target_include_directories(${SO} PRIVATE ${TESSEL_FIRMWARE_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${SO} PRIVATE ${ENTRY_LIB} ${ARG_LINK} ${ENTRY_LIB} CompilerIntrinsicsLib)
  target_link_options(${SO} PRIVATE -nostdlib -Wl,--undefined=_ModuleEntryPoint -Wl,-Bsymbolic -Wl,--build-id -Wl,-z,noexecstack)
  target_link_libraries(${SO} PRIVATE gcc)
  set_target_properties(${SO} PROPERTIES OUTPUT_NAME ${NAME} PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${TESSEL_IMAGE_DIR})

  # An image's own strings travel in it as a package list, which the loader publishes on
  # the image handle; the list's GUID follows from the image's name.
  set(WRAP_PACKAGES "")
  set(WRAP_DEPENDS "")
  if(ARG_HII_STRINGS)
    get_filename_component(STRINGS_INPUT ${ARG_HII_STRINGS} ABSOLUTE)
    set(PACKAGE_LIST ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.hii)
    string(UUID PACKAGE_GUID NAMESPACE 6F3A1C2E-8B4D-4E5F-9A0B-1C2D3E4F5A6B NAME ${NAME} TYPE SHA1 UPPER)
    add_custom_command(
      OUTPUT ${PACKAGE_LIST}
      COMMAND StringCompiler --package-list ${PACKAGE_LIST} --guid ${PACKAGE_GUID} ${STRINGS_INPUT}
      DEPENDS StringCompiler ${STRINGS_INPUT}
      COMMENT "Compiling the package list of ${NAME}"
      VERBATIM)
    set(WRAP_PACKAGES --hii ${PACKAGE_LIST})
    set(WRAP_DEPENDS ${PACKAGE_LIST})
  endif()

  set(EFI ${TESSEL_IMAGE_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${EFI}
    COMMAND ImageWrap --subsystem ${SUBSYSTEM} ${WRAP_PACKAGES} --output ${EFI} $<TARGET_FILE:${SO}>
    DEPENDS ${SO} ImageWrap ${WRAP_DEPENDS}
    COMMENT "Wrapping ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME} ALL DEPENDS ${EFI})
  set_property(GLOBAL APPEND PROPERTY TESSEL_IMAGES ${NAME})
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/Tests/")
    set_property(GLOBAL APPEND PROPERTY TESSEL_BOARD_IMAGES ${NAME})
  endif()
endfunction()

function(firmware_strings TARGET SOURCE)
  if(TARGET ${TARGET}.image)
    set(TARGET ${TARGET}.image)
  endif()
  get_filename_component(STEM ${SOURCE} NAME_WE)
  get_filename_component(INPUT ${SOURCE} ABSOLUTE)
  set(OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.strings)
  set(HEADER ${OUT_DIR}/${STEM}StrDefs.h)
  set(CODE ${OUT_DIR}/${STEM}Strings.cpp)
  file(MAKE_DIRECTORY ${OUT_DIR})
  add_custom_command(
    OUTPUT ${HEADER} ${CODE}
    COMMAND StringCompiler --name ${STEM} --header ${HEADER} --source ${CODE} ${INPUT}
    DEPENDS StringCompiler ${INPUT}
    COMMENT "Compiling strings ${STEM}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${CODE} ${HEADER})
  target_include_directories(${TARGET} PRIVATE ${OUT_DIR})
endfunction()

function(firmware_forms TARGET GENERATOR)
  cmake_parse_arguments(ARG "" "STRINGS" "" ${ARGN})
  if(TARGET ${TARGET}.image)
    set(TARGET ${TARGET}.image)
  endif()
  get_filename_component(GENERATOR_INPUT ${GENERATOR} ABSOLUTE)
  get_filename_component(GENERATOR_NAME ${GENERATOR} NAME)
  string(REGEX REPLACE "\\.forms\\.cpp$" "" STEM ${GENERATOR_NAME})
  if(STEM STREQUAL GENERATOR_NAME)
    message(FATAL_ERROR "firmware_forms(${TARGET}): the generator '${GENERATOR}' must be named <stem>.forms.cpp")
  endif()
  set(OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.forms)
  file(MAKE_DIRECTORY ${OUT_DIR})
  set(TOOL ${TARGET}.${STEM}.FormGenerator)
  add_executable(${TOOL} ${GENERATOR_INPUT})
  target_link_libraries(${TOOL} PRIVATE FormBuilderTool)
  target_include_directories(${TOOL} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_STRINGS)
    get_filename_component(STRINGS_STEM ${ARG_STRINGS} NAME_WE)
    set(STRINGS_DIR ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.strings)
    target_include_directories(${TOOL} PRIVATE ${STRINGS_DIR})
    target_sources(${TOOL} PRIVATE ${STRINGS_DIR}/${STRINGS_STEM}StrDefs.h)
  endif()
  set(HEADER ${OUT_DIR}/${STEM}Forms.h)
  set(CODE ${OUT_DIR}/${STEM}Forms.cpp)
  add_custom_command(
    OUTPUT ${HEADER} ${CODE}
    COMMAND ${TOOL} --name ${STEM} --header ${HEADER} --source ${CODE}
    DEPENDS ${TOOL}
    COMMENT "Building the forms of ${STEM}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${CODE} ${HEADER})
  target_include_directories(${TARGET} PRIVATE ${OUT_DIR})
endfunction()

function(firmware_font TARGET GENERATOR)
  if(TARGET ${TARGET}.image)
    set(TARGET ${TARGET}.image)
  endif()
  get_filename_component(GENERATOR_INPUT ${GENERATOR} ABSOLUTE)
  get_filename_component(GENERATOR_NAME ${GENERATOR} NAME)
  string(REGEX REPLACE "\\.font\\.cpp$" "" STEM ${GENERATOR_NAME})
  if(STEM STREQUAL GENERATOR_NAME)
    message(FATAL_ERROR "firmware_font(${TARGET}): the generator '${GENERATOR}' must be named <stem>.font.cpp")
  endif()
  set(OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.font)
  file(MAKE_DIRECTORY ${OUT_DIR})
  set(TOOL ${TARGET}.${STEM}.FontGenerator)
  add_executable(${TOOL} ${GENERATOR_INPUT})
  target_link_libraries(${TOOL} PRIVATE FontBuilderTool)
  target_include_directories(${TOOL} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set(HEADER ${OUT_DIR}/${STEM}Font.h)
  set(CODE ${OUT_DIR}/${STEM}Font.cpp)
  add_custom_command(
    OUTPUT ${HEADER} ${CODE}
    COMMAND ${TOOL} --name ${STEM} --header ${HEADER} --source ${CODE}
    DEPENDS ${TOOL}
    COMMENT "Building the font of ${STEM}"
    VERBATIM)
  target_sources(${TARGET} PRIVATE ${CODE} ${HEADER})
  target_include_directories(${TARGET} PRIVATE ${OUT_DIR})
endfunction()

# The targets in LIBS and those they link, directly or through other targets.
function(_firmware_link_closure LIBS OUT)
  set(SEEN "")
  set(QUEUE ${LIBS})
  while(QUEUE)
    list(POP_FRONT QUEUE ITEM)
    if(ITEM MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(ITEM ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${ITEM} OR ITEM IN_LIST SEEN)
      continue()
    endif()
    list(APPEND SEEN ${ITEM})
    foreach(PROPERTY LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(LIBS ${ITEM} ${PROPERTY})
      if(LIBS)
        list(APPEND QUEUE ${LIBS})
      endif()
    endforeach()
  endwhile()
  set(${OUT} ${SEEN} PARENT_SCOPE)
endfunction()

# Writes the generated constructor, destructor and entry lists of image target SO.
function(_firmware_image_lists SO)
  # Only what the image itself links: the entry glue brings nothing to set up.
  get_target_property(IMAGE_LINK ${SO} TESSEL_IMAGE_LINK)
  _firmware_link_closure("${IMAGE_LINK}" LINKED)
  set(ORDER ${TESSEL_LIBRARY_CONSTRUCTORS})
  get_target_property(UEFI_LIB_FIRST ${SO} TESSEL_UEFI_LIB_BEFORE_HII)
  if(UEFI_LIB_FIRST)
    list(REMOVE_ITEM ORDER UefiLib:UefiLibSetup)
    list(FIND ORDER UefiHiiServicesLib:HiiServicesSetup HII_AT)
    list(INSERT ORDER ${HII_AT} UefiLib:UefiLibSetup)
  endif()
  set(LIBRARY_DECLS "")
  set(LIBRARY_CTORS "")
  foreach(ENTRY ${ORDER})
    string(REPLACE ":" ";" PAIR ${ENTRY})
    list(GET PAIR 0 LIBRARY)
    list(GET PAIR 1 FN)
    if(LIBRARY IN_LIST LINKED)
      string(APPEND LIBRARY_DECLS "EFI_STATUS EFIAPI ${FN}(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);\n")
      string(APPEND LIBRARY_CTORS "  {\"${FN}\", ${FN}},\n")
    endif()
  endforeach()
  get_target_property(MODULE_NAME ${SO} TESSEL_MODULE_NAME)
  get_target_property(MODULE_ENTRY ${SO} TESSEL_MODULE_ENTRY)
  get_target_property(UNLOAD_FN ${SO} TESSEL_UNLOAD)
  get_target_property(AUTOGEN ${SO} TESSEL_AUTOGEN)
  get_target_property(IMAGE_DECLS ${SO} TESSEL_DECLS)
  get_target_property(IMAGE_CTORS ${SO} TESSEL_CTORS)
  get_target_property(DTORS ${SO} TESSEL_DTORS)
  if(NOT IMAGE_CTORS)
    set(IMAGE_CTORS "")
  endif()
  if(NOT DTORS)
    set(DTORS "")
  endif()
  set(DECLS "${LIBRARY_DECLS}${IMAGE_DECLS}")
  set(CTORS "${LIBRARY_CTORS}${IMAGE_CTORS}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/AutoGen.cpp.in ${AUTOGEN} @ONLY)
endfunction()

# Adds every subdirectory of DIR that has a CMakeLists.txt, in name order.
function(add_subdirectories DIR)
  file(GLOB CHILDREN LIST_DIRECTORIES true ${DIR}/*/CMakeLists.txt)
  list(SORT CHILDREN)
  foreach(CHILD ${CHILDREN})
    get_filename_component(CHILD_DIR ${CHILD} DIRECTORY)
    add_subdirectory(${CHILD_DIR})
  endforeach()
endfunction()

# firmware_unit_tests(LINK lib ...)
#   One test program for each *Test.cpp in the calling folder, linked with the given
#   firmware libraries, the firmware test fixture and GoogleTest.
function(firmware_unit_tests)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(TEST_SOURCE ${TEST_SOURCES})
    get_filename_component(TEST_NAME ${TEST_SOURCE} NAME_WE)
    add_executable(${TEST_NAME} ${TEST_SOURCE})
    target_link_libraries(${TEST_NAME} PRIVATE ${ARG_LINK} FirmwareTestSupport GTest::gtest_main GTest::gmock)
    target_compile_definitions(${TEST_NAME} PRIVATE TESSEL_IMAGE_DIR="${TESSEL_IMAGE_DIR}")
    gtest_discover_tests(${TEST_NAME} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
