#include "proto/config/v1/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_message_reflection.h>

#include <cstdlib>

#include "proto/config/v1/agent.pb.h"
#include "proto/config/v1/automations.pb.h"
#include "proto/config/v1/doc_options.pb.h"
#include "proto/config/v1/hooks.pb.h"
#include "proto/config/v1/merge.pb.h"
#include "proto/config/v1/owners.pb.h"
#include "proto/config/v1/slice.pb.h"
#include "proto/config/v1/validate.pb.h"

namespace vn::proto {
namespace {

using Table = ::google::protobuf::internal::DescriptorTable;

// Naming each file's table keeps its object file in every program that calls
// RegisterConfigSchemas, which registers them all.
const Table* const kTables[] = {
    &descriptor_table_proto_2fconfig_2fv1_2fdoc_5foptions_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fagent_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fautomations_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fhooks_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fmerge_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fowners_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fslice_2eproto,
    &descriptor_table_proto_2fconfig_2fv1_2fvalidate_2eproto,
};

}  // namespace

void RegisterConfigSchemas() {
  const auto* pool = ::google::protobuf::DescriptorPool::generated_pool();
  for (const Table* table : kTables) {
    // The build leaves each file to be registered when it is first used (see
    // cmake/proto.cmake); this registers and builds it, and the files it
    // imports first. A file missing afterwards means the binary was linked
    // without its schema, which no caller can recover from.
    ::google::protobuf::internal::AssignDescriptors(table);
    if (pool->FindFileByName(table->filename) == nullptr) std::abort();
  }
}

}  // namespace vn::proto
