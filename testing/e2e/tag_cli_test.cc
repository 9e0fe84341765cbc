// `vn tag` end to end against the test server: tags created on the head or a
// given commit, listed newest first, immutable, and for writers only.
#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The steps share one server and build on each other: the two tags Bob makes here are what the
// name clash and the listings below rely on.
TEST_F(AdminCliTest, TagsCreatedListedAndImmutable) {
  // Inside a workspace the slice is the workspace's.
  BindWorkspace(bob_);
  RunResult made =
      bob_.Vn({"tag", "create", "v1.0.0", "-m", "first"}, {.cwd = bob_.work()});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  EXPECT_THAT(made.out,
              MatchesRegex("tagged [0-9a-f]{12} as v1.0.0 in acme/web\n"));
  // Nothing lands between the first tag and this call, so both tags stand on the same commit and
  // the listing cannot order them by commit.
  auto head = server_->Control("head");
  ASSERT_TRUE(head);
  const std::string commit = (*head)["commit_id"];
  json second =
      OutputJSON(bob_.Vn({"tag", "create", "v1.1.0", "--slice", "acme/web",
                          "--commit", "  " + commit + " ", "--json"}));
  EXPECT_EQ(second["commit_id"], commit);
  EXPECT_EQ(second["slice"], "acme/web");
  EXPECT_EQ(second["created_by"], "bobby");
  // The id went in with two spaces before it and one after; checking the request the server
  // received shows they were gone before it was sent.
  EXPECT_EQ(LastRequest("CreateTag")["commit_id"], commit) << "trimmed";

  // Alice did not make v1.0.0, so a name is taken for the whole slice, not per user.
  RunResult taken =
      alice_.Vn({"tag", "create", "v1.0.0", "--slice", "acme/web", "--json"});
  EXPECT_EQ(ErrorCode(taken), "tag_exists");
  EXPECT_EQ(ErrorJSON(taken)["hint"], "Tags are immutable; pick a new name.");
  RunResult outsider =
      carol_.Vn({"tag", "list", "--slice", "acme/web", "--json"});
  EXPECT_EQ(ErrorCode(outsider), "permission_denied");
  EXPECT_EQ(ErrorJSON(outsider)["hint"],
            "Creating tags needs write access to the slice.");

  RunResult lines = bob_.Vn({"tag", "list", "--quiet"}, {.cwd = bob_.work()});
  ASSERT_TRUE(Succeeded(lines)) << Describe(lines);
  EXPECT_THAT(lines.out, MatchesRegex("v1\\.1\\.0\t[0-9a-f]{12}\t[^\t\n]+\n"
                                      "v1\\.0\\.0\t[0-9a-f]{12}\t[^\t\n]+\n"));
  // The colon form acme:web names the same slice as acme/web. Newest first puts v1.0.0, the one
  // with a message, at index 1.
  json listed =
      OutputJSON(alice_.Vn({"tag", "list", "--slice", "acme:web", "--json"}));
  ASSERT_EQ(listed["tags"].size(), 2u);
  EXPECT_EQ(listed["tags"][1]["message"], "first");
  // A slice with no tags still answers with an empty array, and as text prints nothing.
  EXPECT_EQ(
      OutputJSON(alice_.Vn({"tag", "list", "--slice", "acme/api", "--json"})),
      json({{"tags", json::array()}}));
  EXPECT_EQ(alice_.Vn({"tag", "list", "--slice", "acme/api"}).out, "");

  RunResult outside = alice_.Vn({"tag", "list", "--json"});
  EXPECT_EQ(ErrorCode(outside), "slice_required");
  // This call lacks a slice too, yet the stray argument is what gets reported, so arguments are
  // checked first.
  RunResult extra = alice_.Vn({"tag", "list", "extra", "--json"});
  EXPECT_EQ(ErrorCode(extra), "unexpected_args");
  EXPECT_EQ(ErrorJSON(extra)["message"], "unexpected arguments: extra");
  RunResult alone = alice_.Vn({"tag"});
  EXPECT_THAT(alone.err, HasSubstr("missing tag subcommand"));
}

}  // namespace
}  // namespace vn::e2e
