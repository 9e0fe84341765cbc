/*
 * Tests the file operations against real files, each test in a fresh temporary directory that is
 * deleted with everything in it at the end. Results are checked through separate calls, such as
 * reading a file back by path or listing its directory, so that leftovers and side effects show as
 * well as return values. The RootDir tests run twice, with openat2 allowed and with the component
 * walk forced, and expect the same answers from both. That switch is global to the process, so the
 * fixture sets it before each test and clears it after.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace vn::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer of its own that
    // can be changed.
    std::string tmpl = (fs::temp_directory_path() / "vn-fs-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // remove_all deletes links without following them, so a tree with links into another TempDir
  // leaves that one alone.
  ~TempDir() { fs::remove_all(path_); }
  // Joins by plain concatenation: ".." and NUL bytes in rel reach the call under test unchanged,
  // which a cleaning join could spoil.
  std::string operator/(std::string_view rel) const {
    return path_ + "/" + std::string(rel);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sorted because a directory is read in no fixed order. Comparing the whole list makes a forgotten
// temporary file show up as an extra name.
std::vector<std::string> Names(const std::string& dir) {
  auto names = ReadDirNames(dir);
  EXPECT_TRUE(names) << names.error().Text();
  std::sort(names->begin(), names->end());
  return *names;
}

TEST(AtomicWrite, ReplacesWithModeAndLeavesNoTemporary) {
  TempDir t;
  const std::string target = t / "a/b/file.json";
  // The first write also has to create "a" and "a/b", with dir_mode. The second uses another mode,
  // which shows that the mode comes from the call and not from the file being replaced.
  ASSERT_TRUE(WriteFileAtomic(target, "one", {.mode = 0600, .dir_mode = 0700}));
  ASSERT_TRUE(WriteFileAtomic(target, "two", {.mode = 0644, .dir_mode = 0700}));
  EXPECT_EQ(*ReadFile(target), "two");
  EXPECT_EQ(Stat(target)->Perm(), 0644u);
  EXPECT_EQ(Stat(t / "a")->Perm(), 0700u);
  EXPECT_EQ(Names(t / "a/b"), std::vector<std::string>{"file.json"});
}

TEST(AtomicWrite, FailedRenameKeepsTheOldEntryAndRemovesTheTemporary) {
  TempDir t;
  ASSERT_TRUE(MkdirAll(t / "d/x", 0755));
  // A file cannot be renamed over a directory, so this write gets as far as its last step and must
  // then clean up its temporary.
  auto s = WriteFileAtomic(t / "d/x", "data", {.mode = 0644});
  ASSERT_FALSE(s);
  EXPECT_TRUE(Stat(t / "d/x")->IsDir());
  EXPECT_EQ(Names(t / "d"), std::vector<std::string>{"x"});
  // A missing directory is an error unless a directory mode is given.
  EXPECT_TRUE(IsNotExist(WriteFileAtomic(t / "none/f", "x", {}).error()));
}

TEST(CopyOnWrite, SwitchAndCopyFallback) {
  TempDir t;
  std::string big(3 << 20, 'x');
  // One odd byte in 3 MiB of equal ones, so that a copy that puts blocks in the wrong place or
  // leaves them out does not compare equal.
  big[12345] = 'y';
  ASSERT_TRUE(WriteFileAtomic(t / "src", big, {}));
  for (bool allow : {true, false}) {
    auto in = Open(t / "src", OpenIntent::kRead);
    auto out = Open(t / "dst", OpenIntent::kReplace, 0644);
    ASSERT_TRUE(in && out);
    auto cloned = CloneOrCopy(*in, *out, allow);
    ASSERT_TRUE(cloned) << cloned.error().Text();
    // Whether a clone works depends on the file system of the temporary directory, so with cloning
    // allowed either answer passes; with it switched off the answer must be false.
    if (!allow) {
      EXPECT_FALSE(*cloned);
    }
    out->Close();
    EXPECT_EQ(*ReadFile(t / "dst"), big);
  }
  // Mode 0400 leaves the copy without write permission, even for its owner, so the data has to be
  // written through a handle opened before that matters.
  ASSERT_TRUE(
      CopyFileAtomic(t / "src", t / "copy", {.mode = 0400, .clone = false}));
  EXPECT_EQ(*ReadFile(t / "copy"), big);
  EXPECT_EQ(Stat(t / "copy")->Perm(), 0400u);
  EXPECT_TRUE(
      IsNotExist(CopyFileAtomic(t / "missing", t / "copy", {}).error()));
}

// Two openers of one file stand for two processes: flock locks belong to the
// open file, not to the process.
TEST(FileLocks, ExclusiveSharedAndTruncate) {
  TempDir t;
  auto a = Open(t / "lock", OpenIntent::kReadWriteEnsure, 0600);
  auto b = Open(t / "lock", OpenIntent::kReadWriteEnsure, 0600);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->TryLockExclusive());
  EXPECT_FALSE(b->TryLockExclusive());
  // The holder turns its lock into a shared one: others may share, not take.
  ASSERT_TRUE(a->LockShared());
  // Succeeds only because a gave up its exclusive lock in the line above.
  ASSERT_TRUE(b->LockShared());
  // a still holds a shared lock, which blocks the upgrade. flock may drop the old lock when a
  // conversion fails, so nothing below counts on b still holding its own.
  EXPECT_FALSE(b->TryLockExclusive());
  ASSERT_TRUE(a->Close());
  ASSERT_TRUE(b->Close());
  // Both closes have released their locks, so a new opener can take the file exclusively.
  auto c = Open(t / "lock", OpenIntent::kReadWrite);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->TryLockExclusive());

  ASSERT_TRUE(c->WriteAll("0123456789"));
  ASSERT_TRUE(c->Truncate(4));
  EXPECT_EQ(*ReadFile(t / "lock"), "0123");
  auto info = Lstat(t / "lock");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->uid, ::getuid());
  EXPECT_EQ(info->Perm(), 0600u);
  ASSERT_TRUE(c->Close());
  auto ro = Open(t / "lock", OpenIntent::kRead);
  ASSERT_TRUE(ro);
  auto cut = ro->Truncate(0);
  ASSERT_FALSE(cut);
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the operation and the path. The truncation fails because the file was opened for reading only.
  EXPECT_EQ(cut.error().Text().rfind("truncate " + (t / "lock") + ": ", 0), 0u)
      << cut.error().Text();
}

// A file is read whole whatever size its reader was told: none, its own,
// one smaller (the file grew since) or larger (it shrank), across the
// sizes where the reads fill their buffer exactly.
TEST(ReadAll, WholeFileWhateverTheSizeHint) {
  TempDir t;
  for (size_t size : {0, 1, 65535, 65536, 65537, 300001}) {
    std::string data(size, 'x');
    // The letters repeat every 26 bytes, and 65536 leaves 16 when divided by 26, so a block of
    // that size read twice or skipped shifts the pattern and is noticed.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteFileAtomic(t / "f", data, {}));
    // For size 65536 the hints are 0, 65536, 1 and 131082. Each needs a new handle, as the reads
    // move the file's offset to the end.
    for (uint64_t hint :
         {uint64_t{0}, uint64_t{size}, uint64_t{1}, uint64_t{size * 2 + 10}}) {
      auto f = Open(t / "f", OpenIntent::kRead);
      ASSERT_TRUE(f);
      auto got = f->ReadAll(hint);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->size(), size) << "hint " << hint;
      EXPECT_TRUE(*got == data) << "size " << size << ", hint " << hint;
    }
    auto f = Open(t / "f", OpenIntent::kRead);
    ASSERT_TRUE(f);
    EXPECT_TRUE(*f->ReadAll() == data) << size;
  }
}

// MapFile gives the file's bytes whether it maps or reads them; a file
// replaced by a rename while mapped leaves the bytes as they were.
TEST(MapFile, GivesTheFileWhateverItsSize) {
  TempDir t;
  for (size_t size : {0, 1, 262143, 262144, 1000003}) {
    std::string data(size, 'x');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteFileAtomic(t / "f", data, {}));
    auto got = MapFile(t / "f");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(got->view() == data) << "size " << size;
    // The write renames a new file over the name. The old file lives on while it is mapped, so got
    // must still show the old bytes, while the new mapping below sees "replaced".
    ASSERT_TRUE(WriteFileAtomic(t / "f", "replaced", {}));
    // Moving hands over the bytes and must leave the source empty, so that they are not released
    // twice.
    FileBytes moved = std::move(*got);
    EXPECT_TRUE(got->view().empty());
    EXPECT_TRUE(moved.view() == data) << "size " << size;
    moved.Release();
    EXPECT_TRUE(moved.view().empty());
    auto again = MapFile(t / "f");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->view(), "replaced");
  }
  auto missing = MapFile(t / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  ASSERT_TRUE(MkdirAll(t / "dir", 0755));
  EXPECT_FALSE(MapFile(t / "dir"));
}

// The parameter is true for the forced walk. With false openat2 is tried first, and a kernel
// without it still ends in the walk.
class RootDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { testing::ForceOpenatWalk(GetParam()); }
  // The switch outlives the test, so it is put back for tests that do not use this fixture.
  void TearDown() override { testing::ForceOpenatWalk(false); }
};

TEST_P(RootDirTest, RefusesEveryWayOut) {
  TempDir outside;
  TempDir t;
  ASSERT_TRUE(WriteFileAtomic(outside / "secret", "s", {}));
  ASSERT_TRUE(MkdirAll(t / "root/sub", 0755));
  ASSERT_TRUE(WriteFileAtomic(t / "root/sub/f", "inside", {}));
  ASSERT_TRUE(Symlink(outside.path(), t / "root/out"));
  // This link stays inside the root, unlike the other two; "in/f" below must still be refused,
  // because links are not followed wherever they lead.
  ASSERT_TRUE(Symlink("sub", t / "root/in"));
  ASSERT_TRUE(Symlink(outside / "secret", t / "root/leaf"));
  auto root = RootDir::Open(t / "root");
  ASSERT_TRUE(root);

  auto f = root->OpenFile("sub/f", OpenIntent::kRead);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->ReadAll(), "inside");
  // The first path would come back to an existing file inside but leaves the root on the way. The
  // others climb past it, start at "/", or cross a link in the middle or at the end.
  for (const char* rel : {"../root/sub/f", "sub/../../x", "/etc/passwd",
                          "out/secret", "in/f", "leaf"}) {
    EXPECT_FALSE(root->OpenFile(rel, OpenIntent::kRead)) << rel;
    // Tried again with an intent that may create the file, since a refusal must also hold when the
    // entry need not exist.
    EXPECT_FALSE(root->OpenFile(rel, OpenIntent::kEnsure, 0644)) << rel;
  }
  EXPECT_FALSE(root->Mkdir("out/new", 0755));
  EXPECT_FALSE(root->Lstat("out/secret"));
  EXPECT_FALSE(root->Remove("out/secret"));
  EXPECT_FALSE(root->Symlink("x", "../escape"));
  // Return values alone would not show a call that failed after doing harm, so the outside file
  // and the would-be link are looked up directly.
  EXPECT_TRUE(Stat(outside / "secret"));
  EXPECT_FALSE(Lstat(t / "escape"));

  // The links themselves are seen, not followed.
  EXPECT_TRUE(root->Lstat("leaf")->IsSymlink());
  EXPECT_EQ(*root->Readlink("in"), "sub");
  // Removes the link and not its target, which the next line confirms.
  ASSERT_TRUE(root->Remove("leaf"));
  EXPECT_TRUE(Stat(outside / "secret"));
  ASSERT_TRUE(root->Mkdir("sub/new", 0755));
  EXPECT_TRUE(root->Lstat("sub/new")->IsDir());
  EXPECT_TRUE(IsExist(root->Mkdir("sub/new", 0755).error()));
  EXPECT_TRUE(IsNotExist(root->Lstat("nothing/here").error()));
}

// The kernel reads a path only up to a NUL byte: "sub/f\0x" would name
// "sub/f". Every path call refuses such a path and leaves "sub/f" alone.
TEST_P(RootDirTest, RefusesNulBytes) {
  TempDir t;
  ASSERT_TRUE(MkdirAll(t / "root/sub", 0755));
  ASSERT_TRUE(WriteFileAtomic(t / "root/sub/f", "inside", {}));
  auto root = RootDir::Open(t / "root");
  ASSERT_TRUE(root);
  // The length is given because a literal would otherwise end at its NUL: 7 counts "sub/f", the
  // NUL and "x".
  const std::string rel("sub/f\0x", 7), abs = t / rel;
  auto invalid = [](const Error& e) {
    // Looks for the four characters \x00, the visible form of the byte in the message, and not for
    // the byte itself.
    return ErrnoOf(e) == EINVAL && e.Text().find("\\x00") != std::string::npos;
  };
  // If the path were cut at the NUL, this intent would empty "sub/f"; the read at the end of the
  // test would then not give "inside".
  EXPECT_TRUE(invalid(root->OpenFile(rel, OpenIntent::kReplace, 0644).error()));
  EXPECT_TRUE(invalid(root->Lstat(rel).error()));
  EXPECT_TRUE(invalid(root->Remove(rel).error()));
  EXPECT_TRUE(invalid(root->Mkdir(std::string("sub\0", 4), 0755).error()));
  EXPECT_TRUE(invalid(root->Readlink(rel).error()));
  // Here the NUL is in the target and the link's own path is fine, so the target needs its own
  // check. The last line makes sure no link was made.
  EXPECT_FALSE(root->Symlink(std::string("..\0", 3), "sub/l"));
  EXPECT_FALSE(RootDir::Open(std::string(t / "root") + std::string("\0", 1)));
  EXPECT_TRUE(invalid(Open(abs, OpenIntent::kReplace, 0644).error()));
  EXPECT_TRUE(invalid(Remove(abs).error()));
  EXPECT_TRUE(invalid(Lstat(abs).error()));
  EXPECT_TRUE(invalid(Chmod(abs, 0600).error()));
  EXPECT_TRUE(invalid(Touch(abs).error()));
  EXPECT_TRUE(invalid(WriteFileAtomic(abs, "evil", {}).error()));
  EXPECT_FALSE(Rename(abs, t / "moved"));
  EXPECT_FALSE(Symlink("x", abs));
  EXPECT_EQ(*ReadFile(t / "root/sub/f"), "inside");
  // A Chmod that had reached "sub/f" would have left 0600.
  EXPECT_EQ(Stat(t / "root/sub/f")->Perm(), 0644u);
  EXPECT_FALSE(Lstat(t / "root/sub/l"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, RootDirTest,
                         ::testing::Values(false, true), [](const auto& info) {
                           // Names the two runs in the test output, so that a failure tells which
                           // way of resolving broke.
                           return info.param ? "walk" : "openat2";
                         });

TEST(Paths, LexicalHelpers) {
  EXPECT_EQ(Dir("a/b"), "a");
  EXPECT_EQ(Dir("b"), ".");
  EXPECT_EQ(Dir("/a"), "/");
  EXPECT_EQ(Base("/x/y/"), "y");
  // Join cleans its result, so a ".." in the second part can climb out of the first. These helpers
  // work on text alone: none of the paths has to exist.
  EXPECT_EQ(Join("/x/", "../y"), "/y");
  EXPECT_EQ(*Absolute("/a/./b/../c"), "/a/c");
}

}  // namespace
}  // namespace vn::platform
