// The layer's journal under damage, failures, compaction and crashes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/lazyfs_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::lazyfs {
namespace {

using testing::Dir;
using testing::File;
using ::testing::HasSubstr;
using testing::MemContent;

namespace fs = std::filesystem;

// Drives a layer through its calls and checks what a later open reads back from the index file.
// The fixture holds a small base, its in-memory content and a temporary folder; State turns a view
// into its edit list, which several tests compare before and after reopening. Damage is made by
// writing the index file directly, failures by a file size limit or a killed child process, and
// long journals by many small records. EditsTest reuses the fixture to check the edit list itself
// against the base.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = std::make_shared<MemContent>();
    base_ = *Manifest::New(
        "c1", std::vector<BaseEntry>{File("/b1", content_->Put("b1")),
                                     File("/d/b2", content_->Put("b2"))});
  }
  std::unique_ptr<FS> OpenAt(const std::string& dir, Options opts = {}) {
    auto f = FS::Open(dir, base_, content_, std::move(opts));
    EXPECT_TRUE(f) << f.error().Text();
    return f ? std::move(*f) : nullptr;
  }
  // What the layer shows, as its edits against the base.
  std::vector<Edit> State(FS& f) {
    auto e = f.Edits(Context::Background());
    EXPECT_TRUE(e) << e.error().Text();
    return e ? *e : std::vector<Edit>{};
  }
  static uint64_t Size(const std::string& p) { return fs::file_size(p); }

  testutil::TempDir tmp_;
  std::shared_ptr<MemContent> content_;
  std::shared_ptr<Manifest> base_;
};

// Edits with the content file's folder left out, so that copies of a layer
// compare equal.
std::vector<Edit> Portable(std::vector<Edit> edits) {
  // A path such as /t/layer/files/ab becomes ab, while the other fields still take part in the
  // comparison.
  for (Edit& e : edits) e.local_path = fs::path(e.local_path).filename();
  return edits;
}

// A journal cut at every byte offset opens with exactly the mutations whose
// frames are whole, and every cut inside a frame is kept in a quarantine
// folder with a warning. A cut inside frame i+1 is what a writer killed
// during mutation i+1 leaves: the content files as they were after mutation i
// and the journal up to the cut.
TEST_F(JournalTest, ReplayAfterTruncationAtEveryOffset) {
  const std::string layer = tmp_ / "layer";
  std::vector<uint64_t> ends;
  std::vector<std::vector<Edit>> states;
  // Saves the journal length, the edits and a copy of the content files under one index: 0 is the
  // fresh layer and i the layer after step i.
  auto keep = [&](FS& f) {
    ends.push_back(Size(layer + "/index"));
    states.push_back(Portable(State(f)));
    fs::copy(layer + "/files",
             tmp_ / ("files" + std::to_string(ends.size() - 1)),
             fs::copy_options::recursive);
  };
  {
    auto f = OpenAt(layer);
    keep(*f);
    std::vector<std::function<Status()>> steps = {
        [&] { return f->WriteFile("/n", "new"); },
        [&] { return f->Unlink("/b1"); },
        [&] { return f->Mkdir("/m"); },
        [&] { return f->Symlink("../n", "/m/l"); },
        [&] { return f->Rename("/d", "/e"); },
        [&] { return f->WriteFile("/n", "newer"); },
    };
    for (auto& s : steps) {
      ASSERT_TRUE(s());
      keep(*f);
    }
  }
  const std::string full = testutil::ReadAll(layer + "/index");
  // Closing the layer has added nothing, so the recorded ends cover the whole journal.
  ASSERT_EQ(full.size(), ends.back());
  // The upper bound is included, so the undamaged journal is tried as well.
  for (uint64_t cut = 0; cut <= full.size(); ++cut) {
    size_t state = 0;
    // The header alone (14 bytes and the id "c1") is a whole prefix too.
    bool on_boundary = cut == 0 || cut == 16;
    for (size_t i = 0; i < ends.size(); ++i) {
      // Picks the last state whose frame fits in the cut. With ends 100, 180 and 230, a cut at 200
      // gives state 1 and is no boundary; a cut below 100 gives state 0, the empty layer.
      if (ends[i] <= cut) state = i;
      on_boundary |= ends[i] == cut;
    }
    const std::string trial = tmp_ / ("t" + std::to_string(cut));
    fs::create_directories(trial);
    // The content files must belong to the chosen state, since a later step may have replaced or
    // dropped a file that this state still names.
    fs::copy(tmp_ / ("files" + std::to_string(state)), trial + "/files",
             fs::copy_options::recursive);
    testutil::WriteFile(trial + "/index", full.substr(0, cut));
    std::vector<std::string> warnings;
    auto f = OpenAt(trial, {.no_sync = true, .warn = [&](const std::string& w) {
                              warnings.push_back(w);
                            }});
    ASSERT_TRUE(f);
    EXPECT_EQ(Portable(State(*f)), states[state]) << "cut at " << cut;
    EXPECT_EQ(warnings.size(), on_boundary ? 0u : 1u) << "cut at " << cut;
    if (!warnings.empty()) {
      EXPECT_THAT(warnings[0], HasSubstr(trial + ".quarantine-"));
      // The warning ends with the quarantine path, so the rest of the text from its prefix on is
      // the folder.
      std::string q =
          warnings[0].substr(warnings[0].find(trial + ".quarantine-"));
      EXPECT_EQ(testutil::ReadAll(q + "/index").size(), cut)
          << "the damaged bytes are kept";
      // The quarantine folder stands beside the trial folder, not in it, so removing the trial
      // would leave it behind.
      fs::remove_all(q);
    }
    f.reset();
    fs::remove_all(trial);
  }
}

TEST_F(JournalTest, DamagedHeaderKeepsEverythingAside) {
  const std::string layer = tmp_ / "layer";
  {
    auto f = OpenAt(layer);
    ASSERT_TRUE(f->WriteFile("/precious", "do not lose me"));
  }
  std::string bytes = testutil::ReadAll(layer + "/index");
  // Flips one bit inside the 16-byte header, after the 8 bytes of the magic, while the frames
  // behind it stay whole.
  bytes[9] ^= 0x40;
  testutil::WriteFile(layer + "/index", bytes);
  std::string warning;
  auto f = OpenAt(layer, {.warn = [&](const std::string& w) { warning = w; }});
  ASSERT_TRUE(f);
  // With the header damaged no frame is replayed, so the layer opens as if it had no edits.
  EXPECT_TRUE(State(*f).empty());
  ASSERT_THAT(warning, HasSubstr(".quarantine-"));
  std::string q = warning.substr(warning.find(layer + ".quarantine-"));
  EXPECT_EQ(testutil::ReadAll(q + "/index"), bytes);
  int contents = 0;
  for (auto& e : fs::directory_iterator(q + "/files")) {
    EXPECT_EQ(testutil::ReadAll(e.path()), "do not lose me");
    ++contents;
  }
  // The loop alone would pass on an empty folder; the count proves that the content file was kept
  // with the journal.
  EXPECT_EQ(contents, 1);
}

// The line is well formed but names an impossible content file. That fails the open, unlike a torn
// or unreadable record, which is put aside with a warning.
TEST_F(JournalTest, ValidationFailureLeavesTheJournal) {
  const std::string layer = tmp_ / "layer";
  testutil::WriteFile(layer + "/index",
                      "{\"snapshot\":true,\"base\":\"c1\",\"set\":{\"/"
                      "a\":{\"k\":\"file\",\"l\":\"NOPE\"}}}\n");
  const std::string before = testutil::ReadAll(layer + "/index");
  auto f = FS::Open(layer, base_, content_, {});
  ASSERT_FALSE(f);
  EXPECT_THAT(f.error().Text(),
              HasSubstr("lazyfs: invalid local content name \"NOPE\" for /a"));
  // The refused open must not rewrite or move the journal, so the same bytes are there for another
  // try.
  EXPECT_EQ(testutil::ReadAll(layer + "/index"), before);
}

// An older journal is read, its entries without numbers are numbered in path
// order, and it is rewritten in the current form.
TEST_F(JournalTest, LegacyJournalIsRepairedAndRewritten) {
  const std::string layer = tmp_ / "layer";
  testutil::WriteFile(
      layer + "/index",
      "{\"snapshot\":true,\"base\":\"c1\",\"next_ino\":5000,\"set\":{"
      "\"/z\":{\"k\":\"ref\",\"h\":\"sha256:z\",\"m\":33188},"
      "\"/a\":{\"k\":\"ref\",\"h\":\"sha256:a\",\"m\":33188}}}\n"
      "{\"set\":{\"/m\":{\"k\":\"dir\"}}}\n");
  auto f = OpenAt(layer);
  ASSERT_TRUE(f);
  EXPECT_EQ(testutil::ReadAll(layer + "/index").substr(0, 8),
            std::string(kWALMagic));
  // The rewrite joins the old snapshot line and the later set line in one snapshot record.
  EXPECT_EQ(f->RecordsForTesting(), 1);
  // None of the three entries has a number, so FinalizeReplay sorts them and counts up from the
  // journaled 5000. /m comes from the second line but still lands between /a and /z.
  EXPECT_EQ(f->LocalEntryForTesting("/a")->ino, 5000u);
  EXPECT_EQ(f->LocalEntryForTesting("/m")->ino, 5001u);
  EXPECT_EQ(f->LocalEntryForTesting("/z")->ino, 5002u);
  EXPECT_EQ(f->LocalEntryForTesting("/z")->gen, 1u);
}

// An older journal entry of a kind this reader does not know is damage: the
// journal is kept aside from that line on, and the entry shows neither now
// nor after the rewrite at the next open.
TEST_F(JournalTest, LegacyEntryOfAnUnknownKindIsDamage) {
  const std::string layer = tmp_ / "layer";
  const std::string text =
      "{\"snapshot\":true,\"base\":\"c1\",\"next_ino\":9,\"set\":{"
      "\"/a\":{\"k\":\"ref\",\"h\":\"sha256:a\",\"m\":33188}}}\n"
      "{\"set\":{\"/b1\":{\"k\":\"hardlink\"}}}\n";
  testutil::WriteFile(layer + "/index", text);
  std::vector<std::string> warnings;
  auto f = OpenAt(
      layer, {.warn = [&](const std::string& w) { warnings.push_back(w); }});
  ASSERT_TRUE(f);
  ASSERT_EQ(warnings.size(), 1u);
  // The offset of the second line's first byte: the first line is whole and is kept, and damage
  // starts right behind its newline.
  EXPECT_THAT(warnings[0], HasSubstr("was damaged after byte " +
                                     std::to_string(text.find('\n') + 1)));
  EXPECT_TRUE(f->Stat("/a"));
  EXPECT_TRUE(f->Stat("/b1")) << "the base file is not hidden";
  // The first view is closed so that the second open reads what the first one left on disk.
  f.reset();
  auto g = OpenAt(layer);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->Stat("/a"));
  EXPECT_TRUE(g->Stat("/b1"));
}

// An append that fails is cut off again before the failure is reported, so
// the mutation never reappears.
TEST_F(JournalTest, FailedAppendIsUndone) {
  const std::string layer = tmp_ / "layer";
  auto f = OpenAt(layer);
  ASSERT_TRUE(f->WriteFile("/ok", "ok"));
  const uint64_t before = Size(layer + "/index");
  // The content file is written before the limit is set, so the journal append is what runs into
  // it.
  auto name = f->CreateLocalContent("lost");
  ASSERT_TRUE(name);
  // By default this signal ends the process; when it is ignored, the write past the limit fails
  // with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = before + 5;  // room for part of the next frame only
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto st = f->RecordWrite("/failed", *name, 0644);
  // The limit holds for the whole process, so it is lifted before any check can write output.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st);
  // The part of the frame that fitted has been cut off again by AppendLocked.
  EXPECT_EQ(Size(layer + "/index"), before);
  EXPECT_FALSE(f->Stat("/failed"));
  // A further append must follow the last whole frame. Had torn bytes stayed in between, the
  // reopen below would not reach /after.
  ASSERT_TRUE(f->WriteFile("/after", "a"));
  f.reset();
  auto g = OpenAt(layer);
  EXPECT_FALSE(g->Stat("/failed"));
  EXPECT_TRUE(g->Stat("/after"));
  EXPECT_TRUE(g->Stat("/ok"));
}

TEST_F(JournalTest, CompactionThreshold) {
  struct Case {
    int live;
    int first_compacting_record;
  };
  // Compaction needs 1000 records and twice as many records as entries. 500 entries meet both at
  // 1000, while 501 entries need 1002.
  for (Case c : {Case{500, 1000}, Case{501, 1002}}) {
    const std::string layer = tmp_ / ("layer" + std::to_string(c.live));
    auto f = OpenAt(layer, {.no_sync = true});
    int records = 1;  // the snapshot written at open
    for (int i = 0; i < c.live; ++i, ++records) {
      ASSERT_TRUE(f->RecordRef("/f" + std::to_string(i), "sha256:x", 1, 0644));
    }
    // Writing /f0 again adds records but no entries, which brings the journal to one record short
    // of the threshold.
    while (records < c.first_compacting_record - 1) {
      ASSERT_TRUE(
          f->RecordRef("/f0", "sha256:y" + std::to_string(records), 1, 0644));
      ++records;
    }
    EXPECT_EQ(f->RecordsForTesting(), c.first_compacting_record - 1);
    ASSERT_TRUE(f->RecordRef("/f0", "sha256:last", 1, 0644));
    // The mutation that reaches the threshold compacts before it returns, so the count can be read
    // at once without waiting.
    EXPECT_EQ(f->RecordsForTesting(), 1) << c.live;
    EXPECT_EQ(f->LocalEntryCountForTesting(), static_cast<size_t>(c.live));
    f.reset();
    auto g = OpenAt(layer);
    EXPECT_EQ(g->RecordsForTesting(), 1);
    EXPECT_EQ(g->Stat("/f0")->content_hash, "sha256:last");
  }
}

// Frames appended while a compaction writes its snapshot follow the snapshot
// in the new journal.
TEST_F(JournalTest, CompactionKeepsFramesAppendedMeanwhile) {
  const std::string layer = tmp_ / "layer";
  auto f = OpenAt(layer, {.no_sync = true});
  bool fired = false;
  // The hook runs after the snapshot is staged and before it is committed, with no lock held, so
  // it can change the view itself. The flag limits it to one run.
  f->SetCompactionHookForTesting([&] {
    if (fired) return;
    fired = true;
    ASSERT_TRUE(f->WriteFile("/tail1", "1"));
    ASSERT_TRUE(f->Unlink("/b1"));
    ASSERT_TRUE(f->WriteFile("/tail2", "2"));
  });
  // With the record from the open, the 999th write is record 1000 and starts the compaction.
  for (int i = 0; i < 999; ++i)
    ASSERT_TRUE(f->RecordRef("/r", "sha256:" + std::to_string(i), 1, 0644));
  ASSERT_TRUE(fired);
  // One snapshot record and the three frames written by the hook.
  EXPECT_EQ(f->RecordsForTesting(), 4);
  auto before = State(*f);
  // The delete of /b1 and the upserts of /r, /tail1 and /tail2.
  ASSERT_EQ(before.size(), 4u);
  f->SetCompactionHookForTesting(nullptr);
  f.reset();
  auto g = OpenAt(layer);
  EXPECT_EQ(g->RecordsForTesting(), 4);
  EXPECT_EQ(State(*g), before);
}

TEST_F(JournalTest, CompactionUnderConcurrentMutations) {
  const std::string layer = tmp_ / "layer";
  auto f = OpenAt(layer, {.no_sync = true});
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1200;
  {
    // The threads join at the end of this block, so the state is read below after the last
    // mutation.
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        // Paths carry the thread's number, so no other thread touches them and this set can tell
        // whether an unlink will find its file.
        std::set<std::string> present;
        for (int i = 0; i < kPerThread; ++i) {
          // Seven paths for each of four threads make at most 28 entries, so the limit of 1000
          // records decides when to compact.
          std::string p =
              "/t" + std::to_string(t) + "-" + std::to_string(i % 7);
          if (i % 5 == 4 && present.contains(p)) {
            ASSERT_TRUE(f->Unlink(p));
            present.erase(p);
          } else {
            present.insert(p);
            ASSERT_TRUE(
                f->RecordRef(p, "sha256:" + std::to_string(i), i, 0644));
          }
        }
      });
    }
  }
  auto want = State(*f);
  // Each of the 4800 rounds adds a record, so a smaller count shows that the journal was rewritten
  // on the way.
  EXPECT_LT(f->RecordsForTesting(), kThreads * kPerThread) << "compactions ran";
  f.reset();
  auto g = OpenAt(layer);
  EXPECT_EQ(State(*g), want);
}

TEST_F(JournalTest, ReopenRewritesOnlyLongJournals) {
  const std::string layer = tmp_ / "layer";
  {
    auto f = OpenAt(layer, {.no_sync = true});
    // 600 live entries keep compaction away: 1 + 600 + 399 records.
    for (int i = 0; i < 600; ++i)
      ASSERT_TRUE(f->RecordRef("/f" + std::to_string(i), "sha256:a", 1, 0644));
    for (int i = 0; i < 399; ++i)
      ASSERT_TRUE(f->RecordRef("/f0", "sha256:" + std::to_string(i), 1, 0644));
    // Twice the 600 entries is 1200, so 1000 records do not start a compaction while the layer is
    // open.
    EXPECT_EQ(f->RecordsForTesting(), 1000);
  }
  {
    auto f = OpenAt(layer, {.no_sync = true});
    // Exactly 1000 records are still left as they are at open; the write below makes 1001, which
    // is past the limit.
    EXPECT_EQ(f->RecordsForTesting(), 1000);
    ASSERT_TRUE(f->RecordRef("/f1", "sha256:b", 1, 0644));
  }
  auto f = OpenAt(layer);
  // The open itself rewrote the journal, since 1001 records are fewer than the 1200 a running
  // layer would wait for.
  EXPECT_EQ(f->RecordsForTesting(), 1);
  EXPECT_EQ(f->Stat("/f1")->content_hash, "sha256:b");
}

// A writer killed at a random point: every mutation it reported committed is
// there after reopening, and nothing torn is.
TEST_F(JournalTest, SurvivesSigkillOfTheWriter) {
  // The fixed seed gives the same kill counts in each run, though the exact moment of the kill
  // still varies.
  std::mt19937 rng(2024);
  for (int round = 0; round < 10; ++round) {
    const std::string layer = tmp_ / ("crash" + std::to_string(round));
    // Odd rounds write without syncs, which a killed process loses nothing
    // of, so that they run long enough to compact many times.
    const bool no_sync = round % 2 == 1;
    { ASSERT_TRUE(OpenAt(layer)); }
    // The child reports the number of each finished mutation through this pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      auto f = FS::Open(layer, base_, content_, {.no_sync = no_sync});
      // _exit leaves without running destructors, so the child does not remove the temporary
      // folder it shares with the parent. The distinct codes tell which step failed.
      if (!f) _exit(2);
      for (int i = 0;; ++i) {
        // Few paths, so compactions run often among the appends.
        std::string p = "/k" + std::to_string(i % 3);
        // An unlink finds its file: round i last used the same path in round i - 3, which is a
        // write when i % 4 is 3. Round 7 removes the /k1 written in round 4.
        Status st = (i % 4 == 3) ? (*f)->Unlink(p)
                                 : (*f)->WriteFile(p, "v" + std::to_string(i));
        if (!st) _exit(3);
        // Sent after the mutation has returned, so a reported number stands for a committed
        // change.
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
      }
    }
    // While the parent held a write end, reading would not end after the child's death.
    close(fds[1]);
    const int kill_after = static_cast<int>(rng() % (no_sync ? 4000 : 150)) + 1;
    std::vector<int> reported;
    int v;
    while (static_cast<int>(reported.size()) < kill_after &&
           read(fds[0], &v, sizeof v) == sizeof v) {
      reported.push_back(v);
    }
    // Numbers the child sent before it died may still be in the pipe, so the rest is read after
    // the kill; otherwise last would be too low.
    kill(pid, SIGKILL);
    while (read(fds[0], &v, sizeof v) == sizeof v) reported.push_back(v);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit by code means that the writer hit an error before the kill, and the round would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the writer failed by itself: " << status;
    ASSERT_FALSE(reported.empty());
    const int last = reported.back();

    // A kill in mid-append may leave a torn frame, so a warning at this open is accepted.
    auto f = OpenAt(layer, {.warn = [](const std::string&) {}});
    ASSERT_TRUE(f);
    // Each of the three paths shows the outcome of its last mutation at or
    // before `last`, or of the one after it (committed, not yet reported).
    for (int k = 0; k < 3; ++k) {
      std::string p = "/k" + std::to_string(k);
      // Searches back from mutation i for the last one on this path. For i = 7, /k0 gives v6, /k1
      // gives nothing because round 7 removed it, and /k2 gives v5.
      auto expect_of = [&](int i) -> std::optional<std::string> {
        for (int j = i; j >= 0; --j) {
          if (j % 3 != k) continue;
          if (j % 4 == 3) return std::nullopt;
          return "v" + std::to_string(j);
        }
        return std::nullopt;
      };
      auto got = f->ReadFile(Context::Background(), p);
      std::optional<std::string> have;
      if (got) {
        have = *got;
      } else {
        // A missing file is a valid outcome after an unlink; another read error is not.
        EXPECT_TRUE(got.error().Is(kErrFileNotExist)) << got.error().Text();
      }
      EXPECT_TRUE(have == expect_of(last) || have == expect_of(last + 1))
          << "round " << round << " path " << p << " last " << last << " got "
          << have.value_or("<none>");
    }
  }
}

class EditsTest : public JournalTest {};

TEST_F(EditsTest, ListsEditsAgainstTheBase) {
  // The base is replaced before the layer is opened, because OpenAt passes whatever base_ holds at
  // that moment.
  base_ = *Manifest::New(
      "c1",
      std::vector<BaseEntry>{
          File("/same", content_->Put("same")),
          File("/mode", content_->Put("mode")),
          File("/over", content_->Put("over")),
          File("/dirme", content_->Put("d")),
          File("/old/a", content_->Put("a")),
          BaseEntry{"/old/l", Kind::kSymlink, 0, 0, content_->Put("a"), "a"},
          File("/gone/x", content_->Put("x")),
          BaseEntry{"/link", Kind::kSymlink, 0, 0, content_->Put("t"), "t"},
      });
  auto f = OpenAt(tmp_ / "layer");
  ASSERT_TRUE(f->WriteFile("/same", "same"));  // same content and mode: nothing
  ASSERT_TRUE(f->WriteFile("/mode", "mode", 0755));  // same content, new mode
  ASSERT_TRUE(f->WriteFile("/over", "changed"));
  ASSERT_TRUE(f->Unlink("/dirme"));
  ASSERT_TRUE(f->Mkdir("/dirme"));         // a directory over a base file
  ASSERT_TRUE(f->Rename("/old", "/new"));  // a moved directory
  ASSERT_TRUE(f->Unlink("/gone/x"));
  ASSERT_TRUE(f->Rmdir("/gone"));
  ASSERT_TRUE(f->Unlink("/link"));
  ASSERT_TRUE(f->Symlink("t", "/link"));  // the same link again: nothing
  ASSERT_TRUE(f->Symlink("../x", "/ln2"));
  auto r = f->EditsWithEpoch(Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  // The epoch returned with the edits equals the current one, as no mutation came in between.
  EXPECT_EQ(r->epoch, f->MutationEpochForTesting());
  std::vector<std::string> got;
  for (const Edit& e : r->edits) got.push_back(e.op + " " + e.path);
  // The list is ordered by path, not by kind of edit. The new folder /dirme has no edit of its
  // own; just the base file it replaces is deleted.
  EXPECT_THAT(got, ::testing::ElementsAre(
                       "delete /dirme", "delete /gone/x", "upsert /ln2",
                       "upsert /mode", "upsert /new/a", "upsert /new/l",
                       "delete /old/a", "delete /old/l", "upsert /over"));
  auto find = [&](std::string_view p) {
    return *std::find_if(r->edits.begin(), r->edits.end(),
                         [&](const Edit& e) { return e.path == p; });
  };
  EXPECT_EQ(find("/new/a").content_hash, content_->Put("a"));
  // A moved base file has no content file in the layer, so it is described by its hash alone.
  EXPECT_EQ(find("/new/a").local_path, "");
  EXPECT_EQ(find("/over").content_hash, content_->Put("changed"));
  // rfind with position 0 tests for a prefix: the changed file's content lies in the layer's files
  // folder.
  EXPECT_EQ(find("/over").local_path.rfind(f->FilesDir() + "/", 0), 0u);
  // The mode holds the regular file type, 0100000, along with the new permissions.
  EXPECT_EQ(find("/mode").mode, 0100755u);
  // A link's content is its target text, and its mode is the link type without permission bits.
  EXPECT_EQ(find("/ln2").content_hash, content_->Put("../x"));
  EXPECT_EQ(find("/ln2").mode, 0120000u);
  EXPECT_EQ(find("/new/l").mode, 0120000u);
}

TEST_F(EditsTest, RemembersHashesOfUnchangedFiles) {
  auto f = OpenAt(tmp_ / "layer");
  ASSERT_TRUE(f->WriteFile("/a", "one"));
  // The first listing hashes /a, so the count taken after it is the one to compare with.
  ASSERT_TRUE(f->Edits(Context::Background()));
  int hashed = content_->hashed_files();
  ASSERT_TRUE(f->Edits(Context::Background()));
  EXPECT_EQ(content_->hashed_files(), hashed)
      << "size and time unchanged: no new hash";
  ASSERT_TRUE(f->WriteFile("/a", "two"));
  auto e = f->Edits(Context::Background());
  ASSERT_TRUE(e);
  // Exactly one more: the rewritten file is hashed again and its old hash is not reused.
  EXPECT_EQ(content_->hashed_files(), hashed + 1);
  EXPECT_EQ((*e)[0].content_hash, content_->Put("two"));
}

TEST_F(EditsTest, MissingContentFileFails) {
  auto f = OpenAt(tmp_ / "layer");
  ASSERT_TRUE(f->WriteFile("/a", "one"));
  auto st = f->Stat("/a");
  ASSERT_TRUE(st);
  // Removes the content file behind the view's back, while the index still has its entry for /a.
  fs::remove(st->local_path);
  auto e = f->Edits(Context::Background());
  // The listing fails as a whole; leaving /a out would hide the lost content.
  ASSERT_FALSE(e);
  EXPECT_TRUE(platform::IsNotExist(e.error()));
}

}  // namespace
}  // namespace vn::lazyfs
