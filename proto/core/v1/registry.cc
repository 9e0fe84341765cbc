#include "proto/core/v1/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_message_reflection.h>

#include <cstdlib>

#include "proto/core/v1/agent.pb.h"
#include "proto/core/v1/auth.pb.h"
#include "proto/core/v1/automation.pb.h"
#include "proto/core/v1/blob.pb.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"
#include "proto/core/v1/codeintel.pb.h"
#include "proto/core/v1/common.pb.h"
#include "proto/core/v1/issue.pb.h"
#include "proto/core/v1/notification.pb.h"
#include "proto/core/v1/release.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/runner.pb.h"
#include "proto/core/v1/secret.pb.h"
#include "proto/core/v1/slice.pb.h"
#include "proto/core/v1/workspace.pb.h"

namespace vn::proto {
namespace {

using Table = ::google::protobuf::internal::DescriptorTable;

// Naming each file's descriptor table keeps its object file in every program
// that calls RegisterCoreSchemas, which registers them all. agent.proto
// declares no message, so its table is the only handle on it.
const Table* const kTables[] = {
    &descriptor_table_proto_2fcore_2fv1_2fagent_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fauth_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fautomation_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fblob_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fchangeset_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fcheck_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fcodeintel_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fcommon_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fissue_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fnotification_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2frelease_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2frepository_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2frunner_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fsecret_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fslice_2eproto,
    &descriptor_table_proto_2fcore_2fv1_2fworkspace_2eproto,
};

}  // namespace

void RegisterCoreSchemas() {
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

std::vector<std::string> CoreSchemaFileNames() {
  RegisterCoreSchemas();
  std::vector<std::string> out;
  for (const Table* table : kTables) out.emplace_back(table->filename);
  return out;
}

}  // namespace vn::proto
