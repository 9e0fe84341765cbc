/*
 * Exercises the command tree through its public interface: lookup, argument checks, pre-runs,
 * help, error reports, context, streams, edit distance and families built on demand. Two fixtures
 * build small trees whose run functions append to one shared string, so a test passes arguments to
 * Execute and then reads from that string, and from captured streams, what ran and in which order.
 * Execute leaves log text, output and default commands behind in the tree, so the tables that run
 * a tree build a fresh fixture for each row.
 */
#include "cli/command/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vn::command {
namespace {

// Returns a function that appends its label, the path of the command it was handed and the
// arguments: label "run" on vn cs list with argument a adds "run(vn cs list a)". Entries follow
// each other without a separator, so a single string comparison checks both the calls and their
// order. Only the pointer to the log is kept, so the string must outlive the commands.
RunFunc Record(std::string* log, std::string label) {
  return [log, label](Command& cmd, const std::vector<std::string>& args) {
    *log += label + "(" + cmd.CommandPath();
    for (const auto& a : args) *log += " " + a;
    *log += ")";
    return Ok();
  };
}

// vn
//   cs (changeset)       group without Run
//     list               runnable, --limit
//     capture            hidden
//   status (st)          runnable, takes no arguments
//   stack                runnable
//   sync                 runnable
//   secret-tool          hidden
struct Tree {
  // Declared before root and therefore destroyed after it: the commands keep pointers to this
  // string and to the streams.
  std::string log;
  std::ostringstream out, err;
  Command root{"vn", "test program"};
  // Borrowed pointers. The tree owns the commands, and these stay usable only as long as root
  // lives.
  Command* cs;
  Command* list;
  Command* status;

  Tree() {
    // With both reports off, the streams hold only what a command or its help writes, so tests can
    // compare them exactly.
    root.SilenceErrors = root.SilenceUsage = true;
    root.SetOut(&out);
    root.SetErr(&err);
    // The root is runnable, so an empty log after an unknown word also proves that the root did
    // not run in its place.
    root.Run = Record(&log, "root");
    root.PersistentFlags().String(nullptr, "format", "text", "output format");
    auto c = std::make_unique<Command>("cs", "Changesets");
    c->Aliases = {"changeset"};
    // AddCommand takes the ownership and c is empty afterwards, so the returned pointer is the one
    // to keep.
    cs = root.AddCommand(std::move(c));
    auto l = std::make_unique<Command>("list [filter]", "List changesets");
    l->Flags().Int(nullptr, "limit", 10, "rows").Shorthand = "n";
    l->Run = Record(&log, "run");
    list = cs->AddCommand(std::move(l));
    auto cap = std::make_unique<Command>("capture", "Capture");
    cap->Hidden = true;
    cap->Run = Record(&log, "run");
    cs->AddCommand(std::move(cap));
    auto st = std::make_unique<Command>("status", "Show status");
    st->Aliases = {"st"};
    st->Args = NoArgs;
    st->Run = Record(&log, "run");
    status = root.AddCommand(std::move(st));
    // These share their first letter with status, which gives the suggestion test several names
    // for a single typed "s".
    for (const char* name : {"stack", "sync"}) {
      auto s = std::make_unique<Command>(name, "");
      s->Run = Record(&log, "run");
      root.AddCommand(std::move(s));
    }
    auto hidden = std::make_unique<Command>("secret-tool", "");
    hidden->Hidden = true;
    hidden->Run = Record(&log, "run");
    root.AddCommand(std::move(hidden));
  }
};

// Find alone is called here, without parsing. What it returns is the input minus the command
// words, with flags, their values and "--" kept in order: from --format=json cs -n 5 list remain
// --format=json -n 5. Knowing that 5 belongs to -n needs the flag of list, although list is named
// only after it.
TEST(CommandTest, FindsCommandsThroughNamesAliasesAndFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "vn", {}},
      {{"cs", "list", "x"}, "vn cs list", {"x"}},
      {{"changeset", "list"}, "vn cs list", {}},
      {{"st"}, "vn status", {}},
      // A flag's value is stepped over, wherever the flag stands.
      {{"--format", "cs", "cs", "list"}, "vn cs list", {"--format", "cs"}},
      {{"--format=json", "cs", "-n", "5", "list"},
       "vn cs list",
       {"--format=json", "-n", "5"}},
      // Hidden commands run.
      {{"cs", "capture"}, "vn cs capture", {}},
      // Words after "--" are never commands.
      {{"cs", "--", "list"}, "vn cs", {"--", "list"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto found = t.root.Find(c.args);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(found) << testing::PrintToString(c.args) << ": "
                       << found.error().Text();
    EXPECT_EQ(found->command->CommandPath(), c.path);
    EXPECT_EQ(found->args, c.rest) << testing::PrintToString(c.args);
  }
  // An unknown word under a group is an unknown command, as at the root.
  Tree t;
  auto bogus = t.root.Find({"cs", "bogus"});
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().Text(), "unknown command \"bogus\" for \"vn cs\"");
}

// Only the nearest near-misses are listed: stats is one edit from status (insert u) but two from
// stack (t to c, s to k), so stack is left out. For ts both cs (one substitution) and the alias st
// (one swap) are at distance 1, so both appear.
TEST(CommandTest, UnknownCommandAtTheRootSuggestsCloseNames) {
  struct Case {
    std::string word;
    std::string message;
  } cases[] = {
      {"bogus", "unknown command \"bogus\" for \"vn\""},
      // The nearest names within two edits (a swap of neighbours is one),
      // and those the word begins; hidden and help commands are not
      // proposed, ties keep the order of the tree.
      {"stats",
       "unknown command \"stats\" for \"vn\"\n\nDid you mean this?\n"
       "\tstatus\n"},

      {"s",
       "unknown command \"s\" for \"vn\"\n\nDid you mean this?\n"
       "\tcs\n\tstatus\n\tstack\n\tsync\n"},
      {"SYNC",
       "unknown command \"SYNC\" for \"vn\"\n\nDid you mean this?\n"
       "\tsync\n"},
      {"secret-tol", "unknown command \"secret-tol\" for \"vn\""},
      // An alias is proposed as itself where the name is not near.
      {"ts",
       "unknown command \"ts\" for \"vn\"\n\nDid you mean this?\n"
       "\tcs\n\tst\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    // The trailing flag shows that the word is refused by itself, with --format and its value left
    // out of the message.
    Status s = t.root.Execute({c.word, "--format", "json"});
    ASSERT_FALSE(s) << c.word;
    EXPECT_TRUE(s.error().Is(kErrUnknownCommand));
    EXPECT_EQ(s.error().Text(), c.message);
    // The detail keeps the word as typed: SYNC stays in capitals although its suggestion was found
    // ignoring case.
    EXPECT_EQ(s.error().As<ParseError>()->refused, c.word);
    EXPECT_EQ(t.log, "") << "nothing runs";
  }
}

// The checks run through Execute on vn cs list instead of being called directly, so the rows also
// cover that a refusal comes back from Execute and that Run is not reached.
TEST(CommandTest, ArgumentChecks) {
  struct Case {
    PositionalArgs check;
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {NoArgs, {}, ""},
      {NoArgs, {"a"}, "unknown command \"a\" for \"vn cs list\""},
      {ArbitraryArgs, {"a", "b"}, ""},
      {ExactArgs(1), {"a"}, ""},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), {"a", "b"}, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    t.list->Args = c.check;
    std::vector<std::string> args = {"cs", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Status s = t.root.Execute(args);
    if (c.error.empty()) {
      // As above, error() is reached only if the check fails, so accepted rows never ask for it.
      EXPECT_TRUE(s) << s.error().Text();
      continue;
    }
    ASSERT_FALSE(s) << c.error;
    // This holds for the NoArgs row too: its text reads like an unknown command, yet its kind is
    // kErrArgs and not kErrUnknownCommand.
    EXPECT_TRUE(s.error().Is(kErrArgs));
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_EQ(t.log, "");
  }
}

TEST(CommandTest, NearestPersistentPreRunRunsBeforeTheCommand) {
  Tree t;
  t.root.PersistentPreRun = Record(&t.log, "rootpre");
  t.list->PreRun = Record(&t.log, "pre");
  ASSERT_TRUE(t.root.Execute({"cs", "list", "a"}));
  // The root's function is handed the executed command, not its owner, which is why its entry
  // shows the path vn cs list.
  EXPECT_EQ(t.log, "rootpre(vn cs list a)pre(vn cs list a)run(vn cs list a)");

  // A closer persistent pre-run replaces the root's.
  t.log.clear();
  t.cs->PersistentPreRun = Record(&t.log, "cspre");
  ASSERT_TRUE(t.root.Execute({"cs", "list"}));
  EXPECT_EQ(t.log, "cspre(vn cs list)pre(vn cs list)run(vn cs list)");

  // A failing pre-run stops the command; the failure is returned unchanged.
  t.log.clear();
  t.cs->PersistentPreRun = [](Command&, const std::vector<std::string>&) {
    return Status(Fail("invalid output format yaml"));
  };
  Status s = t.root.Execute({"cs", "list"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "invalid output format yaml");
  // The PreRun set on list earlier is still in place, so the empty log shows that it was skipped
  // along with Run.
  EXPECT_EQ(t.log, "");
  // The command counts as executed although the failure arose in a pre-run belonging to its
  // parent.
  EXPECT_EQ(t.root.ExecutedCommand(), t.list);
}

TEST(CommandTest, HelpFlagAndGroupsPrintHelpInsteadOfRunning) {
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"cs", "list", "--help"}, "List changesets\n\nUsage:\n  vn cs list"},
      {{"cs", "list", "-h", "--limit", "3"}, "List changesets\n\nUsage:\n"},
      {{"cs"}, "Changesets\n\nUsage:\n  vn cs [command]\n"},
      {{"changeset", "--format", "json"}, "Changesets\n\nUsage:\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    // Recording the pre-run as well makes the empty log below prove that help bypasses pre-runs,
    // not just Run.
    t.root.PersistentPreRun = Record(&t.log, "pre");
    ASSERT_TRUE(t.root.Execute(c.args)) << testing::PrintToString(c.args);
    EXPECT_EQ(t.log, "") << testing::PrintToString(c.args);
    EXPECT_TRUE(t.out.str().starts_with(c.starts)) << t.out.str();
  }
  // A parse error is reported before any help is printed.
  Tree t;
  // The unknown flag stands after --help on purpose: help must wait until the whole line has been
  // parsed.
  ASSERT_FALSE(t.root.Execute({"cs", "list", "--help", "--nope"}));
  EXPECT_EQ(t.out.str(), "");
}

TEST(CommandTest, ReportsFailuresUnlessSilenced) {
  Tree t;
  // SilenceUsage is still on from the fixture, so the first failure prints the error line and
  // nothing else.
  t.root.SilenceErrors = false;
  t.list->Run = [](Command&, const std::vector<std::string>&) {
    return Status(Fail("boom"));
  };
  ASSERT_FALSE(t.root.Execute({"cs", "list"}));
  EXPECT_EQ(t.err.str(), "Error: boom\n");
  // Empties the captured text, otherwise the second report would be appended to the first and the
  // prefix check would pass on old output.
  t.err.str("");
  t.root.SilenceUsage = false;
  ASSERT_FALSE(t.root.Execute({"cs", "list"}));
  EXPECT_TRUE(
      t.err.str().starts_with("Error: boom\nUsage:\n  vn cs list "
                              "[filter] [flags]\n"))
      << t.err.str();
}

TEST(CommandTest, ContextChangedQueryAndStreamsReachTheCommand) {
  Tree t;
  // The value is stored as a std::string because the run below asks for exactly that type.
  auto ctx = Context::Background().WithValue("k", std::string("root"));
  t.root.SetContext(ctx);
  std::string seen;
  t.root.PersistentPreRun = [&](Command& cmd, const std::vector<std::string>&) {
    // The new context is derived from the inherited one, so the run still finds "k" next to "pre".
    cmd.SetContext(cmd.Context().WithValue("pre", true));
    return Ok();
  };
  t.list->Run = [&](Command& cmd, const std::vector<std::string>&) {
    // ValueAs yields a pointer that is null when the value is absent. The test relies on "k" being
    // there and dereferences it, while "pre" is only tested.
    seen = *cmd.Context().ValueAs<std::string>("k");
    seen += cmd.Context().ValueAs<bool>("pre") ? "+pre" : "";
    seen += cmd.Changed("limit") ? " limit" : "";
    seen += cmd.Changed("format") ? " format" : "";
    cmd.Out() << "to out";
    cmd.ErrOut() << "to err";
    return Ok();
  };
  ASSERT_TRUE(t.root.Execute({"cs", "list", "--format", "json"}));
  // limit has a default but was not given, so Changed is false and " limit" is missing. format was
  // given and is found although it belongs to the root.
  EXPECT_EQ(seen, "root+pre format");
  EXPECT_EQ(t.out.str(), "to out");
  EXPECT_EQ(t.err.str(), "to err");
  // The pre-run's context stays on the executed command only.
  EXPECT_EQ(t.root.Context().ValueAs<bool>("pre"), nullptr);
}

// The row ca/abc pins the rule that no byte is edited twice: swapping to ac and then inserting b
// between the swapped bytes would cost 2, but that is not allowed, so the result is 3. In
// abcd/badc the two swaps touch separate pairs and cost 2.
TEST(CommandTest, EditDistance) {
  struct Case {
    std::string a, b;
    size_t want;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"limit", "limit", 0},
      {"limt", "limit", 1},
      {"kitten", "sitting", 3},
      {"jsn", "json", 1},
      // A swap of neighbours is one edit, once per byte.
      {"lsit", "list", 1},
      {"ab", "ba", 1},
      {"ca", "abc", 3},
      {"teh", "the", 1},
      {"abcd", "badc", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << "/" << c.b;
    // The distance must not depend on the order of its operands, so every row is checked both
    // ways.
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << "/" << c.a;
  }
}

// vn, its families built on first need:
//   cs                   built with the root
//   status (st), mountd  one family; st is an alias, mountd hidden
//   stack, sync          another family
struct LazyTree {
  // The builders below capture this and the run functions point at log, so the fixture has to stay
  // where it was constructed, and log is declared ahead of root to outlive it.
  std::string log;
  std::ostringstream out;
  Command root{"vn", "test program"};
  // Counts the calls of each builder, which tells a family that is merely listed from one that was
  // built.
  int status_builds = 0, stack_builds = 0;

  LazyTree() {
    root.SilenceErrors = root.SilenceUsage = true;
    root.SetOut(&out);
    root.AddGroup({"main", "Main:"});
    auto cs = std::make_unique<Command>("cs", "Changesets");
    cs->Run = Record(&log, "run");
    root.AddCommand(std::move(cs));
    // The listing carries names and summaries but no aliases, so st cannot be matched before the
    // family is built. The empty summary marks mountd as hidden while it is only listed.
    root.AddLazyFamily(
        "main", {{"status", "Show status"}, {"mountd", ""}}, [this] {
          ++status_builds;
          std::vector<std::unique_ptr<Command>> out;
          // The name and summary have to agree with the listing above, since the test compares
          // help printed before and after building.
          auto st = std::make_unique<Command>("status [path]", "Show status");
          st->Aliases = {"st"};
          st->Flags().Bool(nullptr, "short", false, "short");
          st->Run = Record(&log, "run");
          out.push_back(std::move(st));
          auto d = std::make_unique<Command>("mountd", "daemon");
          d->Hidden = true;
          d->Run = Record(&log, "run");
          out.push_back(std::move(d));
          return out;
        });
    root.AddLazyFamily(
        "main", {{"stack", "Show the stack"}, {"sync", "Sync"}}, [this] {
          ++stack_builds;
          std::vector<std::unique_ptr<Command>> out;
          for (const char* name : {"stack", "sync"}) {
            // The std::string makes this a comparison of text; two plain character pointers would
            // be compared by address.
            auto c = std::make_unique<Command>(
                name, name == std::string("sync") ? "Sync" : "Show the stack");
            c->Run = Record(&log, "run");
            out.push_back(std::move(c));
          }
          return out;
        });
  }
  // Commands() builds every family, so this call changes the tree. Tests that check the builders'
  // counters must do so before calling it.
  std::string Names() {
    std::string out;
    for (Command* c : root.Commands()) out += c->Name() + " ";
    return out;
  }
};

TEST(CommandTest, LazyFamiliesAreBuiltOnlyWhenNeeded) {
  // Help lists the families without building them, as the built tree does.
  LazyTree lazy;
  ASSERT_TRUE(lazy.root.Execute({"--help"}));
  EXPECT_EQ(lazy.status_builds + lazy.stack_builds, 0);
  LazyTree built;
  // The default commands are still missing here because Execute adds them. The same call after
  // Execute ends in "help completion".
  EXPECT_EQ(built.Names(), "cs status mountd stack sync ");
  ASSERT_TRUE(built.root.Execute({"--help"}));
  EXPECT_EQ(built.Names(), "cs status mountd stack sync help completion ");
  EXPECT_EQ(lazy.out.str(), built.out.str());
  // Two equal outputs could both lack the families, so one row is also checked by its text.
  EXPECT_NE(lazy.out.str().find("  sync        Sync\n"), std::string::npos)
      << lazy.out.str();
  EXPECT_EQ(lazy.out.str().find("mountd"), std::string::npos);

  // The counts are those right after Execute, before Names() builds what is left.
  struct Case {
    std::vector<std::string> args;
    std::string log;
    int status_builds, stack_builds;
  } cases[] = {
      // A listed name builds its family alone, a hidden one too.
      {{"sync"}, "run(vn sync)", 0, 1},
      {{"--format=json", "status", "--short", "x"}, "run(vn status x)", 1, 0},
      {{"mountd"}, "run(vn mountd)", 1, 0},
      {{"cs"}, "run(vn cs)", 0, 0},
      // An alias is found once the whole tree is built.
      {{"st"}, "run(vn status)", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    LazyTree t;
    // Unlike the other fixture this one has no format flag, and the row with --format=json in
    // front of status needs it.
    t.root.PersistentFlags().String(nullptr, "format", "text", "format");
    ASSERT_TRUE(t.root.Execute(c.args));
    EXPECT_EQ(t.log, c.log);
    EXPECT_EQ(t.status_builds, c.status_builds);
    EXPECT_EQ(t.stack_builds, c.stack_builds);
    // Reading the tree builds the rest, each family once, in its place.
    EXPECT_EQ(t.Names(), "cs status mountd stack sync help completion ");
    EXPECT_EQ(t.status_builds, 1);
    EXPECT_EQ(t.stack_builds, 1);
  }

  // A word that names nothing is refused with the whole tree's suggestions.
  LazyTree t;
  Status s = t.root.Execute({"stak"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "unknown command \"stak\" for \"vn\"\n\nDid you mean this?\n"
            "\tstack\n");
  // Nothing matched, yet both builders ran once each: before the word is refused, every family is
  // built so that its aliases are searched too.
  EXPECT_EQ(t.status_builds + t.stack_builds, 2);
}

}  // namespace
}  // namespace vn::command
