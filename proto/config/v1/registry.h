// Registration of the configuration schemas of package vornwell.config.v1.
#ifndef VN_PROTO_CONFIG_V1_REGISTRY_H_
#define VN_PROTO_CONFIG_V1_REGISTRY_H_

namespace vn::proto {

// Makes sure every schema file of vornwell.config.v1 is linked in and built in
// the generated descriptor pool (doc_options first, validate after the files it
// imports), so the documentation options and JSON mapping of every message are
// available by name. Safe to call more than once and from any thread.
void RegisterConfigSchemas();

}  // namespace vn::proto

#endif  // VN_PROTO_CONFIG_V1_REGISTRY_H_
