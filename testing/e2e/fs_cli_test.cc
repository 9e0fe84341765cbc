// vn fs through the real binary against the test server: every change is one
// changeset with the edits it names, reads see the main line, and uploads and
// comparisons of a real tree (a copy of /usr/include/linux) honour excludes,
// deletions and dry runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::json;

// Each test gets a fixture of its own, and with it a fresh sandbox and a fresh server process.
// That is why the tests can count recorded calls from zero and expect an empty home slice at the
// start. The tests drive the binary through box_ and then ask the server, over its control
// channel, what really arrived.
class FsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    // The token here must equal the one written to config.json below, since that match is what
    // signs the sandbox in as alice. The tests rely on her home slice being alice:home at /alice
    // without seeding it.
    o.seed = {{"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}}};
    auto s = FakeServerProcess::Start(box_, o);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to dereference a
    // null server_.
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.SetEnv("VN_WEB_URL", "https://web.test");
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
  }

  // Returns the calls the server recorded for one method, oldest first. Each entry keeps its
  // messages under "requests", which is why callers read ["requests"][0] even for a call that
  // sends a single message.
  json Calls(const std::string& method) const {
    auto c = server_->Control("calls", {{"method", method}});
    return c ? (*c)["calls"] : json::array();
  }
  // The edits of the last UpdateChangeset, as "op path" (old>new for moves).
  std::vector<std::string> LastEdits() const {
    json calls = Calls("ChangesetService/UpdateChangeset");
    std::vector<std::string> out;
    // back() on an empty JSON array is undefined behaviour, so a test that has sent no edits gets
    // an empty list here.
    if (calls.empty()) return out;
    for (const json& e : calls.back()["requests"][0]["file_edits"]) {
      std::string s = e.value("op", "") + " ";
      // A rename carries both paths, so moving /alice/notes/a.md to /alice/docs/a.md reads "rename
      // /alice/notes/a.md>/alice/docs/a.md". Edits without old_path keep the plain "op path" form.
      if (e.contains("old_path")) s += e["old_path"].get<std::string>() + ">";
      s += e.value("path", "");
      out.push_back(s);
    }
    // Sorting frees the expectations from the order in which the edits were sent. They must
    // therefore be written in string order, which puts "delete ..." before "upsert ...".
    std::sort(out.begin(), out.end());
    return out;
  }
  // Asks the server itself for the files below a path, so a test can check the stored state
  // without trusting the output of vn fs ls or vn fs diff.
  json Tree(const std::string& path) const {
    auto t = server_->Control("tree", {{"path", path}});
    return t ? (*t)["files"] : json::array();
  }

  // Members are destroyed in reverse order, so server_ goes first while the sandbox it was started
  // with still exists. Keep box_ declared above server_.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(FsCliTest, ReadsTheEmptyHomeSlice) {
  RunResult r = box_.Vn({"fs", "ls"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "");
  // The notice about which slice is listed goes to stderr, so stdout stays empty for an empty
  // folder and a script can read it as the bare listing.
  EXPECT_EQ(r.err, "remote: listing alice:home at /alice\n");
  RunResult j = box_.Vn({"fs", "ls", "--json"});
  ASSERT_TRUE(Succeeded(j));
  EXPECT_EQ(OutputJSON(j)["entries"], json::array());
  // With --json the notice is dropped altogether, not just moved.
  EXPECT_EQ(j.err, "");
  RunResult missing = box_.Vn({"fs", "ls", "/alice/missing"});
  EXPECT_TRUE(ExitedWith(missing, 1));
  RunResult rel = box_.Vn({"fs", "write", "notes/a.md", "--text", "x"});
  EXPECT_TRUE(ExitedWith(rel, 1));
  EXPECT_THAT(rel.err, HasSubstr("vn fs paths must be absolute: notes/a.md\n"
                                 "hint: Use an absolute path such as "
                                 "/alice/notes/readme.md."));
  RunResult root = box_.Vn({"fs", "mkdir", "/alice"});
  EXPECT_THAT(root.err, HasSubstr("cannot mutate the home root: /alice"));
  // The path is normalised before it is checked: /alice/../bob/x becomes /bob/x, which lies
  // outside /alice, and the error names the resolved path. A check on the raw prefix would have
  // let it through.
  RunResult out = box_.Vn({"fs", "rm", "/alice/../bob/x"});
  EXPECT_THAT(out.err, HasSubstr("path is outside the home slice: /bob/x"));
  // The relative path, the home root and the outside path must all be refused on the client,
  // before a changeset is made for them.
  EXPECT_TRUE(Calls("ChangesetService/CreateChangeset").empty());
}

// Walks one file through write, touch, mkdir, move and remove. The steps build on each other, and
// the totals at the end count each changeset made on the way, so an added step that changes
// something must also raise those totals.
TEST_F(FsCliTest, EachChangeIsOneChangeset) {
  RunResult w =
      box_.Vn({"fs", "write", "/alice/notes/a.md", "--text", "hello"});
  ASSERT_TRUE(Succeeded(w));
  EXPECT_THAT(w.out, StartsWith("wrote /alice/notes/a.md in alice:home through "
                                "changeset "));
  EXPECT_THAT(w.out, HasSubstr("\nview: https://web.test/cs/"));
  EXPECT_THAT(w.out, HasSubstr("\nlanded as commit sha256:"));
  // LastEdits looks at the most recent update, so this check has to come before the next command
  // that changes something.
  EXPECT_THAT(LastEdits(), ElementsAre("upsert /alice/notes/a.md"));
  EXPECT_EQ(
      Calls("ChangesetService/CreateChangeset")[0]["requests"][0]["title"],
      "file write /alice/notes/a.md");

  RunResult cat = box_.Vn({"fs", "cat", "/alice/notes/a.md"});
  EXPECT_EQ(cat.out, "hello");
  // Writing the same content again is recognised as no change. It still succeeds with a message,
  // but makes no changeset, which the count of five at the end confirms.
  RunResult again =
      box_.Vn({"fs", "write", "/alice/notes/a.md", "--text", "hello"});
  EXPECT_EQ(again.out,
            "already up to date in alice:home (no changes to write)\n");
  // touch leaves an existing file as it is.
  RunResult touch = box_.Vn({"fs", "touch", "/alice/notes/a.md"});
  EXPECT_EQ(touch.out,
            "already up to date in alice:home (no changes to write)\n");
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/notes/a.md"}).out, "hello");
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "touch", "/alice/notes/empty"})));
  EXPECT_THAT(LastEdits(), ElementsAre("upsert /alice/notes/empty"));
  // An empty file has to come back as an empty data_base64 string, so the key is present even when
  // there are no bytes to encode.
  EXPECT_EQ(OutputJSON(box_.Vn(
                {"fs", "cat", "/alice/notes/empty", "--json"}))["data_base64"],
            "");

  RunResult mkdir = box_.Vn({"fs", "mkdir", "/alice/docs"});
  EXPECT_THAT(mkdir.out, StartsWith("created /alice/docs in alice:home through "
                                    "changeset "));
  EXPECT_THAT(LastEdits(), ElementsAre("mkdir /alice/docs"));
  // Making a folder that exists is a no-op. This differs from mkdir on an existing file, which
  // ARefusedChangeLeavesNoDraft expects to fail.
  EXPECT_THAT(box_.Vn({"fs", "mkdir", "/alice/docs"}).out,
              HasSubstr("already up to date"));

  RunResult mv = box_.Vn({"fs", "mv", "/alice/notes/a.md", "/alice/docs/a.md"});
  ASSERT_TRUE(Succeeded(mv));
  // The message lists both paths touched by the move, here with the destination first, which is
  // also their alphabetical order. The direction of the move shows in the edit checked next, not
  // in this line.
  EXPECT_THAT(mv.out,
              StartsWith("moved /alice/docs/a.md, /alice/notes/a.md in "));
  // A move must travel as one rename edit; a delete plus an upsert would give two entries here.
  EXPECT_THAT(LastEdits(),
              ElementsAre("rename /alice/notes/a.md>/alice/docs/a.md"));
  RunResult rm = box_.Vn({"fs", "rm", "/alice/notes/empty"});
  EXPECT_THAT(rm.out, StartsWith("removed /alice/notes/empty in alice:home"));
  EXPECT_THAT(LastEdits(), ElementsAre("delete /alice/notes/empty"));

  RunResult ls = box_.Vn({"fs", "ls", "-R", "-l", "/alice"});
  EXPECT_THAT(ls.out, HasSubstr("dir           -  -             docs/\n"));
  // The size column shows 5, the length of "hello", so the move kept the content. A folder shows
  // dashes in place of mode and size.
  EXPECT_THAT(ls.out, HasSubstr("0644          5  "));
  EXPECT_THAT(ls.out, HasSubstr("  docs/a.md\n"));
  // The five are the write of a.md, the touch that created empty, the mkdir of docs, the move and
  // the remove. The repeated write, the touch of an existing file and the second mkdir add none.
  EXPECT_EQ(Calls("ChangesetService/CreateChangeset").size(), 5u);
  EXPECT_EQ(Calls("ChangesetService/SubmitChangeset").size(), 5u);
}

// Covers the flags that alter what happens after the edit or what is printed: --no-submit, --quiet
// and --json, then the two ways to give content and the limit on titles.
TEST_F(FsCliTest, NoSubmitQuietJsonAndTitles) {
  RunResult open =
      box_.Vn({"fs", "write", "/alice/x", "--text", "x", "--no-submit"});
  ASSERT_TRUE(Succeeded(open));
  EXPECT_THAT(open.out, HasSubstr("is open for review, not submitted\n"));
  EXPECT_THAT(open.out, HasSubstr("submit it with: vn cs submit "));
  // This must be checked before the writes below, since those do submit and would fill the list.
  EXPECT_TRUE(Calls("ChangesetService/SubmitChangeset").empty());

  RunResult quiet =
      box_.Vn({"fs", "write", "/alice/y", "--text", "y", "--quiet"});
  ASSERT_TRUE(Succeeded(quiet));
  EXPECT_EQ(quiet.out, "");
  // --quiet silences the text for people but not the JSON result, so the two flags together still
  // give a parsable object.
  RunResult jq =
      box_.Vn({"fs", "write", "/alice/z", "--text", "z", "--json", "--quiet"});
  json j = OutputJSON(jq);
  EXPECT_EQ(j["operation"], "write");
  EXPECT_EQ(j["submitted"], true);
  EXPECT_EQ(j["changed_paths"], json::array({"/alice/z"}));
  // A write reports no skipped_paths at all. An upload does report it, as a number, as
  // UploadsAndComparesARealTree shows.
  EXPECT_FALSE(j.contains("skipped_paths"));

  // Empty standard input is accepted as the content of an empty file, because --stdin states the
  // intent. The next command shows that an empty --text counts as no content given.
  RunResult stdin_write = box_.Vn({"fs", "write", "/alice/empty", "--stdin"});
  ASSERT_TRUE(Succeeded(stdin_write));
  RunResult none = box_.Vn({"fs", "write", "/alice/a", "--text", ""});
  EXPECT_THAT(none.err, HasSubstr("file content is required"));
  RunResult both =
      box_.Vn({"fs", "write", "/alice/a", "--text", "t", "--stdin"});
  EXPECT_THAT(both.err, HasSubstr("use --text or --stdin, not both"));

  // A title is cut to 180 bytes, never inside a character.
  box_.WriteFile(box_.work() / "t.txt", "t");
  std::string title = std::string(179, 'a') + "\u00e9\u00e9";
  ASSERT_TRUE(Succeeded(
      box_.Vn({"fs", "upload", "t.txt", "/alice/t.txt", "-m", title})));
  // back() picks the upload's changeset, as the writes above have already recorded theirs.
  std::string sent =
      Calls("ChangesetService/CreateChangeset").back()["requests"][0]["title"];
  EXPECT_EQ(sent, std::string(179, 'a'));
}

// The steps share one remote tree and depend on their order: a dry run, an upload with excludes, a
// comparison, a full upload, local changes, then an upload with --delete. Expected counts are
// derived from the copied tree, because the set of kernel headers differs between machines.
TEST_F(FsCliTest, UploadsAndComparesARealTree) {
  const std::filesystem::path src = box_.work() / "linux";
  std::filesystem::copy("/usr/include/linux", src,
                        std::filesystem::copy_options::recursive);
  // Links in the copy are refused unless excluded; the real tree has none or a
  // few, so they are dropped.
  for (auto it = std::filesystem::recursive_directory_iterator(src);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // remove() deletes the link itself and leaves its target alone.
    if (it->is_symlink()) std::filesystem::remove(it->path());
  }
  // Files below a folder named netfilter*, which the pattern excludes.
  auto in_netfilter_folder = [](const std::string& rel) {
    // Only the folder part is tested, with a slash put in front so that the name must start a path
    // component. For netfilter/xt_mark.h the folder part gives "/netfilter", a match. For
    // netfilter.h at the top it is empty and gives "/", no match, just as the pattern's trailing
    // slash limits it to folders.
    size_t slash = rel.rfind('/');
    std::string dirs = slash == std::string::npos ? "" : rel.substr(0, slash);
    return ("/" + dirs).find("/netfilter") != std::string::npos;
  };
  size_t headers = 0, netfilter = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    ++headers;
    if (in_netfilter_folder(std::filesystem::relative(e.path(), src).string()))
      ++netfilter;
  }
  // Without at least one excluded file the exclude checks below would pass without testing
  // anything.
  ASSERT_GT(netfilter, 0u);

  // A dry run still has to plan the whole upload: it lists each path it would add, yet makes no
  // changeset.
  RunResult dry = box_.Vn({"fs", "upload", "linux", "/alice/inc", "-r",
                           "--exclude", "netfilter*/", "--dry-run", "--json"});
  ASSERT_TRUE(Succeeded(dry)) << Describe(dry);
  json d = OutputJSON(dry);
  EXPECT_EQ(d["dry_run"], true);
  EXPECT_EQ(d["added_paths"].size(), headers - netfilter);
  EXPECT_TRUE(Calls("ChangesetService/CreateChangeset").empty());

  RunResult up = box_.Vn({"fs", "upload", "linux", "/alice/inc", "-r",
                          "--exclude", "netfilter*/"});
  ASSERT_TRUE(Succeeded(up)) << Describe(up);
  EXPECT_THAT(up.out,
              HasSubstr(std::to_string(headers - netfilter) + " paths"));
  // The server's own file list must agree with the number the command printed, so the printed
  // count is not taken on its word.
  EXPECT_EQ(Tree("/alice/inc").size(), headers - netfilter);
  // The whole tree goes up as one changeset, however many files it holds.
  EXPECT_EQ(Calls("ChangesetService/CreateChangeset").size(), 1u);

  // The comparison needs the same exclude as the upload. Without it the local netfilter folders,
  // which are not remote yet, would be listed as added.
  RunResult same = box_.Vn(
      {"fs", "diff", "linux", "/alice/inc", "--exclude", "netfilter*/"});
  EXPECT_EQ(same.out, "in sync (" + std::to_string(headers - netfilter) +
                          " unchanged)\n");

  // Everything is now up, then local files change, one goes and the
  // excluded folders stay remote.
  ASSERT_TRUE(
      Succeeded(box_.Vn({"fs", "upload", "linux", "/alice/inc", "-r"})));
  // The upload without excludes brought the netfilter folders to the server. They have to be there
  // before the --delete step, or that step would have nothing to spare.
  EXPECT_EQ(Tree("/alice/inc").size(), headers);
  // One file for each kind of difference: zzz-new.h is added, types.h is modified and errno.h is
  // deleted. The last two must exist in the copied tree for the letters M and D to appear.
  box_.WriteFile(src / "zzz-new.h", "#define NEW 1\n");
  box_.WriteFile(src / "types.h", "changed\n");
  std::filesystem::remove(src / "errno.h");
  RunResult diff = box_.Vn(
      {"fs", "diff", "linux", "/alice/inc", "--exclude", "netfilter*/"});
  EXPECT_THAT(diff.out, HasSubstr("A  /alice/inc/zzz-new.h\n"));
  EXPECT_THAT(diff.out, HasSubstr("M  /alice/inc/types.h\n"));
  EXPECT_THAT(diff.out, HasSubstr("D  /alice/inc/errno.h\n"));
  EXPECT_THAT(diff.out, Not(HasSubstr("netfilter")));
  RunResult del = box_.Vn({"fs", "upload", "linux", "/alice/inc", "-r",
                           "--delete", "--exclude", "netfilter*/", "--json"});
  ASSERT_TRUE(Succeeded(del)) << Describe(del);
  json dj = OutputJSON(del);
  // Here skipped_paths is a count of the files left unchanged. types.h changed and errno.h is
  // gone, so both leave the unchanged set, while zzz-new.h was never in it. With 10 headers of
  // which 3 are netfilter, 10 - 3 - 2 = 5 are skipped.
  EXPECT_EQ(dj["skipped_paths"], headers - netfilter - 2);
  // Just the three differences are sent, so an upload costs edits for what changed and not for the
  // whole tree.
  EXPECT_THAT(LastEdits(), ElementsAre("delete /alice/inc/errno.h",
                                       "upsert /alice/inc/types.h",
                                       "upsert /alice/inc/zzz-new.h"));
  // The excluded remote folders were never deleted.
  size_t remote_netfilter = 0;
  for (const json& f : Tree("/alice/inc")) {
    // substr(11) drops "/alice/inc/", which is 11 characters long, and leaves a path relative to
    // the upload root, the form the lambda expects. Another destination folder needs another
    // number.
    if (in_netfilter_folder(f["path"].get<std::string>().substr(11)))
      ++remote_netfilter;
  }
  EXPECT_EQ(remote_netfilter, netfilter);
  // After the deletion both sides agree again, so a repeated upload finds nothing to do, even
  // though the remote still holds folders the pattern excludes.
  RunResult unchanged = box_.Vn({"fs", "upload", "linux", "/alice/inc", "-r",
                                 "--exclude", "netfilter*/"});
  EXPECT_THAT(unchanged.out, StartsWith("already up to date in alice:home (no "
                                        "changes to upload; "));
}

// Each refusal is recognised by its own text. The empty folder dir is used three times, and the
// outcome depends on the -r flag and on the destination.
TEST_F(FsCliTest, UploadRefusals) {
  box_.WriteFile(box_.work() / "one.txt", "1");
  RunResult del =
      box_.Vn({"fs", "upload", "one.txt", "/alice/one", "--delete"});
  EXPECT_THAT(del.err, HasSubstr("--delete can only be used when uploading a "
                                 "directory with --recursive"));
  std::filesystem::create_directories(box_.work() / "dir");
  RunResult dir = box_.Vn({"fs", "upload", "dir", "/alice/dir"});
  EXPECT_THAT(dir.err, HasSubstr("local source is a directory: "));
  // An empty folder contributes no files, and its destination is the home root, which exists and
  // cannot be created. That leaves nothing to send, so the command is refused.
  RunResult root = box_.Vn({"fs", "upload", "dir", "/alice", "-r"});
  EXPECT_THAT(root.err, HasSubstr("no files or directories to upload"));
  RunResult conc =
      box_.Vn({"fs", "upload", "one.txt", "/alice/one", "--concurrency", "0"});
  EXPECT_THAT(conc.err, HasSubstr("upload concurrency must be positive"));
  // The same empty folder with a destination of its own does have something to send: one mkdir
  // edit, so that the folder exists remotely.
  RunResult empty = box_.Vn({"fs", "upload", "dir", "/alice/dir", "-r"});
  ASSERT_TRUE(Succeeded(empty));
  EXPECT_THAT(LastEdits(), ElementsAre("mkdir /alice/dir"));
}

// Writing, uploading or moving onto a folder would replace the folder and
// everything in it by one file: each is refused before anything is sent, and
// the folder goes only when it is removed first.
TEST_F(FsCliTest, AFileNeverReplacesAFolder) {
  // The files are committed through the control channel, not with vn. The test can therefore
  // demand further down that no CreateChangeset call was recorded at all.
  ASSERT_TRUE(
      server_->Control("commit", {{"files",
                                   {{"/alice/site/index.html", "<p>home</p>"},
                                    {"/alice/site/css/main.css", "p {}"},
                                    {"/alice/a.txt", "a"}}}}));
  box_.WriteFile(box_.work() / "page.html", "<p>page</p>");
  // Uploading the folder tree to /alice maps this file to /alice/site, so the clash arises inside
  // a recursive upload and not from the destination argument.
  box_.WriteFile(box_.work() / "tree/site", "a file named like the folder");
  // All refusals end with the same advice. The start of the hint depends on the command and is
  // kept in each Case.
  const std::string rm_hint =
      "; to replace the folder, remove it first with vn fs rm /alice/site.";
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  // The cases include forms that might be expected to slip past the check: a trailing slash does
  // not mean "into the folder", a dry run is refused like a real one, and --force does not help.
  const std::vector<Case> cases = {
      {{"fs", "write", "/alice/site", "--text", "oops"},
       "To put a file inside the folder, name it: /alice/site/<name>"},
      {{"fs", "upload", "page.html", "/alice/site"},
       "To put it inside the folder, use /alice/site/page.html"},
      {{"fs", "upload", "page.html", "/alice/site/", "--dry-run"},
       "To put it inside the folder, use /alice/site/page.html"},
      {{"fs", "upload", "page.html", "/alice/site", "--force"},
       "To put it inside the folder, use /alice/site/page.html"},
      {{"fs", "upload", "tree", "/alice", "-r"},
       "To keep the folder, leave the file out with --exclude site"},
      // --force overwrites files, never a folder.
      {{"fs", "upload", "tree", "/alice", "-r", "--force"},
       "To keep the folder, leave the file out with --exclude site"},
      {{"fs", "mv", "/alice/a.txt", "/alice/site"},
       "To put it inside the folder, use /alice/site/a.txt"},
  };
  for (const Case& c : cases) {
    RunResult r = box_.Vn(c.args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    // The count covers the folder at any depth: index.html directly in it and main.css below css
    // make 2 files.
    EXPECT_THAT(r.err, HasSubstr("/alice/site is a folder holding 2 files\n"
                                 "hint: " +
                                 c.hint + rm_hint))
        << c.args[1];
    EXPECT_EQ(r.out, "");
  }
  RunResult j =
      box_.Vn({"fs", "write", "/alice/site", "--text", "x", "--json"});
  EXPECT_EQ(ErrorJSON(j)["code"], "is_a_folder") << Describe(j);
  // The converse: a folder moved onto a file would turn the file into it.
  RunResult onto_file =
      box_.Vn({"fs", "mv", "/alice/site", "/alice/a.txt", "--json"});
  EXPECT_TRUE(ExitedWith(onto_file, 1)) << Describe(onto_file);
  EXPECT_EQ(ErrorJSON(onto_file)["code"], "is_a_file") << Describe(onto_file);
  RunResult onto_file_text =
      box_.Vn({"fs", "mv", "/alice/site", "/alice/a.txt"});
  EXPECT_THAT(onto_file_text.err,
              HasSubstr("/alice/a.txt is a file\nhint: To keep the file, give "
                        "the folder a path that is free; to replace the file, "
                        "remove it first with vn fs rm "
                        "/alice/a.txt.\n"));
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/a.txt"}).out, "a");
  EXPECT_TRUE(Calls("ChangesetService/CreateChangeset").empty());
  // No blob may be uploaded either, so the refusal has to come before the file contents are sent
  // and not just before the changeset is made.
  EXPECT_TRUE(Calls("BlobService/UploadBlob").empty());
  EXPECT_EQ(Tree("/alice/site").size(), 2u);

  // Touching a folder changes nothing; removing it first lets a file take
  // its place, and the server replaced no folder.
  EXPECT_THAT(box_.Vn({"fs", "touch", "/alice/site"}).out,
              HasSubstr("already up to date"));
  // Removing the folder takes everything below it along, with no extra flag, and frees the path
  // for the upload that follows.
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "rm", "/alice/site"})));
  RunResult w = box_.Vn({"fs", "upload", "page.html", "/alice/site", "--json"});
  ASSERT_TRUE(Succeeded(w)) << Describe(w);
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/site"}).out, "<p>page</p>");
  auto cs = server_->Control(
      "changeset", {{"id", OutputJSON(w)["changeset_id"].get<std::string>()}});
  ASSERT_TRUE(cs);
  // The server keeps a list of folders that a changeset replaced. It must be empty here, because
  // the removal was a changeset of its own and the upload found the path free.
  EXPECT_EQ((*cs)["replaced_folders"], json::array());
}

// Server texts are shown with their control characters escaped, so that a
// name cannot colour the terminal or forge a line: the title vn fs builds
// from a file name names it escaped, and a title or commit message that holds
// them raw (made by another client) is escaped where it is printed, a
// message's line feeds staying line breaks (indented in a listing of one
// line an entry, so that no line of it reads as another entry).
TEST_F(FsCliTest, ServerTextsAreShownEscaped) {
  // The name holds a real line feed, which is legal in a path. The title built from it must
  // contain a backslash and an n in its place.
  RunResult w =
      box_.Vn({"fs", "write", "/alice/line\nfeed", "--text", "y", "--json"});
  ASSERT_TRUE(Succeeded(w)) << Describe(w);
  RunResult made =
      box_.Vn({"rpc", "call", "ChangesetService/CreateChangeset",
               R"({"authoring_slice":{"account":"alice","slice":"home"},)"
               R"("title":"raw\u001b[31mtitle\nsecond"})"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string raw_id = OutputJSON(made)["id"];
  // An author and a commit message with raw control characters, stored directly by the server,
  // supply the input for the two log formats below.
  ASSERT_TRUE(
      server_->Control("commit", {{"author", "ev\x1bil"},
                                  {"message", "raw\x1b[31m subject\nbody line"},
                                  {"files", {{"/alice/c.txt", "c"}}}}));
  struct Case {
    std::vector<std::string> args;
    std::string shows;
  };
  // A title shows its line feed as a visible \n, since it must stay on one line. A commit message
  // keeps the break, and its second line is indented below the subject in both log formats.
  for (const Case& c : std::vector<Case>{
           {{"cs", "list", "--slice", "alice/home"},
            "file write /alice/line\\nfeed\n"},
           {{"cs", "list", "--slice", "alice/home"},
            "raw\\x1b[31mtitle\\nsecond\n"},
           {{"cs", "show", raw_id}, "title: raw\\x1b[31mtitle\\nsecond\n"},
           {{"cs", "status", raw_id}, "title: raw\\x1b[31mtitle\\nsecond\n"},
           {{"log", "--slice", "alice/home"},
            "  file write /alice/line\\nfeed"},
           {{"log", "--slice", "alice/home"},
            "  raw\\x1b[31m subject\n              body line\n"},
           {{"log", "--slice", "alice/home", "--format", "medium"},
            "Author: ev\\x1bil\n"},
           {{"log", "--slice", "alice/home", "--format", "medium"},
            "    raw\\x1b[31m subject\n    body line\n"}}) {
    // Several cases run the same command with different expectations, so the trace includes the
    // expected text to tell them apart.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.shows);
    RunResult r = box_.Vn(c.args);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_THAT(r.out, HasSubstr(c.shows));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
    // This catches the file name being printed with its real line feed, which would spread one
    // entry over two lines.
    EXPECT_THAT(r.out, Not(HasSubstr("line\nfeed")));
  }
}

// A change the server refuses leaves no empty draft behind: the changeset the
// command made is abandoned, or named with the command that removes it.
TEST_F(FsCliTest, ARefusedChangeLeavesNoDraft) {
  // This write supplies the one submitted changeset in the tally below, and also the file that
  // makes mkdir /alice/f fail.
  ASSERT_TRUE(Succeeded(box_.Vn({"fs", "write", "/alice/f", "--text", "f"})));
  const std::vector<std::vector<std::string>> refused = {
      {"fs", "rm", "/alice/missing"},
      {"fs", "mv", "/alice/missing", "/alice/b"},
      {"fs", "mkdir", "/alice/f"},
  };
  for (const auto& args : refused) {
    RunResult r = box_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    // The command cleaned up after itself, so the error must not ask the user to do it.
    EXPECT_THAT(r.err, Not(HasSubstr("vn cs abandon"))) << args[1];
  }
  auto all = server_->Control("changesets");
  ASSERT_TRUE(all);
  std::vector<std::string> statuses;
  for (const json& c : (*all)["changesets"]) statuses.push_back(c["status"]);
  std::sort(statuses.begin(), statuses.end());
  // Three refused commands give three abandoned changesets, and the first write gives the
  // submitted one. A leftover draft would show up here as "draft".
  EXPECT_THAT(statuses,
              ElementsAre("abandoned", "abandoned", "abandoned", "submitted"));

  // The abandon fails as well: the error says which changeset stays.
  ASSERT_TRUE(server_->Control("fault",
                               {{"method", "ChangesetService/AbandonChangeset"},
                                {"code", "UNAVAILABLE"}}));
  RunResult r = box_.Vn({"fs", "rm", "/alice/missing"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The reason for the refusal must survive the second failure; the advice about the leftover
  // changeset is added to it and does not replace it.
  EXPECT_THAT(r.err, HasSubstr("no such file"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.err, m,
      std::regex("Changeset (\\w+) was left without content; remove it "
                 "with vn cs abandon (\\w+)\\.")))
      << r.err;
  // The id appears twice in the message, as the changeset left behind and as the argument of the
  // suggested command. Both must be the same for the advice to work.
  EXPECT_EQ(m[1], m[2]);
  const std::string id = m[1];
  EXPECT_EQ((*server_->Control("changeset", {{"id", id}}))["status"], "draft");
  // The command the error names removes it.
  RunResult abandon = box_.Vn({"cs", "abandon", id});
  // The test relies on the injected fault being spent by now, since this command goes through the
  // same AbandonChangeset method and has to succeed.
  ASSERT_TRUE(Succeeded(abandon)) << Describe(abandon);
  EXPECT_EQ((*server_->Control("changeset", {{"id", id}}))["status"],
            "abandoned");
}

// Texts that go to the server in string fields must be UTF-8: each command
// refuses one that is not, naming it, before it calls the server; contents go
// as bytes and pass.
TEST_F(FsCliTest, TextThatIsNotUTF8IsRefusedBeforeAnyCall) {
  const std::string bad = "caf\xe9";
  box_.WriteFile(box_.work() / "one.txt", "1");
  box_.WriteFile(box_.work() / "tree/ok.txt", "ok");
  // The bad byte sits in a file name on disk, next to a valid one, so the upload of tree meets it
  // while walking the folder and not in its arguments. This needs a file system that accepts
  // arbitrary bytes in names.
  box_.WriteFile(box_.work() / ("tree/" + bad + ".txt"), "latin-1 name");
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  // Each entry pairs a command with the words its error must use for the offending text. An
  // argument is named as the usage shows it, an option by its flag and a local file by its path,
  // with the bad byte escaped as \xe9. A new command that sends text belongs in this list.
  const std::vector<Case> cases = {
      {{"fs", "write", "/alice/" + bad, "--text", "x"},
       "argument <absolute-path>"},
      {{"fs", "ls", "/alice/" + bad}, "argument [remote-path]"},
      {{"fs", "upload", "one.txt", "/alice/one", "-m", bad}, "--message"},
      {{"fs", "upload", "tree", "/alice/tree", "-r"},
       "the name of local file \"" + (box_.work() / "tree").string() +
           "/caf\\xe9.txt\""},
      {{"tag", "create", bad}, "argument <name>"},
      {{"slice", "create", "alice/notes", "--description", bad},
       "--description"},
      {{"slice", "secret", "set", "alice/home", "TOKEN", bad},
       "argument [value]"},
      {{"secret", "create", "TOKEN", "--path", "/alice/" + bad}, "--path"},
      {{"group", "create", "@alice/" + bad}, "argument <@account/name>"},
      {{"agent", "create", bad}, "argument <name>"},
      {{"import", "https://git.test/" + bad, "--mount", "/alice/v"},
       "argument <source>"},
      {{"migrate", "github", "acme/" + bad}, "argument <owner/repo|https-url>"},
      {{"shell", "--slice", bad}, "--slice"},
      // Every other command that sends text, through the same check.
      {{"create", "-m", "msg " + bad}, "--message"},
      {{"cs", "list", "--status", bad}, "--status"},
      {{"cs", "edit", "cs_1", "--title", bad}, "--title"},
      {{"auto", "ls", "/alice/" + bad}, "argument [folder]"},
      {{"init", "alice/" + bad}, "argument <slice|account:slice>"},
      {{"log", "--path", "/alice/" + bad}, "--path"},
      {{"blame", "/alice/" + bad}, "argument <path>"},
      {{"search", bad}, "argument <query>"},
      {{"account", "set-profile", "alice", "--description", bad},
       "--description"},
      {{"feedback", "send", bad}, "argument [message]"},
      {{"runner", "start", "--name", bad}, "--name"},
      {{"rpc", "call", "RepositoryService/GetRef",
        "{\"ref_name\": \"" + bad + "\"}"},
       "argument [request-json]"},
  };
  for (const Case& c : cases) {
    // The count is taken anew for each case, because the upload of tree does reach the server and
    // would upset a total kept over the whole loop.
    const size_t calls = Calls("").size();
    RunResult r = box_.Vn(c.args);
    // A text given on the command line is refused before any call; a local
    // name is found while the upload is planned, after the home slice's
    // lookup.
    if (c.what.starts_with("argument") || c.what.starts_with("--")) {
      EXPECT_EQ(Calls("").size(), calls) << Describe(r);
    }
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.what + " is not valid UTF-8\nhint: "))
        << Describe(r);
    // The protobuf library logs its own complaint when it meets a string field that is not UTF-8.
    // Its name in stderr would mean that the text got as far as being serialised.
    EXPECT_THAT(r.err, Not(HasSubstr("libprotobuf"))) << Describe(r);
    // The command runs a second time with --json added, to check that the stable error code is
    // there as well as the text.
    EXPECT_EQ(ErrorJSON(box_.Vn([&] {
                auto a = c.args;
                a.push_back("--json");
                return a;
              }()))["code"],
              "invalid_utf8")
        << c.what;
  }
  // A text read from a file or standard input into a string field goes
  // through the same check, before any call.
  box_.WriteFile(box_.work() / "desc.md", "d\xe9j\xe0 vu\n");
  // Like Case, with the bad text arriving through a file or standard input, so the arguments
  // themselves are all valid.
  struct Read {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string what;
  };
  for (const Read& c : std::vector<Read>{
           {{"cs", "create", "-m", "t", "--description-file", "desc.md"},
            "",
            "the description read from desc.md"},
           {{"create", "-m", "t", "--description-file", "-"},
            "caf\xe9",
            "the description read from standard input"},
           {{"cs", "edit", "cs_1", "--description-file", "-"},
            "caf\xe9",
            "the description read from standard input"},
           {{"feedback", "send", "--stdin"},
            "caf\xe9",
            "the feedback read from standard input"}}) {
    const size_t calls = Calls("").size();
    RunResult r = box_.Vn(c.args, {.stdin_data = c.stdin_data});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.what + " is not valid UTF-8\nhint: "))
        << Describe(r);
    // Here the count must not move for any case, as the text is read and checked before the first
    // call.
    EXPECT_EQ(Calls("").size(), calls) << Describe(r);
  }
  // A secret value read from standard input is named, never shown.
  RunResult value = box_.Vn({"slice", "secret", "set", "alice/home", "TOKEN"},
                            {.stdin_data = "s3cr\xe9t"});
  EXPECT_THAT(value.err, HasSubstr("the value of TOKEN is not valid UTF-8"));
  // "s3cr" is the valid part before the bad byte. Looking for it makes sure that not even a piece
  // of the value is echoed.
  EXPECT_THAT(value.err, Not(HasSubstr("s3cr")));
  // The shell refuses the line.
  RunResult line =
      box_.Vn({"shell", "--quiet"}, {.stdin_data = "ls /alice/" + bad + "\n"});
  EXPECT_THAT(line.err, HasSubstr("error: the line is not valid UTF-8\n"));
  EXPECT_TRUE(Calls("ChangesetService/CreateChangeset").empty());
  EXPECT_TRUE(Calls("BlobService/UploadBlob").empty());
  // The checks cover everything run so far in this test. Even the upload of tree, which looks up
  // the home slice first, must stop before it lists a remote folder.
  EXPECT_TRUE(Calls("RepositoryService/ListDirectory").empty());

  // Bytes of any kind are contents.
  RunResult bytes = box_.Vn({"fs", "write", "/alice/latin1", "--text", bad});
  // The same bytes that were refused as a path are accepted as content and come back unchanged
  // from cat.
  ASSERT_TRUE(Succeeded(bytes)) << Describe(bytes);
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/latin1"}).out, bad);
  // A comparison sends no local name, and lists it.
  RunResult diff = box_.Vn({"fs", "diff", "tree", "/alice/tree"});
  ASSERT_TRUE(Succeeded(diff)) << Describe(diff);
  // The name is listed here with its raw byte, unlike in the upload error above, where it is shown
  // as \xe9.
  EXPECT_THAT(diff.out, HasSubstr("A  /alice/tree/" + bad + ".txt\n"));
}

// Names from the server are printed with their control characters escaped,
// never sent to the terminal as they are.
TEST_F(FsCliTest, NamesFromTheServerArePrintedEscaped) {
  // The names carry different kinds of control character: an escape sequence that sets the window
  // title and then clears the screen, a tab in a folder name, and U+009B, a single character that
  // terminals may read like ESC followed by [. The accented name is the counterexample that must
  // stay readable.
  ASSERT_TRUE(server_->Control("commit",
                               {{"files",
                                 {{"/alice/\x1b]0;owned\x07\x1b[2Jx.txt", "x"},
                                  {"/alice/tab\tdir/a", "a"},
                                  {"/alice/csi\u009b2J", "c"},
                                  {"/alice/plain \u00e9.md", "p"}}}}));
  RunResult ls = box_.Vn({"fs", "ls", "/alice"});
  ASSERT_TRUE(Succeeded(ls)) << Describe(ls);
  EXPECT_EQ(ls.out,
            "\\x1b]0;owned\\x07\\x1b[2Jx.txt\n"
            "csi\\u009b2J\n"
            "plain \u00e9.md\n"
            "tab\\tdir/\n");
  RunResult long_ls = box_.Vn({"fs", "ls", "-R", "-l", "/alice"});
  EXPECT_THAT(long_ls.out, HasSubstr("  tab\\tdir/a\n"));
  EXPECT_THAT(long_ls.out, Not(HasSubstr("\x1b")));
  // The shell prints its own listing, so the same rule is checked there too.
  RunResult shell =
      box_.Vn({"shell", "--quiet"}, {.stdin_data = "ls /alice\n"});
  EXPECT_THAT(shell.out, HasSubstr("\\x1b]0;owned\\x07\\x1b[2Jx.txt\n"));
  EXPECT_THAT(shell.out, Not(HasSubstr("\x1b")));
  // Comparing against the server lists its names the same way.
  std::filesystem::create_directories(box_.work() / "empty");
  // With an empty local folder each remote file counts as deleted, which makes the comparison
  // print all the names held by the server.
  RunResult diff = box_.Vn({"fs", "diff", "empty", "/alice"});
  EXPECT_THAT(diff.out, HasSubstr("D  /alice/\\x1b]0;owned"));
  EXPECT_THAT(diff.out, Not(HasSubstr("\x1b")));
}

}  // namespace
}  // namespace vn::e2e
