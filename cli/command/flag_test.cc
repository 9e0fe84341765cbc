/*
 * Tests flag parsing through whole command lines and the value parsers on their own. Tree builds a
 * small program whose list command records what it received in one string, and Seen builds the
 * string expected for a case. The table tests make a new Tree for each command line, run Execute,
 * and compare either that record or the error. The remaining tests call the parsing helpers, Quote
 * or a FlagSet directly, except the last, which adds deprecated flags to a Tree and compares the
 * notices.
 */
#include "cli/command/flag.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/command/command.h"

namespace vn::command {
namespace {

using std::chrono::nanoseconds;

// A root with global flags and one subcommand with one flag of each kind.
// Run records what the command saw, so each case checks the whole parse.
struct Tree {
  // The flags hold pointers to these members and the list command captures this, so a Tree must
  // stay where it was built. Defining the flags overwrites the initial values with the flags'
  // defaults; format, for one, becomes "text".
  std::string format, json, directory;
  bool quiet = false, force = false, verbose = false;
  int limit = 10;
  std::vector<std::string> tags, harness;
  nanoseconds interval{0};
  // Stays empty until the list command runs, which the Errors test uses to show that it did not.
  std::string seen;
  std::ostringstream out, err;
  // Declared after the variables its flags point to, so it is destroyed before them.
  Command root{"vn", "test program"};

  Tree() {
    root.SilenceErrors = root.SilenceUsage = true;
    root.SetOut(&out);
    // DeprecatedFlagsWarnOnUse compares this stream as a whole, so any further output to it would
    // fail that test.
    root.SetErr(&err);
    root.Run = [](Command&, const std::vector<std::string>&) { return Ok(); };
    auto& pf = root.PersistentFlags();
    pf.String(&format, "format", "text", "output format");
    // An optional value: bare --json stores "*", while --json=name,id stores the given text.
    pf.String(&json, "json", "", "emit JSON").NoOptDefVal = "*";
    pf.Bool(&quiet, "quiet", false, "less output");
    pf.String(&directory, "directory", "", "run there").Shorthand = "C";

    auto list = std::make_unique<Command>("list [name...]", "List things");
    auto& f = list->Flags();
    f.Int(&limit, "limit", 10, "maximum rows").Shorthand = "n";
    f.Bool(&force, "force", false, "force it").Shorthand = "f";
    f.Bool(&verbose, "verbose", false, "say more").Shorthand = "v";
    // Bound beside a StringSlice so that the cases can show the difference: "b,c" is one tag but
    // would be two harnesses.
    f.StringArray(&tags, "tag", {}, "tag (repeatable)");
    f.StringSlice(&harness, "harness", {}, "harnesses");
    f.Duration(&interval, "interval", nanoseconds(0), "refresh period");
    // No variable is bound, so the value keeps its own storage. AcceptedForms passes --secret to
    // show that a hidden flag still parses.
    f.Bool(nullptr, "secret", false, "hidden").Hidden = true;
    list->Run = [this](Command& cmd, const std::vector<std::string>& args) {
      std::string a;
      for (const auto& s : args) a += "[" + s + "]";
      // The "!" after force marks it as given, which separates --force=false ("0!") from the
      // untouched default ("0"). The tag count and the ";" after each value make "2:a;b,c;"
      // readable as two tags, the second containing a comma.
      seen = "args=" + a + " limit=" + std::to_string(limit) +
             " force=" + (force ? "1" : "0") +
             (cmd.Changed("force") ? "!" : "") +
             " verbose=" + (verbose ? "1" : "0") + " format=" + format +
             " json=" + json + " tags=" + std::to_string(tags.size()) + ":";
      for (const auto& t : tags) seen += t + ";";
      seen += " harness=";
      for (const auto& h : harness) seen += h + ";";
      // The last number is -1 without "--", else the count of arguments before it: 1 for "a --
      // --limit -f".
      seen += " interval=" + FormatDuration(interval) +
              " dash=" + std::to_string(cmd.ArgsLenAtDash());
      return Ok();
    };
    // list is null after this move, so its flags and Run have to be set up before it.
    root.AddCommand(std::move(list));
  }
};

// The record Tree::Run writes, with the given fields changed from their
// defaults.
std::string Seen(
    const std::string& args,
    std::vector<std::pair<std::string, std::string>> changed = {}) {
  // Names, order and defaults must match the text put together in Tree's Run, since the two
  // strings are compared whole.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"limit", "10"},    {"force", "0"},     {"verbose", "0"},
      {"format", "text"}, {"json", ""},       {"tags", "0:"},
      {"harness", ""},    {"interval", "0s"}, {"dash", "-1"}};
  // Each value replaces the whole default text, so a changed force has to include its "!". A name
  // that is not in the table changes nothing.
  for (auto& [k, v] : changed) {
    for (auto& f : fields) {
      if (f.first == k) f.second = v;
    }
  }
  std::string out = "args=" + args;
  for (auto& [k, v] : fields) out += " " + k + "=" + v;
  return out;
}

// Each case checks every field, so a flag that wrongly takes the next word shows up both in its
// own value and in the missing argument. In the --harness case the three uses add a and b, then c,
// then "x,y" and z, as the quoted comma does not split.
TEST(FlagParseTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"list", "a", "b"}, Seen("[a][b]")},
      {{"list", "--limit", "5", "a"}, Seen("[a]", {{"limit", "5"}})},
      {{"list", "--limit=-5"}, Seen("", {{"limit", "-5"}})},
      {{"list", "-n5"}, Seen("", {{"limit", "5"}})},
      {{"list", "-n=0x10"}, Seen("", {{"limit", "16"}})},
      // Switch bundles; a value flag last in a bundle takes the next word or
      // the rest of the bundle.
      {{"list", "-fv"}, Seen("", {{"force", "1!"}, {"verbose", "1"}})},
      {{"list", "-fvn", "7"},
       Seen("", {{"limit", "7"}, {"force", "1!"}, {"verbose", "1"}})},
      {{"list", "-vn7"}, Seen("", {{"limit", "7"}, {"verbose", "1"}})},
      // A switch takes a value only after "=".
      {{"list", "--force=false"}, Seen("", {{"force", "0!"}})},
      {{"list", "--force", "false"}, Seen("[false]", {{"force", "1!"}})},
      {{"list", "-f=false"}, Seen("", {{"force", "0!"}})},
      // Repeatable lists: one value per use, or comma-separated values.
      {{"list", "--tag", "a", "--tag", "b,c"},
       Seen("", {{"tags", "2:a;b,c;"}})},
      {{"list", "--harness", "a,b", "--harness=c", "--harness", "\"x,y\",z"},
       Seen("", {{"harness", "a;b;c;x,y;z;"}})},
      // Optional value: bare means "*", and the next word stays an argument.
      {{"list", "--json"}, Seen("", {{"json", "*"}})},
      {{"list", "--json", "name"}, Seen("[name]", {{"json", "*"}})},
      {{"list", "--json=name,id"}, Seen("", {{"json", "name,id"}})},
      // Persistent flags before the command word, flags after arguments.
      {{"--format", "json", "-Cdir", "list", "a", "--limit", "3", "b"},
       Seen("[a][b]", {{"limit", "3"}, {"format", "json"}})},
      // "--" ends the flags; "-" alone is an argument.
      {{"list", "a", "--", "--limit", "-f"},
       Seen("[a][--limit][-f]", {{"dash", "1"}})},
      {{"list", "-"}, Seen("[-]")},
      {{"list", "--interval", "1m30s", "--secret"},
       Seen("", {{"interval", "1m30s"}})},
  };
  for (const auto& c : cases) {
    // A new Tree for each case, because bound variables, Changed marks and the lists' first-use
    // state all outlast an Execute.
    Tree t;
    Status s = t.root.Execute(c.args);
    // Ends the whole test at the first refused line, as seen would hold no record to compare; a
    // mismatch below lets the other cases go on.
    ASSERT_TRUE(s) << testing::PrintToString(c.args) << ": "
                   << s.error().Text();
    EXPECT_EQ(t.seen, c.want) << testing::PrintToString(c.args);
  }
}

// Checks the kind, the full message and the structured details of each refusal. For -fxv the
// message names "-xv", the part of the bundle left once f is accepted. The value 99999999999 fits
// in 64 bits and is refused only by the 32-bit limit of an int flag.
TEST(FlagParseTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    const ErrorKind* kind;
    std::string message;
    // The flag's name without its leading dashes; for "---x" only two are taken off, leaving "-x".
    std::string refused;
  } cases[] = {
      {{"list", "--limt", "5"},
       &kErrUnknownFlag,
       "unknown flag: --limt",
       "limt"},
      {{"list", "--jsn=a,b"}, &kErrUnknownFlag, "unknown flag: --jsn", "jsn"},
      {{"--limit", "5"}, &kErrUnknownFlag, "unknown flag: --limit", "limit"},
      {{"list", "-x"},
       &kErrUnknownShorthandFlag,
       "unknown shorthand flag: 'x' in -x",
       "x"},
      {{"list", "-fxv"},
       &kErrUnknownShorthandFlag,
       "unknown shorthand flag: 'x' in -xv",
       "x"},
      {{"list", "--limit"},
       &kErrFlagNeedsArgument,
       "flag needs an argument: --limit",
       "limit"},
      {{"list", "-n"},
       &kErrFlagNeedsArgument,
       "flag needs an argument: 'n' in -n",
       "n"},
      {{"list", "--limit", "abc"},
       &kErrInvalidFlagValue,
       "invalid value \"abc\" for --limit: not a whole number",
       "limit"},
      {{"list", "--limit", "99999999999"},
       &kErrInvalidFlagValue,
       "invalid value \"99999999999\" for --limit: out of range: a whole "
       "number from -2147483648 to 2147483647",
       "limit"},
      {{"list", "--force=maybe"},
       &kErrInvalidFlagValue,
       "invalid value \"maybe\" for --force: not true or false",
       "force"},
      {{"list", "--interval", "5"},
       &kErrInvalidFlagValue,
       "invalid value \"5\" for --interval: not a duration such as 90s, 15m "
       "or 2h",
       "interval"},
      {{"list", "--harness", "a\"b"},
       &kErrInvalidFlagValue,
       "invalid value \"a\\\"b\" for --harness: not a comma-separated list: "
       "parse error on line 1, column 2: bare \" in non-quoted-field",
       "harness"},
      {{"list", "---x"}, &kErrBadFlagSyntax, "bad flag syntax: ---x", "-x"},
  };
  for (const auto& c : cases) {
    Tree t;
    Status s = t.root.Execute(c.args);
    ASSERT_FALSE(s) << testing::PrintToString(c.args);
    EXPECT_TRUE(s.error().Is(*c.kind)) << s.error().Text();
    EXPECT_TRUE(IsParseError(s.error()));
    EXPECT_EQ(s.error().Text(), c.message);
    const ParseError* d = s.error().As<ParseError>();
    // Must be fatal, since d is dereferenced right after.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->refused, c.refused);
    // The path names the command whose flags were being read. "--limit 5" without list is refused
    // at the root, because limit is defined on list alone.
    EXPECT_EQ(d->command_path, c.args[0] == "list" ? "vn list" : "vn");
    EXPECT_TRUE(t.seen.empty()) << "the command ran";
  }
}

// The rows sit on the edges of the rules: "-0x1f" is -(16 + 15), "017" is octal 15, and "08" fails
// as 8 is no octal digit. With 32 bits, 2147483648 is refused while -2147483648 is accepted.
TEST(FlagValueTest, Numbers) {
  struct Case {
    std::string text;
    int bits;
    // No value means that the text must be refused.
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 64, 42},
      {"+7", 64, 7},
      {"-0x1f", 64, -31},
      {"0o17", 64, 15},
      {"017", 64, 15},
      {"0b101", 64, 5},
      {"1_000", 64, 1000},
      {"0", 64, 0},
      {"08", 64, std::nullopt},
      {"1__0", 64, std::nullopt},
      {"_1", 64, std::nullopt},
      {"", 64, std::nullopt},
      {"2147483647", 32, 2147483647},
      {"2147483648", 32, std::nullopt},
      {"-2147483648", 32, -2147483648LL},
      {"-9223372036854775808", 64, INT64_MIN},
      {"9223372036854775808", 64, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseInt(c.text, c.bits);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  // The minus sign is refused as a character before any range is considered.
  EXPECT_EQ(ParseUint("-1").error().Text(), "not a whole number");
  // The largest value passes exactly: before the last digit n is 1844674407370955161, equal to
  // (max - 5) / 10.
  EXPECT_EQ(ParseUint("18446744073709551615").value(), UINT64_MAX);
}

TEST(FlagValueTest, Durations) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // printed is separate from text because formatting does not give the input back: "1.5h" prints
  // as "1h30m0s" and ".5s" as "500ms".
  struct Case {
    std::string text;
    nanoseconds want;
    std::string printed;
  } cases[] = {
      {"0", nanoseconds(0), "0s"},
      {"300ms", milliseconds(300), "300ms"},
      {"1.5h", minutes(90), "1h30m0s"},
      {"2h45m", hours(2) + minutes(45), "2h45m0s"},
      {"-1.5s", milliseconds(-1500), "-1.5s"},
      {"1us", nanoseconds(1000), "1\u00b5s"},
      {"15m", minutes(15), "15m0s"},
      {".5s", milliseconds(500), "500ms"},
      {"1h0m0.000000001s", hours(1) + nanoseconds(1), "1h0m0.000000001s"},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
    EXPECT_EQ(FormatDuration(*got), c.printed) << c.text;
  }
  // These are the parser's own messages, which the helper passes on; a duration flag replaces them
  // with its fixed reason, as the Errors test shows. "5" needs a unit although "0" above does not,
  // and 9999999999h is more nanoseconds than 64 bits hold.
  struct Bad {
    std::string text, message;
  } bad[] = {
      {"", "time: invalid duration \"\""},
      {"5", "time: missing unit in duration \"5\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
  };
  for (const auto& b : bad) {
    auto got = ParseDuration(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().Text(), b.message);
  }
}

// Control bytes are escaped and valid UTF-8 such as the accented e is kept, but a lone 0xff byte
// is not valid UTF-8 and becomes \xff.
TEST(FlagValueTest, QuoteEscapesLikeAStringLiteral) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(Quote("caf\u00e9"), "\"caf\u00e9\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

TEST(FlagValueTest, ListDefaultIsReplacedByFirstUse) {
  std::vector<std::string> v;
  FlagSet set;
  Flag& f = set.StringSlice(&v, "k", {"x", "y"}, "");
  // Recorded when the flag was defined, so the later uses do not alter it.
  EXPECT_EQ(f.DefValue, "[x,y]");
  // The first use clears x and y and stores a; the second appends b and c. Clearing on each use
  // would leave only b and c.
  ASSERT_TRUE(set.Set("k", "a"));
  ASSERT_TRUE(set.Set("k", "b,c"));
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f.Value->String(), "[a,b,c]");
  EXPECT_TRUE(set.Changed("k"));
  EXPECT_FALSE(set.Set("nosuch", "1"));
}

TEST(FlagParseTest, DeprecatedFlagsWarnOnUse) {
  Tree t;
  // Added after the Tree is built and on the root, yet given after the word list, which also
  // covers a persistent flag used on a subcommand.
  Flag& old = t.root.PersistentFlags().Bool(nullptr, "old", false, "old way");
  old.Deprecated = "use --quiet instead";
  Flag& shq = *t.root.PersistentFlags().Lookup("quiet");
  // The shorthand is set on the existing record, so -q is deprecated while --quiet is not.
  shq.Shorthand = "q";
  shq.ShorthandDeprecated = "use --quiet";
  ASSERT_TRUE(t.root.Execute({"list", "--old", "-q"}));
  // The notices come in the order the flags are used, one line each.
  EXPECT_EQ(t.err.str(),
            "Flag --old has been deprecated, use --quiet instead\n"
            "Flag shorthand -q has been deprecated, use --quiet\n");
  // A deprecated shorthand still sets its flag.
  EXPECT_TRUE(t.quiet);
}

}  // namespace
}  // namespace vn::command
