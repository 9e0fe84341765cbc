# Package helpers. A package is one folder, one static library named after its path
# (cli/clibase -> vn_cli_clibase) and one test executable of the *_test.cc files beside it.

# GCC 12 reports false -Wrestrict overlaps inside libstdc++ string code at -O3
# (its bug 105329); it stays a warning rather than an error.
# A precompiled header that a file's flags rule out is only a lost speed-up
# (the compiler reads the headers instead), so it warns without failing.
set(VN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-error=restrict
    -Wno-error=invalid-pch)

# The sanitizer test build spends most of its time compiling, and much of that
# parsing the same headers in every file: there every library and every test
# executable reuses one precompiled header of the standard library and the
# third-party headers most files include (the tests' also holds gtest, gmock and
# the core wire schemas). Test sources are the code that checks, not the code
# checked: they are compiled without optimisation and without the undefined
# behaviour checks, which cost more than half of their compile time, while
# AddressSanitizer stays on everywhere. Without optimisation GCC emits every
# static function of a header, also those that call into a library the test
# never links (jq's jv.h), so test code sits in one section per function and
# the link keeps only what is reached. (ccache serves precompiled headers with
# the sloppiness set in the top-level CMakeLists.txt.)
set(VN_PCH_COMMON
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
    <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <set> <span> <sstream> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector> <nlohmann/json.hpp>
    <google/protobuf/message.h> <google/protobuf/repeated_field.h>)
set(VN_TEST_OPTIONS -O0 -fno-sanitize=undefined -ffunction-sections)
# A header is reused only by files compiled with the same macros: some packages
# take -pthread from the libraries they link, so every user of one takes it.
set(VN_PCH_OPTIONS -pthread)
set(VN_USE_PCH OFF)
if(VN_SANITIZE AND VN_BUILD_TESTS)
  set(VN_USE_PCH ON)
endif()

# The shared precompiled headers, made by the first package.
function(vn_pch_targets)
  if(NOT VN_USE_PCH OR TARGET vn_pch_lib)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/pch/pch.cc "")
  add_library(vn_pch_lib STATIC ${CMAKE_BINARY_DIR}/pch/pch.cc)
  target_compile_options(vn_pch_lib PRIVATE ${VN_WARNINGS} ${VN_PCH_OPTIONS})
  target_link_libraries(vn_pch_lib PRIVATE nlohmann_json::nlohmann_json
                                           protobuf::libprotobuf Threads::Threads)
  target_precompile_headers(vn_pch_lib PRIVATE ${VN_PCH_COMMON})
  add_library(vn_pch_test STATIC ${CMAKE_BINARY_DIR}/pch/pch.cc)
  target_compile_options(vn_pch_test PRIVATE ${VN_WARNINGS} ${VN_TEST_OPTIONS} ${VN_PCH_OPTIONS})
  target_link_libraries(vn_pch_test PRIVATE nlohmann_json::nlohmann_json
                                            vn_proto_core_v1 GTest::gmock GTest::gtest
                                            Threads::Threads)
  target_precompile_headers(vn_pch_test PRIVATE ${VN_PCH_COMMON}
    <gtest/gtest.h> <gmock/gmock.h>
    <proto/core/v1/common.pb.h> <proto/core/v1/changeset.pb.h>
    <proto/core/v1/slice.pb.h> <proto/core/v1/repository.pb.h>
    <proto/core/v1/auth.pb.h> <proto/core/v1/blob.pb.h>)
endfunction()

# A test executable's sources take the test options and the tests' header.
function(vn_test_target target)
  target_compile_options(${target} PRIVATE ${VN_WARNINGS} ${VN_TEST_OPTIONS})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(VN_USE_PCH)
    target_compile_options(${target} PRIVATE ${VN_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM vn_pch_test)
  endif()
endfunction()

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
  vn_pch_targets()
  if(P_SOURCES)
    add_library(${target} STATIC ${P_SOURCES})
    target_compile_options(${target} PRIVATE ${VN_WARNINGS})
    if(VN_USE_PCH)
      target_compile_options(${target} PRIVATE ${VN_PCH_OPTIONS})
      target_precompile_headers(${target} REUSE_FROM vn_pch_lib)
    endif()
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
      vn_test_target(${target}_test)
      target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      set_target_properties(${target}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                           PROPERTIES ENVIRONMENT "VN_BUILD_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()
endfunction()
