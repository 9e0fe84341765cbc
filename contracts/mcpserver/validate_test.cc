/*
 * Drives the validate_changeset tool through a test Env and checks the JSON it answers. The
 * arguments pick the mode: edits alone give dry_run, a changeset id alone gives changeset, and
 * both together give changeset_overlay_dry_run. Each test seeds its own Env, but within a test the
 * order of calls matters, because drafts, policy and check results build up in the Env's server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/core/v1/changeset.vnrpc.h"
#include "testing/testutil/mcp_world.h"

namespace vn::mcpserver {
namespace {

using testenv::Env;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The tool resolves a relative path against the slice's root, so b.txt means /acme/app/b.txt; a
// path with a leading slash is taken as it stands.
nlohmann::json WriteEdit(const std::string& path, const std::string& content) {
  return {{"op", "write"}, {"path", path}, {"content", content}};
}

TEST(ValidateChangesetTest, RefusalsComeFirst) {
  Env env;
  EXPECT_EQ(env.ErrCode("validate_changeset", {{"slice", "acme/app"}}),
            "target_required");
  // No changeset cs_x is created in this Env, so getting invalid_edits for 501 edits shows that
  // the list is judged before the id is looked up. The empty GetChangeset log below confirms it.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 501; ++i) many.push_back(WriteEdit("f", "x"));
  EXPECT_EQ(env.ErrCode("validate_changeset",
                        {{"changeset", "cs_x"}, {"edits", many}}),
            "invalid_edits");
  EXPECT_TRUE(env.server->controls().Calls("GetChangeset").empty());
}

TEST(ValidateChangesetTest, DryRunChecksConfigsBoundsAndEditErrors) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "a\n"},
                         {"/acme/app/.vornwell/owners.yaml", "version: 1\n"}});
  Json r = env.Answer(
      "validate_changeset",
      {{"edits",
        {WriteEdit(".vornwell/hooks.yaml", "version: 1\nbogus: [\n")}}});
  EXPECT_EQ(r["mode"], "dry_run");
  EXPECT_EQ(r["valid"], false);
  EXPECT_EQ(r["slice"], "acme/app");
  EXPECT_THAT(r["checked_paths"].get<std::vector<std::string>>(),
              ElementsAre("/acme/app/.vornwell/hooks.yaml"));
  // cfg refers into r, and r is assigned again below, so cfg may be used only up to that
  // assignment.
  const Json& cfg = r["config_validation"];
  EXPECT_EQ(cfg["valid"], false);
  EXPECT_GE(cfg["error_count"], 1);
  ASSERT_EQ(cfg["files"].size(), 1u);
  EXPECT_EQ(cfg["files"][0]["kind"], "hooks");
  EXPECT_EQ(cfg["issues"][0]["severity"], "error");
  EXPECT_FALSE(r.contains("readiness"));
  EXPECT_FALSE(r.contains("changeset"));

  // Nothing configuration-like touched: an empty, valid report.
  r = env.Answer("validate_changeset", {{"edits", {WriteEdit("b.txt", "b")}}});
  EXPECT_EQ(r["valid"], true);
  // Compared whole, so a key added to the report fails here, and the empty lists must be [] rather
  // than null.
  EXPECT_EQ(testenv::Plain(r["config_validation"]),
            nlohmann::json::parse(R"({"valid":true,"schema_version":"v1",
              "error_count":0,"warning_count":0,"files":[],"issues":[]})"));
  EXPECT_EQ(r["path_bounds"]["valid"], true);
  EXPECT_EQ(r["path_bounds"]["included_paths"][0], "/acme/app");

  // A deleted configuration file is not validated; an edit that fails is an
  // edit error whose paths are still bounded.
  r = env.Answer(
      "validate_changeset",
      {{"edits", {{{"op", "delete"}, {"path", ".vornwell/owners.yaml"}}}}});
  EXPECT_EQ(r["config_validation"]["files"], Json::array());
  // The three edits go wrong in different ways: a.txt holds no zzz, /other/x lies outside
  // /acme/app, and / is refused as a path. Only the first is an edit error; the others are bounds
  // violations.
  r = env.Answer(
      "validate_changeset",
      {{"edits",
        {{{"op", "patch"},
          {"path", "a.txt"},
          {"replacements", {{{"old_text", "zzz"}, {"new_text", "y"}}}}},
         WriteEdit("/other/x", "x"),
         WriteEdit("/", "x")}}});
  EXPECT_EQ(r["valid"], false);
  ASSERT_EQ(r["edit_errors"].size(), 1u);
  EXPECT_EQ(r["edit_errors"][0]["code"], "patch_not_found");
  // Paths come out sorted, not in the order of the edits, which was a.txt, /other/x, /. The
  // violations follow the same order, so index 1 below is /other/x.
  EXPECT_THAT(r["checked_paths"].get<std::vector<std::string>>(),
              ElementsAre("/", "/acme/app/a.txt", "/other/x"));
  std::vector<std::string> codes;
  for (const Json& v : r["path_bounds"]["violations"])
    codes.push_back(v["code"]);
  EXPECT_THAT(codes, ElementsAre("invalid_path", "outside_slice_bounds"));
  EXPECT_EQ(
      r["path_bounds"]["violations"][1]["message"],
      "path /other/x is outside slice acme/app included paths (/acme/app)");
}

TEST(ValidateChangesetTest, OverlapsAndReadiness) {
  Env env(
      nlohmann::json{{"/acme/app/a.txt", "a\n"}, {"/acme/app/b.txt", "b\n"}});
  // The policy must be set before readiness is read: without a required check there would be no
  // missing ci to report.
  ASSERT_TRUE(env.server->Control(
      "submit-policy", {{"slice", "acme/app"}, {"required_checks", {"ci"}}}));
  // mine is created before other, and the newest-first order expected below depends on that.
  Json mine =
      env.Answer("create_changeset",
                 {{"title", "mine"}, {"edits", {WriteEdit("a.txt", "A\n")}}});
  Json other =
      env.Answer("create_changeset",
                 {{"title", "other"}, {"edits", {WriteEdit("b.txt", "B\n")}}});
  auto cs_client = pb::NewChangesetServiceClient(env.channel);
  pb::CreatePathIntentRequest intent;
  intent.mutable_slice()->set_account("acme");
  intent.mutable_slice()->set_slice("app");
  intent.set_pattern("/acme/app/a.txt");
  intent.set_message("refactoring a");
  intent.set_ttl_seconds(3600);
  ASSERT_TRUE(cs_client->CreatePathIntent(env.ctx, intent));

  // A dry run reports the intent and every open draft that shares a path
  // (the server lists the newest first).
  Json r = env.Answer(
      "validate_changeset",
      {{"edits", {WriteEdit("a.txt", "x"), WriteEdit("b.txt", "y")}}});
  std::vector<std::string> kinds;
  for (const Json& o : r["overlaps"]) {
    kinds.push_back(o["kind"].get<std::string>() + " " +
                    o.value("message", std::string()));
  }
  // a.txt brings in the intent and the draft mine, b.txt the draft other. For a draft the message
  // is its title.
  EXPECT_THAT(kinds, ElementsAre("intent refactoring a", "changeset other",
                                 "changeset mine"));
  const Json& in = r["overlaps"][0];
  EXPECT_EQ(in["owner"], "alice");
  EXPECT_TRUE(in.contains("expires_at"));
  EXPECT_THAT(in["summary"].get<std::string>(),
              HasSubstr("overlap active intent"));
  EXPECT_EQ(r["overlaps"][2]["changeset"], mine["changeset"]);

  // The changeset itself: its own draft is left out; readiness waits for ci.
  r = env.Answer("validate_changeset", {{"changeset", mine["changeset_id"]}});
  EXPECT_EQ(r["mode"], "changeset");
  EXPECT_EQ(r["valid"], true);
  EXPECT_EQ(r["changeset_id"], mine["changeset_id"]);
  EXPECT_EQ(r["patchset"], 1);
  for (const Json& o : r["overlaps"]) EXPECT_NE(o["id"], mine["changeset_id"]);
  // valid and submit_ready are separate answers: the content passes, yet ci has no result so far.
  const Json& ready = r["readiness"];
  EXPECT_EQ(ready["status"], "draft");
  EXPECT_EQ(ready["submit_ready"], false);
  EXPECT_THAT(ready["checks"]["required"].get<std::vector<std::string>>(),
              ElementsAre("ci"));
  EXPECT_EQ(testenv::Plain(ready["checks"]["missing_required"]),
            nlohmann::json::parse(R"([{"name":"ci","status":"missing"}])"));
  EXPECT_EQ(ready["conflicts"], Json::array());
  EXPECT_EQ(ready["approvals"]["satisfied"], true);

  ASSERT_TRUE(
      env.server->Control("check-result", {{"changeset", mine["changeset_id"]},
                                           {"check", "ci"},
                                           {"status", "passed"}}));
  r = env.Answer(
      "validate_changeset",
      {{"changeset", mine["changeset_id"]},
       {"edits", {WriteEdit(".vornwell/owners.yaml", "version: [\n")}}});
  EXPECT_EQ(r["mode"], "changeset_overlay_dry_run");
  EXPECT_EQ(r["valid"], false);
  EXPECT_EQ(r["readiness"]["submit_ready"], false);  // the invalid file
  // The overlay is checked together with the changeset's own files, so a.txt is listed though this
  // call's edits do not name it.
  EXPECT_THAT(r["checked_paths"].get<std::vector<std::string>>(),
              Contains("/acme/app/a.txt"));
  // Asking again without edits shows that the overlay was not stored: the broken owners.yaml is
  // gone and, with ci passed, the changeset is ready.
  r = env.Answer("validate_changeset", {{"changeset", mine["changeset_id"]}});
  EXPECT_EQ(r["readiness"]["submit_ready"], true);
  EXPECT_EQ(r["readiness"]["checks"]["missing_required"], Json::array());
}

}  // namespace
}  // namespace vn::mcpserver
