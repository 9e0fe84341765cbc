/*
 * Runs a small command tree and compares the help it prints with the expected text, down to blanks
 * and line ends. The HelpTest cases each build their own Tree, whose root writes to a string
 * stream; a test that runs a second command line points the root at a fresh stream first, so that
 * the two outputs stay apart. The listings depend on the names, groups and flags set up in Tree,
 * so a change there means changing the expected texts too. WrapTest calls the wrapping functions
 * directly, without a tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/command/command.h"
#include "cli/command/wrap.h"

namespace vn::command {
namespace {

// Having a Run is what gives a command its own usage line; the tree leaves it out where a pure
// group or a topic is wanted.
RunFunc Nothing() {
  return [](Command&, const std::vector<std::string>&) { return Ok(); };
}

// An empty group leaves the command outside every group heading; under a parent with groups it is
// then listed among the additional commands.
std::unique_ptr<Command> Leaf(std::string use, std::string short_help,
                              std::string group = "") {
  auto c = std::make_unique<Command>(std::move(use), std::move(short_help));
  c->GroupID = std::move(group);
  c->Run = Nothing();
  return c;
}

// A root in the shape of the real one: grouped commands, a hidden one, a
// topic, global flags of each kind.
struct Tree {
  // Declared before root, which is given their addresses: members are destroyed in reverse order,
  // so the streams outlive the command.
  std::ostringstream out, err;
  Command root{"vn", "Vornwell native CLI"};
  // Not owned: root holds the command, and the pointer is good for as long as the tree.
  Command* cs;

  Tree() {
    root.SilenceErrors = root.SilenceUsage = true;
    root.SetOut(&out);
    root.SetErr(&err);
    root.Run = Nothing();
    root.Example = "  vn init kestrel/home\n  vn status";
    auto& pf = root.PersistentFlags();
    pf.String(nullptr, "format", "text",
              "output format: text, json, or command-specific formats");
    // The default for no value lets --json stand alone, and shows in the help as string[="*"].
    pf.String(nullptr, "json", "", "emit JSON output").NoOptDefVal = "*";
    pf.Bool(nullptr, "quiet", false, "suppress non-essential text output");
    // The backquoted word names the value in the flag column, "--directory dir", and loses its
    // quotes in the description.
    pf.String(nullptr, "directory", "", "run as if vn was started in `dir`")
        .Shorthand = "C";
    // Must not turn up in any expected listing, like the hidden mountd command below.
    pf.Bool(nullptr, "internal", false, "not for users").Hidden = true;
    root.AddGroup({"workspace", "Workspaces & History:"});
    root.AddGroup({"changesets", "Changesets & Stacking:"});
    // Added before status, though the expected listing has status first: this shows that the order
    // comes from the names, not from the calls.
    root.AddCommand(Leaf("sync", "Sync the workspace", "workspace"));
    auto st = Leaf("status", "Show workspace status", "workspace");
    st->Aliases = {"st"};
    root.AddCommand(std::move(st));
    // Without a Run, cs gets only the "vn cs [command]" usage line.
    auto group = std::make_unique<Command>("cs", "Work with changesets");
    group->GroupID = "changesets";
    group->Aliases = {"changeset"};
    cs = root.AddCommand(std::move(group));
    auto list = Leaf("list [filter]", "List changesets");
    // The surplus line ends must be trimmed: the expected help has a single blank line before
    // "Usage:".
    list->Long = "List the changesets of the account.\n\n";
    list->Example = "  vn cs list --limit 5";
    list->Flags().Int(nullptr, "limit", 50, "maximum rows").Shorthand = "n";
    list->Flags().StringArray(nullptr, "label", {}, "label (repeatable)");
    // The line break inside the description has to carry on under the description column, with the
    // default value after the last line.
    list->Flags().Duration(nullptr, "wait", std::chrono::minutes(15),
                           "how long to wait\nfor the server");
    cs->AddCommand(std::move(list));
    auto mountd = Leaf("mountd", "Mount daemon", "workspace");
    mountd->Hidden = true;
    root.AddCommand(std::move(mountd));
    // With neither a Run nor children this is a help topic: root names it under the additional
    // topics, not among its commands.
    auto topic =
        std::make_unique<Command>("environment", "Environment variables");
    topic->Long = "Environment\n\nVN_SERVER_ADDR\n  the server address\n";
    root.AddCommand(std::move(topic));
  }
};

// The tree adds neither completion nor help, so their lines show that Execute installs them.
// Having no group, they land under the additional commands.
TEST(HelpTest, RootHelpListsGroupsThenAdditionalCommands) {
  Tree t;
  ASSERT_TRUE(t.root.Execute({"--help"}));
  EXPECT_EQ(t.out.str(), R"(Vornwell native CLI

Usage:
  vn [flags]
  vn [command]

Examples:
  vn init kestrel/home
  vn status

Workspaces & History:
  status      Show workspace status
  sync        Sync the workspace

Changesets & Stacking:
  cs          Work with changesets

Additional Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command

Flags:
  -C, --directory dir       run as if vn was started in dir
      --format string       output format: text, json, or command-specific
                            formats (default "text")
  -h, --help                help for vn
      --json string[="*"]   emit JSON output
      --quiet               suppress non-essential text output

Additional help topics:
  vn environment Environment variables

Use "vn [command] --help" for more information about a command.
)");
}

// The command is reached through the alias "changeset", yet the usage line has to show the real
// name, cs. In the help of cs the two flag blocks are aligned separately, so the lone --help line
// sits closer to its text than the global flags do.
TEST(HelpTest, SubcommandHelpShowsAliasesExamplesAndGlobalFlags) {
  Tree t;
  ASSERT_TRUE(t.root.Execute({"changeset", "list", "-h"}));
  EXPECT_EQ(t.out.str(), R"(List the changesets of the account.

Usage:
  vn cs list [filter] [flags]

Examples:
  vn cs list --limit 5

Flags:
  -h, --help                help for list
      --label stringArray   label (repeatable)
  -n, --limit int           maximum rows (default 50)
      --wait duration       how long to wait
                            for the server (default 15m0s)

Global Flags:
  -C, --directory dir       run as if vn was started in dir
      --format string       output format: text, json, or command-specific
                            formats (default "text")
      --json string[="*"]   emit JSON output
      --quiet               suppress non-essential text output
)");

  // A new stream for the second run on the same tree, since the first still holds the help of
  // list.
  std::ostringstream group;
  t.root.SetOut(&group);
  ASSERT_TRUE(t.root.Execute({"help", "cs"}));
  EXPECT_EQ(group.str(), R"(Work with changesets

Usage:
  vn cs [command]

Aliases:
  cs, changeset

Available Commands:
  list        List changesets

Flags:
  -h, --help   help for cs

Global Flags:
  -C, --directory dir       run as if vn was started in dir
      --format string       output format: text, json, or command-specific
                            formats (default "text")
      --json string[="*"]   emit JSON output
      --quiet               suppress non-essential text output

Use "vn cs [command] --help" for more information about a command.
)");
}

// No usage or flags follow the text. The line end that closes Long is trimmed and two are added,
// hence the "\n\n" at the end.
TEST(HelpTest, TopicsPrintOnlyTheirText) {
  Tree t;
  ASSERT_TRUE(t.root.Execute({"environment"}));
  EXPECT_EQ(t.out.str(),
            "Environment\n\nVN_SERVER_ADDR\n  the server address\n\n");
}

// The command set here takes the place of the default one. As zeta is added after it, help can
// only come last if Execute moves it there.
TEST(HelpTest, InstalledHelpCommandIsListedLastAndUsedByHelp) {
  Tree t;
  std::string ran;
  auto help = std::make_unique<Command>("help [command|topic]",
                                        "Help about any command or topic");
  help->Run = [&](Command&, const std::vector<std::string>& args) {
    ran = "help";
    for (const auto& a : args) ran += " " + a;
    return Ok();
  };
  t.root.SetHelpCommand(std::move(help));
  t.root.AddCommand(Leaf("zeta", "Last by name", "workspace"));
  ASSERT_TRUE(t.root.Execute({"help", "cs", "list"}));
  // The callback writes the leading "help" itself; its arguments are just the words after the
  // command name.
  EXPECT_EQ(ran, "help cs list");
  std::vector<std::string> order;
  for (Command* c : t.root.Commands()) order.push_back(c->Name());
  EXPECT_LT(std::find(order.begin(), order.end(), "zeta"),
            std::find(order.begin(), order.end(), "help"));
  // "help" is padded to 11 columns and followed by one blank, which makes the eight blanks in the
  // expected line.
  std::string usage = t.root.UsageText();
  EXPECT_NE(usage.find("  help        Help about any command or topic\n"),
            std::string::npos)
      << usage;
}

// An alias works as a topic, and the help shown is that of status. An unknown word is not an error
// to Execute: the message and the root's usage go to the normal output.
TEST(HelpTest, DefaultHelpCommandFindsCommandsAndRefusesUnknownOnes) {
  Tree t;
  ASSERT_TRUE(t.root.Execute({"help", "st"}));
  EXPECT_TRUE(
      t.out.str().starts_with("Show workspace status\n\nUsage:\n  vn "
                              "status [flags]\n\nAliases:\n  status, st\n"))
      << t.out.str();
  std::ostringstream unknown;
  t.root.SetOut(&unknown);
  ASSERT_TRUE(t.root.Execute({"help", "nosuch"}));
  EXPECT_TRUE(
      unknown.str().starts_with("Unknown help topic \"nosuch\"\nUsage:\n"))
      << unknown.str();
}

// Width is counted in display columns, not bytes. Each Chinese word below takes 4 columns but 6
// bytes, so two words and a blank fill 9 of 10 columns and stay together, where a count of bytes
// would give 13 and break them.
TEST(WrapTest, ParagraphsBreakAtBlanksWithinTheWidth) {
  struct Case {
    std::string text;
    // first is the column already reached when the text starts, indent the blanks put before each
    // later line. With 12, 4 and 2, "one two" ends at column 11 and "three" no longer fits; the
    // next line is 2 + 10 = 12 wide, which just does.
    size_t width, first, indent;
    std::string want;
  } cases[] = {
      {"one two three four", 9, 0, 0, "one two\nthree\nfour"},
      {"one two three four", 12, 4, 2, "one two\n  three four"},
      {"fits on its line", 80, 0, 0, "fits on its line"},
      {"a verylongwordthatfitsnowhere b", 10, 0, 0,
       "a\nverylongwordthatfitsnowhere\nb"},
      {"文档 文档 文档", 10, 0, 0, "文档 文档\n文档"},
      {"keeps  double  blanks", 40, 0, 0, "keeps  double  blanks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapParagraph(c.text, c.width, c.first, c.indent), c.want)
        << c.text;
  }
  // Lines their writer indented are kept; the lines of a paragraph are
  // joined and wrapped anew.
  EXPECT_EQ(
      WrapLines("alpha\nbeta gamma\n\n  vn intent 'x/**' --for 2h\nz", 12),
      "alpha beta\ngamma\n\n  vn intent 'x/**' --for 2h\nz");
  // The two lines are joined before wrapping, so "d" moves up to fill the 7 columns. The text ends
  // with a line end, and so must the result.
  EXPECT_EQ(WrapLines("a b c\nd e f\n", 7), "a b c d\ne f\n");
}

TEST(HelpTest, LongTextSummariesAndFlagsWrapToTheHelpWidth) {
  Tree t;
  t.root.SetHelpWidth(50);
  t.cs->Long =
      "Manage changesets: the edits of a workspace sent for review, each "
      "with its patchsets.";
  t.cs->Flags().String(nullptr, "status", "",
                       "only changesets in this state: open, landed or "
                       "abandoned");
  const std::string help = t.cs->HelpText();
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Skips blank lines and lines of a single word: a word is never split, so such a line may
    // rightly be too long.
    if (line.find(' ', line.find_first_not_of(' ')) == std::string::npos)
      continue;
    // Bytes equal columns here because the help text is all ASCII.
    EXPECT_LE(line.size(), 50u) << line;
  }
  // "sent" ends at column 48, and "for" would take the line to 52, past the width of 50.
  EXPECT_NE(help.find("Manage changesets: the edits of a workspace sent\n"
                      "for review, each with its patchsets.\n"),
            std::string::npos)
      << help;
  // A flag's description goes on under its own column.
  const size_t at = help.find("--status string");
  ASSERT_NE(at, std::string::npos) << help;
  // Offset of the description within its line; the 1 stands for the line end that rfind found.
  // With that at 10 and "only" at 31, the column is 20.
  const size_t column = help.find("only", at) - help.rfind('\n', at) - 1;
  const size_t next = help.find('\n', at) + 1;
  // The line after the flag has to start with that many blanks, which puts its text no further
  // left than the description above it.
  EXPECT_EQ(help.substr(next, column), std::string(column, ' ')) << help;
}

}  // namespace
}  // namespace vn::command
