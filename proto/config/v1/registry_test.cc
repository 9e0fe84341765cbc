/*
 * Checks the generated schemas of vornwell.config.v1 in a single test: documentation options,
 * unused field numbers, presence, the wire form of a oneof and JSON output. Registration comes
 * first because MergeFile is looked up by name in the generated pool.
 */
#include "proto/config/v1/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "proto/config/v1/doc_options.pb.h"
#include "proto/config/v1/validate.pb.h"

namespace vornwell::config::v1 {
namespace {

namespace pb = ::google::protobuf;

TEST(ConfigSchemaTest, OptionsReservedNumbersAndPresence) {
  vn::proto::RegisterConfigSchemas();
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::Descriptor* merge =
      pool->FindMessageTypeByName("vornwell.config.v1.MergeFile");
  ASSERT_NE(merge, nullptr);
  const ConfigFileDoc& doc = merge->options().GetExtension(file_doc);
  EXPECT_EQ(doc.filename(), "merge.yaml");
  EXPECT_EQ(doc.guide_label(), "Concepts guide");
  const ConfigFieldDoc& timeout = HookSpec::descriptor()
                                      ->FindFieldByName("timeout_ms")
                                      ->options()
                                      .GetExtension(field_doc);
  EXPECT_EQ(timeout.yaml_name(), "timeout");
  EXPECT_EQ(timeout.default_value(), "60s");
  const ConfigFieldDoc& step_action =
      Step::descriptor()->FindFieldByName("action")->options().GetExtension(
          field_doc);
  EXPECT_TRUE(step_action.inline_in_parent());
  EXPECT_EQ(step_action.exclude_fields_size(), 1);

  // A null result shows that no field holds this number.
  EXPECT_EQ(Action::descriptor()->FindFieldByNumber(4), nullptr);
  EXPECT_TRUE(Action::descriptor()->IsReservedName("check"));
  EXPECT_EQ(FileValidationResult::descriptor()->FindFieldByNumber(8), nullptr);
  EXPECT_EQ(ConfigKind_descriptor()->FindValueByNumber(2), nullptr);

  // Absent, false and true are three states of merge_on_submit.
  MergeFile without, with_false;
  with_false.set_merge_on_submit(false);
  MergeFile back;
  // The trip through bytes matters: has_merge_on_submit can be true afterwards only if the false
  // was really written.
  ASSERT_TRUE(back.ParseFromString(with_false.SerializeAsString()));
  EXPECT_TRUE(back.has_merge_on_submit());
  EXPECT_TRUE(without.SerializeAsString().empty());

  // Only the set member of parsed is written.
  FileValidationResult r;
  r.mutable_merge()->set_version(1);
  EXPECT_FALSE(r.has_automations());
  std::string wire = r.SerializeAsString();
  // The first byte is the tag, field number times eight plus wire type: 10 * 8 + 2 = 82, for a
  // length-delimited field 10.
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), (10u << 3) | 2u);

  std::string json;
  ValidateConfigResponse resp;
  resp.set_error_count(2);
  resp.add_files()->set_entry_count(1);
  ASSERT_TRUE(pb::util::MessageToJsonString(resp, &json).ok());
  // Names come out in lowerCamelCase, and fields that were not set are left out.
  EXPECT_EQ(json, R"({"files":[{"entryCount":1}],"errorCount":2})");
  // An enum field that was not set reads as the value numbered zero.
  EXPECT_EQ(MergeRule().merge(), MERGE_STRATEGY_UNSPECIFIED);
}

}  // namespace
}  // namespace vornwell::config::v1
