// Help as a reader meets it: the examples of vn help formatting run as
// printed, and help text fits the screen, 80 columns through a pipe and the
// terminal's own width in a real terminal (tmux).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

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
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    RunResult r = box_.Vn(args);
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

}  // namespace
}  // namespace vn::e2e
