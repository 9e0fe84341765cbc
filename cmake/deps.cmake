# Third-party libraries, all from Debian packages installed by scripts/setup.
#
# With VN_STATIC_DEPS (the release and bench builds) the programs carry their
# libraries inside: every shared library the dynamic loader maps costs a start
# of vn about as much as all of vn's own start-up work, so only the C library
# stays shared. (The test build keeps them shared: its interop tests load
# grpc++, which brings the shared protobuf.) libcurl, libarchive and libjq are never linked into vn's
# packages: platform/dynlib opens them when a command first needs them.
option(VN_STATIC_DEPS "Link the third-party libraries statically into the programs" OFF)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(VN_STATIC_DEPS)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(Protobuf_USE_STATIC_LIBS ON)
  # A fixed-address program needs no relocation at start. The C library's
  # functions are bound on their first call: vn imports some 400 of them, a
  # short run calls about a hundred, and binding all at load took "vn --help"
  # about a tenth of its time (0.2-0.5 ms, measured side by side).
  add_link_options(-static-libstdc++ -static-libgcc -no-pie -Wl,-z,lazy)
  # Every function and object in a section of its own, so that vn's start-up
  # order (cli/cmd/vn/CMakeLists.txt) moves what a short run touches and not
  # the whole of each file that holds some of it.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(EDIT REQUIRED IMPORTED_TARGET libedit)
# Boost.Beast (header-only, on Asio): the runner's doorbell websocket client
# and the test server's doorbell; TLS through Asio's OpenSSL layer.
find_package(Boost 1.74 REQUIRED)
add_library(vn_dep_beast INTERFACE)
target_link_libraries(vn_dep_beast INTERFACE Boost::headers OpenSSL::SSL
                      OpenSSL::Crypto Threads::Threads)
target_compile_definitions(vn_dep_beast INTERFACE BOOST_ASIO_NO_DEPRECATED)

# jemalloc serves the allocations of the unsanitized vn. A scan, status or
# sync of a large checkout makes millions of small allocations from several
# threads; jemalloc serves them in about a fifth less time than the C
# library's allocator, with a smaller heap. But its boot costs a run that only
# prints (help, version, completion) more than the rest of it, so the static,
# fixed-address builds (release, bench) pick the allocator per process:
# cli/cmd/vn/alloc_front.c defines malloc, its relatives and operator
# new/delete as direct jumps to jemalloc, which it leads to the C library's
# allocator instead, once and before the first allocation, when the program
# says so (vn, in cli/cmd/vn/alloc_choice.c). Other programs linking this are
# served by jemalloc alone. The sanitizers bring their own allocator.
#
# There jemalloc is linked from a copy of its archive whose standard entry
# points and C++ operators are renamed vn_je_*, so that it defines no malloc
# and no operator new of its own (the front's jump to them), and without the
# static constructor that boots it in every process: it boots at its first
# allocation instead, as it does when the loader allocates before any
# constructor has run. Its settings (malloc_conf) keep their name.
if(NOT VN_SANITIZE AND VN_STATIC_DEPS AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  find_library(VN_JEMALLOC NAMES libjemalloc.a REQUIRED)
  set(renamed)
  foreach(name IN ITEMS malloc free calloc realloc posix_memalign aligned_alloc memalign
                        valloc malloc_usable_size
                        _Znwm _ZnwmRKSt9nothrow_t _ZnwmSt11align_val_t
                        _ZnwmSt11align_val_tRKSt9nothrow_t
                        _Znam _ZnamRKSt9nothrow_t _ZnamSt11align_val_t
                        _ZnamSt11align_val_tRKSt9nothrow_t
                        _ZdlPv _ZdlPvRKSt9nothrow_t _ZdlPvSt11align_val_t
                        _ZdlPvSt11align_val_tRKSt9nothrow_t _ZdlPvm _ZdlPvmSt11align_val_t
                        _ZdaPv _ZdaPvRKSt9nothrow_t _ZdaPvSt11align_val_t
                        _ZdaPvSt11align_val_tRKSt9nothrow_t _ZdaPvm _ZdaPvmSt11align_val_t)
    list(APPEND renamed --redefine-sym ${name}=vn_je_${name})
  endforeach()
  # Its profiler's log and exp: the front's own (alloc_front.c).
  list(APPEND renamed --redefine-sym log=vn_je_log --redefine-sym exp=vn_je_exp)
  set(vn_jemalloc_copy ${CMAKE_BINARY_DIR}/jemalloc/libvn_jemalloc.a)
  add_custom_command(
    OUTPUT ${vn_jemalloc_copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/jemalloc
    COMMAND ${CMAKE_OBJCOPY} ${renamed} --remove-section=.init_array
            --remove-section=.rela.init_array ${VN_JEMALLOC} ${vn_jemalloc_copy}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${vn_jemalloc_copy}.tmp ${vn_jemalloc_copy}
    DEPENDS ${VN_JEMALLOC}
    COMMENT "Renaming jemalloc's entry points"
    VERBATIM)
  add_custom_target(vn_jemalloc_copy DEPENDS ${vn_jemalloc_copy})
  add_library(vn_jemalloc_archive STATIC IMPORTED)
  set_target_properties(vn_jemalloc_archive PROPERTIES IMPORTED_LOCATION ${vn_jemalloc_copy})
  add_dependencies(vn_jemalloc_archive vn_jemalloc_copy)
  # The front and jemalloc's settings come with it: every program linking it
  # compiles them in.
  add_library(vn_dep_jemalloc INTERFACE)
  target_sources(vn_dep_jemalloc INTERFACE ${CMAKE_SOURCE_DIR}/cli/cmd/vn/alloc_front.c
                 ${CMAKE_SOURCE_DIR}/cli/cmd/vn/alloc_front_new.cc
                 ${CMAKE_SOURCE_DIR}/cli/cmd/vn/malloc_conf.cc)
  target_include_directories(vn_dep_jemalloc INTERFACE ${CMAKE_SOURCE_DIR})
  target_link_libraries(vn_dep_jemalloc INTERFACE vn_jemalloc_archive Threads::Threads
                        ${CMAKE_DL_LIBS} m)
  set(VN_ALLOC_FRONT ON)
elseif(NOT VN_SANITIZE)
  find_library(VN_JEMALLOC NAMES jemalloc REQUIRED)
  # Its settings come with it: every program linking it compiles them in.
  add_library(vn_dep_jemalloc INTERFACE)
  target_sources(vn_dep_jemalloc INTERFACE ${CMAKE_SOURCE_DIR}/cli/cmd/vn/malloc_conf.cc)
  target_link_libraries(vn_dep_jemalloc INTERFACE ${VN_JEMALLOC} Threads::Threads
                        ${CMAKE_DL_LIBS} m)
endif()

# fmt: Debian ships no static archive, so the static build uses it header-only.
add_library(vn_dep_fmt INTERFACE)
if(VN_STATIC_DEPS)
  target_link_libraries(vn_dep_fmt INTERFACE fmt::fmt-header-only)
  # The pkg-config targets point at the shared objects; use the archives.
  foreach(dep IN ITEMS NGHTTP2:nghttp2 ZSTD:zstd YAML:yaml RE2:re2)
    string(REPLACE ":" ";" dep ${dep})
    list(GET dep 0 prefix)
    list(GET dep 1 name)
    find_library(VN_${prefix}_ARCHIVE NAMES lib${name}.a REQUIRED)
    set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES
                 ${VN_${prefix}_ARCHIVE} Threads::Threads)
  endforeach()
  # libedit (the remote shell's line editor) with what it needs: terminfo,
  # libbsd and libmd.
  foreach(name IN ITEMS edit tinfo bsd md)
    find_library(VN_EDIT_${name}_ARCHIVE NAMES lib${name}.a REQUIRED)
  endforeach()
  set_property(TARGET PkgConfig::EDIT PROPERTY INTERFACE_LINK_LIBRARIES
               ${VN_EDIT_edit_ARCHIVE} ${VN_EDIT_tinfo_ARCHIVE}
               ${VN_EDIT_bsd_ARCHIVE} ${VN_EDIT_md_ARCHIVE})
else()
  target_link_libraries(vn_dep_fmt INTERFACE fmt::fmt)
endif()

# The sonames platform/dynlib opens: those of the libraries found here.
function(vn_soname out lib)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dump ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" match "${dump}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "cannot read the soname of ${lib}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
find_library(VN_CURL_SHARED NAMES libcurl.so curl REQUIRED)
find_library(VN_ARCHIVE_SHARED NAMES libarchive.so archive REQUIRED)
find_library(VN_JQ_SHARED NAMES libjq.so jq REQUIRED)
vn_soname(VN_SONAME_CURL ${VN_CURL_SHARED})
vn_soname(VN_SONAME_ARCHIVE ${VN_ARCHIVE_SHARED})
vn_soname(VN_SONAME_JQ ${VN_JQ_SHARED})

if(VN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # grpc++ is an independent peer for interop tests only; vn never links it.
  pkg_check_modules(GRPCPP IMPORTED_TARGET grpc++)
  find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin)
endif()
if(VN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
