# vn_proto_library(NAME <target> PROTOS <files relative to the source root>
#                  [DEPS <proto libraries>] [RPC])
# Runs protoc on the schema files (import root: the source root), writing C++ into
# build/<preset>/gen. With RPC, our own plugin (target protoc-gen-vnrpc) also writes the
# service clients and server bases (<name>.vnrpc.h/.cc). Generated code builds without
# our warning flags. The library is linked whole into every executable that uses it, so
# each schema file registers itself at start-up even when no code names its messages.
function(vn_proto_library)
  cmake_parse_arguments(P "RPC" "NAME" "PROTOS;DEPS;EXTRA_SOURCES" ${ARGN})
  set(gen ${CMAKE_BINARY_DIR}/gen)
  file(MAKE_DIRECTORY ${gen})
  set(srcs)
  set(protos_abs)
  foreach(p IN LISTS P_PROTOS)
    string(REGEX REPLACE "\\.proto$" "" base ${p})
    set(outs ${gen}/${base}.pb.cc ${gen}/${base}.pb.h)
    set(plugin_args)
    set(plugin_deps)
    if(P_RPC)
      list(APPEND outs ${gen}/${base}.vnrpc.cc ${gen}/${base}.vnrpc.h)
      set(plugin_args --plugin=protoc-gen-vnrpc=$<TARGET_FILE:protoc-gen-vnrpc> --vnrpc_out=${gen})
      set(plugin_deps protoc-gen-vnrpc)
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND protobuf::protoc -I ${CMAKE_SOURCE_DIR} --cpp_out=${gen} ${plugin_args}
              ${CMAKE_SOURCE_DIR}/${p}
      DEPENDS ${CMAKE_SOURCE_DIR}/${p} protobuf::protoc ${plugin_deps}
      COMMENT "protoc ${p}"
      VERBATIM)
    list(APPEND srcs ${gen}/${base}.pb.cc)
    if(P_RPC)
      list(APPEND srcs ${gen}/${base}.vnrpc.cc)
    endif()
  endforeach()
  add_library(${P_NAME} STATIC ${srcs} ${P_EXTRA_SOURCES})
  if(VN_SANITIZE)
    # Generated code is large and not ours to check: in the sanitizer build it is
    # compiled quickly and without instrumentation (it links with instrumented code).
    set_source_files_properties(${srcs} PROPERTIES COMPILE_OPTIONS "-O0;-g0;-fno-sanitize=all")
  endif()
  target_include_directories(${P_NAME} PUBLIC ${gen} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${P_NAME} PUBLIC protobuf::libprotobuf ${P_DEPS})
  if(P_RPC)
    target_link_libraries(${P_NAME} PUBLIC vn_rpc)
  endif()
endfunction()
