// The schema's reading of use lines and of a small command tree: arguments,
// aliases, flags, declared output, the walk and the filter.
#include "cli/internal/cmd/schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vn::cmd::schema {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With runnable false no Run is set, which gives the walk a command that has only children to
// offer.
std::unique_ptr<command::Command> Cmd(std::string use, bool runnable = true) {
  auto c = std::make_unique<command::Command>(std::move(use), "summary");
  if (runnable)
    c->Run = [](command::Command&, const std::vector<std::string>&) { return Ok(); };
  return c;
}

TEST(ParseCommandArgs, ReadsNamesFromUseLines) {
  struct Case {
    std::string use;
    std::vector<std::string> want;
  };
  // A name that repeats is expected once, as in the reorder case, and a placeholder that follows a
  // flag is not an argument, so the insert case expects an empty list.
  const Case cases[] = {
      {"log [-- <path>]", {"path"}},
      {"diff [commit-or-changeset] [commit-id-or-prefix] [-- path...]",
       {"commit-or-changeset", "commit-id-or-prefix", "path"}},
      {"insert --base <changeset> --message <title>", {}},
      {"restore <path>... | --all", {"path"}},
      {"create <NAME> [--path <folder>...]", {"NAME"}},
      {"write <absolute-path> (--text text|--stdin)", {"absolute-path"}},
      {"browse [account:slice | /account/path | workspace/path | web-page]",
       {"account:slice | /account/path | workspace/path | web-page"}},
      {"hydrate <path> [path...]", {"path"}},
      {"reorder <changeset> <changeset> [changeset...]", {"changeset"}},
      {"status", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    auto cmd = Cmd(c.use);
    // These flags are registered for every case. The use lines also mention --path, --text and
    // --stdin, which are not, and their values must still stay out of the result.
    cmd->Flags().String(nullptr, "base", "", "");
    cmd->Flags().String(nullptr, "message", "", "");
    cmd->Flags().Bool(nullptr, "all", false, "");
    EXPECT_EQ(ParseCommandArgs(*cmd, "vn " + c.use), c.want);
  }
  auto help = Cmd("help [topic]");
  help->Annotations[std::string(clibase::kSchemaCollapsed)] = "true";
  // The names must come from the line passed in: the command's own Use has [topic], yet "vn help"
  // has to give nothing.
  EXPECT_THAT(ParseCommandArgs(*help, "vn help <topic>"), ElementsAre("topic"));
  EXPECT_THAT(ParseCommandArgs(*help, "vn help"), IsEmpty());
}

// The tree has an aliased group, a hidden command and a parent without a group mark, so that each
// rule of the walk affects the expected records.
TEST(Schema, WalksAliasesFlagsOutputAndFilter) {
  auto root = Cmd("vn", false);
  root->PersistentFlags().Bool(nullptr, "quiet", false, "quiet");
  auto fs = Cmd("fs", false);
  fs->Aliases = {"file"};
  clibase::MarkSchemaGroup(&fs->Annotations);
  fs->PersistentFlags().String(nullptr, "slice", "", "");
  auto ls = Cmd("ls [remote-path]");
  ls->Flags().String(nullptr, "slice", "", "");
  ls->Flags().Int(nullptr, "limit", 0, "").Shorthand = "n";
  auto cat = Cmd("cat <path>");
  // Declares output with no fields, which must show up as an empty array and not as a missing key.
  clibase::WithSchemaOutputFields(&cat->Annotations, {});
  auto secret = Cmd("secret");
  secret->Hidden = true;
  auto grp = Cmd("rpc", false);
  grp->AddCommand(Cmd("list"));
  fs->AddCommand(std::move(ls));
  fs->AddCommand(std::move(cat));
  root->AddCommand(std::move(fs));
  root->AddCommand(std::move(secret));
  root->AddCommand(std::move(grp));

  std::vector<Json> all = CommandsFromRoot(*root);
  // The three are cat, ls and list. Although ls was added first, cat precedes it because siblings
  // are sorted by name.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["use"], "vn fs cat <path>");
  EXPECT_EQ(all[0]["machine_output"], Json::array());
  const Json& ls_entry = all[1];
  EXPECT_EQ(ls_entry["use"], "vn fs ls [remote-path]");
  EXPECT_EQ(ls_entry["aliases"], Json::array({"vn file ls [remote-path]"}));
  EXPECT_EQ(ls_entry["args"], Json::array({"remote-path"}));
  // Both fs and ls define --slice, so this also checks that it is listed once, in the parent's
  // position.
  EXPECT_EQ(ls_entry["flags"], Json::array({"--slice", "--limit", "-n"}));
  // The test sets no output fields on ls, so this list has to come from ResolveMachineOutput
  // itself.
  EXPECT_EQ(ls_entry["machine_output"],
            Json::array({"path", "slice", "commit_id", "entries"}));
  EXPECT_EQ(all[2]["use"], "vn rpc list");

  EXPECT_EQ(FilterCommands(all, {"FS   ls"}).size(), 1u);
  // No use line contains "file"; the match is found through the alias.
  EXPECT_EQ(FilterCommands(all, {"file", "ls"}).size(), 1u);
  EXPECT_EQ(FilterCommands(all, {"vn", "fs"}).size(), 2u);
  EXPECT_EQ(FilterCommands(all, {"vn"}).size(), 3u);
  // "f" begins "fs" but is not a whole word of any use line or alias, so the filter must fail.
  auto none = BuildSchema(*root, {}, {"f"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text().substr(0, 22), "no command matching f\n");
  auto doc = BuildSchema(*root, {{"t", "s"}}, {"vn", "fs"});
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["filter"], "vn fs");
  EXPECT_EQ((*doc)["help_topics"][0]["name"], "t");
  EXPECT_FALSE(BuildSchema(*root, {}, {})->contains("filter"));
}

}  // namespace
}  // namespace vn::cmd::schema
