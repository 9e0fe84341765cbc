/*
 * Checks completion from both ends: the answers the program gives to a completion request, and the
 * shell scripts that send such requests. The tests run a small command tree in process through
 * Execute and compare its captured output with the exact protocol text, candidates first and the
 * directive line last. The tree's completion functions also record what they were given, so a test
 * can tell whether one was called and with which words. The generated scripts are written to a
 * temporary folder and parsed by the real shells where these are installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/command/command.h"

namespace vn::command {
namespace {

RunFunc Nothing() {
  return [](Command&, const std::vector<std::string>&) { return Ok(); };
}

// vn
//   switch <changeset>     completes changesets, --onto completes too
//   slice                  group
//     list [account/slice] completes slices
//   secret-tool            hidden
struct Tree {
  // Declared before root, which is given their addresses, so they are destroyed after it.
  std::ostringstream out, err;
  Command root{"vn", "test program"};
  std::string asked;  // what the completion functions were given

  // The lambdas below capture this and root is given pointers to out and err, so a Tree must stay
  // at the address where it was built.
  Tree() {
    root.SilenceErrors = root.SilenceUsage = true;
    root.SetOut(&out);
    root.SetErr(&err);
    root.Run = Nothing();
    root.PersistentFlags().String(nullptr, "format", "text", "output format");
    root.PersistentFlags().Bool(nullptr, "quiet", false, "less output");
    root.PersistentFlags().Bool(nullptr, "trace-x", false, "").Hidden = true;

    auto sw =
        std::make_unique<Command>("switch <changeset>", "Switch changeset");
    sw->Run = Nothing();
    sw->ValidArgsFunction = [this](Command& cmd,
                                   const std::vector<std::string>& args,
                                   std::string_view to_complete) {
      asked = cmd.CommandPath() + " args=" + std::to_string(args.size()) +
              " word=" + std::string(to_complete);
      // Directive 4, no file names, holds even when the list stays empty, which is why a second
      // argument is answered with just ":4".
      Completion c{{}, kCompNoFileComp};
      if (!args.empty()) return c;
      for (std::string id : {"0123456789\tFix parser", "0abc\tSecond", "1ff"}) {
        if (id.starts_with(to_complete)) c.candidates.push_back(id);
      }
      return c;
    };
    Flag& onto = sw->Flags().String(nullptr, "onto", "", "target changeset");
    onto.Completion = [this](Command&, const std::vector<std::string>& args,
                             std::string_view to_complete) {
      asked = "onto args=" + std::to_string(args.size()) +
              " word=" + std::string(to_complete);
      // The word is not used as a filter here: a request for --onto=m still returns dev, and the
      // scripts drop what does not match. The directive is 4 + 32 = 36.
      return Completion{{"main\tthe trunk", "dev"},
                        kCompNoFileComp | kCompKeepOrder};
    };
    sw->Flags().StringArray(nullptr, "label", {}, "label");
    sw->Flags().Bool(nullptr, "force", false, "force it").Shorthand = "f";
    sw->Flags().String(nullptr, "file", "", "a file");
    root.AddCommand(std::move(sw));

    auto slice = std::make_unique<Command>("slice", "Manage slices");
    slice->Aliases = {"slices"};
    auto list =
        std::make_unique<Command>("list [account/slice]", "List slices");
    list->Run = Nothing();
    list->ValidArgs = {"acme/web", "acme/api", "kestrel/home"};
    slice->AddCommand(std::move(list));
    root.AddCommand(std::move(slice));

    // The name starts with s, so a request for "s" would list this command if Hidden had no
    // effect.
    auto hidden = std::make_unique<Command>("secret-tool", "Hidden");
    hidden->Hidden = true;
    hidden->Run = Nothing();
    root.AddCommand(std::move(hidden));
  }

  std::string Ask(std::vector<std::string> args) {
    // Drops the output of an earlier request, so the result holds one answer. The error stream is
    // left to add up.
    out.str("");
    Status s = root.Execute(std::move(args));
    // Holds for unknown commands and flags too: such a request succeeds and answers ":0".
    EXPECT_TRUE(s);
    return out.str();
  }
};

TEST(CompletionTest, AnswersThroughTheHiddenRequest) {
  struct Case {
    std::vector<std::string> request;
    std::string want;
    std::string asked = "";
  } cases[] = {
      // Subcommands with their short help; hidden ones never appear.
      {{"__complete", ""},
       "completion\tGenerate the autocompletion script for the specified "
       "shell\n"
       "help\tHelp about any command\nslice\tManage slices\n"
       "switch\tSwitch changeset\n:4\n"},
      {{"__complete", "s"},
       "slice\tManage slices\nswitch\tSwitch changeset\n:4\n"},
      {{"__completeNoDesc", "s"}, "slice\nswitch\n:4\n"},
      {{"__complete", "slices", ""}, "list\tList slices\n:4\n"},
      // Arguments: the command's function gets the arguments and the word.
      {{"__complete", "switch", "0"},
       "0123456789\tFix parser\n0abc\tSecond\n:4\n",
       "vn switch args=0 word=0"},
      {{"__complete", "--format", "json", "switch", "--force", ""},
       "0123456789\tFix parser\n0abc\tSecond\n1ff\n:4\n",
       "vn switch args=0 word="},
      {{"__complete", "switch", "0abc", ""}, ":4\n", "vn switch args=1 word="},
      // Fixed words for the first argument only.
      {{"__complete", "slice", "list", "acme/"}, "acme/web\nacme/api\n:4\n"},
      {{"__complete", "slice", "list", "x", ""}, ":4\n"},
      // Flag names: local then inherited, hidden ones left out, a switch
      // already given not offered again, a repeatable one offered again.
      {{"__complete", "switch", "--force", "--label", "a", "-"},
       "--file\ta file\n--help\thelp for switch\n-h\thelp for switch\n"
       "--label\tlabel\n--onto\ttarget changeset\n--format\toutput format\n"
       "--quiet\tless output\n:4\n"},
      {{"__completeNoDesc", "switch", "--f"},
       "--file\n--force\n--format\n:4\n"},
      // Flag values: after the flag, or after "=".
      {{"__complete", "switch", "--onto", ""},
       "main\tthe trunk\ndev\n:36\n",
       "onto args=0 word="},
      {{"__complete", "switch", "x", "--onto=m"},
       "main\tthe trunk\ndev\n:36\n",
       "onto args=1 word=m"},
      // A flag value without a completion function: file names.
      {{"__complete", "switch", "--file", ""}, ":0\n"},
      // After "--" words are arguments even when they look like flags.
      {{"__complete", "switch", "--", "-"}, ":4\n", "vn switch args=0 word=-"},
      // Unknown commands and bad flags complete nothing, files allowed.
      {{"__complete", "bogus", ""}, ":0\n"},
      {{"__complete", "switch", "--nope", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case, because asked and the parsed flags would otherwise carry over
    // from the case before.
    Tree t;
    EXPECT_EQ(t.Ask(c.request), c.want) << testing::PrintToString(c.request);
    // Cases that leave asked empty also check that no completion function was called.
    EXPECT_EQ(t.asked, c.asked) << testing::PrintToString(c.request);
  }
}

TEST(CompletionTest, DirectiveIsReportedOnTheErrorStream) {
  Tree t;
  t.Ask({"__complete", "switch", ""});
  // The text goes to the error stream because the scripts read standard output as candidates; the
  // bash, zsh, fish and PowerShell scripts all discard the error stream.
  EXPECT_EQ(t.err.str(), "Completion ended with directive: NoFileComp\n");
}

TEST(CompletionTest, HelpCompletesCommandPaths) {
  Tree t;
  // The words after help are followed as a command path, so slice leads to its subcommand list.
  EXPECT_EQ(t.Ask({"__completeNoDesc", "help", "slice", ""}), "list\n:4\n");
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status, not the bare exit code: on Linux exit code 2 shows up as 512.
  // Adding it to the text makes a shell that fails silently differ from the expected empty output.
  int rc = pclose(p);
  return rc == 0 ? out : out + " (exit " + std::to_string(rc) + ")";
}

TEST(CompletionTest, ScriptsAreValidShellSyntax) {
  Tree t;
  // The process id keeps test runs at the same time from writing to each other's files.
  auto dir = std::filesystem::temp_directory_path() /
             ("vn-completion-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct ShellCheck {
    const char* name;
    const char* check;  // syntax-only run of the shell, "" when absent
  } shells[] = {
      {"bash", "bash -n"},
      {"zsh", "zsh -n"},
      {"fish", "fish --no-execute"},
  };
  for (const ShellCheck& s : shells) {
    std::string shell =
        std::string(s.check).substr(0, std::string(s.check).find(' '));
    // Only bash is required; a machine without zsh or fish skips that shell and the test still
    // passes.
    if (Shell("command -v " + shell + " >/dev/null && echo yes") != "yes\n") {
      if (shell == "bash") ADD_FAILURE() << "bash is missing";
      continue;
    }
    for (bool descriptions : {true, false}) {
      t.out.str("");
      std::vector<std::string> args = {"completion", s.name};
      if (!descriptions) args.push_back("--no-descriptions");
      ASSERT_TRUE(t.root.Execute(args));
      std::string script = t.out.str();
      // The space after the request word matters: without it "vn __complete" would also be found
      // in a script that uses __completeNoDesc.
      EXPECT_NE(
          script.find(descriptions ? "vn __complete " : "vn __completeNoDesc "),
          std::string::npos)
          << s.name;
      auto file = dir / (std::string(s.name) + (descriptions ? "" : "-nodesc"));
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the shell reads it.
      std::ofstream(file) << script;
      // Syntax errors go to the error stream, so it is merged in; an empty result means no message
      // and exit status 0.
      EXPECT_EQ(Shell(std::string(s.check) + " " + file.string() + " 2>&1"), "")
          << s.name;
    }
  }
  // The PowerShell script is not parsed by a shell here, only searched for its registration line
  // with the program name filled in.
  t.out.str("");
  ASSERT_TRUE(t.root.Execute({"completion", "powershell"}));
  EXPECT_NE(
      t.out.str().find("Register-ArgumentCompleter -Native -CommandName 'vn'"),
      std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vn::command
