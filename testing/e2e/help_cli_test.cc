// Help as a reader meets it: the examples of every help page run as printed,
// and help text fits the screen, 80 columns through a pipe and the
// terminal's own width in a real terminal (tmux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Columns of a line of help text (UTF-8 characters; help holds no wide
// ones).
size_t Columns(std::string_view line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class HelpTest : public WorkspaceFixture {};

// Every example command line of the formatting guide works in a new user's
// workspace, with and without edits and changesets.
TEST_F(HelpTest, FormattingExamplesWorkAsPrinted) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  RunResult guide = box_.Vn({"help", "formatting"});
  ASSERT_TRUE(Succeeded(guide)) << Describe(guide);
  std::vector<std::string> examples;
  for (const std::string& line : Lines(guide.out)) {
    const size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, 3, "vn ") == 0)
      examples.push_back(line.substr(at + 3));
  }
  ASSERT_GE(examples.size(), 8u) << guide.out;
  const std::string vn = VnBinary().string();
  auto run_all = [&](bool want_output) {
    for (const std::string& e : examples) {
      RunResult r = box_.Run("sh", {"-c", vn + " " + e}, {.cwd = "ws"});
      EXPECT_TRUE(Succeeded(r)) << "vn " << e << "\n" << Describe(r);
      if (want_output) {
        EXPECT_NE(r.out, "") << "vn " << e;
      }
    }
  };
  run_all(false);
  box_.WriteFile("work/ws/acme/web/a.txt", "changed\n");
  RunResult created = box_.Vn({"create", "-m", "First"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  box_.WriteFile("work/ws/acme/web/b.txt", "more\n");
  run_all(true);
}

// Through a pipe every command's help keeps to 80 columns; only the usage
// lines, examples and lists laid out by their writer, and a word too long for
// any line, may stand out.
TEST_F(HelpTest, HelpFitsEightyColumnsThroughAPipe) {
  RunResult schema = box_.Vn({"schema", "--json"});
  ASSERT_TRUE(Succeeded(schema)) << Describe(schema);
  std::vector<std::vector<std::string>> commands = {{}};
  const json doc = OutputJSON(schema);
  for (const json& c : doc["commands"]) {
    std::istringstream words(c["use"].get<std::string>());
    std::vector<std::string> path;
    for (std::string w; words >> w;) {
      if (w.front() == '<' || w.front() == '[' || w.front() == '-') break;
      if (w != "vn") path.push_back(w);
    }
    commands.push_back(path);
  }
  ASSERT_GT(commands.size(), 50u);
  // The pages are printed by several runs at once (each a start of the
  // sanitized program), then read in order.
  for (std::vector<std::string>& args : commands) args.push_back("--help");
  std::vector<RunResult> pages(commands.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> printers;
  for (int k = 0; k < 8; ++k) {
    printers.push_back(std::async(std::launch::async, [&] {
      for (size_t i; (i = next.fetch_add(1)) < commands.size();)
        pages[i] = box_.Vn(commands[i]);
    }));
  }
  for (std::future<void>& p : printers) p.get();
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::vector<std::string>& args = commands[i];
    const RunResult& r = pages[i];
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    // The description comes first; "Usage:" starts the usage text.
    bool description = true, laid_out = false;
    for (const std::string& line : Lines(r.out)) {
      if (line == "Usage:") description = false;
      if (line == "Usage:" || line == "Examples:") laid_out = true;
      if (line.empty()) laid_out = false;
      const size_t at = line.find_first_not_of(' ');
      const bool one_word =
          at != std::string::npos && line.find(' ', at) == std::string::npos;
      if (laid_out || one_word || (description && at != 0)) continue;
      EXPECT_LE(Columns(line), 80u)
          << "vn " << ::testing::PrintToString(args) << "\n"
          << line;
    }
  }
}

// In a terminal the help takes the terminal's width: a long paragraph fills
// lines past 80 columns of a 120-column screen, and none goes past 120.
TEST_F(HelpTest, HelpTakesTheTerminalsWidth) {
  Terminal term(box_, "help");
  ASSERT_TRUE(term.Start(VnBinary().string() + " doctor --help; sleep 60"));
  ASSERT_TRUE(term.WaitFor("Global Flags:")) << term.Screen();
  const std::vector<std::string> screen = Lines(term.Screen());
  ASSERT_FALSE(screen.empty());
  EXPECT_GT(Columns(screen[0]), 80u) << term.Screen();
  for (const std::string& line : screen) EXPECT_LE(Columns(line), 120u);
}

// A server with two users: kestrel, new, with only a home slice, and alice,
// owner of the organisations acme (slices web, app, payment and payments, a
// folder api) and makers (a public inbox that takes feedback).
class HelpPagesTest : public ::testing::Test {
 public:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice"}},
          {{"username", "kestrel"}, {"token", "vnsess_kestrel"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}},
          {{"slug", "makers"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}},
          {{"account", "acme"},
           {"name", "payments"},
           {"included_paths", {"/acme/payments"}}},
          {{"account", "acme"},
           {"name", "payment"},
           {"included_paths", {"/acme/payment"}}},
          {{"account", "acme"},
           {"name", "app"},
           {"included_paths", {"/acme/app"}}},
          {{"account", "makers"},
           {"name", "inbox"},
           {"visibility", "public"},
           {"included_paths", {"/makers/inbox"}}}}},
        {"files",
         {{"/acme/web/index.html", "<p>hi</p>\n"},
          {"/acme/api/README.md", "api\n"},
          {"/acme/payments/README.md", "payments\n"},
          {"/acme/payment/src/billing/bill.go", "package billing\n"},
          {"/acme/app/src/app.go", "package app\n"}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.SetEnv("VORNWELL_FEEDBACK_SLICE", "makers/inbox");
    box_.SetEnv("VALUE", "s3cret-value");
    // The examples call vn by name.
    box_.SetEnv("PATH",
                VnBinary().parent_path().string() + ":" + *box_.GetEnv("PATH"));
  }

  void Write(const std::string& path, const std::string& text) const {
    box_.WriteFile(box_.work() / path, text);
  }
  void Ok(const std::vector<std::string>& args, const std::string& cwd) const {
    RunResult r = box_.Vn(args, {.cwd = cwd});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }

  void SignIn(const std::string& user) {
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_" + user}})
                       .dump());
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

// The lines of the block under a header line ("Examples:"), up to the next
// blank line.
std::vector<std::string> Block(const std::string& page,
                               const std::string& header) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : Lines(page)) {
    if (in && line.empty()) break;
    if (in) out.push_back(line);
    if (line == header) in = true;
  }
  return out;
}

std::string Trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

// The example command lines of a page: indented lines that run vn (first,
// after a pipe or inside $(...)), outside the blocks of usage lines, flags,
// an example file and a command list.
std::vector<std::string> CommandLines(const std::string& page) {
  static const std::regex kRunsVn(R"((^|[|;&]\s*|\$\()vn )");
  static const std::set<std::string> kNotExamples = {
      "Usage:", "Flags:", "Global Flags:", "Example:", "Commands:"};
  std::vector<std::string> out;
  bool skip = false;
  for (const std::string& line : Lines(page)) {
    if (kNotExamples.contains(line)) skip = true;
    if (line.empty()) skip = false;
    const std::string text = Trimmed(line);
    if (skip || line.empty() || line[0] != ' ') continue;
    if (std::regex_search(text, kRunsVn)) out.push_back(text);
  }
  return out;
}

// The value of the map's first key that begins the line, or null.
template <typename V>
const V* Prefixed(const std::map<std::string, V>& map,
                  const std::string& line) {
  for (const auto& [prefix, v] : map)
    if (line.starts_with(prefix)) return &v;
  return nullptr;
}

// One help page that prints examples, and what a reader needs to run them.
struct Page {
  std::vector<std::string> args;  // prints the page
  std::string user, cwd;          // who runs its lines, and where
  std::function<void(HelpPagesTest&)> setup;
  // Line prefix: why the line is parsed (with --help) rather than run.
  std::map<std::string, std::string> parse_only;
  // Line prefix: where it runs instead of cwd.
  std::map<std::string, std::string> cwd_of;
  // Line prefix: what the reader does before it (an edit before vn create).
  std::map<std::string, std::function<void(HelpPagesTest&)>> before;
  // Line prefix: what the reader types at its prompt.
  std::map<std::string, std::string> typed;
  // The example file of the page and the command that reads it.
  std::string file, check;
};

// Every page that prints an example: each command line of the guides and of
// the commands' help runs as printed, by the shell as the reader would run
// it, and each example file is checked by the command that reads it. A line
// that needs what a test cannot have (a browser, the GitHub CLI), a synopsis
// with placeholders and a command list are parsed instead: the command and
// its flags must exist.
const std::vector<Page>& ExamplePages() {
  static const std::vector<Page> pages = {
      {.args = {"--help"},
       .user = "kestrel",
       .cwd = "kestrel/ws",
       .setup =
           [](HelpPagesTest& t) {
             t.Write("kestrel/notes/today.md", "first\n");
             fs::create_directories(t.box_.work() / "kestrel/ws");
           },
       .parse_only = {{"vn auth login", "opens a browser and waits for it"}},
       .cwd_of = {{"vn fs upload ./notes", "kestrel"}},
       .before = {{"vn create",
                   [](HelpPagesTest& t) {
                     t.Write("kestrel/ws/kestrel/notes/today.md", "second\n");
                   }}}},
      {.args = {"auth", "github", "--help"},
       .user = "alice",
       .cwd = "gh",
       .setup =
           [](HelpPagesTest& t) { t.Write("gh/tok", "github_pat_example\n"); },
       .parse_only = {{"vn auth github --from-gh",
                       "reads the token of the GitHub CLI, not installed "
                       "here"}}},
      {.args = {"auth", "keys", "create", "--help"},
       .user = "alice",
       .cwd = ""},
      {.args = {"auth", "use-key", "--help"},
       .user = "alice",
       .cwd = "key",
       .setup =
           [](HelpPagesTest& t) {
             RunResult made = t.box_.Vn({"auth", "keys", "create"});
             ASSERT_TRUE(Succeeded(made)) << Describe(made);
             const std::string key = Trimmed(
                 made.out.substr(0, made.out.find_last_not_of('\n') + 1));
             t.box_.SetEnv("KEY", key);
             t.Write("key/new-key", key + "\n");
           }},
      {.args = {"intent", "--help"},
       .user = "alice",
       .cwd = "",
       .setup =
           [](HelpPagesTest& t) {
             t.Ok({"init", "acme/payment", "pay"}, "");
           },
       .parse_only = {{"vn intent list [", "a synopsis: [...] is optional"},
                      {"vn intent clear [", "a synopsis: [...] is optional"}},
       .cwd_of = {{"vn intent 'src/billing/**'", "pay"}}},
      {.args = {"slice", "mirror", "--help"},
       .user = "alice",
       .cwd = "mirror",
       .setup =
           [](HelpPagesTest& t) {
             t.Write("mirror/token.txt", "github_pat_example\n");
           }},
      {.args = {"auth", "web-login", "--help"},
       .user = "alice",
       .cwd = "",
       .parse_only = {{"vn auth web-login --agent release-bot --open",
                       "opens a browser, for an agent of the reader's"}}},
      {.args = {"feedback", "--help"},
       .user = "alice",
       .cwd = "fb",
       .setup =
           [](HelpPagesTest& t) {
             t.Write("fb/crash-notes.txt", "it crashed\n");
           }},
      {.args = {"help", "formatting"},
       .user = "alice",
       .cwd = "ws",
       .setup =
           [](HelpPagesTest& t) {
             t.Ok({"init", "acme/web", "ws"}, "");
             t.Write("ws/acme/web/index.html", "<p>changed</p>\n");
             t.Ok({"create", "-m", "First"}, "ws");
             t.Write("ws/acme/web/more.html", "more\n");
           }},
      {.args = {"help", "automations"},
       .user = "alice",
       .cwd = "autos",
       .file = "autos/acme/web/.vornwell/automations.yaml",
       .check = "vn auto validate acme/web/.vornwell/automations.yaml"},
      {.args = {"help", "secrets"},
       .user = "alice",
       .cwd = "",
       .typed = {{"vn secret create HOOK_SIGNING_KEY", "hook-key\n"}}},
  };
  return pages;
}

class HelpExamplesTest : public HelpPagesTest,
                         public ::testing::WithParamInterface<size_t> {};

// Every page that prints an example has a row above, so that a new example
// cannot go untried.
TEST_F(HelpPagesTest, EveryPageThatPrintsAnExampleIsTried) {
  std::set<std::vector<std::string>> rows;
  for (const Page& p : ExamplePages()) rows.insert(p.args);
  RunResult schema = box_.Vn({"schema", "--json"});
  ASSERT_TRUE(Succeeded(schema)) << Describe(schema);
  std::vector<std::vector<std::string>> listed = {{"--help"}};
  const json doc = OutputJSON(schema);
  for (const json& c : doc["commands"]) {
    std::istringstream words(c["use"].get<std::string>());
    std::vector<std::string> path;
    for (std::string w; words >> w;) {
      if (w.front() == '<' || w.front() == '[' || w.front() == '-') break;
      if (w != "vn") path.push_back(w);
    }
    if (path.empty()) continue;
    path.push_back("--help");
    listed.push_back(path);
  }
  RunResult help = box_.Vn({"help"});
  ASSERT_TRUE(Succeeded(help)) << Describe(help);
  for (const std::string& line : Block(help.out, "HELP TOPICS"))
    listed.push_back({"help", Trimmed(line.substr(0, line.find(':')))});
  // The pages are read eight at a time: each is a run of vn of its own.
  std::vector<std::future<RunResult>> shown;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (i >= 8) shown[i - 8].wait();
    shown.push_back(
        std::async(std::launch::async, [&, i] { return box_.Vn(listed[i]); }));
  }
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::vector<std::string>& args = listed[i];
    RunResult page = shown[i].get();
    ASSERT_TRUE(Succeeded(page)) << Describe(page);
    const bool examples = !Block(page.out, "Examples:").empty() ||
                          !Block(page.out, "Example:").empty() ||
                          !CommandLines(page.out).empty();
    EXPECT_EQ(examples, rows.contains(args))
        << "vn " << ::testing::PrintToString(args) << "\n"
        << page.out;
  }
}

TEST_P(HelpExamplesTest, EveryExampleRunsAsPrinted) {
  const Page& p = ExamplePages()[GetParam()];
  SignIn(p.user);
  fs::create_directories(box_.work() / p.cwd);
  if (p.setup) {
    ASSERT_NO_FATAL_FAILURE(p.setup(*this));
  }
  RunResult page = box_.Vn(p.args);
  ASSERT_TRUE(Succeeded(page)) << Describe(page);
  const std::vector<std::string> lines = CommandLines(page.out);
  ASSERT_FALSE(lines.empty() && p.file.empty()) << page.out;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    if (auto* step = Prefixed(p.before, line)) {
      ASSERT_NO_FATAL_FAILURE((*step)(*this));
    }
    const std::string* at = Prefixed(p.cwd_of, line);
    std::string command = line;
    if (Prefixed(p.parse_only, line) != nullptr) {
      // Without its comment and its placeholders ([optional], <value>).
      std::istringstream words(command.substr(0, command.find(" #")));
      command.clear();
      for (std::string w; words >> w;) {
        if (w.front() != '[' && w.front() != '<') command += w + " ";
      }
      command += "--help";
    }
    const std::string* typed = Prefixed(p.typed, line);
    RunResult r = box_.Run("sh", {"-c", command},
                           {.stdin_data = typed != nullptr ? *typed : "",
                            .cwd = at != nullptr ? *at : p.cwd});
    EXPECT_TRUE(Succeeded(r)) << command << "\n" << Describe(r);
  }
  // A command list names real commands and flags, its placeholders
  // filled in.
  for (const std::string& entry : Block(page.out, "Commands:")) {
    std::string command = Trimmed(entry);
    command = command.substr(0, command.find("  "));
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"[--limit N]", "--limit 5"},
             {"NAME", "deploy"},
             {"RUN", "run_1"},
             {"k=v", "environment=staging"}}) {
      if (size_t at = command.find(from); at != std::string::npos)
        command.replace(at, from.size(), to);
    }
    RunResult r = box_.Run("sh", {"-c", command + " --help"}, {.cwd = p.cwd});
    EXPECT_TRUE(Succeeded(r)) << command << "\n" << Describe(r);
  }
  if (!p.file.empty()) {
    std::string text;
    for (const std::string& line : Block(page.out, "Example:"))
      text += line.substr(std::min<size_t>(2, line.size())) + "\n";
    ASSERT_NE(text, "");
    Write(p.file, text);
    RunResult r = box_.Run("sh", {"-c", p.check}, {.cwd = p.cwd});
    EXPECT_TRUE(Succeeded(r)) << p.check << "\n" << text << Describe(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, HelpExamplesTest,
                         ::testing::Range<size_t>(0, ExamplePages().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const std::string& w :
                                ExamplePages()[info.param].args) {
                             for (char c : w)
                               if (std::isalnum(static_cast<unsigned char>(c)))
                                 name += c;
                             name += "_";
                           }
                           return name + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vn::e2e
