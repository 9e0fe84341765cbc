#include "contracts/model/model.h"

#include <gtest/gtest.h>

namespace vn::model {
namespace {

std::string Key(const std::optional<std::string>& k) {
  return k ? *k : "<none>";
}

TEST(ModelTest, ShortAndLookupIDs) {
  EXPECT_EQ(ShortChangesetID("cs_0123456789abcdef"), "0123456789");
  EXPECT_EQ(ShortChangesetID("abc"), "abc");
  EXPECT_EQ(ShortChangesetID("cs_abcdefghi\u00e9"),
            "abcdefghi");  // never half a character
  EXPECT_EQ(ShortChangesetID(""), "");
  struct Case {
    std::string in, changeset, commit;
  } cases[] = {
      {"CS_ABCD", "cs_abcd", "<none>"},
      {" abcd ", "cs_abcd", "<none>"},
      {"cs_abc", "<none>", "<none>"},
      {"cs_wxyz", "<none>", "<none>"},
      {std::string(33, 'a'), "<none>", "sha256:" + std::string(33, 'a')},
      {"abcdef1", "cs_abcdef1", "sha256:abcdef1"},
      {"abcdef", "cs_abcdef", "<none>"},
      {"SHA256:" + std::string(64, 'F'), "<none>",
       "sha256:" + std::string(64, 'f')},
      {std::string(65, 'a'), "<none>", "<none>"},
      {"", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key(ChangesetIDLookupPrefix(c.in)), c.changeset) << c.in;
    EXPECT_EQ(Key(CommitIDLookupPrefix(c.in)), c.commit) << c.in;
  }
}

TEST(ModelTest, SplitSliceHandle) {
  struct Case {
    std::string in, account, slice;
  } cases[] = {
      {"acme:team/x", "acme", "team/x"},
      {"acme/team/x", "acme", "team/x"},
      {" acme:pay ", "acme", "pay"},
      {"acme:", "", ""},
      {":x", "", ""},
      {"payments", "", ""},
  };
  for (const auto& c : cases) {
    auto h = SplitSliceHandle(c.in);
    EXPECT_EQ(h ? h->account : "", c.account) << c.in;
    EXPECT_EQ(h ? h->slice : "", c.slice) << c.in;
  }
}

TEST(ModelTest, RolesAndNames) {
  EXPECT_EQ(AccountRoleRank("owner"), 0);
  EXPECT_EQ(AccountRoleRank("member"), 3);
  EXPECT_EQ(AccountRoleRank("guest"), 6);
  EXPECT_EQ(SliceRoleRank("reader"), 3);
  EXPECT_EQ(SliceRoleRank("owner"), 4);
  EXPECT_EQ(*NormalizeAPIKeyMaxRole(" Writer "), "writer");
  EXPECT_EQ(*NormalizeAPIKeyMaxRole(""), "");
  EXPECT_EQ(NormalizeAPIKeyMaxRole("admin").error().Text(),
            "invalid: max_role must be reader, contributor, or writer");
  EXPECT_TRUE(NormalizeAPIKeyMaxRole("admin").error().Is(kErrInvalid));
  EXPECT_EQ(*NormalizeDelegatedAgentSliceRole("acme/x", ""), "contributor");
  EXPECT_EQ(*NormalizeDelegatedAgentSliceRole("acme/x", "Admin"), "admin");
  EXPECT_EQ(*NormalizeDelegatedAgentSliceRole(" ", " "), "");
  EXPECT_EQ(NormalizeDelegatedAgentSliceRole("", "reader").error().Text(),
            "invalid: role requires a slice");
  EXPECT_EQ(NormalizeDelegatedAgentSliceRole("a/b", "owner").error().Text(),
            "invalid: role must be one of admin, writer, contributor, reader");
  for (std::string_view ok : {"CI_TOKEN", "_X", "A1"})
    EXPECT_TRUE(ValidSliceSecretName(ok));
  for (std::string_view bad : {"ci_token", "1X", "", "A-B"}) {
    EXPECT_FALSE(ValidSliceSecretName(bad)) << bad;
  }
  EXPECT_EQ(*NormalizeCheckStatus(" PASS "), "pass");
  EXPECT_FALSE(NormalizeCheckStatus("passed"));
  EXPECT_TRUE(IsTerminalCheckRunStatus(" Cancelled"));
  EXPECT_FALSE(IsTerminalCheckRunStatus("running"));
  EXPECT_FALSE(IsTerminalCheckRunStatus(""));
}

TEST(ModelTest, OwnerEmail) {
  std::string local254 = std::string(254 - 6, 'a') + "@b.com";
  struct Case {
    std::string in, want;  // want starts with "!" for the failure text
  } cases[] = {
      {" Dev@Example.COM ", "dev@example.com"},
      {"", "!invalid: owner email is required"},
      {local254, local254},
      {"a" + local254, "!invalid: owner email is too long"},
      {"a b@c.d", "!invalid: owner email must not contain whitespace"},
      {"a\u00a0b@c.d", "!invalid: owner email must not contain whitespace"},
      {"dev@localhost",
       "!invalid: owner email \"dev@localhost\" is not a valid address"},
      {"dev@example.",
       "!invalid: owner email \"dev@example.\" is not a valid address"},
      {"@example.com",
       "!invalid: owner email \"@example.com\" is not a valid address"},
      {"a@b@c.d", "!invalid: owner email \"a@b@c.d\" is not a valid address"},
  };
  for (const auto& c : cases) {
    auto r = NormalizeOwnerEmail(c.in);
    EXPECT_EQ(r ? *r : "!" + r.error().Text(), c.want) << c.in;
  }
}

TEST(ModelTest, GroupReferences) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"@Acme/Platform_Team", "acme platform-team"},
      {"@acme/a/b",
       "!invalid: group reference \"@acme/a/b\" must have the form "
       "@account/name"},
      {"acme/team",
       "!invalid: group reference \"acme/team\" must have the form "
       "@account/name"},
      {"@/team", "!invalid: account is required"},
      {"@acme/-x", "!invalid: group name must not start or end with '-'"},
      {"@acme/caf\u00e9",
       "!invalid: group name may contain only letters, numbers, '-' or '_'"},
      {"@acme/" + std::string(64, 'a'),
       "!invalid: group name must be 63 characters or fewer"},
  };
  for (const auto& c : cases) {
    auto r = ParseGroupRefStrict(c.in);
    EXPECT_EQ(r ? r->account + " " + r->name : "!" + r.error().Text(), c.want)
        << c.in;
  }
  EXPECT_EQ(FormatGroupHandle(" Acme ", "Team"), "@acme/team");
  EXPECT_EQ(FormatGroupHandle("acme", " "), "");
}

TEST(ModelTest, ActorAttribution) {
  struct Case {
    ActorAttributionFields a;
    std::string fallback, want;
  } cases[] = {
      {{.acting_username = "builder",
        .controller_username = "lead",
        .daemon_name = "ci-1"},
       "",
       "builder (for lead) via ci-1"},
      {{.acting_username = "builder", .controller_username = "builder"},
       "",
       "builder"},
      {{.acting_subject_id = "sub_1", .conversation_id = "c9"},
       "",
       "sub_1, conversation c9"},
      {{.acting_subject_id = "sub_1",
        .controller_subject_id = "sub_2",
        .daemon_id = "d1"},
       "Ann",
       "Ann (for sub_2) via d1"},
      {{.acting_subject_id = "sub_1",
        .controller_subject_id = "sub_1",
        .controller_username = "lead"},
       "",
       "sub_1"},
      {{}, " ", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatActorAttribution(c.a, c.fallback), c.want);
}

}  // namespace
}  // namespace vn::model
