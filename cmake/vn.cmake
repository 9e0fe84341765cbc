# Package helpers. A package is one folder, one static library named after its path
# (cli/clibase -> vn_cli_clibase) and one test executable of the *_test.cc files beside it.

# GCC 12 reports false -Wrestrict overlaps inside libstdc++ string code at -O3
# (its bug 105329); it stays a warning rather than an error.
set(VN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-error=restrict)

function(vn_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "vn_${name}" PARENT_SCOPE)
endfunction()

# vn_package(SOURCES a.cc b.cc DEPS vn_core_base ... [TEST_SOURCES x_test.cc] [TEST_DEPS ...])
# Without SOURCES every non-test .cc in the folder is taken; without TEST_SOURCES every
# *_test.cc. The library target is returned in VN_TARGET.
function(vn_package)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPS;TEST_SOURCES;TEST_DEPS;TEST_DATA" ${ARGN})
  if(P_NAME)
    set(target ${P_NAME})
  else()
    vn_target_name(target ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
    list(FILTER P_SOURCES EXCLUDE REGEX "_test\\.cc$")
  endif()
  if(P_SOURCES)
    add_library(${target} STATIC ${P_SOURCES})
    target_compile_options(${target} PRIVATE ${VN_WARNINGS})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${target} PUBLIC ${P_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
  set(VN_TARGET ${target} PARENT_SCOPE)

  if(VN_BUILD_TESTS)
    if(NOT P_TEST_SOURCES)
      file(GLOB P_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
    endif()
    if(P_TEST_SOURCES)
      add_executable(${target}_test ${P_TEST_SOURCES})
      target_compile_options(${target}_test PRIVATE ${VN_WARNINGS})
      target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      set_target_properties(${target}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                           PROPERTIES ENVIRONMENT "VN_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()
endfunction()
