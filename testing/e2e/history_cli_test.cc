// vn log, show, diff and blame end to end against the test server: a history
// of a few dozen commits made through its commit control, a workspace bound to
// one of them, and git as the independent reader of the diffs vn prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;

// The three paths lie under /alice/web, the folder the seeded slice includes. kOld exists from
// commit 0 until commit 12 moves it to kNew. In byte order they sort app.txt, docs/new.txt,
// old.txt, and the tests expect changed paths in that order.
constexpr std::string_view kApp = "/alice/web/app.txt";
constexpr std::string_view kOld = "/alice/web/old.txt";
constexpr std::string_view kNew = "/alice/web/docs/new.txt";

// One line of the blamed file and the commit that wrote it.
struct OwnedLine {
  // Held without its newline; Text() adds one after each line when the file content is put
  // together.
  std::string text;
  std::string commit;
};

// Lets sha256sum do the hashing, so the expected value does not come from the program under test.
// The tool prints 64 hex digits and then the file name, hence the cut at 64. Each call overwrites
// the same hash.tmp in the sandbox.
std::string Sha256Of(const Sandbox& box, const std::string& data) {
  box.WriteFile("hash.tmp", data);
  RunResult r = box.Run("sha256sum", {box.Path("hash.tmp").string()});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  return "sha256:" + r.out.substr(0, 64);
}

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits, with '='
// for digits that have no input byte. For example "o\n" is 0x6F 0x0A, so n is 0x6F0A00, its digits
// are 27, 48 and 40, and the result is "bwo=". Empty input gives an empty string.
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // The cast to uint8_t comes before the shift so that a byte of 0x80 or more is not
    // sign-extended into the higher bits of n.
    uint32_t n = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

class HistoryCliTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the server must be running before its address can go into the
  // user's config, and MakeHistory needs server_ to send commits. Every test therefore starts with
  // the thirty commits in place and alice signed in.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"slices",
         {{{"account", "alice"},
           {"name", "web"},
           {"included_paths", {"/alice/web"}}}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"}})
                       .dump());
    // A fatal assertion inside MakeHistory returns only from MakeHistory, so the wrapper is what
    // stops SetUp, and with it the test, when the history is incomplete.
    ASSERT_NO_FATAL_FAILURE(MakeHistory());
  }

  // Makes one commit through the server's control interface and records it in commits_ and
  // touched_, from which Expected() later answers. A commit made in any other way, such as by vn
  // submit, is not in these lists. On failure it records nothing and returns an empty id, which
  // the caller has to check.
  std::string Commit(const json& files, const std::string& message,
                     const std::string& author = "alice",
                     const std::string& changeset = "") {
    json body = {{"files", files}, {"message", message}, {"author", author}};
    // The field is sent only when a changeset is given, so that an ordinary commit carries no
    // changeset id at all rather than an empty one.
    if (!changeset.empty()) body["changeset_id"] = changeset;
    auto r = server_->Control("commit", body);
    EXPECT_TRUE(r) << r.error().Text();
    std::string id = r ? (*r)["commit_id"].get<std::string>() : "";
    if (!id.empty()) {
      commits_.push_back(id);
      for (const auto& [p, f] : files.items()) {
        touched_[p].push_back(id);
        // A file given as an object with "from" is a move, and it touches both paths. Commit 12 is
        // thus entered under kNew, by its key, and under kOld, by its source.
        if (f.is_object() && f.contains("from"))
          touched_[f["from"].get<std::string>()].push_back(id);
      }
    }
    return id;
  }

  // Every line ends in a newline, the last one included, so that text can be appended to the
  // result as a new line of its own. No lines give an empty string.
  static std::string Text(const std::vector<OwnedLine>& lines) {
    std::string out;
    for (const auto& l : lines) out += l.text + "\n";
    return out;
  }

  // Thirty commits: the blamed file grows, changes and loses lines in each
  // of them (each line text unique, so every line has one true author), a
  // second file is edited, moved into a folder and edited again, and a few
  // commits carry changesets.
  void MakeHistory() {
    // The commit number equals its index in commits_, which the tests rely on when they name
    // commits_[12] or commits_[29]. Over the loop the blamed file gains 30 appended and 10 middle
    // lines and loses 6, which leaves 34. Changing any of the rules below shifts the numbers that
    // the tests expect.
    for (int i = 0; i < 30; i++) {
      std::string id_hint = "commit " + std::to_string(i);
      // The file as this commit leaves it; its new lines are credited below.
      std::vector<OwnedLine> next = app_;
      // Lines this commit writes are marked "?" until its id is known.
      auto insert = [&](size_t at, std::string text) {
        // Clamped to the end, since an iterator past end() would be undefined behaviour.
        at = std::min(at, next.size());
        next.insert(next.begin() + at, {std::move(text), "?"});
      };
      // This runs for every commit, so each of the thirty touches the blamed file and its log has
      // exactly thirty entries.
      insert(next.size(), "line added by " + id_hint);
      if (i % 3 == 1) insert(next.size() / 2, "middle of " + id_hint);
      if (i % 4 == 2 && next.size() > 4) {
        // Replaces both text and writer, so the earlier author loses the line. The multiplier
        // spreads the rewrites over the file: at i = 6 there are 8 lines and 42 % 8 picks index 2,
        // at i = 10 there are 13 lines and 70 % 13 picks index 5.
        next[(i * 7) % next.size()] = {"rewritten by " + id_hint, "?"};
      }
      // Drops the third line, after this commit's insertions. The first time is i = 4, when the
      // file has grown to 7 lines and goes back to 6. The size check keeps short files from losing
      // lines.
      if (i % 5 == 4 && next.size() > 6) next.erase(next.begin() + 2);
      json files = {{std::string(kApp), Text(next)}};
      std::string changeset;
      // Commits 3, 13, 23 and 29 carry a changeset. The id is long enough to be cut:
      // "cs_landed29abcdefgh" is shown as the handle "landed29ab".
      if (i % 10 == 3 || i == 29)
        changeset = "cs_landed" + std::to_string(i) + "abcdefgh";
      if (i == 0) files[std::string(kOld)] = "old one\nold two\nold three\n";
      if (i == 5)
        files[std::string(kOld)] = "old one\nold two changed\nold three\n";
      if (i == 12) {
        // A move without an edit: the new path gets the content that the old one had after commit
        // 5, and the old path goes away. Tests about following moves and the summary of commit 12
        // depend on this commit holding nothing else for the two paths.
        files[std::string(kNew)] = {{"from", std::string(kOld)}};
      }
      if (i == 20)
        files[std::string(kNew)] =
            "old one\nold two changed\nold three\nnew four\n";
      // The message has a subject, an empty line and a body, so that the tests see how each format
      // treats later lines. Authors alternate, alice on even numbers and bob on odd ones.
      std::string id = Commit(
          files,
          "Change " + std::to_string(i) + "\n\nbody " + std::to_string(i),
          i % 2 ? "bob" : "alice", changeset);
      ASSERT_FALSE(id.empty());
      // The id exists only once the server has answered, so lines written by this commit are
      // credited here. Lines carried over already hold a real id and are left as they are.
      for (auto& l : next)
        if (l.commit == "?") l.commit = id;
      // Erased lines are gone; survivors keep their writer.
      app_ = std::move(next);
      if (i == 0) first_app_commit_ = id;
    }
  }

  // A checkout of the head in work/ws, its files and base snapshot as a sync
  // leaves them; the same files under base/ for git to patch.
  void MakeWorkspace() {
    // What the two files hold after commit 29, worked out without asking the server: app_ is the
    // state after the last commit, and docs/new.txt has not changed since commit 20.
    const std::map<std::string, std::string> base = {
        {std::string(kApp), Text(app_)},
        {std::string(kNew), "old one\nold two changed\nold three\nnew four\n"}};
    json snap = {{"commit_id", commits_.back()}, {"files", json::object()}};
    for (const auto& [p, c] : base) {
      // Keyed by the absolute path, while rel_path drops the leading slash: "/alice/web/app.txt"
      // becomes "alice/web/app.txt". Hash and size describe exactly the bytes written below, so a
      // fresh workspace has no changes until a test edits it.
      snap["files"][p] = {{"path", p},
                          {"rel_path", p.substr(1)},
                          {"content_hash", Sha256Of(box_, c)},
                          {"mode", 33188},
                          {"size", c.size()}};
      box_.WriteFile("work/ws" + p, c);
      box_.WriteFile("base" + p, c);
    }
    // The base commit is written here and in the snapshot, and both must name the same one, the
    // current head.
    box_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "alice"},
                         {"slice", "web"},
                         {"included_paths", {"/alice/web"}},
                         {"base_commit_id", commits_.back()}})
                       .dump());
    box_.WriteFile("work/ws/.vn/base_snapshot.json", snap.dump());
  }

  // The edits the workspace tests make: lines changed at both ends and in the
  // middle, a file deleted and one added. Gives the new app.txt.
  std::string EditWorkspace() {
    // Starts from app_, not from the file on disk, so the workspace must still hold the base text.
    // The edits give +3 -1 for app.txt: the first line replaced (one removed, one added), one line
    // inserted and one appended. The summary test counts on these numbers.
    std::string app = Text(app_);
    app.replace(0, app.find('\n'), "first line edited");
    // Looks for the first newline at or after the middle of the text and inserts behind it, so
    // that no line is split. One is found whenever app_ has lines, because Text() ends with a
    // newline.
    app.insert(app.find('\n', app.size() / 2) + 1, "inserted in the middle\n");
    app += "appended at the end\n";
    box_.WriteFile("work/ws/alice/web/app.txt", app);
    fs::remove(box_.Path("work/ws/alice/web/docs/new.txt"));
    box_.WriteFile("work/ws/alice/web/added.txt", "brand\nnew\n");
    return app;
  }

  // A changeset on alice/web at the head with the given files written.
  std::string MakeChangeset(const std::string& title,
                            const std::map<std::string, std::string>& files) {
    // Works in three steps, all through vn rpc call: upload each file's content, create an empty
    // changeset, then attach the edits. An edit names its content only by hash, so the blobs go up
    // first. The base is the last commit recorded in commits_. If the server gives no id the
    // result is empty, which callers check.
    json slice = {{"account", "alice"}, {"slice", "web"}};
    json edits = json::array();
    for (const auto& [p, c] : files) {
      std::string hash = Sha256Of(box_, c);
      // The request is JSON text, so the content travels as Base64, while the hash is taken from
      // the raw content.
      RunResult up = Vn(
          {"rpc", "call", "BlobService/UploadBlob",
           json({{"slice", slice}, {"content_hash", hash}, {"data", Base64(c)}})
               .dump()});
      EXPECT_TRUE(Succeeded(up)) << Describe(up);
      edits.push_back({{"op", "upsert"}, {"path", p}, {"content_hash", hash}});
    }
    RunResult made = Vn({"rpc", "call", "ChangesetService/CreateChangeset",
                         json({{"authoring_slice", slice},
                               {"title", title},
                               {"base_commit_id", commits_.back()}})
                             .dump()});
    EXPECT_TRUE(Succeeded(made)) << Describe(made);
    std::string id = OutputJSON(made).value("id", "");
    // Sends the edits against the same base commit that the changeset was created with.
    RunResult upload = Vn({"rpc", "call", "ChangesetService/UpdateChangeset",
                           json({{"changeset_id", id},
                                 {"base_commit_id", commits_.back()},
                                 {"file_edits", edits}})
                               .dump()});
    EXPECT_TRUE(Succeeded(upload)) << Describe(upload);
    return id;
  }

  RunResult Vn(std::vector<std::string> args, const RunOptions& o = {}) {
    return box_.Vn(args, o);
  }

  // Puts --json directly behind the command name, because anything after a "--" in the arguments
  // would be read as a path. args must therefore hold at least the command. It also expects
  // success; tests of refusals call Vn and read ErrorJSON instead.
  json Json(std::vector<std::string> args, const RunOptions& o = {}) {
    args.insert(args.begin() + 1, "--json");
    RunResult r = Vn(args, o);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }

  // Skips the seven characters of "sha256:" and keeps twelve hex digits, the length in which vn
  // prints short ids.
  static std::string Short(const std::string& id) { return id.substr(7, 12); }

  // The commits of the main line touching the path (or all), newest first.
  std::vector<std::string> Expected(const std::string& path = "") {
    // Reverses the recorded order, which is oldest first. A path that no commit touched gives an
    // empty list. Moves are not followed here: kNew gives commits 20 and 12 only.
    std::vector<std::string> out;
    const std::vector<std::string>& src =
        path.empty() ? commits_ : touched_[path];
    out.assign(src.rbegin(), src.rend());
    return out;
  }

  std::vector<std::string> LogIDs(const json& page) {
    std::vector<std::string> out;
    for (const auto& c : page["commits"]) out.push_back(c["id"]);
    return out;
  }

  // Declared before server_, so it is destroyed after it: the server process, which was started
  // with this sandbox, is gone before the sandbox itself goes.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::vector<std::string> commits_;  // oldest first
  std::map<std::string, std::vector<std::string>> touched_;
  std::vector<OwnedLine> app_;
  std::string first_app_commit_;
};

TEST_F(HistoryCliTest, LogPagesThroughAPathsHistoryInTextAndJSON) {
  // Pages of 7 along the blamed file's history give every commit that
  // touched it, in order, and then no token.
  std::vector<std::string> seen;
  std::string token;
  int pages = 0;
  // Repeats the same filters with each token, as the command's own hint asks. The limit of ten
  // pages ends the loop if the tokens never run out.
  do {
    std::vector<std::string> args = {"log", "--limit", "7", "--slice",
                                     "alice/web"};
    if (!token.empty()) {
      args.push_back("--page-token");
      args.push_back(token);
    }
    // Flags, the page token included, must come before "--"; what follows it is taken as a path.
    args.push_back("--");
    args.push_back(std::string(kApp));
    json page = Json(args);
    EXPECT_EQ(page["scope"],
              json({{"ref_name", "refs/global/main"},
                    {"slice", {{"account", "alice"}, {"slice", "web"}}},
                    {"path", std::string(kApp)},
                    {"follow_moves", true}}));
    auto ids = LogIDs(page);
    EXPECT_LE(ids.size(), 7u);
    seen.insert(seen.end(), ids.begin(), ids.end());
    token = page.value("next_page_token", "");
    pages++;
  } while (!token.empty() && pages < 10);
  EXPECT_EQ(seen, Expected(std::string(kApp)));
  // Four full pages give 28 commits and the fifth the remaining 2, after which the token is empty.
  EXPECT_EQ(pages, 5);  // 30 commits, 7 a page

  // The one-line format: short id, message as stored (its later lines
  // indented past the id, so that only a commit's line starts with one), the
  // changeset suffix, then the next-page lines.
  RunResult text = Vn({"log", "--all", "-n", "2"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  const std::string c29 = commits_[29], c28 = commits_[28];
  // The twelve digits of the short id plus the two spaces after it, so 14 spaces.
  const std::string under(Short(c29).size() + 2, ' ');
  EXPECT_EQ(text.out, Short(c29) + "  Change 29\n\n" + under +
                          "body 29  (changeset landed29ab)\n" + Short(c28) +
                          "  Change 28\n\n" + under +
                          "body 28\n"
                          "next_page_token: after:" +
                          c28 + "\nhint: Run vn log --page-token after:" + c28 +
                          " with the same filters.\n");

  // --name-only under each commit; the changeset handle is the id without
  // "cs_", ten characters at most.
  RunResult named = Vn({"log", "--all", "-n", "1", "--full", "--name-only",
                        "--page-token", "after:" + commits_[24]});
  ASSERT_TRUE(Succeeded(named)) << Describe(named);
  // Older commits remain, so page lines follow the entry; they are cut off here because the check
  // is about the entry alone.
  EXPECT_EQ(named.out.substr(0, named.out.find("next_page_token")),
            commits_[23] + "  Change 23\n\n" +
                std::string(commits_[23].size() + 2, ' ') +
                "body 23  (changeset landed23ab)\n  " + std::string(kApp) +
                "\n");

  // Quiet text prints nothing, not even the page lines.
  RunResult quiet = Vn({"log", "--all", "-n", "1", "--quiet"});
  ASSERT_TRUE(Succeeded(quiet)) << Describe(quiet);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(HistoryCliTest, LogFollowsAMoveUnlessAskedNotTo) {
  const std::string path(kNew);
  auto followed = LogIDs(Json({"log", "--all", "--follow", "--", path}));
  std::vector<std::string> want = Expected(path);  // the move and the edit
  // Commit 12 touched both paths and must appear once. The order becomes 20, 12, 5, 0: the edit,
  // the move, then the two commits of the old name, which makes the four expected below.
  for (const auto& id : Expected(std::string(kOld)))
    if (std::find(want.begin(), want.end(), id) == want.end())
      want.push_back(id);
  EXPECT_EQ(followed, want);
  EXPECT_EQ(followed.size(), 4u);

  json literal = Json({"log", "--all", "--no-follow-moves", "--path", path});
  EXPECT_EQ(LogIDs(literal), Expected(path));
  EXPECT_EQ(literal["scope"]["follow_moves"], false);
  // With --all the scope says so and names no slice, unlike the paged log above, whose scope holds
  // the slice.
  EXPECT_EQ(literal["scope"]["all"], true);
  EXPECT_FALSE(literal["scope"].contains("slice"));
}

TEST_F(HistoryCliTest, LogRefusals) {
  // --json would replace the format, so this one is read as text.
  RunResult medium = Vn({"log", "--oneline", "--format", "medium"});
  EXPECT_EQ(medium.exit_code, 1) << Describe(medium);
  EXPECT_NE(
      medium.err.find("--oneline cannot be combined with --format medium"),
      std::string::npos)
      << Describe(medium);

  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  // Each row is a command line that vn must turn down, with the code and the exact message. Among
  // the edge cases, a path of blanks counts as no path, a line range may not start at 0 and may
  // not run backwards, and paths after "--" do not count as commit arguments.
  const Case cases[] = {
      {{"log", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2"},
      {{"log", "/x", "--path", "/y"},
       "invalid_args",
       "path was provided twice"},
      {{"log", "--stat"},
       "unsupported_option",
       "commit log patch/stat output is not supported yet"},
      {{"log", "--all", "--slice", "alice/web"},
       "invalid_args",
       "--all cannot be combined with --slice"},
      {{"log", "--follow", "--path", "  "},
       "invalid_args",
       "--follow requires exactly one path"},
      {{"log", "relative/path"},
       "invalid_args",
       "relative log paths require a workspace"},
      {{"show"}, "invalid_args", "expected 1 argument(s), got 0"},
      {{"diff", "--against", "cs_x", "--from", "1"},
       "invalid_args",
       "--against takes at most one source changeset and cannot be combined "
       "with --from/--to or path filters"},
      {{"diff", "a1b2c3d4", "b1b2c3d4", "--to", "2"},
       "invalid_args",
       "commit ids cannot be combined with --from or --to"},
      {{"diff", "a", "b", "c", "--", "d"},
       "invalid_args",
       "too many commit or changeset arguments before --"},
      {{"blame", "/alice/web/app.txt", "--lines", "0,3"},
       "invalid_args",
       "--lines takes start,end such as 10,20"},
      {{"blame", "/alice/web/app.txt", "-L", "5,2"},
       "invalid_args",
       "--lines takes start,end such as 10,20"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Placed right behind the command name, so that it also works for the row that contains "--".
    args.insert(args.begin() + 1, "--json");
    RunResult r = Vn(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    json err = ErrorJSON(r);
    EXPECT_EQ(err.value("code", ""), c.code) << c.args[0] << " " << Describe(r);
    EXPECT_EQ(err.value("message", ""), c.message) << Describe(r);
  }
}

TEST_F(HistoryCliTest, ShowPrintsDetailsPathsSummaryAndPatch) {
  const std::string id = commits_[12];  // the move of old.txt
  // Ten hex digits without the "sha256:" prefix; show has to find the whole id from them.
  const std::string prefix = id.substr(7, 10);
  RunResult details = Vn({"show", prefix});
  ASSERT_TRUE(Succeeded(details)) << Describe(details);
  // The root tree and the date are chosen by the server, so the test takes them from the JSON
  // answer and checks that the text prints the same values.
  json c = Json({"show", prefix});
  // The empty line of the message is indented like the others, so it prints as four spaces, not as
  // a bare newline.
  EXPECT_EQ(
      details.out,
      "commit " + Short(id) + "\nParents: " + Short(commits_[11]) +
          "\nRoot: " + Short(c["root_tree_id"]) +
          "\nAuthor: alice\nDate:   " + c["created_at"].get<std::string>() +
          "\n\n    Change 12\n    \n    body 12\n\nChanged paths:\n  " +
          std::string(kApp) + "\n  " + std::string(kNew) + "\n  " +
          std::string(kOld) + "\n");
  EXPECT_EQ(c["id"], id);
  EXPECT_EQ(c["short_id"], Short(id));
  EXPECT_EQ(c["parent_ids"], json::array({commits_[11]}));
  EXPECT_EQ(
      c["changed_paths"],
      json::array({std::string(kApp), std::string(kNew), std::string(kOld)}));

  // When both options are given, --name-only wins and no summary is printed.
  RunResult names = Vn({"show", prefix, "--name-only", "--stat"});
  ASSERT_TRUE(Succeeded(names)) << Describe(names);
  EXPECT_EQ(names.out, std::string(kApp) + "\n" + std::string(kNew) + "\n" +
                           std::string(kOld) + "\n");

  RunResult stat = Vn({"show", prefix, "--stat"});
  ASSERT_TRUE(Succeeded(stat)) << Describe(stat);
  // A move counts as one added and one deleted file. Commit 12 only appends to app.txt, since 12
  // fits none of the rules for middle, rewritten or erased lines, so the total is 1 + 3 added and
  // 3 deleted.
  EXPECT_EQ(stat.out,
            "3 changed path(s), +4 -3\n"
            "  modified  /alice/web/app.txt       +1\n"
            "  added     /alice/web/docs/new.txt  +3\n"
            "  deleted   /alice/web/old.txt       -3\n");

  RunResult patch = Vn({"show", prefix, "-p", "-U", "0"});
  ASSERT_TRUE(Succeeded(patch)) << Describe(patch);
  EXPECT_NE(patch.out.find("diff --git a/alice/web/docs/new.txt "
                           "b/alice/web/docs/new.txt\nnew file mode 100644\n"
                           "--- /dev/null\n+++ b/alice/web/docs/new.txt\n"
                           "@@ -0,0 +1,3 @@\n+old one\n"),
            std::string::npos)
      << patch.out;
  // A leading space marks a context line, and with -U 0 there may be none.
  for (const auto& line : {"@@ -1,3 +1,3 @@", " old one"})
    EXPECT_EQ(patch.out.find(line), std::string::npos) << line;

  // A changeset reference goes to the changeset commands without a commit
  // lookup.
  auto resolves =
      server_->CallCount("/vornwell.core.v1.RepositoryService/ResolveCommit");
  RunResult cs = Vn({"show", "cs_nosuchchangeset"});
  EXPECT_EQ(cs.exit_code, 1) << Describe(cs);
  EXPECT_EQ(
      server_->CallCount("/vornwell.core.v1.RepositoryService/ResolveCommit"),
      resolves);
}

// A Ctrl-C ends a show whose reads of the diff's two sides wait on the
// server (on threads of their own, for which the command's main thread
// waits), with the interrupted run's exit code.
TEST_F(HistoryCliTest, CtrlCEndsAShowWhileItsReadsWait) {
  // Made before the fault is set. It is a small file of its own, so the patch of this commit has
  // one path with two sides to read.
  const std::string id = Commit({{"/alice/web/waits.txt", "a\nb\n"}}, "Wait");
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "RepositoryService/ReadFiles"},
                                 {"stall", true},
                                 {"times", 0}}));
  // The interrupt is sent only after two ReadFiles calls have arrived, one for each side of the
  // diff. Sent earlier, it could hit the program before it waits on the reads, and the test would
  // not cover that wait.
  RunResult r = box_.VnInterruptedWhen({"show", "-p", id}, [&] {
    return server_->CallCount("RepositoryService/ReadFiles") >= 2;
  });
  EXPECT_TRUE(ExitedWith(r, 2)) << Describe(r);
  EXPECT_EQ(r.out, "") << Describe(r);
}

TEST_F(HistoryCliTest, ShowRefusesMalformedAndAmbiguousIds) {
  // Long enough for a prefix, but z is no hex digit, so it is refused as malformed rather than
  // looked up and not found.
  json bad = ErrorJSON(Vn({"show", "zzzzzzzzzz", "--json"}));
  EXPECT_EQ(bad.value("code", ""), "invalid_commit_id");
  // Among thirty commits some two share their first hex digit.
  std::map<char, int> first;
  // Index 7 is the first digit after "sha256:". Thirty ids over sixteen possible digits must share
  // at least one, so the search below finds a digit whatever the hashes are.
  for (const auto& c : commits_) first[c[7]]++;
  auto it = std::find_if(first.begin(), first.end(),
                         [](const auto& kv) { return kv.second > 1; });
  ASSERT_NE(it, first.end());
  json amb =
      ErrorJSON(Vn({"show", std::string("sha256:") + it->first, "--json"}));
  EXPECT_EQ(amb.value("code", ""), "ambiguous_commit") << amb.dump();
  EXPECT_EQ(amb.value("hint", ""), "Use a longer commit id prefix.");
}

// The hunks of a unified diff: headers as numbers (git leaves out counts of
// 1 and adds a function context) and their lines.
std::vector<std::string> Hunks(const std::string& diff) {
  // "a,b" or "a" (count 1) as "a,b".
  auto range = [](std::string r) {
    // Gives both writers the same form: "3" becomes "3,1", while "3,2" stays as it is.
    return r.find(',') == std::string::npos ? r + ",1" : r;
  };
  std::vector<std::string> out;
  std::stringstream in(diff);
  std::string line;
  bool in_hunk = false;
  while (std::getline(in, line)) {
    if (line.starts_with("@@ -")) {
      // Takes "@@ -3 +3,2 @@ name" apart at " +" and at the " @@" behind it, and the entry becomes
      // "@@ 3,1 3,2". Text after the second "@@" is dropped, which removes git's function context.
      size_t plus = line.find(" +");
      size_t end = line.find(" @@", plus);
      out.push_back("@@ " + range(line.substr(4, plus - 4)) + " " +
                    range(line.substr(plus + 2, end - plus - 2)));
      in_hunk = true;
    } else if (line.starts_with("diff --git")) {
      // The header lines "--- a/x" and "+++ b/x" also begin with - and +. Leaving the hunk at each
      // new file keeps them from being taken as removed and added lines.
      in_hunk = false;
    } else if (in_hunk && !line.empty() &&
               (line[0] == ' ' || line[0] == '-' || line[0] == '+')) {
      out.push_back(line);
    }
  }
  return out;
}

TEST_F(HistoryCliTest, CommitDiffContextMatchesGit) {
  // Two commits far apart: the blamed file changed in many places.
  const std::string from = commits_[8], to = commits_[26];
  // Without -U the JSON diff holds the whole file as one hunk, which the test uses next to rebuild
  // both versions.
  json d = Json({"diff", from, to, "--", std::string(kApp)});
  EXPECT_EQ(d["from_commit_id"], from);
  EXPECT_EQ(d["to_commit_id"], to);
  EXPECT_EQ(d["changed_paths"], json::array({std::string(kApp)}));

  std::string old_text = d["diff"].get<std::string>();
  // Rebuild both sides from the whole-file hunk.
  std::string a, b;
  {
    std::stringstream in(old_text);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
      // Everything before the hunk header is file header and belongs to neither side.
      if (line.starts_with("@@")) {
        body = true;
        continue;
      }
      if (!body || line.empty()) continue;
      // Removed lines go to the old side and added ones to the new side; a context line passes
      // both tests and goes to both. The first character is the marker and is cut off.
      if (line[0] != '+') a += line.substr(1) + "\n";
      if (line[0] != '-') b += line.substr(1) + "\n";
    }
  }
  box_.WriteFile("git/a.txt", a);
  box_.WriteFile("git/b.txt", b);
  // Nearby changes share a hunk or split into several depending on the context, so each size
  // checks a different grouping. Zero is the special case with no context lines at all.
  for (int u : {0, 1, 3, 5}) {
    RunResult ours = Vn(
        {"diff", from, to, "-U", std::to_string(u), "--", std::string(kApp)});
    ASSERT_TRUE(Succeeded(ours)) << Describe(ours);
    RunResult git = box_.Run(
        "git",
        {"diff", "--no-index", "--no-color", "-U" + std::to_string(u),
         box_.Path("git/a.txt").string(), box_.Path("git/b.txt").string()});
    // git diff --no-index exits with 1 when the files differ, so here 1 means that it worked. Zero
    // would mean that the two rebuilt sides are equal.
    ASSERT_EQ(git.exit_code, 1) << Describe(git);
    // Only hunks are compared, since the file headers name different paths.
    EXPECT_EQ(Hunks(ours.out), Hunks(git.out)) << "-U" << u << "\n"
                                               << ours.out << "\n"
                                               << git.out;
  }
  // A negative context prints the whole-file hunk.
  RunResult whole = Vn({"diff", from, to, "-U", "-1", "--", std::string(kApp)});
  ASSERT_TRUE(Succeeded(whole)) << Describe(whole);
  EXPECT_EQ(whole.out, old_text);

  // One commit against its parent; paths changed only between two commits
  // are not listed.
  json one = Json({"diff", commits_[12].substr(7, 9)});
  EXPECT_EQ(one["from_commit_id"], commits_[11]);
  EXPECT_EQ(one["changed_paths"].size(), 3u);
  json apart = Json({"diff", commits_[0], commits_[1]});
  EXPECT_EQ(apart["changed_paths"],
            json::array({std::string(kApp), std::string(kOld)}));
  RunResult names =
      Vn({"diff", commits_[12].substr(7, 9), "--name-only", "--stat"});
  ASSERT_TRUE(Succeeded(names)) << Describe(names);
  EXPECT_EQ(names.out, std::string(kApp) + "\n" + std::string(kNew) + "\n" +
                           std::string(kOld) + "\n");
  // Outside a workspace "docs" is not relative to a slice: it names nothing.
  RunResult filtered =
      Vn({"diff", commits_[12].substr(7, 9), "--name-only", "docs"});
  EXPECT_THAT(filtered.err,
              HasSubstr("path not found in the compared commits: docs"))
      << Describe(filtered);
  RunResult glob =
      Vn({"diff", commits_[12].substr(7, 9), "--name-only", "**/new.txt"});
  ASSERT_TRUE(Succeeded(glob)) << Describe(glob);
  EXPECT_EQ(glob.out, std::string(kNew) + "\n");
}

TEST_F(HistoryCliTest, BlameCreditsEveryLineToTheCommitThatWroteIt) {
  json b = Json({"blame", std::string(kApp)});
  EXPECT_EQ(b["commit_id"], commits_.back());
  EXPECT_EQ(b["path"], std::string(kApp));
  ASSERT_EQ(b["line_count"], app_.size());
  std::vector<std::string> owners;
  for (const auto& r : b["ranges"]) {
    // Writes the owner once per line of the range, so that owners[i] belongs to line i + 1 and can
    // be compared with app_.
    for (int i = 0; i < r["line_count"].get<int>(); i++)
      owners.push_back(r["commit_id"]);
    // Ranges must follow each other without gap or overlap, counted from 1. After ranges of 2 and
    // 3 lines owners holds 5 entries, so the second must start at 5 - 3 + 1 = 3.
    EXPECT_EQ(r["start_line"].get<size_t>(),
              owners.size() - r["line_count"].get<size_t>() + 1);
  }
  ASSERT_EQ(owners.size(), app_.size());
  for (size_t i = 0; i < app_.size(); i++) {
    EXPECT_EQ(owners[i], app_[i].commit)
        << "line " << i + 1 << ": " << app_[i].text;
  }
  std::map<std::string, json> by_id;
  for (const auto& c : b["commits"]) by_id[c["id"]] = c;
  // Every credited commit must be described in the answer. This is fatal because the lookups by id
  // further down would otherwise insert an empty entry and fail less clearly.
  for (const auto& l : app_) ASSERT_TRUE(by_id.count(l.commit)) << l.commit;
  int with_changeset = 0;
  for (int i : {3, 13, 23, 29}) {
    // A commit's lines may all have been erased or rewritten later, and then blame does not list
    // it. Commit 29 ended the file with a line of its own, so at least one changeset is checked.
    if (!by_id.count(commits_[i])) continue;
    with_changeset++;
    const json& c = by_id[commits_[i]];
    EXPECT_EQ(c["changeset_id"], "cs_landed" + std::to_string(i) + "abcdefgh");
    EXPECT_EQ(c["summary"], "Change " + std::to_string(i));
  }
  EXPECT_GT(with_changeset, 0);

  // The text output, line by line, narrowed by --lines.
  RunResult text = Vn({"blame", std::string(kApp), "-L", "3,6"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  std::string want;
  const int width = std::to_string(app_.size()).size();
  for (size_t n = 3; n <= 6; n++) {
    const json& c = by_id[app_[n - 1].commit];
    std::string handle =
        c.contains("changeset_id")
            ? c["changeset_id"].get<std::string>().substr(3, 10)
            : "-";
    std::string num = std::to_string(n);
    // The columns are the short id, the handle padded to 10 characters ("-" if there is no
    // changeset), then author, the first ten characters of the time, and the line number. The
    // author is padded to 5, the length of "alice"; a longer name in the history would make that
    // subtraction wrap around.
    want += Short(app_[n - 1].commit) + " " + handle +
            std::string(10 - std::min<size_t>(10, handle.size()), ' ') + " (" +
            c["author"].get<std::string>() +
            std::string(5 - c["author"].get<std::string>().size(), ' ') + " " +
            c["created_at"].get<std::string>().substr(0, 10) + " " +
            std::string(width - num.size(), ' ') + num + ") " +
            app_[n - 1].text + "\n";
  }
  EXPECT_EQ(text.out, want);
}

TEST_F(HistoryCliTest, BlameFollowsAMovedFileAndNotesATruncatedHistory) {
  // old one and old three date from the first commit, the changed line from
  // commit 5 (before the move), the last line from commit 20.
  json b = Json({"blame", std::string(kNew)});
  EXPECT_EQ(
      b["ranges"],
      json::array(
          {{{"start_line", 1}, {"line_count", 1}, {"commit_id", commits_[0]}},
           {{"start_line", 2}, {"line_count", 1}, {"commit_id", commits_[5]}},
           {{"start_line", 3}, {"line_count", 1}, {"commit_id", commits_[0]}},
           {{"start_line", 4},
            {"line_count", 1},
            {"commit_id", commits_[20]}}}))
      << b.dump();
  EXPECT_EQ(b["commits"].size(), 3u);

  // Read back two commits only: what is older is credited to the oldest
  // commit reached, and the text output says so on standard error.
  ASSERT_TRUE(server_->Control("seed", {{"blame_history_limit", 2}}));
  json cut = Json({"blame", std::string(kApp)});
  EXPECT_EQ(cut["truncated"], true);
  std::vector<std::string> credited;
  for (const auto& r : cut["ranges"])
    for (int i = 0; i < r["line_count"].get<int>(); i++)
      credited.push_back(r["commit_id"]);
  ASSERT_EQ(credited.size(), app_.size());
  for (size_t i = 0; i < app_.size(); i++) {
    const std::string& c = app_[i].commit;
    // From the head, commit 29, two steps back reach 28 and 27. Lines of 29 and 28 keep their true
    // writer, and everything older falls to 27.
    EXPECT_EQ(credited[i],
              c == commits_[28] || c == commits_[29] ? c : commits_[27])
        << "line " << i + 1;
  }
  RunResult text = Vn({"blame", std::string(kApp), "--lines", "1"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  // The note about the limit goes to standard error, so standard output still holds just the one
  // line asked for.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1);
  EXPECT_EQ(text.err,
            "note: history was read back to a limit; lines credited to the "
            "oldest commit shown may be older\n");
}

TEST_F(HistoryCliTest, WorkspaceDiffAppliesWithGitToTheBase) {
  MakeWorkspace();
  const RunOptions in_ws{.cwd = "ws"};
  // Checked before any edit: a workspace equal to its base prints nothing and succeeds.
  RunResult clean = Vn({"diff"}, in_ws);
  ASSERT_TRUE(Succeeded(clean)) << Describe(clean);
  EXPECT_EQ(clean.out, "");
  json none = Json({"diff"}, in_ws);
  // The whole object is compared, so an extra key in the answer, such as an empty diff, fails the
  // test as well.
  EXPECT_EQ(none, json({{"workspace", "alice:web"},
                        {"base_commit_id", commits_.back()},
                        {"changed_path_count", 0},
                        {"changed_paths", json::array()}}));

  const std::string app = EditWorkspace();

  json d = Json({"diff"}, in_ws);
  EXPECT_EQ(d["changed_path_count"], 3);
  EXPECT_EQ(d["changed_paths"],
            json::array({"/alice/web/added.txt", std::string(kApp),
                         std::string(kNew)}));

  for (const std::string u : {"1", "3", "-1"}) {
    RunResult patch = Vn({"diff", "-U", u}, in_ws);
    ASSERT_TRUE(Succeeded(patch)) << Describe(patch);
    const fs::path copy = box_.Path("apply-" + u);
    // git apply changes the files it works on, so each context size gets its own fresh copy of the
    // base.
    fs::copy(box_.Path("base"), copy, fs::copy_options::recursive);
    box_.WriteFile("patch-" + u, patch.out);
    // -p1 removes the a/ and b/ in front of the paths, which makes them relative to the copy.
    // Equal files afterwards show that the patch is complete and that its line numbers are right,
    // for an edit, an addition and a deletion at once.
    RunResult applied =
        box_.Run("git", {"apply", "-p1", box_.Path("patch-" + u).string()},
                 {.cwd = copy});
    ASSERT_TRUE(Succeeded(applied)) << Describe(applied) << patch.out;
    EXPECT_EQ(box_.ReadFile(copy / "alice/web/app.txt"), app) << "-U" << u;
    EXPECT_EQ(box_.ReadFile(copy / "alice/web/added.txt"), "brand\nnew\n");
    EXPECT_FALSE(fs::exists(copy / "alice/web/docs/new.txt"));
  }

  RunResult names = Vn({"diff", "--name-only"}, in_ws);
  ASSERT_TRUE(Succeeded(names)) << Describe(names);
  EXPECT_EQ(names.out, "/alice/web/added.txt\n" + std::string(kApp) + "\n" +
                           std::string(kNew) + "\n");
  RunResult stat = Vn({"diff", "--stat"}, in_ws);
  ASSERT_TRUE(Succeeded(stat)) << Describe(stat);
  // Two lines for the added file, +3 -1 for the edits of app.txt and the four lines of the deleted
  // file add up to +5 -5.
  EXPECT_EQ(stat.out,
            "3 changed path(s), +5 -5\n"
            "  added     /alice/web/added.txt     +2\n"
            "  modified  /alice/web/app.txt       +3 -1\n"
            "  deleted   /alice/web/docs/new.txt  -4\n");
  // A path filter is read relative to the slice's folder.
  RunResult filtered = Vn({"diff", "--name-only", "--", "docs"}, in_ws);
  ASSERT_TRUE(Succeeded(filtered)) << Describe(filtered);
  EXPECT_EQ(filtered.out, std::string(kNew) + "\n");
  // Six hex digits are a path, not a commit.
  RunResult six = Vn({"diff", "--name-only", "abcdef"}, in_ws);
  EXPECT_THAT(six.err, HasSubstr("path not found in the workspace: abcdef"))
      << Describe(six);
}

TEST_F(HistoryCliTest, InsideAWorkspacePathsAreReadRelativeToItsSlice) {
  MakeWorkspace();
  const RunOptions in_ws{.cwd = "ws"};
  // No --slice is given; both the slice and the full path in the scope come from the workspace the
  // command runs in.
  json log = Json({"log", "-n", "1", "--", "app.txt"}, in_ws);
  EXPECT_EQ(log["scope"]["path"], std::string(kApp));
  EXPECT_EQ(log["scope"]["slice"],
            json({{"account", "alice"}, {"slice", "web"}}));
  EXPECT_EQ(log["commits"][0]["id"], commits_.back());
  json b = Json({"blame", "docs/new.txt"}, in_ws);
  EXPECT_EQ(b["path"], std::string(kNew));

  struct Case {
    std::string path, code;
  };
  // Two paths that cannot name a file of the slice: one in the workspace's own .vn folder, one
  // that leaves the slice by "..". Each has its own error code.
  for (const Case& c : {Case{".vn/state.json", "reserved_path"},
                        Case{"../elsewhere", "outside_slice"}}) {
    RunResult r = Vn({"log", "--json", "--", c.path}, in_ws);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(ErrorJSON(r).value("code", ""), c.code) << Describe(r);
  }
}

// Paths are read from the workspace root, never from the current folder; a
// path that names nothing is an error, and when the same text read from the
// folder the user stands in names a file, the hint gives that reading.
TEST_F(HistoryCliTest, APathThatNamesNothingIsAnErrorWithTheReadingFromHere) {
  MakeWorkspace();
  // Gives the later diff of docs/new.txt something to report; the rows below expect errors even
  // though this file has changed.
  box_.WriteFile("work/ws" + std::string(kNew), "edited\n");
  const RunOptions in_docs{.cwd = "ws/alice/web/docs"};
  const std::string from_here =
      "Paths are read from the workspace root; from here that is "
      "alice/web/docs/new.txt.";
  const std::string rule =
      "Paths are read from the workspace root, as vn status prints them.";
  struct Case {
    std::vector<std::string> args;
    std::string message, hint;
  };
  const std::string at = commits_.back().substr(7, 12);
  // The message names the place that was searched: the workspace, the compared commits or the
  // head. The hint depends on the current folder: new.txt exists in docs, so the full path is
  // suggested, while nosuch.txt exists nowhere and gets the general rule.
  for (const Case& c : std::vector<Case>{
           {{"diff", "new.txt"},
            "path not found in the workspace: new.txt",
            from_here},
           {{"diff", "nosuch.txt"},
            "path not found in the workspace: nosuch.txt",
            rule},
           {{"diff", at, "--", "new.txt"},
            "path not found in the compared commits: new.txt",
            from_here},
           {{"log", "--path", "new.txt"},
            "path not found at the head: new.txt",
            from_here},
           {{"log", "--", "/alice/web/nosuch.txt"},
            "path not found at the head: /alice/web/nosuch.txt",
            rule},
           {{"blame", "new.txt"},
            "path not found at the head: new.txt",
            from_here},
       }) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "--json");
    RunResult r = Vn(args, in_docs);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e.value("code", ""), "path_not_found") << Describe(r);
    EXPECT_EQ(e.value("message", ""), c.message) << Describe(r);
    EXPECT_EQ(e.value("hint", ""), c.hint) << Describe(r);
  }

  // Read from the root the same paths work; a file that is there but did
  // not change is an empty answer, not an error.
  RunResult diff = Vn({"diff", "--name-only", "docs/new.txt"}, in_docs);
  ASSERT_TRUE(Succeeded(diff)) << Describe(diff);
  EXPECT_EQ(diff.out, std::string(kNew) + "\n");
  RunResult same = Vn({"diff", "alice/web/app.txt"}, in_docs);
  ASSERT_TRUE(Succeeded(same)) << Describe(same);
  EXPECT_EQ(same.out, "");
  // docs/new.txt exists since commit 12 and was not touched by commit 13, so it is a known path
  // without a change.
  RunResult unchanged =
      Vn({"diff", commits_[13].substr(7, 12), "--", std::string(kNew)});
  ASSERT_TRUE(Succeeded(unchanged)) << Describe(unchanged);
  EXPECT_EQ(unchanged.out, "");
  json log = Json({"log", "--", "docs/new.txt"}, in_docs);
  EXPECT_FALSE(log["commits"].empty());
  json b = Json({"blame", "alice/web/docs/new.txt"}, in_docs);
  EXPECT_EQ(b["path"], std::string(kNew));
}

TEST_F(HistoryCliTest, DiffAgainstAnotherChangesetComparesOverlappingPaths) {
  MakeWorkspace();
  const RunOptions in_ws{.cwd = "ws"};
  const std::string theirs = Text(app_) + "their line\n";
  // One path that the workspace will edit too and one that it will not, so that the comparison has
  // both an overlap and a path of theirs only. The quotes in the title check that it is escaped in
  // the text output.
  const std::string target = MakeChangeset(
      "Fix \"quotes\"",
      {{std::string(kApp), theirs}, {"/alice/web/other.txt", "o\n"}});
  ASSERT_FALSE(target.empty());
  const std::string handle = target.substr(3, 10);

  // The workspace without edits overlaps nowhere.
  RunResult none = Vn({"diff", "--against", target}, in_ws);
  ASSERT_TRUE(Succeeded(none)) << Describe(none);
  EXPECT_EQ(none.out, "comparing alice:web against " + handle +
                          " (\"Fix \\\"quotes\\\"\"): 0 overlapping path(s) (0 "
                          "ours-only, 2 theirs-only)\n");

  const std::string app = EditWorkspace();
  // The workspace now changes added.txt, app.txt and docs/new.txt, the changeset app.txt and
  // other.txt. Only app.txt is in both, so only it is compared; the rest is listed by side.
  json d = Json({"diff", "--against", target}, in_ws);
  EXPECT_EQ(d["source"], "alice:web");
  EXPECT_EQ(d["against_changeset_id"], target);
  EXPECT_EQ(d["against_handle"], handle);
  EXPECT_EQ(d["against_title"], "Fix \"quotes\"");
  EXPECT_EQ(d["overlapping_path_count"], 1);
  EXPECT_EQ(d["overlapping_paths"], json::array({std::string(kApp)}));
  EXPECT_EQ(d["our_only_paths"],
            json::array({"/alice/web/added.txt", std::string(kNew)}));
  EXPECT_EQ(d["against_only_paths"], json::array({"/alice/web/other.txt"}));
  // Their version is the old side, ours the new one: git turns theirs into
  // ours with it.
  box_.WriteFile("against/alice/web/app.txt", theirs);
  box_.WriteFile("against.patch", d["diff"].get<std::string>());
  RunResult applied =
      box_.Run("git", {"apply", "-p1", box_.Path("against.patch").string()},
               {.cwd = box_.Path("against")});
  ASSERT_TRUE(Succeeded(applied)) << Describe(applied);
  EXPECT_EQ(box_.ReadFile("against/alice/web/app.txt"), app);

  RunResult names = Vn({"diff", "--against", target, "--name-only"}, in_ws);
  ASSERT_TRUE(Succeeded(names)) << Describe(names);
  EXPECT_EQ(names.out, std::string(kApp) + "\n");

  // A named source changeset whose content equals the target's.
  const std::string same = MakeChangeset("same", {{std::string(kApp), theirs}});
  // Run outside the workspace, since both sides are named. The source holds only app.txt, with the
  // same content as the target, so one path overlaps and other.txt is theirs alone.
  RunResult identical = Vn({"diff", same, "--against", target});
  ASSERT_TRUE(Succeeded(identical)) << Describe(identical);
  EXPECT_EQ(
      identical.out,
      "comparing " + same.substr(3, 10) + " against " + handle +
          " (\"Fix \\\"quotes\\\"\"): 1 overlapping path(s) (0 ours-only, "
          "1 theirs-only)\noverlapping path(s) have identical file "
          "contents\n");

  // The changeset's own diff and show go to the changeset commands.
  RunResult cs_diff = Vn({"diff", target, "--name-only"});
  ASSERT_TRUE(Succeeded(cs_diff)) << Describe(cs_diff);
  EXPECT_NE(cs_diff.out.find("/alice/web/other.txt"), std::string::npos)
      << cs_diff.out;
  RunResult cs_show = Vn({"show", target, "--name-only"});
  ASSERT_TRUE(Succeeded(cs_show)) << Describe(cs_show);
  EXPECT_NE(cs_show.out.find("/alice/web/other.txt"), std::string::npos)
      << cs_show.out;
}

TEST_F(HistoryCliTest, SubmittedChangesetsShowInLogShowAndBlame) {
  // Contains the full text of app.txt plus one line, because an upsert sends whole content.
  // Against the head that is a change of a single last line.
  const std::string id = MakeChangeset(
      "Append a line", {{std::string(kApp), Text(app_) + "submitted line\n"}});
  ASSERT_FALSE(id.empty());
  RunResult submit = Vn({"submit", id});
  ASSERT_TRUE(Succeeded(submit)) << Describe(submit);
  const std::string handle = id.substr(3, 10);
  const std::string url = "https://app.vornwell.com/cs/" + handle;

  json log = Json({"log", "--all", "-n", "1"});
  ASSERT_EQ(log["commits"].size(), 1u);
  const json& landed = log["commits"][0];
  EXPECT_EQ(landed["changeset"], handle);
  EXPECT_EQ(landed["changeset_url"], url);
  // The submitted commit did not go through Commit(), so commits_ still ends with the former head,
  // which must be the parent.
  EXPECT_EQ(landed["parent_ids"], json::array({commits_.back()}));
  const std::string commit = landed["id"];

  // The medium format: details with the changeset line, and with
  // --name-only the paths twice.
  RunResult medium =
      Vn({"log", "--all", "-n", "1", "--format", "medium", "--name-only"});
  ASSERT_TRUE(Succeeded(medium)) << Describe(medium);
  EXPECT_NE(medium.out.find("commit " + Short(commit) + "\n"),
            std::string::npos)
      << medium.out;
  EXPECT_NE(medium.out.find("Changeset: " + handle + " " + url + "\n"),
            std::string::npos)
      << medium.out;
  // The first list belongs to the commit's details and the second, after an empty line, comes from
  // --name-only.
  EXPECT_NE(medium.out.find("Changed paths:\n  " + std::string(kApp) +
                            "\n\n  " + std::string(kApp) + "\n"),
            std::string::npos)
      << medium.out;

  RunResult shown = Vn({"show", Short(commit), "--full"});
  ASSERT_TRUE(Succeeded(shown)) << Describe(shown);
  EXPECT_NE(shown.out.find("commit " + commit + "\n"), std::string::npos);
  EXPECT_NE(shown.out.find("Changeset: " + handle + " " + url + "\n"),
            std::string::npos)
      << shown.out;

  // Blame credits the new last line to the landed commit and its changeset.
  json b = Json({"blame", std::string(kApp)});
  // app_ does not know the submitted line, so its number is app_.size() + 1, here 35. As the new
  // commit wrote nothing else, the last range starts exactly there.
  const json& last = b["ranges"].back();
  EXPECT_EQ(last["commit_id"], commit);
  EXPECT_EQ(last["start_line"], app_.size() + 1);
  RunResult text =
      Vn({"blame", std::string(kApp), "-L", std::to_string(app_.size() + 1)});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_TRUE(text.out.starts_with(Short(commit) + " " + handle + " ("))
      << text.out;
  EXPECT_TRUE(text.out.ends_with(") submitted line\n")) << text.out;
}

}  // namespace
}  // namespace vn::e2e
