/*
 * Exercises the record store against real temporary folders, and the pure helpers with literal
 * values. WriteReadListFind builds up one root step by step: two nested workspaces first, then a
 * mismatched and an over-nested record, so its later counts and lookups depend on the earlier
 * writes. ManifestsAndMarker also relies on its order, because it adds the commit-named manifest
 * only after the fallback has been read. The other tests keep nothing on disk.
 */
#include "cli/mountd/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/mountd/errors.h"
#include "client/lazyfs/codec.h"
#include "platform/fs.h"
#include "rpc/status.h"
#include "testing/testutil/testutil.h"

namespace vn::mountd {
namespace {

namespace pb = ::vornwell::core::v1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both have the sixteen lower-case hex digits that WriteRecord requires.
const std::string kA = "00000000000000aa";
const std::string kB = "00000000000000bb";

// Optional fields stay at their defaults, so a test can check that they are absent from the JSON.
Record Rec(std::string id, std::string mount) {
  Record r;
  r.id = std::move(id);
  r.mount_path = std::move(mount);
  r.account = "acct";
  r.slice = "s";
  r.base_commit = "c1";
  return r;
}

TEST(IDTest, NewAndValidate) {
  auto id = NewID();
  ASSERT_TRUE(id);
  EXPECT_TRUE(IsValidID(*id));
  // In turn: upper case, fifteen digits, seventeen digits and empty.
  for (const char* bad :
       {"ABCDEF0123456789", "0123456789abcde", "0123456789abcdef0", ""}) {
    auto st = ValidateID(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_TRUE(st.error().Is(kErrInvalidMountID));
    EXPECT_THAT(st.error().Text(), HasSubstr("invalid mount workspace id: \""));
  }
  EXPECT_EQ(StateDir("/m", "x"), "/m/_invalid_mount_id");
  EXPECT_EQ(StateDir("/m", kA), "/m/" + kA);
  EXPECT_EQ(VnDir("/m", kA), "/m/" + kA + "/vn");
  EXPECT_EQ(ManifestPath("/m", kA, "abc/def:1"),
            "/m/" + kA + "/manifest-abc_def_1");
  // The bytes C3 A9 form one character and give one "_"; FF is invalid alone and gives another.
  // The dot is kept.
  EXPECT_EQ(ManifestPath("/m", kA, "a\xc3\xa9z\xff."),
            "/m/" + kA + "/manifest-a_z_.");
}

TEST(RecordTest, MountsRootTakesOnlyAnAbsoluteDataHome) {
  // Answers for XDG_DATA_HOME only, so reading a different variable would look like an unset one
  // and fail the first check.
  auto env = [](std::string v) {
    return [v](std::string_view k) {
      return k == "XDG_DATA_HOME" ? v : std::string();
    };
  };
  EXPECT_EQ(MountsRoot("", "/home/u", env("/data")), "/data/vornwell/mounts");
  EXPECT_EQ(MountsRoot("/h", "/h", env("/data")),
            "/h/.local/share/vornwell/mounts")
      << "a home override wins over XDG_DATA_HOME";
  // None of these starts with "/", so each falls back to the folder under home.
  for (const char* ignored : {"", "  ", "data"}) {
    EXPECT_EQ(MountsRoot("", "/home/u", env(ignored)),
              "/home/u/.local/share/vornwell/mounts")
        << "XDG_DATA_HOME=" << ignored;
  }
}

TEST(RecordTest, WriteReadListFind) {
  testutil::TempDir tmp;
  const std::string root = tmp / "mounts";
  // The root does not exist yet, which must read as an empty list and not as an error.
  auto none = Records(root);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  Record outer = Rec(kA, "/w");
  Record inner = Rec(kB, "/w/inner");
  inner.redirects.push_back(Redirect{"out", "symlink", ""});
  inner.read_only = true;
  ASSERT_TRUE(WriteRecord(root, outer));
  ASSERT_TRUE(WriteRecord(root, inner));
  std::string text = testutil::ReadAll(StateDir(root, kA) + "/mount.json");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("read_only"), std::string::npos);
  EXPECT_EQ(text.find("redirects"), std::string::npos);
  // rfind at position 0 is a prefix test; it pins the two-space indent and the order of the keys,
  // id before account.
  EXPECT_EQ(text.rfind("{\n  \"id\": \"" + kA + "\",\n  \"account\"", 0), 0u);
  auto info = platform::Stat(StateDir(root, kA) + "/mount.json");
  EXPECT_EQ(info->Perm(), 0600u);

  auto back = ReadRecord(root, kB);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->read_only);
  ASSERT_EQ(back->redirects.size(), 1u);
  EXPECT_EQ(back->redirects[0].type, "symlink");
  EXPECT_EQ(back->Ref().account(), "acct");

  // A record stored under another folder's name is skipped and refused.
  std::filesystem::create_directories(root + "/00000000000000cc");
  // The copy still names kA inside, so its content and its folder disagree.
  std::filesystem::copy_file(StateDir(root, kA) + "/mount.json",
                             root + "/00000000000000cc/mount.json");
  auto mismatch = ReadRecord(root, "00000000000000cc");
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Is(kErrInvalidMountID));
  EXPECT_THAT(mismatch.error().Text(),
              HasSubstr("record id \"" + kA + "\" does not match"));
  auto missing = ReadRecord(root, "00000000000000dd");
  // The not-exist kind has to survive ReadRecord, since ScanRecords and callers tell absence from
  // damage by it.
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  // A record nested beyond the JSON depth limit is refused, not walked.
  std::filesystem::create_directories(root + "/00000000000000ee");
  testutil::WriteFile(root + "/00000000000000ee/mount.json",
                      "{\"id\":" + std::string(100000, '[') + "}");
  EXPECT_EQ(ReadRecord(root, "00000000000000ee").error().Text(),
            "decode mount record: json: nesting exceeds 512 levels");

  auto all = Records(root);
  ASSERT_TRUE(all);
  // Four folders exist by now, but the mismatched and the over-nested one count as damaged, which
  // leaves two records.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].mount_path, "/w");

  struct Case {
    std::string cwd, arg, want;
  };
  // These cover the nested mount winning from inside it, the outer one by prefix, ".." removed
  // before matching, an id used from an unrelated folder, and a name relative to cwd.
  const Case cases[] = {
      {"/w/inner/src", "", kB}, {"/w/x", "", kA},    {"/", "/w/inner/../y", kA},
      {"/elsewhere", kB, kB},   {"/w", "inner", kB},
  };
  for (const Case& c : cases) {
    auto r = FindRecord(root, c.cwd, c.arg);
    ASSERT_TRUE(r) << c.cwd << " " << c.arg;
    EXPECT_EQ(r->id, c.want) << c.cwd << " " << c.arg;
  }
  // "/wx" shares its first two characters with the mount "/w" but is a sibling, so a plain prefix
  // test would wrongly find it.
  auto nowhere = FindRecord(root, "/wx", "");
  ASSERT_FALSE(nowhere);
  auto* d = nowhere.error().As<clibase::Error>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, "not_a_lazy_workspace");
  EXPECT_EQ(d->message, "no lazy workspace at /wx");
}

TEST(RecordTest, ManifestsAndMarker) {
  testutil::TempDir tmp;
  const std::string root = tmp / "mounts";
  Record r = Rec(kA, "/w");
  ASSERT_TRUE(WriteRecord(root, r));
  std::vector<lazyfs::BaseEntry> entries{
      {"/a/f", lazyfs::Kind::kFile, 0100644, 1, "h", ""}};
  // Only the commit-less name: the fallback.
  ASSERT_TRUE(WriteManifest(StateDir(root, kA) + "/manifest", entries));
  auto m = LoadManifest(root, r);
  ASSERT_TRUE(m);
  // The plain file's name holds no commit, so "c1" comes from the record.
  EXPECT_EQ((*m)->CommitID(), "c1");
  EXPECT_EQ(ManifestFileCount(**m), 1u);
  // Once the commit-named file exists it takes precedence: it is empty, so the count falls from 1
  // to 0, while the plain file keeps its entry.
  ASSERT_TRUE(WriteManifest(ManifestPath(root, kA, "c1"), {}));
  EXPECT_EQ(ManifestFileCount(**LoadManifest(root, r)), 0u);
  EXPECT_EQ(ReadManifestEntries(StateDir(root, kA) + "/manifest")->size(), 1u);

  EXPECT_EQ(LazyWorkspaceID(tmp.path()), "");
  // The marker is valid JSON but its id is malformed, which must read as no workspace.
  testutil::WriteFile(tmp / ".vn/lazy.json", "{\"id\":\"XYZ\"}");
  EXPECT_EQ(LazyWorkspaceID(tmp.path()), "");
  testutil::WriteFile(tmp / ".vn/lazy.json", "{\"id\":\"" + kA + "\"}");
  EXPECT_EQ(LazyWorkspaceID(tmp.path()), kA);
  // Nested beyond the depth limit, so it is turned away before parsing.
  testutil::WriteFile(tmp / ".vn/lazy.json", std::string(100000, '['));
  EXPECT_EQ(LazyWorkspaceID(tmp.path()), "");
}

TEST(RecordTest, TreeEntriesAndBackends) {
  google::protobuf::RepeatedPtrField<pb::TreeEntry> in;
  auto add = [&](std::string path, pb::EntryKind kind, uint32_t mode) {
    auto* e = in.Add();
    e->set_path(std::move(path));
    e->set_kind(kind);
    e->set_mode(mode);
  };
  // Link bits in the mode override the file kind.
  add("/a", pb::ENTRY_KIND_FILE, 0120000);
  // The same bits do not override the directory kind.
  add("/d", pb::ENTRY_KIND_DIRECTORY, 0120000);
  add("/f", pb::ENTRY_KIND_UNSPECIFIED, 0100644);
  // The symlink kind is enough without mode bits.
  add("/l", pb::ENTRY_KIND_SYMLINK, 0);
  auto out = ManifestEntries(in);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].kind, lazyfs::Kind::kSymlink);
  EXPECT_EQ(out[1].kind, lazyfs::Kind::kDir);
  EXPECT_EQ(out[2].kind, lazyfs::Kind::kFile);
  EXPECT_EQ(out[3].kind, lazyfs::Kind::kSymlink);

  EXPECT_EQ(*NormalizeMountBackend(" FUSE "), "fuse");
  EXPECT_EQ(*NormalizeMountBackend(""), "auto");
  auto bad = NormalizeMountBackend("smb");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().As<clibase::Error>()->code, "invalid_args");
  EXPECT_EQ(bad.error().As<clibase::Error>()->message, "unknown mount backend \"smb\"");
  EXPECT_FALSE(IsMounted("/w"));
  EXPECT_EQ(ForceUnmount("/w").error().As<clibase::Error>()->code, "mount_unsupported");
}

TEST(RecordTest, MultisetFileHash) {
  auto [h1, h2] = MultisetFileHash("a", "h", 0100644);
  const std::string zero(1, '\0');
  EXPECT_EQ(h1, lazyfs::Fnv1a64("a" + zero + "h" + zero + "100644"));
  // The length counts 15 bytes of prefix, 6 of mode, a NUL, "a", a NUL and "h", 25 in all; without
  // it the string would end at the first NUL.
  EXPECT_EQ(h2,
            lazyfs::Fnv1_64(std::string("vn-manifest-v1:100644\0a\0h", 25)));
  // An empty hash still leaves both separators, and mode 0 prints as "0", four bytes in all. The
  // literal is split because "\00" would be read as a single octal escape.
  EXPECT_EQ(MultisetFileHash("p", "", 0).first,
            lazyfs::Fnv1a64(std::string("p\0\0"
                                        "0",
                                        4)));
}

}  // namespace
}  // namespace vn::mountd
