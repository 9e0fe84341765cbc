// The server's model through its own interface: the content store, commits
// and trees, without the transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {
namespace {

using Op = FileChange::Op;

FileChange Write(std::string path, std::string content) {
  return {.path = std::move(path), .content = std::move(content)};
}
FileChange Delete(std::string path) {
  return {.path = std::move(path), .op = Op::kDelete};
}

// A model as the server starts it: the initial commit on the main line.
Model Fresh() {
  Model m;
  EXPECT_TRUE(m.Commit({}, "vornwell", "Initial commit"));
  return m;
}

std::string RootOf(const Model& m, const std::string& commit) {
  return m.FindCommit(commit)->root_tree_id();
}

TEST(ModelContents, OneStoreFoundByEitherHash) {
  Model m;
  const Blob& b = m.PutBlob("hello");
  EXPECT_EQ(b.content_hash, ContentHash("hello"));
  EXPECT_EQ(b.id, BlobId("hello"));
  EXPECT_NE(b.id, b.content_hash);
  ASSERT_NE(m.FindBlob(b.id), nullptr);
  EXPECT_EQ(m.FindBlob(b.id), m.FindBlob(b.content_hash));
  EXPECT_EQ(*m.FindBlob(b.id)->data, "hello");
  EXPECT_EQ(m.FindBlob(ContentHash("other")), nullptr);
  // The same content again is the same record, not a second copy.
  EXPECT_EQ(&m.PutBlob("hello"), m.FindBlob(b.id));
  EXPECT_EQ(m.blobs.size(), 1u);
}

// Tree ids depend only on what the directories hold: one commit of many
// changes and the same changes one commit at a time give the same trees, and
// an untouched directory keeps its tree id across commits.
TEST(ModelHistory, TreeIdsAreStablePerDirectory) {
  std::vector<FileChange> changes;
  for (int i = 0; i < 300; i++) {
    changes.push_back(Write("/acme/d" + std::to_string(i % 7) + "/f" +
                                std::to_string(i) + ".txt",
                            "content " + std::to_string(i)));
  }
  changes.push_back(Write("/acme/d1/f1.txt", "rewritten"));
  changes.push_back(Delete("/acme/d2/f2.txt"));

  Model batch = Fresh();
  auto one = batch.Commit(changes, "seed", "all at once");
  ASSERT_TRUE(one) << one.error().Text();
  Model steps = Fresh();
  std::string last;
  for (const auto& ch : changes) {
    auto id = steps.Commit({ch}, "seed", "one change");
    ASSERT_TRUE(id) << id.error().Text();
    last = *id;
  }
  EXPECT_EQ(RootOf(batch, *one), RootOf(steps, last));
  EXPECT_EQ(*batch.FindBlob(batch.Lookup(RootOf(batch, *one), "/acme/d1/f1.txt")
                                ->content_hash)
                 ->data,
            "rewritten");
  EXPECT_FALSE(batch.Lookup(RootOf(batch, *one), "/acme/d2/f2.txt"));

  auto next = batch.Commit({Write("/acme/d3/new", "n")}, "bob", "touch d3");
  ASSERT_TRUE(next);
  std::string before = RootOf(batch, *one), after = RootOf(batch, *next);
  EXPECT_EQ(batch.Lookup(before, "/acme/d4")->tree_id,
            batch.Lookup(after, "/acme/d4")->tree_id);
  EXPECT_NE(batch.Lookup(before, "/acme/d3")->tree_id,
            batch.Lookup(after, "/acme/d3")->tree_id);
  EXPECT_NE(before, after);
}

TEST(ModelHistory, CommitsChainOnTheMainLine) {
  Model m = Fresh();
  auto a = m.Commit({Write("/acme/a", "1")}, "alice", "first");
  auto b = m.Commit({Write("/acme/b", "2"), Write("/acme/x/y", "3")}, "bob",
                    "second", "cs_00ff");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(m.HeadCommitId(), *b);
  EXPECT_EQ(m.FindRef(kMainRef)->updated_by(), "bob");
  const pb::Commit& c = *m.FindCommit(*b);
  EXPECT_EQ(c.parent_ids(0), *a);
  EXPECT_EQ(c.author(), "bob");
  EXPECT_EQ(c.message(), "second");
  EXPECT_EQ(c.changeset_id(), "cs_00ff");
  EXPECT_EQ(std::vector<std::string>(c.changed_paths().begin(),
                                     c.changed_paths().end()),
            (std::vector<std::string>{"/acme/b", "/acme/x/y"}));
  auto line = m.MainLine();
  ASSERT_EQ(line.size(), 3u);
  EXPECT_EQ(line[0], *b);
  EXPECT_EQ(line[1], *a);
  // The same changes again still make a commit of their own.
  auto again = m.Commit({Write("/acme/b", "2")}, "bob", "second");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *b);
  EXPECT_EQ(RootOf(m, *again), RootOf(m, *b));
}

TEST(ModelHistory, RefusedChangesLeaveTheMainLineAlone) {
  struct Case {
    const char* name;
    std::vector<FileChange> changes;
    rpc::Code code;
  };
  const std::vector<Case> cases = {
      {"delete of a missing file", {Delete("/acme/none")}, rpc::Code::kNotFound},
      {"delete below a missing folder",
       {Delete("/acme/no/such")},
       rpc::Code::kNotFound},
      {"file below a file",
       {Write("/acme/a/below", "x")},
       rpc::Code::kFailedPrecondition},
      {"file over a folder",
       {Write("/acme/dir", "x")},
       rpc::Code::kFailedPrecondition},
      {"dot segment", {Write("/acme/../x", "x")}, rpc::Code::kInvalidArgument},
      {"the root", {Write("/", "x")}, rpc::Code::kInvalidArgument},
      {"a good change before a bad one",
       {Write("/acme/ok", "x"), Delete("/acme/none")},
       rpc::Code::kNotFound},
  };
  for (const auto& c : cases) {
    Model m = Fresh();
    ASSERT_TRUE(
        m.Commit({Write("/acme/a", "1"), Write("/acme/dir/f", "2")}, "s", "s"));
    std::string head = m.HeadCommitId();
    auto r = m.Commit(c.changes, "s", "bad");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(rpc::CodeOf(r.error()), c.code) << c.name;
    EXPECT_EQ(m.HeadCommitId(), head) << c.name;
  }
}

TEST(ModelHistory, FoldersLinksAndDeletedFoldersRecreated) {
  Model m = Fresh();
  ASSERT_TRUE(m.Commit({{.path = "/acme/empty", .op = Op::kMkdir},
                        {.path = "/acme/l", .op = Op::kSymlink, .content = "a"},
                        Write("/acme/d/f", "1")},
                       "s", "s"));
  std::string root = RootOf(m, m.HeadCommitId());
  EXPECT_EQ(m.Lookup(root, "/acme/empty")->kind, pb::ENTRY_KIND_DIRECTORY);
  EXPECT_EQ(m.Lookup(root, "/acme/l")->symlink_target, "a");
  // Deleting a folder and writing below its name again in one commit leaves
  // only the new file.
  ASSERT_TRUE(m.Commit({Delete("/acme/d"), Write("/acme/d/g", "2")}, "s", "s"));
  root = RootOf(m, m.HeadCommitId());
  EXPECT_FALSE(m.Lookup(root, "/acme/d/f"));
  EXPECT_TRUE(m.Lookup(root, "/acme/d/g"));
}

// Paths as the services hand them over: the root, repeated and trailing
// slashes, a path through a file, missing entries and an unknown root.
TEST(ModelHistory, LookupOfPathsByShape) {
  Model m = Fresh();
  ASSERT_TRUE(m.Commit({Write("/acme/d/f", "1"), Write("/acme/top", "2")},
                       "s", "s"));
  const std::string root = RootOf(m, m.HeadCommitId());
  struct Case {
    const char* path;
    bool found;
    pb::EntryKind kind;
  };
  const Case cases[] = {
      {"/acme/d/f", true, pb::ENTRY_KIND_FILE},
      {"acme/d/f", true, pb::ENTRY_KIND_FILE},
      {"//acme//d/f", true, pb::ENTRY_KIND_FILE},
      {"/acme/d/", true, pb::ENTRY_KIND_DIRECTORY},
      {"/acme", true, pb::ENTRY_KIND_DIRECTORY},
      {"/acme/top/", true, pb::ENTRY_KIND_FILE},
      {"/acme/top/x", false, {}},
      {"/acme/d/f/g", false, {}},
      {"/acme/missing", false, {}},
      {"/acme/d/missing/f", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto item = m.Lookup(root, c.path);
    const TreeItem* in_place = m.FindItem(root, c.path);
    ASSERT_EQ(item.has_value(), c.found);
    ASSERT_EQ(in_place != nullptr, c.found);
    if (!c.found) continue;
    EXPECT_EQ(item->kind, c.kind);
    EXPECT_EQ(in_place->kind, c.kind);
    EXPECT_EQ(in_place->tree_id, item->tree_id);
    EXPECT_EQ(in_place->blob_id, item->blob_id);
  }
  // The root itself is a directory entry made up on the spot; no stored
  // entry holds it.
  for (const char* p : {"", "/", "//"}) {
    SCOPED_TRACE(p);
    auto item = m.Lookup(root, p);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, pb::ENTRY_KIND_DIRECTORY);
    EXPECT_EQ(item->tree_id, root);
    EXPECT_EQ(m.FindItem(root, p), nullptr);
  }
  EXPECT_FALSE(m.Lookup("no-such-tree", "/acme"));
  EXPECT_FALSE(m.Lookup("no-such-tree", "/"));
  EXPECT_EQ(m.FindItem("no-such-tree", "/acme"), nullptr);
}

}  // namespace
}  // namespace vn::fakeserver
