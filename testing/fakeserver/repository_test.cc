// The repository, changeset and workspace services of the test server
// through the real transport on loopback: history, checkouts, changesets
// and trees, path intents and validated workspace edits.
#include <gtest/gtest.h>

#include <map>

#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/fake_server_test_util.h"

namespace vn::fakeserver {
namespace {

using rpc::Code;

// Reads a whole checkout stream.
struct CheckoutRead {
  // A message with a header overwrites this field, so the last one received wins, although only
  // the first message has to carry one.
  pb::CheckoutHeader header;
  // Keyed by path and kept sorted by the map, which is what lets the tests compare whole listings.
  // A path sent twice keeps its later entry.
  std::map<std::string, pb::TreeEntry> entries;
  std::vector<std::string> removed;
  std::map<std::string, std::string> contents;  // by content hash
  // Counts received messages, so that the first can be told from those after it.
  int parts = 0;
};

// Merges the messages of one checkout into a single value. An error from opening the stream or
// from a receive becomes the error of the result, so a caller can pass the result straight to
// CodeOf, as the checks for a refused user do.
Result<CheckoutRead> ReadCheckout(pb::RepositoryServiceClient& repo,
                                  const pb::CheckoutRequest& req,
                                  const std::string& token) {
  Context ctx = Context::Background();
  VN_TRY(stream, repo.Checkout(ctx, req, FakeServerTest::As(token)));
  CheckoutRead out;
  for (;;) {
    // A null message without an error marks the normal end of the stream; a failed receive leaves
    // the function here instead.
    VN_TRY(msg, stream->Recv());
    if (msg == nullptr) break;
    // The count is raised in the left operand, so it rises for every message, while the comparison
    // sees the value from before and demands a header of the first message alone.
    if (out.parts++ == 0 && !msg->has_header())
      return Fail("the stream does not start with its header");
    if (msg->has_header()) out.header = msg->header();
    // A message without one of these parts yields the empty default of its protobuf field, so the
    // loops need no presence checks.
    for (const auto& e : msg->entries().entries()) out.entries[e.path()] = e;
    for (const auto& p : msg->removed().paths()) out.removed.push_back(p);
    for (const auto& c : msg->contents().contents())
      out.contents[c.content_hash()] = c.data();
  }
  return out;
}

// The keys come out in byte order, so expected lists must be written that way: "/acme/api/README"
// stands before "/acme/api/main.go" because capitals sort first.
std::vector<std::string> Keys(const std::map<std::string, pb::TreeEntry>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Gives each test the same four commits, two users and one slice. The expected messages, listings
// and contents in the tests follow from this seed, so a change to it reaches most of them.
class RepositoryTest : public FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    alice_ = User("alice");
    // This user is "bobby", not the "bob" who authors commits in the seed. He is absent from the
    // members of acme, which makes his token the one for refused calls.
    bob_ = User("bobby");
    // The "files" block becomes the oldest commit, "Seed files", and "commits" land on it in the
    // order written; null removes a file. At the head the web folder holds index.html with "<p>"
    // and css/site.css with "body{}", while css/old.css is gone. A fatal failure here keeps the
    // test body from running.
    ASSERT_TRUE(server_->Seed(nlohmann::json::parse(R"({
      "organizations": [{"slug": "acme", "members": {"alice": "owner"}}],
      "files": {"/acme/web/index.html": "<p>", "/acme/web/css/site.css": "body",
                "/acme/web/css/old.css": "old", "/acme/api/main.go": "package main",
                "/acme/secret/key": "k"},
      "slices": [{"account": "acme", "name": "web", "included_paths": ["/acme/web"]}],
      "commits": [
        {"author": "alice", "message": "Add api docs", "files": {"/acme/api/README": "api"}},
        {"author": "bob", "message": "Restyle", "files": {"/acme/web/css/site.css": "body{}"}},
        {"author": "alice", "message": "Drop old", "files": {"/acme/web/css/old.css": null}}
      ]})")));
  }

  // Asks the server at each call, so a value taken before a commit lands is not the head after it.
  std::string Head() {
    auto h = server_->Control("head", {});
    EXPECT_TRUE(h);
    return (*h)["commit_id"].get<std::string>();
  }

  // Joins the messages of successive pages into one list. The request is taken by value, so the
  // page tokens written into it never reach the caller's copy. A failed page is reported and ends
  // the walk with what was gathered so far.
  std::vector<std::string> Messages(pb::ListCommitsRequest req,
                                    const std::string& token,
                                    int* pages = nullptr) {
    std::vector<std::string> out;
    int n = 0;
    // The first request must go out while the token is still empty, so the test for an empty token
    // comes after the call.
    do {
      auto page = repo_->ListCommits(ctx_, req, As(token));
      EXPECT_TRUE(page) << page.error().Text();
      if (!page) break;
      n++;
      for (const auto& c : (*page)->commits()) out.push_back(c.message());
      // Only the token changes between pages; path, slice and limit stay as the caller set them.
      req.set_page_token((*page)->next_page_token());
    } while (!req.page_token().empty());
    if (pages != nullptr) *pages = n;
    return out;
  }

  // Names the seeded slice, whose one included path is /acme/web; files under /acme/api and
  // /acme/secret lie outside it.
  pb::SliceRef Web() {
    pb::SliceRef r;
    r.set_account("acme");
    r.set_slice("web");
    return r;
  }

  SeededUser alice_, bob_;
};

TEST_F(RepositoryTest, HistoryListsCommitsNewestFirstByPathAndSlice) {
  pb::ListCommitsRequest all;
  all.set_ref_name("refs/global/main");
  // Two commits a page make the four seeded ones span more than one page, so the tokens are
  // exercised as well.
  all.set_limit(2);
  int pages = 0;
  auto messages = Messages(all, alice_.token, &pages);
  // Older commits may lie below the seeded ones, so the size is a lower bound. It must hold before
  // the next check takes an iterator four places in.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{"Drop old", "Restyle", "Add api docs",
                                      "Seed files"}));
  // Rounds up the division by the page size: 4 messages need (4 + 1) / 2 = 2 pages, 5 need 3. An
  // extra empty page at the end would break the equality.
  EXPECT_EQ(pages, static_cast<int>((messages.size() + 1) / 2));

  pb::ListCommitsRequest by_path = all;
  // Zero replaces the limit of two. Both commits of this path must share a page, because the
  // answer edit further down changes the second commit of a page.
  by_path.set_limit(0);
  by_path.set_path("/acme/web/css/site.css");
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Seed files"}));
  pb::ListCommitsRequest by_slice = all;
  *by_slice.mutable_slice() = Web();
  // "Add api docs" drops out because it wrote nothing but /acme/api/README, which the slice does
  // not include.
  EXPECT_EQ(Messages(by_slice, alice_.token),
            (std::vector<std::string>{"Drop old", "Restyle", "Seed files"}));

  // A commit landed by another user through the control endpoint.
  auto landed = server_->Control(
      "commit", nlohmann::json::parse(R"({"author": "bob", "message": "Bob's",
                 "files": {"/acme/web/new.txt": "n"}})"));
  ASSERT_TRUE(landed) << landed.error().Text();
  EXPECT_EQ((*landed)["commit_id"], Head());
  // Called directly rather than through Messages because the author and the id are wanted; the
  // newest commit is the first on the first page.
  auto top = repo_->ListCommits(ctx_, by_slice, As(alice_.token));
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)->commits(0).author(), "bob");
  EXPECT_EQ((*top)->commits(0).id(), Head());
  // The listings asked before the commit are answered from the new head: the
  // walk kept of the old one is not read at the shifted places.
  EXPECT_EQ(
      Messages(by_slice, alice_.token),
      (std::vector<std::string>{"Bob's", "Drop old", "Restyle", "Seed files"}));
  // The new commit touched just new.txt, so the history of site.css stays as it was.
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Seed files"}));

  // A test's edit of the answer sees its commits as records.
  server_->controls().SetAnswerEdit(
      "RepositoryService/ListCommits", [](google::protobuf::Message& m) {
        // The cast holds because the edit is registered for ListCommits, whose answers have this
        // type.
        auto& page = static_cast<pb::ListCommitsResponse&>(m);
        // A fatal assertion leaves just the lambda, not the test, but it does keep the index below
        // in range.
        ASSERT_GE(page.commits_size(), 2);
        page.mutable_commits(1)->set_message("Edited");
      });
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Edited"}));
  server_->controls().SetAnswerEdit("RepositoryService/ListCommits", nullptr);

  // Bob is no member of acme: the slice and its paths are closed to him.
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, by_slice, As(bob_.token))),
            Code::kPermissionDenied);
  // This request names a path and no slice, and the refusal is kNotFound where the slice gave
  // kPermissionDenied, so the answer does not confirm that the path exists.
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, by_path, As(bob_.token))),
            Code::kNotFound);
  pb::ListCommitsRequest bad = all;
  bad.set_page_token("nonsense");
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, bad, As(alice_.token))),
            Code::kInvalidArgument);

  // A slice given by half, or one that does not exist, is refused.
  const struct {
    const char* account;
    const char* name;
    Code code;
  } slices[] = {{"acme", "", Code::kInvalidArgument},
                {"", "web", Code::kInvalidArgument},
                {"acme", "gone", Code::kNotFound}};
  for (const auto& c : slices) {
    // Each case starts from a request that is answered when it has no slice, so the slice fields
    // alone account for the refusal.
    pb::ListCommitsRequest r = all;
    r.mutable_slice()->set_account(c.account);
    r.mutable_slice()->set_slice(c.name);
    EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, r, As(alice_.token))), c.code)
        << c.account << "/" << c.name;
  }
}

TEST_F(RepositoryTest, HistoryAndBlameFollowAFileMovedWithAnEdit) {
  // Lands a commit and returns its id. On failure it records the error and returns an empty
  // string, so the test goes on and later comparisons with the id fail too.
  auto commit = [&](const char* body) {
    auto r = server_->Control("commit", nlohmann::json::parse(body));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  };
  std::string made = commit(R"({"message": "Add", "author": "alice",
      "files": {"/acme/web/a.txt": "one\ntwo\nthree\nfour\n"}})");
  // Moved and edited at once: the most similar removed file is its source.
  std::string moved = commit(R"({"message": "Move", "author": "bob",
      "files": {"/acme/web/b/a.txt": {"from": "/acme/web/a.txt",
                "content": "one\nTWO\nthree\nfour\n"},
                "/acme/web/index.html": null}})");

  // No slice is set, so the path alone selects the commits. The file's older commit is found under
  // its former name, a.txt in the web folder.
  pb::ListCommitsRequest req;
  req.set_path("/acme/web/b/a.txt");
  EXPECT_EQ(Messages(req, alice_.token),
            (std::vector<std::string>{"Move", "Add"}));
  // Moves are followed unless the request says otherwise. With following off, the history stops at
  // the commit that created the file under its present path.
  req.set_follow_moves(false);
  EXPECT_EQ(Messages(req, alice_.token), (std::vector<std::string>{"Move"}));

  pb::BlameFileRequest blame;
  blame.set_path("/acme/web/b/a.txt");
  *blame.mutable_slice() = Web();
  auto b = repo_->BlameFile(ctx_, blame, As(alice_.token));
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ((*b)->line_count(), 4);
  std::vector<std::pair<int, std::string>> ranges;
  for (const auto& r : (*b)->ranges())
    ranges.emplace_back(r.line_count(), r.commit_id());
  EXPECT_EQ(ranges, (std::vector<std::pair<int, std::string>>{
                        {1, made}, {1, moved}, {2, made}}));
  // Three ranges but two commits: a commit that owns several ranges is listed once.
  ASSERT_EQ((*b)->commits_size(), 2);
  EXPECT_EQ((*b)->commits(0).message(), "Add");

  // A folder exists but has no lines to blame, so its code differs from that of a missing path.
  blame.set_path("/acme/web/b");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(alice_.token))),
            Code::kFailedPrecondition);
  blame.set_path("/acme/web/nothing");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(alice_.token))),
            Code::kNotFound);
  // Back to a path that works for alice, so the refusal comes from the user and not from the path.
  blame.set_path("/acme/web/b/a.txt");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(bob_.token))),
            Code::kPermissionDenied);
}

// The move search compares the trees of a commit and its parent: a renamed
// folder, a file moved and edited beside an unrelated removal, a file moved
// out of a folder that the same commit emptied; log follows each and blame
// credits the lines that moved unchanged to the commits that wrote them.
// Blame answers are kept per head, so a commit on top is seen at once.
TEST_F(RepositoryTest,
       HistoryFollowsRenamedFoldersAndFilesMovedBesideRemovals) {
  auto commit = [&](const char* body) {
    auto r = server_->Control("commit", nlohmann::json::parse(body));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  };
  std::string docs = commit(R"({"message": "Docs", "author": "alice",
      "files": {"/acme/web/docs/faq.txt": "q\nr\n",
                "/acme/web/notes.txt": "a\nb\nc\nd\n"}})");
  // The id is dropped because a pure rename writes no lines, so no blame range below names it.
  commit(R"({"message": "Rename docs", "author": "alice",
      "files": {"/acme/web/manual": {"from": "/acme/web/docs"}}})");
  // Moves notes.txt into the renamed folder with its second line changed, while index.html is
  // removed in the same commit as an unrelated candidate for the source.
  std::string split = commit(R"({"message": "Split", "author": "bob",
      "files": {"/acme/web/manual/notes.txt": {"from": "/acme/web/notes.txt",
                "content": "a\nB\nc\nd\n"},
                "/acme/web/index.html": null}})");
  // The file leaves the folder it empties, beside another removal.
  commit(R"({"message": "Flatten", "author": "bob",
      "files": {"/acme/web/style.css": {"from": "/acme/web/css/site.css"},
                "/acme/web/manual/faq.txt": null}})");

  // A folder's history includes changes to files below it, so "Flatten" counts for manual through
  // the removal of faq.txt. notes.txt skips "Rename docs" because it was still outside the folder
  // then.
  const struct {
    const char* path;
    std::vector<std::string> messages;
  } logs[] = {
      {"/acme/web/manual", {"Flatten", "Split", "Rename docs", "Docs"}},
      {"/acme/web/manual/notes.txt", {"Split", "Docs"}},
      {"/acme/web/style.css", {"Flatten", "Restyle", "Seed files"}},
  };
  for (const auto& c : logs) {
    pb::ListCommitsRequest req;
    req.set_path(c.path);
    EXPECT_EQ(Messages(req, alice_.token), c.messages) << c.path;
    // Pages of one commit each follow the same moves.
    req.set_limit(1);
    // A page after the first may start before a move, when the file had its old name, although the
    // request still names the new one. The result must match the history read with the default
    // limit.
    EXPECT_EQ(Messages(req, alice_.token), c.messages) << c.path;
  }

  // Reduces a blame answer to pairs of line count and commit id. A failed call gives an empty
  // list, so the comparison fails without reading the missing answer.
  auto blame = [&](const char* path) {
    pb::BlameFileRequest req;
    req.set_path(path);
    *req.mutable_slice() = Web();
    std::vector<std::pair<int, std::string>> ranges;
    auto b = repo_->BlameFile(ctx_, req, As(alice_.token));
    EXPECT_TRUE(b) << b.error().Text();
    if (!b) return ranges;
    for (const auto& r : (*b)->ranges())
      ranges.emplace_back(r.line_count(), r.commit_id());
    return ranges;
  };
  using Ranges = std::vector<std::pair<int, std::string>>;
  // "a" is from "Docs", "B" from "Split", and "c" and "d" from "Docs" again. Ranges of one commit
  // join only when they are adjacent, hence two for "Docs".
  EXPECT_EQ(blame("/acme/web/manual/notes.txt"),
            (Ranges{{1, docs}, {1, split}, {2, docs}}));

  // A commit on top: the same question gets the new head's answer.
  std::string edit = commit(R"({"message": "Edit", "author": "alice",
      "files": {"/acme/web/manual/notes.txt": "a\nB\nc\nD\n"}})");
  // Changing "d" to "D" cuts the last range of two lines into one for "Docs" and one for "Edit".
  EXPECT_EQ(blame("/acme/web/manual/notes.txt"),
            (Ranges{{1, docs}, {1, split}, {1, docs}, {1, edit}}));
}

TEST_F(RepositoryTest, CheckoutSendsTheSliceAndDeltasSinceAListing) {
  pb::CheckoutRequest req;
  *req.mutable_slice() = Web();
  req.set_include_content(true);
  auto full = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(full) << full.error().Text();
  // The request names no earlier listing, so the answer is a full one.
  EXPECT_FALSE(full->header.delta());
  EXPECT_EQ(full->header.commit_id(), Head());
  EXPECT_EQ(full->header.slice().ref().slice(), "web");
  EXPECT_EQ(Keys(full->entries),
            (std::vector<std::string>{"/acme/web/css", "/acme/web/css/site.css",
                                      "/acme/web/index.html"}));
  // Two contents for three entries: the folder has none.
  EXPECT_EQ(full->contents, (std::map<std::string, std::string>{
                                {ContentHash("body{}"), "body{}"},
                                {ContentHash("<p>"), "<p>"}}));
  // A later delta needs both values, since a listing depends on the commit and on the slice
  // definition, and both change below.
  const std::string since_commit = full->header.commit_id();
  const std::string since_def = full->header.slice().definition_hash();

  // Main moves and the slice takes in a second folder.
  ASSERT_TRUE(
      server_->Commit({{.path = "/acme/web/css", .op = FileChange::Op::kDelete},
                       {.path = "/acme/web/index.html", .content = "<h1>"},
                       {.path = "/acme/web/app.js", .content = "js"}},
                      "Rework", "bob"));
  auto slice = slices_->ResolveSlice(
      ctx_,
      [&] {
        pb::ResolveSliceRequest r;
        *r.mutable_ref() = Web();
        return r;
      }(),
      As(alice_.token));
  ASSERT_TRUE(slice);
  pb::UpdateSliceDefinitionRequest update;
  update.set_slice_id((*slice)->id());
  *update.mutable_definition() = (*slice)->definition();
  update.mutable_definition()->add_included_paths("/acme/api");
  ASSERT_TRUE(slices_->UpdateSliceDefinition(ctx_, update, As(alice_.token)));

  req.set_since_commit_id(since_commit);
  req.set_since_definition_hash(since_def);
  auto delta = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(delta) << delta.error().Text();
  EXPECT_TRUE(delta->header.delta());
  EXPECT_NE(delta->header.slice().definition_hash(), since_def);
  // The two api files have not changed since the first listing; they appear because the new
  // definition takes them in. The two web files appear because main changed them.
  EXPECT_EQ(
      Keys(delta->entries),
      (std::vector<std::string>{"/acme/api/README", "/acme/api/main.go",
                                "/acme/web/app.js", "/acme/web/index.html"}));
  EXPECT_EQ(delta->removed, (std::vector<std::string>{"/acme/web/css"}))
      << "a removed folder stands for what was below it";
  // One content for each of the four files listed above.
  EXPECT_EQ(delta->contents.size(), 4u);
  EXPECT_EQ(delta->contents[ContentHash("<h1>")], "<h1>");

  // A listing the server does not know gets the whole listing; without
  // contents asked for none are sent.
  req.set_since_definition_hash("sha256:unknown");
  req.set_include_content(false);
  auto whole = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->header.delta());
  EXPECT_TRUE(whole->removed.empty());
  EXPECT_TRUE(whole->contents.empty());
  // Same four files as in the delta: with css deleted, nothing in the slice has stayed unchanged
  // since the first listing.
  EXPECT_EQ(whole->entries.size(), 4u);

  EXPECT_EQ(CodeOf(ReadCheckout(*repo_, req, bob_.token)),
            Code::kPermissionDenied);

  // A root tree checkout of chosen paths, as the runner asks for one.
  pb::CheckoutRequest tree;
  // The tree is that of the commit before "Rework", so css/site.css can still be read although
  // main has since deleted the folder.
  tree.set_root_tree_id((*repo_->GetCommit(
                             ctx_,
                             [&] {
                               pb::GetCommitRequest r;
                               r.set_commit_id(since_commit);
                               return r;
                             }(),
                             As(alice_.token)))
                            ->root_tree_id());
  // A chosen folder brings the file below it but, unlike in the slice listing, no entry of its
  // own.
  tree.add_paths("/acme/web/css");
  tree.add_paths("/acme/api/main.go");
  tree.set_include_content(true);
  auto part = ReadCheckout(*repo_, tree, alice_.token);
  ASSERT_TRUE(part) << part.error().Text();
  EXPECT_EQ(Keys(part->entries),
            (std::vector<std::string>{"/acme/api/main.go",
                                      "/acme/web/css/site.css"}));
  EXPECT_EQ(part->contents[ContentHash("body{}")], "body{}");
}

// A dependency tree built, edited, restacked and landed through the
// services, with the controls a command test drives.
TEST_F(RepositoryTest, ChangesetsAndTreesOverTheTransport) {
  auto changesets = pb::NewChangesetServiceClient(channel_);
  auto stacks = pb::NewChangesetStackServiceClient(channel_);
  auto checks = pb::NewCheckServiceClient(channel_);
  // Stores the content and returns an edit that refers to it by hash. The edit has no path yet;
  // the caller must set one after copying it into a request.
  auto upload = [&](const std::string& content) {
    pb::UploadBlobRequest up;
    *up.mutable_slice() = Web();
    up.set_content_hash(ContentHash(content));
    up.set_data(content);
    EXPECT_TRUE(blobs_->UploadBlob(ctx_, up, As(alice_.token)));
    pb::FileEdit e;
    e.set_op("upsert");
    e.set_content_hash(ContentHash(content));
    return e;
  };

  pb::CreateStackRequest create;
  *create.mutable_authoring_slice() = Web();
  create.set_target_ref("refs/global/main");
  create.set_title("Feature");
  auto tree = stacks->CreateStack(ctx_, create, As(alice_.token));
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_TRUE((*tree)->id().starts_with("stk_"));
  // The tree is based on the head at the time it is created.
  EXPECT_EQ((*tree)->base_commit_id(), Head());
  EXPECT_EQ(CodeOf(stacks->CreateStack(ctx_, create, As(bob_.token))),
            Code::kPermissionDenied);

  pb::AddStackEntryRequest add;
  add.set_stack_id((*tree)->id());
  add.set_title("Root");
  // No parent is set in the request at this point, which makes this entry the root of the tree.
  auto root = stacks->AddStackEntry(ctx_, add, As(alice_.token));
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_TRUE((*root)->id().starts_with("cs_"));
  EXPECT_EQ((*root)->status(), "draft");

  pb::UpdateChangesetRequest up;
  up.set_changeset_id((*root)->id());
  up.set_base_commit_id(Head());
  *up.add_file_edits() = upload("<h2>");
  // Set after the assignment above, which replaces the whole edit.
  up.mutable_file_edits(0)->set_path("/acme/web/index.html");
  auto root_ps = changesets->UpdateChangeset(ctx_, up, As(alice_.token));
  ASSERT_TRUE(root_ps) << root_ps.error().Text();
  // The edit was sent with a content hash alone; the blob id is filled in by the server.
  EXPECT_EQ(root_ps->get()->file_edits(0).blob_id(), BlobId("<h2>"));

  add.set_title("Child");
  // The request is reused from the root entry, so the stack id is already in it.
  add.set_parent_changeset_id((*root)->id());
  auto child = stacks->AddStackEntry(ctx_, add, As(alice_.token));
  ASSERT_TRUE(child);
  pb::UpdateChangesetRequest child_up;
  child_up.set_changeset_id((*child)->id());
  // The child builds on the root's patchset, not on a commit, because the root has not landed. The
  // expected parent id makes the update fail if it is not the parent's current patchset.
  child_up.set_base_kind("patchset");
  child_up.set_base_patchset_id((*root_ps)->id());
  child_up.set_expected_parent_patchset_id((*root_ps)->id());
  *child_up.add_file_edits() = upload("js");
  child_up.mutable_file_edits(0)->set_path("/acme/web/app.js");
  ASSERT_TRUE(changesets->UpdateChangeset(ctx_, child_up, As(alice_.token)));
  // Nothing but this field differs from the update accepted just before, so it is the cause of the
  // refusal.
  child_up.set_expected_parent_patchset_id("ps_stale");
  EXPECT_EQ(
      CodeOf(changesets->UpdateChangeset(ctx_, child_up, As(alice_.token))),
      Code::kFailedPrecondition);

  pb::GetStackRequest get;
  get.set_stack_id((*tree)->id());
  auto read = stacks->GetStack(ctx_, get, As(alice_.token));
  ASSERT_TRUE(read);
  ASSERT_EQ((*read)->entries_size(), 2);
  EXPECT_EQ((*read)->root_entry_id(), (*root)->id());
  EXPECT_EQ((*read)->entries(1).parent_changeset_id(), (*root)->id());
  EXPECT_EQ((*read)->entries(1).depth(), 1);
  // Still 1 after two updates: the refused one left no patchset behind.
  EXPECT_EQ((*read)->entries(1).changeset().current_patchset_number(), 1);

  // A prefix of the id finds the changeset; the diff comes from the stored
  // contents.
  pb::GetChangesetRequest by_prefix;
  // Nine characters are the "cs_" lead and six more of the id.
  by_prefix.set_changeset_id((*child)->id().substr(0, 9));
  auto found = changesets->GetChangeset(ctx_, by_prefix, As(alice_.token));
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ((*found)->id(), (*child)->id());
  EXPECT_EQ(CodeOf(changesets->GetChangeset(ctx_, by_prefix, As(bob_.token))),
            Code::kPermissionDenied);
  pb::DiffChangesetRequest diff;
  diff.set_changeset_id((*root)->id());
  auto d = changesets->DiffChangeset(ctx_, diff, As(alice_.token));
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(std::vector<std::string>((*d)->changed_paths().begin(),
                                     (*d)->changed_paths().end()),
            (std::vector<std::string>{"/acme/web/index.html"}));
  EXPECT_NE((*d)->diff().find("-<p>"), std::string::npos) << (*d)->diff();
  EXPECT_NE((*d)->diff().find("+<h2>"), std::string::npos) << (*d)->diff();

  // A required check holds the tree submit until a result is reported.
  ASSERT_TRUE(server_->Control(
      "submit-policy", {{"slice", "acme/web"}, {"required_checks", {"lint"}}}));
  // The same request is sent twice, first while the check has no result and again once results are
  // in.
  pb::SubmitStackRequest submit;
  submit.set_stack_id((*tree)->id());
  auto held = stacks->SubmitStack(ctx_, submit, As(alice_.token));
  ASSERT_TRUE(held) << held.error().Text();
  // A held submit is a successful call; the reasons are found in the result of each entry.
  EXPECT_EQ((*held)->status(), "partial");
  EXPECT_EQ((*held)->results(0).blocked_reason(),
            "required check \"lint\" has no result");
  // The child is held by its parent, not by its own missing check.
  EXPECT_EQ((*held)->results(1).blocked_reason(), "BlockedOnStackParent");
  // The policy is set on the slice that both changesets belong to, so each needs its own passed
  // result.
  for (const auto& id : {(*root)->id(), (*child)->id()}) {
    ASSERT_TRUE(server_->Control(
        "check-result",
        {{"changeset", id}, {"check", "lint"}, {"status", "passed"}}));
  }
  pb::ListCheckRunsRequest runs;
  runs.set_changeset_id((*root)->id());
  auto listed = checks->ListCheckRuns(ctx_, runs, As(alice_.token));
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)->runs_size(), 1);
  EXPECT_EQ((*listed)->runs(0).check_name(), "lint");

  auto landed = stacks->SubmitStack(ctx_, submit, As(alice_.token));
  ASSERT_TRUE(landed) << landed.error().Text();
  EXPECT_EQ((*landed)->status(), "submitted");
  auto closed = stacks->GetStack(ctx_, get, As(alice_.token));
  EXPECT_EQ((*closed)->status(), "closed");
  auto record = server_->Control("changeset", {{"id", (*child)->id()}});
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ((*record)["status"], "submitted");
  // The child's commit is the head, so it landed last, on top of its parent.
  EXPECT_EQ((*record)["commit_id"], Head());
  pb::ReadFileRequest read_file;
  read_file.set_path("/acme/web/app.js");
  EXPECT_EQ((*repo_->ReadFile(ctx_, read_file, As(alice_.token)))->data(),
            "js");
}

TEST_F(RepositoryTest, PathIntentsLapseAndOnlyTheirOwnerWithdrawsThem) {
  auto changesets = pb::NewChangesetServiceClient(channel_);
  ASSERT_TRUE(server_->Seed(nlohmann::json::parse(
      R"({"users": [{"username": "carol", "token": "t-carol"}]})")));
  // Carol writes in the slice too.
  server_->state().With([&](Model& m) {
    // Without this role carol's failed withdrawal could come from having no access to the slice,
    // rather than from not owning the intent.
    m.FindSlice("acme", "web")
        ->members.push_back(
            {.subject_id = m.FindByUsername("carol")->id, .role = "writer"});
  });
  pb::CreatePathIntentRequest create;
  *create.mutable_slice() = Web();
  create.set_pattern("/acme/web/css/**");
  create.set_message("restyling");
  create.set_ttl_seconds(60);
  auto intent = changesets->CreatePathIntent(ctx_, create, As(alice_.token));
  ASSERT_TRUE(intent) << intent.error().Text();
  EXPECT_EQ((*intent)->username(), "alice");
  // Seven days are 604800 seconds, so this is one second more.
  create.set_ttl_seconds(604801);
  EXPECT_EQ(
      CodeOf(changesets->CreatePathIntent(ctx_, create, As(alice_.token))),
      Code::kInvalidArgument);

  pb::ListPathIntentsRequest list;
  *list.mutable_slice() = Web();
  // A count of one also shows that the refused request stored nothing.
  EXPECT_EQ(
      (*changesets->ListPathIntents(ctx_, list, As("t-carol")))->intents_size(),
      1);
  pb::DeletePathIntentRequest del;
  del.set_intent_id((*intent)->id());
  EXPECT_EQ(CodeOf(changesets->DeletePathIntent(ctx_, del, As("t-carol"))),
            Code::kPermissionDenied);
  // One second past the 60 the intent was given, on the server's clock, so the test does not have
  // to wait.
  server_->AdvanceClock(std::chrono::seconds(61));
  EXPECT_EQ(
      (*changesets->ListPathIntents(ctx_, list, As("t-carol")))->intents_size(),
      0);
  // Even the owner finds nothing to withdraw once the intent has lapsed.
  EXPECT_EQ(CodeOf(changesets->DeletePathIntent(ctx_, del, As(alice_.token))),
            Code::kNotFound);
}

TEST_F(RepositoryTest, WorkspaceEditsAreValidatedAndRunsListed) {
  auto workspaces = pb::NewWorkspaceServiceClient(channel_);
  auto automations = pb::NewAutomationServiceClient(channel_);
  // Puts the content straight into the server's model, so the edit below can refer to a stored
  // hash without an upload.
  const Blob blob =
      server_->state().With([](Model& m) { return m.PutBlob("new"); });
  pb::ValidateWorkspaceDiffRequest req;
  // The id is the account and the slice joined by a colon; the case with "acme" alone is refused
  // below.
  req.mutable_workspace()->set_id("acme:web");
  req.set_base_commit_id(Head());
  pb::FileEdit* add = req.add_file_edits();
  add->set_op("upsert");
  add->set_path("/acme/web/new.txt");
  add->set_content_hash(blob.content_hash);
  // A rename names both paths and needs no content hash.
  pb::FileEdit* mv = req.add_file_edits();
  mv->set_op("rename");
  mv->set_old_path("/acme/web/index.html");
  mv->set_path("/acme/web/home.html");
  auto v = workspaces->ValidateWorkspaceDiff(ctx_, req, As(alice_.token));
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(
      std::vector<std::string>((*v)->affected_paths().begin(),
                               (*v)->affected_paths().end()),
      (std::vector<std::string>{"/acme/web/home.html", "/acme/web/index.html",
                                "/acme/web/new.txt"}));
  // The bases line up with the affected paths above: index 1 is index.html, which the base commit
  // has, and index 2 is new.txt, which it lacks.
  EXPECT_TRUE((*v)->path_bases(1).exists());
  EXPECT_FALSE((*v)->path_bases(2).exists());

  struct Case {
    const char* name;
    std::string workspace, path, token;
    Code code;
  };
  for (const Case& c : {Case{"outside the slice", "acme:web", "/acme/api/x",
                             alice_.token, Code::kPermissionDenied},
                        Case{"not a member", "acme:web", "/acme/web/x",
                             bob_.token, Code::kPermissionDenied},
                        Case{"no slice", "acme", "/acme/web/x", alice_.token,
                             Code::kInvalidArgument}}) {
    // A copy of the valid request, with the workspace, the first path and the token taken from the
    // case; the rename stays as it was.
    pb::ValidateWorkspaceDiffRequest bad = req;
    bad.mutable_workspace()->set_id(c.workspace);
    bad.mutable_file_edits(0)->set_path(c.path);
    EXPECT_EQ(CodeOf(workspaces->ValidateWorkspaceDiff(ctx_, bad, As(c.token))),
              c.code)
        << c.name;
  }

  // Runs that a test creates are listed newest first for their changeset.
  auto cs = server_->state().With([&](Model& m) {
    // The changeset is made directly in the model, and just its id leaves the closure, so no
    // reference into the model outlives the call.
    return NewChangeset(m, *m.FindSlice("acme", "web"),
                        Principal{alice_.subject_id, ""}, "", "Runs", "")
        .cs.id();
  });
  for (const char* status : {"failed", "succeeded"}) {
    ASSERT_TRUE(server_->Control("automation-run",
                                 {{"changeset", cs}, {"status", status}}));
  }
  pb::ListAutomationRunsRequest list;
  list.set_changeset_id(cs);
  auto runs = automations->ListAutomationRuns(ctx_, list, As(alice_.token));
  ASSERT_TRUE(runs) << runs.error().Text();
  ASSERT_EQ((*runs)->runs_size(), 2);
  // Created last, therefore listed first.
  EXPECT_EQ((*runs)->runs(0).status(), "succeeded");
  EXPECT_EQ((*runs)->runs(1).changeset_id(), cs);
  EXPECT_EQ(CodeOf(automations->ListAutomationRuns(ctx_, list, As(bob_.token))),
            Code::kPermissionDenied);
}

}  // namespace
}  // namespace vn::fakeserver
