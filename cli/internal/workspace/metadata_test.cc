/*
 * Pins the byte form of the workspace's metadata records, the rules for reading them back, the
 * search for the workspace root and the path rules. Most tests write through the call under test
 * and then look at the disk with Get, Stat or ReadDirNames, so a changed key order, escape or file
 * mode shows up as a plain mismatch. Errors are checked by kind with Is and by payload with As,
 * and in places by their full text. The tests that compare modes set the umask first, because the
 * expected bits depend on it.
 */
#include "cli/internal/workspace/metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/internal/workspace/workspace_test_util.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using testutil::Get;
using testutil::Put;
using testutil::TempDir;

TEST(Records, JSONFormsKeepDeclaredOrderAndOmitEmpties) {
  TempDir t;
  State st{.current_changeset_id = "cs<1>",
           .current_patchset_id = "",
           .base_commit_id = "c&1"};
  ASSERT_TRUE(WriteJSONFile(t / "state.json", st, 0644));
  EXPECT_EQ(Get(t / "state.json"),
            "{\n"
            "  \"current_changeset_id\": \"cs\\u003c1\\u003e\",\n"
            "  \"current_patchset_id\": \"\",\n"
            "  \"base_commit_id\": \"c\\u00261\"\n"
            "}\n");

  UserConfig uc{.server_addr = "h:443", .token = "t"};
  ASSERT_TRUE(WriteCompactJSONFile(t / "u.json", uc, 0600));
  // subject_id stands in the file though empty, while aliases and attach_conversation have no key
  // until they are set.
  EXPECT_EQ(
      Get(t / "u.json"),
      "{\"server_addr\":\"h:443\",\"token\":\"t\",\"subject_id\":\"\"}\n");
  // An explicit false has to stay distinct from never set: it is written to the file, and after
  // the read below the setting counts as configured but not enabled.
  uc.SetAttachConversation(false);
  // Given with z first, yet expected with a first: aliases are written in key order, so the bytes
  // don't depend on how they were entered.
  uc.aliases = {{"z", "sync"}, {"a", "status"}};
  ASSERT_TRUE(WriteCompactJSONFile(t / "u.json", uc, 0600));
  EXPECT_EQ(Get(t / "u.json"),
            "{\"server_addr\":\"h:443\",\"token\":\"t\",\"subject_id\":\"\","
            "\"aliases\":{\"a\":"
            "\"status\",\"z\":\"sync\"},\"attach_conversation\":false}\n");

  UserConfig back;
  ASSERT_TRUE(ReadJSONFile(t / "u.json", &back));
  EXPECT_TRUE(back.AttachConversationConfigured());
  EXPECT_FALSE(back.AttachConversationEnabled());
  EXPECT_EQ(back.aliases, uc.aliases);

  ConflictState cs{.old_base_commit_id = "o", .new_base_commit_id = "n"};
  cs.conflicts.push_back({.path = "/a/b",
                          .conflict_class = "add/add",
                          .local_content_hash = "sha256:x"});
  cs.conflicts[0].hunks.push_back(
      {.start_line = 3, .end_line = 5, .ours = "x\n"});
  ASSERT_TRUE(WriteJSONFile(t / "c.json", cs, 0644));
  ConflictState cs2;
  ASSERT_TRUE(ReadJSONFile(t / "c.json", &cs2));
  // Compares the serialized forms, so a field that the JSON leaves out would not show up as a
  // difference here.
  EXPECT_EQ(encoding::MarshalJSON(ToJson(cs2)),
            encoding::MarshalJSON(ToJson(cs)));
  // Nothing gave a base_fingerprint, so its key must be absent rather than present and empty.
  EXPECT_EQ(Get(t / "c.json").find("base_fingerprint"), std::string::npos);
}

TEST(Records, ReadingKeepsUnknownAndMissingKeysHarmless) {
  TempDir t;
  Put(t / "slice.json",
      R"({"account":"acme","extra":[1,2],"included_paths":null})");
  // The target starts out filled to show what a read replaces: account comes from the file, slice
  // has no key there and keeps "kept", included_paths is null and ends up empty, and the unknown
  // key extra is passed over.
  Config cfg{.slice = "kept", .included_paths = {"/x"}};
  ASSERT_TRUE(ReadJSONFile(t / "slice.json", &cfg));
  EXPECT_EQ(cfg.account, "acme");
  EXPECT_EQ(cfg.slice, "kept");
  EXPECT_TRUE(cfg.included_paths.empty());

  // A number for a string, a string for a list, truncated text and an array in place of the object
  // must each fail the read.
  for (const char* bad :
       {R"({"account": 5})", R"({"included_paths": "x"})", "{", "[1]"}) {
    Put(t / "bad.json", bad);
    EXPECT_FALSE(ReadJSONFile(t / "bad.json", &cfg)) << bad;
  }
  // A file that isn't there must stay recognizable as such, so that a caller can tell no record
  // from one that doesn't parse.
  auto missing = ReadJSONFile(t / "none.json", &cfg);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

TEST(FindRoot, StopsAtTheFirstMetadataDirectory) {
  TempDir t;
  // An empty object is enough: the search asks for the presence of slice.json, not for its
  // content.
  Put(t / "W/.vn/slice.json", "{}");
  ASSERT_TRUE(platform::MkdirAll(t / "W/sub/dir", 0755));
  EXPECT_EQ(*FindRoot(t / "W/sub/dir"), t / "W");
  EXPECT_EQ(*FindRoot(t / "W"), t / "W");

  // The nearer .vn has no slice.json. The search must stop there with an error though W above is
  // intact, or a command run in W/sub would act on the outer workspace.
  ASSERT_TRUE(platform::MkdirAll(t / "W/sub/.vn", 0755));
  auto damaged = FindRoot(t / "W/sub/dir");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Is(kErrWorkspaceDamaged));
  ASSERT_NE(damaged.error().As<DamagedError>(), nullptr);
  EXPECT_EQ(damaged.error().As<DamagedError>()->vn_dir, t / "W/sub/.vn");
  EXPECT_EQ(
      damaged.error().Text(),
      "found " + (t / "W/sub/.vn") +
          " without slice.json, so this workspace has lost its slice binding");

  // The start lies above W, and the search goes only upwards, so W is not found. This holds as
  // long as no directory above the temporary one has a .vn of its own.
  auto none = FindRoot(t.path());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kErrNotInWorkspace));
}

TEST(WriteAtomicFile, DirectoryModeFollowsTheFileMode) {
  TempDir t;
  ::umask(022);
  // Both parent directories are missing and get made by the write: a 0600 file gives a 0700
  // directory, a 0644 file a 0755 one.
  ASSERT_TRUE(WriteAtomicFile(t / "private/a", "x", 0600));
  ASSERT_TRUE(WriteAtomicFile(t / "shared/a", "x", 0644));
  EXPECT_EQ(platform::Stat(t / "private")->Perm(), 0700u);
  EXPECT_EQ(platform::Stat(t / "shared")->Perm(), 0755u);
  EXPECT_EQ(platform::Stat(t / "private/a")->Perm(), 0600u);
  // A temporary file left beside the result would appear in this listing.
  EXPECT_EQ(*platform::ReadDirNames(t / "shared"),
            std::vector<std::string>{"a"});
}

// A prepared record leaves the old file as it is until its commit, which
// writes what WriteJSONFile writes; one dropped uncommitted, flushed or not,
// leaves nothing behind.
TEST(PreparedFile, CommitReplacesAndDropLeavesTheOldFile) {
  TempDir t;
  ::umask(022);
  State before{.current_changeset_id = "cs_old"};
  State after{.current_changeset_id = "cs<new>", .base_commit_id = "c1"};
  ASSERT_TRUE(WriteJSONFile(t / ".vn/state.json", before, 0644));
  const std::string old_bytes = Get(t / ".vn/state.json");
  // The reference bytes for the commit. They are kept outside .vn so that the listings of .vn can
  // expect state.json alone.
  ASSERT_TRUE(WriteJSONFile(t / "want.json", after, 0644));

  for (bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    {
      // Lives only to the end of this inner block, so the listing after it sees what dropping an
      // uncommitted record leaves.
      auto p = PrepareJSONFile(t / ".vn/state.json", ToJson(after), 0644);
      ASSERT_TRUE(p) << p.error().Text();
      if (flush) {
        ASSERT_TRUE(p->Flush());
      }
      EXPECT_EQ(Get(t / ".vn/state.json"), old_bytes);
    }
    EXPECT_EQ(*platform::ReadDirNames(t / ".vn"),
              std::vector<std::string>{"state.json"});
  }

  auto p = PrepareJSONFile(t / ".vn/state.json", ToJson(after), 0644);
  ASSERT_TRUE(p) << p.error().Text();
  // Flush and Commit go through the new owner, while the emptied p lives on to the end of the test
  // and must not disturb the committed file.
  PreparedFile moved = std::move(*p);
  ASSERT_TRUE(moved.Flush());
  ASSERT_TRUE(moved.Commit());
  EXPECT_EQ(Get(t / ".vn/state.json"), Get(t / "want.json"));
  EXPECT_EQ(platform::Stat(t / ".vn/state.json")->Perm(), 0644u);
  EXPECT_EQ(*platform::ReadDirNames(t / ".vn"),
            std::vector<std::string>{"state.json"});

  // A folder that is missing is made as WriteAtomicFile makes it.
  auto fresh = PrepareJSONFile(t / "new/state.json", ToJson(after), 0600);
  ASSERT_TRUE(fresh);
  // Committed without a Flush before it, which is allowed too.
  ASSERT_TRUE(fresh->Commit());
  EXPECT_EQ(platform::Stat(t / "new")->Perm(), 0700u);
  EXPECT_EQ(platform::Stat(t / "new/state.json")->Perm(), 0600u);
}

TEST(Paths, CleanGlobalPathAndRelPath) {
  // Cleaning trims outer blanks, turns backslashes into slashes and resolves dots from the root: "
  // /a/../b/ " becomes "/b", "../x" cannot climb above the root and becomes "/x", and an empty
  // path is "/".
  struct Clean {
    std::string_view in, want;
  } cleans[] = {{"", "/"},        {"  \t", "/"},
                {"a\\b", "/a/b"}, {" /a/../b/ ", "/b"},
                {"../x", "/x"},   {".", "/"}};
  for (const auto& c : cleans) EXPECT_EQ(CleanGlobalPath(c.in), c.want) << c.in;

  // Even with "/" included, the path "/" itself is refused below as outside the slice.
  Config cfg{.included_paths = {"/acct/docs", "/"}};
  // A null kind marks a path that is accepted, and want is then the resulting path; otherwise want
  // is the full error text. The path with the NUL byte gives its length, 14, because a view made
  // from the bare literal would end at the NUL.
  struct Rel {
    std::string_view in, want;
    const ErrorKind* kind;
  } rels[] = {
      // A path of the tree is taken as it stands: a backslash is a byte of
      // a name, and a path that names no single place is refused.
      {"/acct/docs/x\\..\\a.md", "acct/docs/x\\..\\a.md", nullptr},
      {"acct\\docs\\a.md",
       "path names no single file as it stands: \"acct\\\\docs\\\\a.md\"",
       &kErrInvalidPath},
      {"/acct/docs/../a.md",
       "path names no single file as it stands: \"/acct/docs/../a.md\"",
       &kErrInvalidPath},
      {"/acct/.vn/state.json",
       "path refers to reserved .vn metadata: /acct/.vn/state.json",
       &kErrReservedPath},
      {"/", "path is outside the workspace slice: /", &kErrOutsideSlice},
      {std::string_view("/acct/docs/a\0b", 14),
       "path holds a NUL byte: \"/acct/docs/a\\x00b\"", &kErrInvalidPath},
  };
  for (const auto& r : rels) {
    auto got = RelPath(r.in, cfg);
    if (r.kind == nullptr) {
      EXPECT_EQ(*got, r.want);
    } else {
      ASSERT_FALSE(got) << r.in;
      EXPECT_EQ(got.error().Text(), r.want);
      EXPECT_TRUE(got.error().Is(*r.kind));
    }
  }
  auto outside =
      RelPath("/other/x", Config{.included_paths = {"/acct/docs"}});
  ASSERT_FALSE(outside);
  // The error carries the path as a field, so a caller need not take it out of the text.
  ASSERT_NE(outside.error().As<OutsideSliceError>(), nullptr);
  EXPECT_EQ(outside.error().As<OutsideSliceError>()->path, "/other/x");
}

}  // namespace
}  // namespace vn::workspace
