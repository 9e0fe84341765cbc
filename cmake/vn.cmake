# Package helpers. A package is one folder, one static library named after its path
# (cli/clibase -> vn_cli_clibase) and one test executable of the *_test.cc files beside it.

# GCC 12 reports false -Wrestrict overlaps inside libstdc++ string code at -O3
# (its bug 105329, mended in GCC 13): every `"text" + std::string(...)` of an
# optimised build warns. It stays a warning rather than an error, and the
# optimised builds of GCC 12 leave it out, so that a clean release or
# benchmark build prints nothing.
# A precompiled header that a file's flags rule out is only a lost speed-up
# (the compiler reads the headers instead), so it warns without failing.
set(VN_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-error=restrict
    -Wno-error=invalid-pch)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND VN_WARNINGS -Wno-restrict)
endif()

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
# The generated core wire schemas are most of what a command's file reads (over
# half of cli/session.cc's preprocessed lines), and nearly every library under
# cli/ and testing/ includes them: those libraries reuse a second header that
# also holds them. Elsewhere they would only make every file load a larger one.
set(VN_PCH_SCHEMA
    <proto/core/v1/common.pb.h> <proto/core/v1/changeset.pb.h>
    <proto/core/v1/slice.pb.h> <proto/core/v1/repository.pb.h>
    <proto/core/v1/auth.pb.h> <proto/core/v1/blob.pb.h>)
set(VN_PCH_SCHEMA_DIRS cli testing)
set(VN_TEST_OPTIONS -O0 -fno-sanitize=undefined -ffunction-sections)
# A header is reused only by files compiled with the same macros: some packages
# take -pthread from the libraries they link, so every user of one takes it.
set(VN_PCH_OPTIONS -pthread)
set(VN_USE_PCH OFF)
if(VN_SANITIZE AND VN_BUILD_TESTS)
  set(VN_USE_PCH ON)
endif()

# Even with the precompiled header, every file still instantiates and emits the
# same inline code of the JSON, protobuf and formatting headers, and that cost is
# paid once per object. So the test build compiles each package's library and
# test executable in batches: generated files of up to VN_UNITY_BATCH sources
# each, which include them one after another. The release, benchmark and fuzz
# builds keep one object per file. The batch files are written here rather than
# by CMake's UNITY_BUILD, which includes the sources by absolute path: that text
# would differ in every clone and defeat the shared compiler cache
# (CCACHE_BASEDIR rewrites the command line, not what a file includes). Ours name
# each source relative to the source root, which every package has on its
# include path, and are rewritten only when their text changes, so a reconfigure
# rebuilds nothing. The files of one batch share one translation unit, so what
# each keeps to itself (anonymous namespaces, statics, macros) must not collide:
# a file is never put beside one that defines a name it defines (see
# vn_unity_names). What that cannot see (a using-declaration of a name another
# file defines, a header that makes a name ambiguous for the files after it, a
# using-directive or a macro that changes the next file) is settled by naming the
# file in the package's UNITY_EXCLUDE, which compiles it alone. A file with its own compile properties
# (definitions, options, include folders) is compiled alone too.
set(VN_UNITY ${VN_USE_PCH})
set(VN_UNITY_BATCH 12)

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
  # The schema headers' folders alone, not the schema library's link
  # interface: through the transport and platform libraries that names the
  # formatting library, whose definition (FMT_SHARED) would become part of the
  # header, and a file compiled without it (one whose package links no
  # formatting) would set the header aside and read the headers as text. No
  # header here reads it, so a file that has it reuses the header too. The
  # dependency has the generated headers made first.
  set(schema_headers $<TARGET_PROPERTY:vn_proto_core_v1,INTERFACE_INCLUDE_DIRECTORIES>)
  add_library(vn_pch_schema STATIC ${CMAKE_BINARY_DIR}/pch/pch.cc)
  target_compile_options(vn_pch_schema PRIVATE ${VN_WARNINGS} ${VN_PCH_OPTIONS})
  target_include_directories(vn_pch_schema PRIVATE ${schema_headers})
  target_link_libraries(vn_pch_schema PRIVATE nlohmann_json::nlohmann_json
                                              protobuf::libprotobuf Threads::Threads)
  add_dependencies(vn_pch_schema vn_proto_core_v1)
  target_precompile_headers(vn_pch_schema PRIVATE ${VN_PCH_COMMON} ${VN_PCH_SCHEMA})
  add_library(vn_pch_test STATIC ${CMAKE_BINARY_DIR}/pch/pch.cc)
  target_compile_options(vn_pch_test PRIVATE ${VN_WARNINGS} ${VN_TEST_OPTIONS} ${VN_PCH_OPTIONS})
  target_include_directories(vn_pch_test PRIVATE ${schema_headers})
  target_link_libraries(vn_pch_test PRIVATE nlohmann_json::nlohmann_json
                                            protobuf::libprotobuf GTest::gmock GTest::gtest
                                            Threads::Threads)
  add_dependencies(vn_pch_test vn_proto_core_v1)
  target_precompile_headers(vn_pch_test PRIVATE ${VN_PCH_COMMON}
    <gtest/gtest.h> <gmock/gmock.h>
    ${VN_PCH_SCHEMA})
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

# The names a source defines at the left margin: functions, variables,
# constants, types and macros. Code in an anonymous namespace is not indented,
# so this finds what the file keeps to itself (and also its public definitions,
# which never collide, and the odd false match: both only make batches smaller).
function(vn_unity_names out file)
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  set(decl "[A-Za-z_][A-Za-z0-9_:<>,*& ]*[*& ]")
  # A CMake list splits at ';' except inside brackets, so a line with a
  # semicolon or an unbalanced '[' would run into the lines after it: both
  # are rewritten before the text becomes a list of lines (';' as ',' and
  # '[' ']' as '(' ')', which the patterns below take in their place).
  file(READ ${file} text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE "\n" ";" all "${text}")
  set(lines)
  foreach(line IN LISTS all)
    if(line MATCHES "^(${decl}${id} *[(={,]|(struct|class|union|enum)[a-z ]* ${id}( final)? *[:{]|# *define ${id})")
      list(APPEND lines "${line}")
    endif()
  endforeach()
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(namespace|using|return|typedef|friend|extern|template|struct|class|union|enum)[ ;]"
       AND NOT line MATCHES "^(struct|class|union|enum)[a-z ]* ${id}( final)? *[:{]")
      continue()
    endif()
    if(line MATCHES "^# *define (${id})"
       OR line MATCHES "^(struct|class|union|enum)[a-z ]* (${id})( final)? *[:{]"
       OR line MATCHES "^${decl}(${id}) *[(={,]")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Replaces the .cc sources of target under the source root by batch files
# (see VN_UNITY above). Runs at the end of the folder's CMakeLists.txt, after any
# per-file properties were set there. Files are placed in order into the first
# batch that has room and none of their names.
function(vn_unity target)
  get_target_property(sources ${target} SOURCES)
  set(batchable)
  set(rels)
  foreach(src IN LISTS sources)
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${abs} NAME)
    if(NOT abs MATCHES "\\.cc$" OR name IN_LIST ARGN)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\./" OR abs MATCHES "^${CMAKE_BINARY_DIR}/")
      continue()
    endif()
    set(own)
    foreach(prop IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS
                          INCLUDE_DIRECTORIES HEADER_FILE_ONLY GENERATED)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(own ON)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND batchable ${src})
      list(APPEND rels ${rel})
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  # Batches of nearly equal size, each at most VN_UNITY_BATCH files.
  math(EXPR batches "(${count} + ${VN_UNITY_BATCH} - 1) / ${VN_UNITY_BATCH}")
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  set(batches 0)
  foreach(rel IN LISTS rels)
    vn_unity_names(names ${CMAKE_SOURCE_DIR}/${rel})
    set(placed)
    set(b 0)
    while(b LESS batches)
      math(EXPR b "${b} + 1")
      list(LENGTH files_${b} n)
      if(n GREATER_EQUAL size)
        continue()
      endif()
      set(clash)
      foreach(name IN LISTS names)
        if(name IN_LIST names_${b})
          set(clash ON)
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(placed ${b})
        break()
      endif()
    endwhile()
    if(NOT placed)
      math(EXPR batches "${batches} + 1")
      set(placed ${batches})
    endif()
    list(APPEND files_${placed} ${rel})
    list(APPEND names_${placed} ${names})
  endforeach()
  set(outputs)
  set(batched)
  foreach(b RANGE 1 ${batches})
    list(LENGTH files_${b} n)
    if(n LESS 2)
      continue()  # a file alone is compiled as itself
    endif()
    set(text "// Generated by cmake/vn.cmake: one translation unit of ${target}.\n")
    foreach(rel IN LISTS files_${b})
      string(APPEND text "#include \"${rel}\"\n")
      list(APPEND batched ${CMAKE_SOURCE_DIR}/${rel})
    endforeach()
    set(out ${CMAKE_BINARY_DIR}/unity/${target}_${b}.cc)
    file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
    list(APPEND outputs ${out})
  endforeach()
  if(outputs)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    # GCC takes an included file for a header and warns when a class there holds
    # a type of the file's anonymous namespace; in a source file that is fine.
    set_source_files_properties(${outputs} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    target_sources(${target} PRIVATE ${outputs})
  endif()
endfunction()

# A deferred call reads its arguments when it runs: they are spelled out now.
function(vn_unity_later target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vn_unity ${target} ${ARGN})")
endfunction()

function(vn_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "vn_${name}" PARENT_SCOPE)
endfunction()

# vn_package(SOURCES a.cc b.cc DEPS vn_core_base ... [TEST_SOURCES x_test.cc] [TEST_DEPS ...]
#            [UNITY_EXCLUDE a.cc x_test.cc])
# Without SOURCES every non-test .cc in the folder is taken; without TEST_SOURCES every
# *_test.cc. UNITY_EXCLUDE names the files compiled alone in the test build (see
# VN_UNITY). The library target is returned in VN_TARGET.
function(vn_package)
  cmake_parse_arguments(P "" "NAME;TEST_TIMEOUT" "SOURCES;DEPS;TEST_SOURCES;TEST_DEPS;TEST_DATA;UNITY_EXCLUDE" ${ARGN})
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
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      string(REGEX REPLACE "/.*" "" top "${rel}")
      if(top IN_LIST VN_PCH_SCHEMA_DIRS)
        target_precompile_headers(${target} REUSE_FROM vn_pch_schema)
      else()
        target_precompile_headers(${target} REUSE_FROM vn_pch_lib)
      endif()
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/gen)
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    if(VN_UNITY)
      vn_unity_later(${target} ${P_UNITY_EXCLUDE})
    endif()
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
      if(VN_UNITY)
        vn_unity_later(${target}_test ${P_UNITY_EXCLUDE})
      endif()
      target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      set_target_properties(${target}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      # TEST_TIMEOUT: seconds each test of the package may take, where the
      # default of scripts/test is too short for its work on a loaded machine.
      set(timeout_property)
      if(P_TEST_TIMEOUT)
        set(timeout_property TIMEOUT ${P_TEST_TIMEOUT})
      endif()
      gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                           PROPERTIES ENVIRONMENT "VN_BUILD_DIR=${CMAKE_BINARY_DIR}"
                                      ${timeout_property})
    endif()
  endif()
endfunction()
