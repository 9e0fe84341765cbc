// Messages a newcomer meets when a command cannot do what was typed: each
// says what happened in vn's words, names what it is about as typed, and
// where there is a next step, names a command that works from that state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class MessagesTest : public WorkspaceFixture {
 protected:
  // A workspace on a tree of two changesets, the workspace on the top one.
  void TreeOfTwo() {
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
    box_.WriteFile(box_.work() / "ws/acme/web/b.txt", "b\n");
    ASSERT_TRUE(Succeeded(InWs({"create", "-m", "bottom"})));
    box_.WriteFile(box_.work() / "ws/acme/web/c.txt", "c\n");
    ASSERT_TRUE(Succeeded(InWs({"create", "-m", "top"})));
  }
};

// A mistyped or unknown word gets the nearest command (aliases included, a
// swap of two letters one edit) or where to list them, and a flag with no
// value is said in vn's words.
TEST_F(MessagesTest, MistypedCommandsAndFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string message, hint;
  } cases[] = {
      {{"resatck"},
       "unknown command \"resatck\" for \"vn\"",
       "Did you mean vn restack?"},
      {{"cs", "nosuch"},
       "unknown command \"nosuch\" for \"vn cs\"",
       "Run vn cs --help to list its commands."},
      {{"create", "-m"},
       "-m (--message) needs a value",
       "as in vn create -m <value>"},
  };
  for (const Case& c : cases) {
    RunResult r = box_.Vn(c.args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.message + "\nhint: ")) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.hint)) << Describe(r);
    EXPECT_THAT(r.err, Not(HasSubstr("Did you mean this?"))) << Describe(r);
  }
  // The suggestion works as typed.
  RunResult restack = box_.Vn({"restack", "--help"});
  EXPECT_TRUE(Succeeded(restack)) << Describe(restack);
}

// Names typed for a tree or a changeset that is not there are named back;
// the two ends of the tree are said alike, and each hint's command works.
TEST_F(MessagesTest, TreeNamesAndEndsAreSaidAndTheHintsWork) {
  ASSERT_NO_FATAL_FAILURE(TreeOfTwo());

  RunResult up = InWs({"up", "extra"});
  EXPECT_TRUE(ExitedWith(up, 1)) << Describe(up);
  EXPECT_THAT(up.err, HasSubstr("no changeset extra in the dependency tree"));
  RunResult tree = InWs({"stack", "nosuch"});
  EXPECT_TRUE(ExitedWith(tree, 1)) << Describe(tree);
  EXPECT_THAT(tree.err, HasSubstr("no dependency tree nosuch on the server"));
  EXPECT_THAT(tree.err, HasSubstr("Run vn stack without an argument"));
  EXPECT_TRUE(Succeeded(InWs({"stack"})));

  // At the top, up refuses; at the root, down refuses the same way; each
  // hint's move works from there.
  RunResult top = InWs({"up"});
  EXPECT_TRUE(ExitedWith(top, 1)) << Describe(top);
  EXPECT_THAT(ErrorJSON(InWs({"up", "--json"})).value("code", ""),
              "stack_entry_not_found");
  ASSERT_TRUE(Succeeded(InWs({"down"})));
  RunResult root = InWs({"down"});
  EXPECT_TRUE(ExitedWith(root, 1)) << Describe(root);
  EXPECT_THAT(root.err,
              HasSubstr("active changeset is the root of its dependency tree"));
  EXPECT_THAT(root.err, HasSubstr("Run vn up to move to a dependent"));
  EXPECT_EQ(ErrorJSON(InWs({"down", "--json"})).value("code", ""),
            "stack_entry_not_found");
  RunResult back_up = InWs({"up"});
  EXPECT_TRUE(Succeeded(back_up)) << Describe(back_up);
  // Two steps down from the top still land on the root.
  RunResult two = InWs({"down", "2"});
  EXPECT_TRUE(Succeeded(two)) << Describe(two);
}

// A changeset that landed takes no more edits: said with its short id, and
// the hint's sync works from there.
TEST_F(MessagesTest, ModifyOfALandedChangesetNamesTheWayOn) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "a, changed\n");
  RunResult made = InWs({"create", "-m", "one", "--json"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string id = OutputJSON(made)["changeset_id"];
  ASSERT_TRUE(Succeeded(InWs({"cs", "submit", id})));
  box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "a, changed again\n");

  RunResult r = InWs({"modify", "-m", "more"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("has landed and takes no more edits"));
  EXPECT_THAT(r.err, Not(HasSubstr(id))) << "the short id, not the full one";
  EXPECT_THAT(r.err, HasSubstr("Run vn sync"));
  RunResult synced = InWs({"sync"});
  EXPECT_TRUE(Succeeded(synced)) << Describe(synced);
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a.txt"),
            "a, changed again\n");
}

std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t Columns(std::string_view line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// In an 80-column terminal the wait for a server that refuses connections
// and the error after it fit the width, the hint wrapped under its first
// word; through a pipe the same hint stays one line.
TEST_F(MessagesTest, WaitLineAndHintsFitAnEightyColumnTerminal) {
  const std::string closed = ClosedLoopbackAddress();
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      json({{"server_addr", closed}, {"token", "vnsess_alice"}}).dump());
  Terminal term(box_, "narrow");
  ASSERT_TRUE(term.Start("stty cols 80; " + VnBinary().string() +
                         " cs list --slice acme/web; echo exit=$?; sleep 60"));
  ASSERT_TRUE(term.WaitFor("exit=")) << term.Screen();
  const std::string screen = term.Screen();
  EXPECT_THAT(screen, HasSubstr("waiting for " + closed)) << screen;
  EXPECT_THAT(screen, HasSubstr("\n      ")) << "a wrapped hint:\n" << screen;
  for (const std::string& line : ScreenLines(screen))
    EXPECT_LE(Columns(line), 80u) << line;

  RunResult piped = box_.Vn({"cs", "list", "--slice", "acme/web"});
  EXPECT_TRUE(ExitedWith(piped, 1)) << Describe(piped);
  for (const std::string& line : ScreenLines(piped.err)) {
    if (line.starts_with("hint: ")) {
      EXPECT_GT(Columns(line), 80u) << line;
    }
  }
}

}  // namespace
}  // namespace vn::e2e
