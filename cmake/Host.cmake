# Build rules for the host's own tests.
#
# host_unit_tests(LINK lib ... [DEPENDS target ...])
#   One test program for each *Test.cpp in the calling folder, linked with the given
#   libraries and GoogleTest; DEPENDS names what the tests need built first (images).
function(host_unit_tests)
  cmake_parse_arguments(ARG "" "" "LINK;DEPENDS" ${ARGN})
  file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(TEST_SOURCE ${TEST_SOURCES})
    get_filename_component(TEST_NAME ${TEST_SOURCE} NAME_WE)
    add_executable(${TEST_NAME} ${TEST_SOURCE})
    target_link_libraries(${TEST_NAME} PRIVATE ${ARG_LINK} GTest::gtest_main GTest::gmock)
    target_compile_definitions(${TEST_NAME} PRIVATE TESSEL_IMAGE_DIR="${TESSEL_IMAGE_DIR}")
    if(ARG_DEPENDS)
      add_dependencies(${TEST_NAME} ${ARG_DEPENDS})
    endif()
    gtest_discover_tests(${TEST_NAME} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
