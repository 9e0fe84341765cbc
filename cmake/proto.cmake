# vn_proto_library(NAME <target> PROTOS <files relative to the source root>
#                  [DEPS <proto libraries>] [RPC])
# Runs protoc on the schema files (import root: the source root), writing C++ into
# build/<preset>/gen. With RPC, our own plugin (target protoc-gen-vnrpc) also writes the
# service clients and server bases (<name>.vnrpc.h/.cc). Generated code builds without
# our warning flags. protoc's code registers every schema file with the generated pool
# before main, parsing it whole; cmake/lazy_schema.cmake removes that, and a file is
# registered when its descriptors are first asked for (the generated accessors do it),
# or by the library's Register*Schemas for lookups by name.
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
      COMMAND ${CMAKE_COMMAND} -DFILE=${gen}/${base}.pb.cc
              -P ${CMAKE_SOURCE_DIR}/cmake/lazy_schema.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/${p} protobuf::protoc ${plugin_deps}
              ${CMAKE_SOURCE_DIR}/cmake/lazy_schema.cmake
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

# vn_lazy_protobuf_runtime(<out-var>)
# protobuf's own schema files that vn links (descriptor.proto, and those its JSON
# mapping uses), generated anew from the installed .proto files with their
# start-up registration removed as above. Given to a program as sources, their
# definitions take the place of the same objects in libprotobuf.a, so parsing
# descriptor.proto at start-up goes too. Only for the static build: the shared
# libprotobuf registers its own copies when it is loaded.
function(vn_lazy_protobuf_runtime out)
  set(gen ${CMAKE_BINARY_DIR}/gen-protobuf)
  file(MAKE_DIRECTORY ${gen})
  set(srcs)
  foreach(name IN ITEMS descriptor any source_context type wrappers)
    set(proto ${Protobuf_INCLUDE_DIR}/google/protobuf/${name}.proto)
    set(cc ${gen}/google/protobuf/${name}.pb.cc)
    add_custom_command(
      OUTPUT ${cc} ${gen}/google/protobuf/${name}.pb.h
      COMMAND protobuf::protoc -I ${Protobuf_INCLUDE_DIR} --cpp_out=${gen} ${proto}
      COMMAND ${CMAKE_COMMAND} -DFILE=${cc} -P ${CMAKE_SOURCE_DIR}/cmake/lazy_schema.cmake
      DEPENDS ${proto} protobuf::protoc ${CMAKE_SOURCE_DIR}/cmake/lazy_schema.cmake
      COMMENT "protoc google/protobuf/${name}.proto"
      VERBATIM)
    list(APPEND srcs ${cc})
  endforeach()
  # Each file includes its own header from the generated folder.
  set_source_files_properties(${srcs} PROPERTIES INCLUDE_DIRECTORIES ${gen})
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
