// Registration of the wire schemas of package vornwell.core.v1.
#ifndef VN_PROTO_CORE_V1_REGISTRY_H_
#define VN_PROTO_CORE_V1_REGISTRY_H_

#include <string>
#include <vector>

namespace vn::proto {

// Makes sure every schema file of vornwell.core.v1 is linked in and built in
// google::protobuf::DescriptorPool::generated_pool(). A file is otherwise
// registered only when code first uses one of its messages, so code that finds
// services, methods and messages by name (raw RPC calls) calls this first. Each
// file is built after the files it imports. Safe to call more than once and
// from any thread.
void RegisterCoreSchemas();

// The names of the registered schema files of vornwell.core.v1, after
// RegisterCoreSchemas has built them.
std::vector<std::string> CoreSchemaFileNames();

}  // namespace vn::proto

#endif  // VN_PROTO_CORE_V1_REGISTRY_H_
