/*
 * Builds a small stack with one entry, checks the keys and value types of its JSON, then parses
 * the dumped text back into a message.
 */
#include "cli/internal/workspace/message_json.h"

#include <gtest/gtest.h>
#include <google/protobuf/util/json_util.h>

#include "proto/core/v1/changeset.pb.h"

namespace vn::workspace {
namespace {

TEST(MessageJSONTest, FieldNamesAndNumbersThatTheMappingReadsBack) {
  ::vornwell::core::v1::ChangesetStack tree;
  tree.set_id("stk_1");
  tree.set_base_commit_id("c1");
  auto* e = tree.add_entries();
  e->set_changeset_id("cs_1");
  e->set_depth(3);
  encoding::Json j = MessageFieldJSON(tree);
  EXPECT_EQ(j["base_commit_id"], "c1");
  EXPECT_TRUE(j["entries"][0]["depth"].is_number());
  // The entry's parent was never set, so its key is absent rather than empty.
  EXPECT_FALSE(j["entries"][0].contains("parent_changeset_id"));
  ::vornwell::core::v1::ChangesetStack back;
  // The parser accepts original field names as well as lowerCamelCase ones.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(j.dump(), &back).ok());
  EXPECT_EQ(back.entries(0).depth(), 3);
}

}  // namespace
}  // namespace vn::workspace
