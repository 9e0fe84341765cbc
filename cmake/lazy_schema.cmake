# cmake -DFILE=<x.pb.cc> -P lazy_schema.cmake
# Drops the object whose constructor registers the schema file with the
# generated descriptor pool before main. Registering parses the whole file
# descriptor, and doing it for every schema file was most of the cost of a
# short run of vn. The generated accessors register the file (and the files it
# imports) on first use, so nothing else changes. Code from another protoc that
# lacks the line is left as it is.
file(READ ${FILE} text)
string(REGEX REPLACE
  "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]+\\(&descriptor_table_[A-Za-z0-9_]+\\);"
  "// Registered on first use (cmake/lazy_schema.cmake)."
  lazy "${text}")
if(NOT lazy STREQUAL text)
  file(WRITE ${FILE} "${lazy}")
endif()
