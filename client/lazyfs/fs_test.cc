/*
 * Exercises the layered view from outside: a small base manifest with in-memory contents is
 * overlaid by a layer folder in a temporary directory, driven through FS, and checked through
 * reads, files on disk and testing hooks. The fixture rebuilds the base for each test, while
 * OpenFS may be called again on the same folder, which is how reopening, a second opener and
 * leftover collection are covered. Several expectations pin exact record counts, generations and
 * sequence numbers, so an operation that starts to journal more or less than one record fails
 * here. The last test needs no layer and runs a table of base moves through NeedsMerge.
 */
#include "client/lazyfs/fs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/lazyfs_test_util.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

using testing::Dir;
using ::testing::ElementsAre;
using testing::File;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Link;
using testing::MemContent;

namespace fs = std::filesystem;

// SetUp does not make the layer folder; the first open of each test does, so a test can also put
// something else at that path beforehand.
class FSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Put returns the hash that the base entry stores. Putting the same bytes again gives the same
    // hash, which lets tests compare content_hash with a fresh Put.
    content_ = std::make_shared<MemContent>();
    base_ = MakeBase("c1", {File("/a/x", content_->Put("ax")),
                            File("/a/y", content_->Put("ay")), Dir("/a/sub"),
                            File("/a/sub/z", content_->Put("z")),
                            File("/top", content_->Put("top"), 0100755),
                            Link("/ln", "a/x"), Dir("/empty")});
  }
  std::shared_ptr<Manifest> MakeBase(std::string commit,
                                     std::vector<BaseEntry> entries) {
    auto m = Manifest::New(std::move(commit), entries);
    EXPECT_TRUE(m) << m.error().Text();
    return *m;
  }
  std::string Layer() const { return tmp_ / "layer"; }
  // For opens that must succeed. A failure is reported and gives a null pointer, so tests that
  // expect a refusal call FS::Open themselves to look at the error.
  std::unique_ptr<FS> OpenFS(Options opts = {},
                             std::shared_ptr<Manifest> base = nullptr) {
    auto f = FS::Open(Layer(), base ? base : base_, content_, opts);
    EXPECT_TRUE(f) << f.error().Text();
    return f ? std::move(*f) : nullptr;
  }
  // Keeps the order ReadDir gives. The names are not sorted here, so an ElementsAre on the result
  // also checks that the listing itself is ordered.
  std::vector<std::string> Names(FS& f, std::string_view dir) {
    std::vector<std::string> out;
    auto es = f.ReadDir(dir);
    EXPECT_TRUE(es) << es.error().Text();
    if (es) {
      for (auto& e : *es) out.push_back(e.name);
    }
    return out;
  }
  std::string Read(FS& f, std::string_view p) {
    auto r = f.ReadFile(Context::Background(), p);
    EXPECT_TRUE(r) << p << ": " << r.error().Text();
    return r ? *r : "";
  }
  // Lists the names in the layer's files folder, bound or not. Directory iteration has no defined
  // order, hence the sort.
  std::vector<std::string> ContentFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(Layer() + "/files"))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testutil::TempDir tmp_;
  std::shared_ptr<MemContent> content_;
  std::shared_ptr<Manifest> base_;
};

// The size breaks down as 16 header bytes for the two-letter base id, then 8 bytes of frame head
// and 3 of payload: the type, a next inode number that fits one byte, and a count of zero. That
// gives 27.
TEST_F(FSTest, OpenMakesTheLayer) {
  auto f = OpenFS();
  ASSERT_TRUE(f);
  EXPECT_TRUE(fs::is_directory(Layer() + "/files"));
  // Header of 14 + 2 bytes, one empty snapshot frame of 8 + 3.
  EXPECT_EQ(fs::file_size(Layer() + "/index"), 25u + 2u);
  // The folder is open to its owner alone; a single group or other bit would make the comparison
  // fail.
  EXPECT_EQ(fs::status(Layer()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // The one record is the empty snapshot written when the layer was made.
  EXPECT_EQ(f->RecordsForTesting(), 1);
  EXPECT_TRUE(f->Close());
  EXPECT_TRUE(f->Close()) << "a second close succeeds";
  EXPECT_EQ(*RecordedBase(Layer()), "c1");
}

// Both links lead to real directories, so the refusal comes from the link itself and not from a
// missing target.
TEST_F(FSTest, RefusesLinkedFolders) {
  fs::create_directories(tmp_ / "real/files");
  fs::create_symlink(tmp_ / "real", Layer());
  auto f = FS::Open(Layer(), base_, content_, {});
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error().Text(), HasSubstr("is not a real directory"));
  EXPECT_TRUE(f.error().Is(kErrInvalidArgument));

  // Here the layer folder is real and only the files folder inside it is a link, which has to be
  // checked separately.
  fs::create_directories(tmp_ / "l2");
  fs::create_symlink(tmp_ / "real/files", tmp_ / "l2/files");
  auto g = FS::Open(tmp_ / "l2", base_, content_, {});
  ASSERT_FALSE(g);
  EXPECT_THAT(g.error().Text(), HasSubstr("/files is not a real directory"));
}

TEST_F(FSTest, EditsSurviveReopen) {
  {
    auto f = OpenFS();
    ASSERT_TRUE(f->WriteFile("/a/new", "hello"));
    ASSERT_TRUE(f->Mkdir("/d"));
    ASSERT_TRUE(f->Symlink("../top", "/d/l"));
    ASSERT_TRUE(f->Unlink("/a/y"));
    ASSERT_TRUE(f->RecordRef("/d/r", content_->Put("ref!"), 4, 0755));
    ASSERT_TRUE(f->Close());
  }
  auto f = OpenFS();
  EXPECT_EQ(Read(*f, "/a/new"), "hello");
  EXPECT_EQ(*f->Readlink("/d/l"), "../top");
  EXPECT_EQ(Read(*f, "/d/r"), "ref!");
  // The mode given was 0755; FileMode reduces it to the executable regular file mode, type bits
  // included.
  EXPECT_EQ(f->Stat("/d/r")->mode, 0100755u);
  EXPECT_TRUE(platform::IsNotExist(f->Stat("/a/y").error()));
  EXPECT_THAT(Names(*f, "/a"), ElementsAre("new", "sub", "x"));
  // One snapshot plus five edits. Reopening replays the records and adds none of its own.
  EXPECT_EQ(f->RecordsForTesting(), 6);
}

TEST_F(FSTest, BaseMismatchKeepsTheLayer) {
  {
    auto f = OpenFS();
    ASSERT_TRUE(f->WriteFile("/kept", "k"));
  }
  // Same layer, another commit id. The open has to fail before anything is collected or rewritten.
  auto other = MakeBase("c2", {});
  auto f = FS::Open(Layer(), other, content_, {});
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().Is(kErrBaseMismatch));
  EXPECT_EQ(f.error().Text(),
            "local layer belongs to another base commit: recorded \"c1\", "
            "given \"c2\"");
  // The refused open deleted nothing: the content file is still there, and the matching base can
  // open the layer again below.
  EXPECT_EQ(ContentFiles().size(), 1u);
  auto again = OpenFS();
  EXPECT_EQ(Read(*again, "/kept"), "k");
}

TEST_F(FSTest, OpenCollectsLeftovers) {
  {
    auto f = OpenFS();
    ASSERT_TRUE(f->WriteFile("/kept", "k"));
    // Written but never bound: garbage for the next opener.
    ASSERT_TRUE(f->CreateLocalContent("orphan"));
  }
  testutil::WriteFile(Layer() + "/index.00000000000000000000000000000001.tmp",
                      "x");
  testutil::WriteFile(Layer() + "/files/not-a-content-name", "x");
  auto f = OpenFS();
  // The folder held three names: the bound content, the orphan and the stray file. Only the one an
  // entry refers to is left.
  EXPECT_EQ(ContentFiles().size(), 1u);
  EXPECT_FALSE(
      fs::exists(Layer() + "/index.00000000000000000000000000000001.tmp"));
  EXPECT_EQ(Read(*f, "/kept"), "k");
}

// A second opener of a layer in use must not delete what the first has
// written but not yet bound.
TEST_F(FSTest, GarbageWaitsForOtherOpeners) {
  auto live = OpenFS();
  auto name = live->CreateLocalContent("in flight");
  ASSERT_TRUE(name);
  {
    // Opens and goes away again while live still holds the layer, with a content file that no
    // record mentions yet.
    auto offline = OpenFS({.no_sync = true});
    ASSERT_TRUE(offline);
  }
  // RecordWrite checks that the content file exists, so this call would fail had the second opener
  // collected it.
  ASSERT_TRUE(live->RecordWrite("/f", *name, 0644));
  EXPECT_EQ(Read(*live, "/f"), "in flight");
}

// While one process holds the layer, a second opener only reads: it neither
// cuts the journal another writer appends to nor changes the layer.
TEST_F(FSTest, SecondOpenerOnlyReads) {
  auto live = OpenFS();
  ASSERT_TRUE(live->WriteFile("/mine", "mine"));
  // Bytes of a frame the live writer has not finished yet.
  const std::string index = Layer() + "/index";
  {
    auto f = platform::Open(index, platform::OpenIntent::kAppendExisting);
    ASSERT_TRUE(f);
    // The length is passed because the string holds zero bytes. Four bytes are less than the
    // 8-byte frame head, so a reader stops in front of them and serves the records before.
    ASSERT_TRUE(f->WriteAll(std::string("\x20\0\0\0", 4)));
  }
  // Measured with the partial frame in place. A reader that cut the journal back to its last good
  // record would shorten the file by four bytes.
  const auto size = fs::file_size(index);
  std::vector<std::string> warnings;
  {
    auto reader =
        OpenFS({.warn = [&](const std::string& w) { warnings.push_back(w); }});
    ASSERT_TRUE(reader);
    EXPECT_EQ(Read(*reader, "/mine"), "mine");
    auto st = reader->WriteFile("/other", "x");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrLayerInUse));
    EXPECT_TRUE(reader->Unlink("/mine").error().Is(kErrLayerInUse));
  }
  EXPECT_EQ(fs::file_size(index), size);
  // An unfinished tail is normal while another process writes, so it is not reported as damage.
  EXPECT_TRUE(warnings.empty());
  // The refused write left no content behind, because CreateLocalContent tests shared_ before it
  // makes a file.
  EXPECT_EQ(ContentFiles().size(), 1u);
}

TEST_F(FSTest, ResolvesThroughLocalEntries) {
  auto f = OpenFS();
  auto root = f->Stat("/");
  ASSERT_TRUE(root);
  // Number 1 belongs to the root alone; ValidateRecordSet refuses it on any journaled entry.
  EXPECT_EQ(root->ino, 1u);
  EXPECT_EQ(root->mode, 040000u);

  auto x = f->Stat("/a/x");
  ASSERT_TRUE(x);
  // An untouched base object takes its number from its base path and has generation 1, so neither
  // needs a record.
  EXPECT_EQ(x->ino, HashBasePath("/a/x"));
  EXPECT_EQ(x->gen, 1u);
  EXPECT_EQ(x->content_hash, content_->Put("ax"));

  ASSERT_TRUE(f->WriteFile("/top2", "t"));
  // The rename makes the blocker a moved local file, so the lookup below it goes through an entry
  // that was rekeyed.
  ASSERT_TRUE(f->Rename("/top2", "/blocker"));
  // A file in the middle of a path gives a not-a-directory error, while a missing ancestor gives
  // the same not-found error as a missing last part.
  struct Case {
    std::string path;
    const ErrorKind* cause;
  };
  // /top is a base file; /blocker a local file.
  const Case cases[] = {
      {"/top/x", &kErrNotDir},
      {"/blocker/x", &kErrNotDir},
      {"/nope", &kErrFileNotExist},
      {"/nope/x", &kErrFileNotExist},
  };
  for (const Case& c : cases) {
    auto st = f->Stat(c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_TRUE(st.error().Is(*c.cause)) << c.path << ": " << st.error().Text();
    ASSERT_NE(st.error().As<PathError>(), nullptr);
    EXPECT_EQ(st.error().As<PathError>()->op, "stat");
  }
  // Removal goes from the leaves upwards since Rmdir refuses a directory that still shows
  // children. At the end /a is a single whiteout and the lookup has to stop there.
  ASSERT_TRUE(f->Unlink("/a/x"));
  ASSERT_TRUE(f->Unlink("/a/y"));
  ASSERT_TRUE(f->Unlink("/a/sub/z"));
  ASSERT_TRUE(f->Rmdir("/a/sub"));
  ASSERT_TRUE(f->Rmdir("/a"));
  EXPECT_TRUE(f->Stat("/a/x").error().Is(kErrFileNotExist))
      << "a whiteout ancestor";
  // Paths must be absolute; a relative one is refused, not resolved against the root.
  EXPECT_FALSE(f->Stat("a"));
}

TEST_F(FSTest, OpaqueAndMovedDirectories) {
  auto f = OpenFS();
  // A moved base directory shows its base contents under the new name, with
  // the base numbers kept.
  ASSERT_TRUE(f->Rename("/a", "/moved"));
  auto x = f->Stat("/moved/x");
  ASSERT_TRUE(x) << x.error().Text();
  EXPECT_EQ(x->content_hash, content_->Put("ax"));
  // The number follows the object and not its place, so it is still the hash of the path the file
  // has in the base.
  EXPECT_EQ(x->ino, HashBasePath("/a/x"));
  EXPECT_EQ(Read(*f, "/moved/sub/z"), "z");
  EXPECT_TRUE(f->Stat("/a").error().Is(kErrFileNotExist));
  EXPECT_THAT(Names(*f, "/moved"), ElementsAre("sub", "x", "y"));
  // The root listing mixes untouched base names with the moved one, and the whiteout left at /a
  // hides the old name.
  EXPECT_THAT(Names(*f, "/"), ElementsAre("empty", "ln", "moved", "top"));

  // A directory made where the base had one is opaque: nothing old shows.
  ASSERT_TRUE(f->Mkdir("/a"));
  EXPECT_THAT(Names(*f, "/a"), IsEmpty());
  EXPECT_TRUE(f->Stat("/a/x").error().Is(kErrFileNotExist));
  ASSERT_TRUE(f->WriteFile("/a/fresh", "f"));
  EXPECT_THAT(Names(*f, "/a"), ElementsAre("fresh"));

  // Restoring the old name shows the base there again, while the moved copy
  // stays; the two copies of one base object get different numbers.
  ASSERT_TRUE(f->Restore("/a"));
  EXPECT_EQ(Read(*f, "/a/x"), "ax");
  auto at_base = f->Stat("/a/x");
  auto moved = f->Stat("/moved/x");
  ASSERT_TRUE(at_base && moved);
  // Both paths show the same base file. The moved one already holds the number hashed from the
  // base path, so the restored one has to get another or two live paths would share it.
  EXPECT_NE(at_base->ino, moved->ino);
  EXPECT_EQ(moved->ino, HashBasePath("/a/x"));
  EXPECT_GT(at_base->gen, 1u) << "restore raises the generation below the path";
}

TEST_F(FSTest, ListsDirectories) {
  auto f = OpenFS();
  auto es = f->ReadDir("/a");
  ASSERT_TRUE(es);
  ASSERT_EQ(es->size(), 3u);
  EXPECT_EQ((*es)[0].name, "sub");
  EXPECT_EQ((*es)[1].name, "x");
  for (const DirEntry& e : *es) {
    EXPECT_EQ(e.attr.gen, 1u);
    EXPECT_EQ(e.attr.ino, HashBasePath("/a/" + e.name));
  }
  EXPECT_TRUE(f->ReadDir("/top").error().Is(kErrNotDir));

  ASSERT_TRUE(f->Unlink("/a/x"));
  ASSERT_TRUE(f->WriteFile("/a/y", "local y"));
  ASSERT_TRUE(f->WriteFile("/a/b", "b"));
  es = f->ReadDir("/a");
  ASSERT_TRUE(es);
  std::vector<std::string> names;
  for (auto& e : *es) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("b", "sub", "y"));
  // The index relies on the listing order that was checked just above.
  const DirEntry& y = (*es)[2];
  EXPECT_TRUE(y.attr.local);
  // The seven bytes of the local text, not the two the base file had.
  EXPECT_EQ(y.attr.size, 7);
  EXPECT_NE(y.attr.mod_time_ns, 0);
  EXPECT_EQ(y.attr.ino, HashBasePath("/a/y"))
      << "a base file written locally keeps its number";
  auto st = f->Stat("/a/y");
  ASSERT_TRUE(st);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(st->local_path.rfind(Layer() + "/files/", 0), 0u);
}

TEST_F(FSTest, ReadErrors) {
  auto f = OpenFS();
  // Reading a link and opening a file are strict about the kind: neither accepts the other's
  // object, and OpenFile does not follow a link to its target.
  EXPECT_TRUE(f->Readlink("/top").error().Is(kErrInvalidArgument));
  EXPECT_TRUE(f->OpenFile(Context::Background(), "/a").error().Is(kErrIsDir));
  EXPECT_TRUE(f->OpenFile(Context::Background(), "/ln")
                  .error()
                  .Is(kErrInvalidArgument));
  EXPECT_TRUE(
      f->OpenFile(Context::Background(), "/none").error().Is(kErrFileNotExist));
  EXPECT_EQ(*f->Readlink("/ln"), "a/x");
  EXPECT_EQ(Read(*f, "/top"), "top");
  // A path with a doubled slash is refused instead of being cleaned up silently.
  EXPECT_THAT(f->Stat("/a//x").error().Text(), HasSubstr("is not clean"));
  ASSERT_TRUE(f->WriteFile("/w", "w"));
  ASSERT_TRUE(f->Close());
  // The view still answers from memory, but contents of the layer are gone.
  EXPECT_TRUE(f->OpenFile(Context::Background(), "/w").error().Is(kErrClosed));
  EXPECT_TRUE(f->WriteFile("/v", "v").error().Is(kErrClosed));
}

TEST_F(FSTest, RemovalRules) {
  auto f = OpenFS();
  ASSERT_TRUE(f->Unlink("/top"));
  auto white = f->LocalEntryForTesting("/top");
  ASSERT_TRUE(white);
  EXPECT_EQ(white->kind, kLocalWhiteout);
  // The base file had generation 1 and the whiteout takes the next one.
  EXPECT_EQ(white->gen, 2u);
  auto ev = f->Changes();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].op, "unlink");
  EXPECT_EQ(ev[0].path, "/top");
  // Change numbers start at 1 with the first edit; the snapshot written on opening is a journal
  // record but not a change.
  EXPECT_EQ(ev[0].seq, 1u);

  ASSERT_TRUE(f->WriteFile("/only-local", "x"));
  EXPECT_EQ(ContentFiles().size(), 1u);
  ASSERT_TRUE(f->Unlink("/only-local"));
  EXPECT_FALSE(f->LocalEntryForTesting("/only-local"))
      << "no whiteout where the base has nothing";
  // The content file goes with the last entry that refers to it, without waiting for the next
  // open.
  EXPECT_THAT(ContentFiles(), IsEmpty());

  struct Case {
    std::function<Status()> op;
    const ErrorKind* cause;
  };
  // The operations run in order on one view and each must leave it unchanged, since later rows
  // depend on the same state. The WriteFile row also makes a content file and has to remove it
  // again when the entry is refused.
  const Case cases[] = {
      {[&] { return f->Rmdir("/a"); }, &kErrNotEmpty},
      {[&] { return f->Unlink("/a"); }, &kErrIsDir},
      {[&] { return f->Rmdir("/ln"); }, &kErrNotDir},
      {[&] { return f->Remove("/"); }, &kErrInvalidArgument},
      {[&] { return f->Remove("/.vn/x"); }, &kErrInvalidArgument},
      {[&] { return f->Remove("/gone"); }, &kErrFileNotExist},
      {[&] { return f->Mkdir("/a"); }, &kErrExist},
      {[&] { return f->WriteFile("/a", "x"); }, &kErrIsDir},
      {[&] { return f->Rename("/a", "/a/sub/in"); }, &kErrInvalidArgument},
      {[&] { return f->Rename("/top2", "/x"); }, &kErrFileNotExist},
      {[&] { return f->Rename("/ln", "/a"); }, &kErrIsDir},
      {[&] { return f->Rename("/empty", "/a"); }, &kErrNotEmpty},
  };
  for (const Case& c : cases) {
    auto st = c.op();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(*c.cause)) << st.error().Text();
  }
  // The four are the opening snapshot, the unlink of /top, and the write and unlink of
  // /only-local.
  EXPECT_EQ(f->RecordsForTesting(), 4) << "failed operations journal nothing";

  ASSERT_TRUE(f->Rmdir("/empty"));
  EXPECT_EQ(f->LocalEntryForTesting("/empty")->kind, kLocalWhiteout);
  EXPECT_EQ(f->Changes().back().op, "rmdir");
  // A base directory whose only children are removed counts as empty.
  ASSERT_TRUE(f->Unlink("/a/sub/z"));
  ASSERT_TRUE(f->Rmdir("/a/sub"));
  // Adding a file under a removed-and-remade directory makes it non-empty.
  ASSERT_TRUE(f->Mkdir("/a/sub"));
  ASSERT_TRUE(f->WriteFile("/a/sub/n", "n"));
  EXPECT_TRUE(f->Rmdir("/a/sub").error().Is(kErrNotEmpty));
}

TEST_F(FSTest, GenerationsAndNumbers) {
  auto f = OpenFS();
  ASSERT_TRUE(f->WriteFile("/n1", "1"));
  ASSERT_TRUE(f->WriteFile("/n2", "2"));
  auto n1 = f->Stat("/n1");
  auto n2 = f->Stat("/n2");
  ASSERT_TRUE(n1 && n2);
  // Numbers handed out locally begin above the root's and stay below 2 to the 62nd.
  EXPECT_GE(n1->ino, 2u);
  EXPECT_LT(n1->ino, 1ULL << 62);
  EXPECT_NE(n1->ino, n2->ino);
  // Rewriting a file keeps its identity.
  ASSERT_TRUE(f->WriteFile("/n1", "one"));
  EXPECT_EQ(f->Stat("/n1")->ino, n1->ino);
  EXPECT_EQ(f->Stat("/n1")->gen, n1->gen);
  // Removing and making it again gives a newer generation.
  ASSERT_TRUE(f->Unlink("/n1"));
  ASSERT_TRUE(f->WriteFile("/n1", "again"));
  auto again = f->Stat("/n1");
  EXPECT_NE(again->ino, n1->ino);
  EXPECT_GT(again->gen, n1->gen);
  uint64_t next = f->NextInoForTesting();
  ASSERT_TRUE(f->Close());
  auto g = OpenFS();
  EXPECT_EQ(g->Stat("/n1")->ino, again->ino) << "local numbers are journaled";
  // The allocator must not step back on reopening, or a new file could be given a number that was
  // already shown.
  EXPECT_GE(g->NextInoForTesting(), next);
}

TEST_F(FSTest, RestoreAll) {
  auto f = OpenFS();
  ASSERT_TRUE(f->WriteFile("/a/x", "mine"));
  ASSERT_TRUE(f->Unlink("/top"));
  ASSERT_TRUE(f->WriteFile("/new", "n"));
  ASSERT_TRUE(f->RestoreAll());
  EXPECT_EQ(Read(*f, "/a/x"), "ax");
  EXPECT_EQ(Read(*f, "/top"), "top");
  EXPECT_FALSE(f->Stat("/new"));
  EXPECT_THAT(ContentFiles(), IsEmpty());
  EXPECT_EQ(f->LocalEntryCountForTesting(), 0u);
  // The root has no entry of its own to restore, yet its generation rises because everything below
  // it may now be a different object.
  EXPECT_GT(f->Stat("/")->gen, 1u);
  // RestoreAll is Restore on the root, so three edits are undone by one change.
  EXPECT_EQ(f->Changes().back().op, "restore");
  EXPECT_EQ(f->Changes().back().path, "/");
}

TEST_F(FSTest, ChangeRingKeepsTheNewest) {
  // With room for two changes, the third write pushes out the first. The remaining ones keep their
  // numbers 2 and 3, so a consumer can tell that it missed something.
  auto f = OpenFS({.change_journal_capacity = 2});
  ASSERT_TRUE(f->WriteFile("/1", "1"));
  ASSERT_TRUE(f->WriteFile("/2", "2"));
  ASSERT_TRUE(f->WriteFile("/3", "3"));
  auto ev = f->Changes();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].seq, 2u);
  EXPECT_EQ(ev[1].seq, 3u);
  ASSERT_TRUE(f->Rename("/3", "/4"));
  EXPECT_EQ(f->Changes().back().seq, 4u);
  EXPECT_EQ(f->Changes().back().old_path, "/3");
  // Counts every change made, not the number still held in the ring.
  EXPECT_EQ(f->JournalSeq(), 4u);
}

TEST(NeedsMergeTest, BaseMoves) {
  auto m = [](std::vector<BaseEntry> e) { return *Manifest::New("c", e); };
  auto base = m({File("/f", "h1"), File("/x", "hx"), Dir("/d")});
  struct Case {
    const char* name;
    std::vector<BaseEntry> next;
    Edit edit;
    bool want;
  };
  // The expected value is true when the base moved the path to something other than what the edit
  // itself would produce. So a delete of a path the base also deleted needs no merge, and an
  // upsert needs none if the new base already has the same content and mode, while a difference in
  // mode alone is enough to need one.
  const Case cases[] = {
      {"unchanged path",
       {File("/f", "h1")},
       {"upsert", "/f", "mine", 0100644, ""},
       false},
      {"deleted by the base, upsert",
       {},
       {"upsert", "/f", "mine", 0100644, ""},
       true},
      {"deleted by the base, delete", {}, {"delete", "/f", "", 0, ""}, false},
      {"changed by the base, delete",
       {File("/f", "h2")},
       {"delete", "/f", "", 0, ""},
       true},
      {"changed to our content",
       {File("/f", "mine")},
       {"upsert", "/f", "mine", 0100644, ""},
       false},
      {"changed to our content, other mode",
       {File("/f", "mine", 0100755)},
       {"upsert", "/f", "mine", 0100644, ""},
       true},
      {"changed to other content",
       {File("/f", "h2")},
       {"upsert", "/f", "mine", 0100644, ""},
       true},
      {"became a directory",
       {File("/f/in")},
       {"upsert", "/f", "mine", 0100644, ""},
       true},
      {"directory in the old base only",
       {File("/d", "hd")},
       {"upsert", "/d", "hd", 0100644, ""},
       false},
      {"new in the base, delete",
       {File("/n")},
       {"delete", "/n", "", 0, ""},
       true},
      {"absent in both", {}, {"upsert", "/n", "mine", 0100644, ""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsMerge(c.edit, *base, *m(c.next)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vn::lazyfs
