#include "cli/internal/workspace/base_snapshot_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/base_snapshot_test_util.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/records_form.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

using testutil::Put;
using testutil::TempDir;

const std::string kHash = objectid::RawContentHash("ab");

using testutil::IndexOfFile;
using testutil::OlderFrame;
using testutil::OlderSnapshotForm;

std::vector<std::pair<std::string, std::string>> Snapshots() {
  BaseSnapshotFiles backslash;
  for (const char* path : {"/a/b", "/a/c\\d", "/a/c\\e"}) {
    backslash[path] = {path, std::string(path + 1),
                       objectid::RawContentHash(path), kModeRegular, 1};
  }
  BaseSnapshotFiles odd = {
      {"/a/b.txt", {"/a/b.txt", "a/b.txt", kHash, kModeRegular, 2}},
      {"/a/bin", {"/a/bin", "x/bin", "", kModeExecutable, 0}},
      {"/a/link", {"", "", "weird", kModeSymlink, 7}},
      {"/a/up", {"/a/up", "", kHash, 0100600, -1}},
      {"/b", {"/b", "b", objectid::RawContentHash("b"), kModeRegular, 1}},
  };

  // Handmade payloads: an explicitly empty relative path, and entries out of
  // order with a path stored twice (the later one counts).
  const std::string explicit_empty("\x00\x01\x06\x00\x02/a\x00\x00\x05", 10);
  const std::string unordered = std::string(
                                    "\x01"
                                    "c\x03",
                                    3) +
                                std::string("\x04\x00\x02/b\x02h1\x01", 9) +
                                std::string("\x04\x00\x02/a\x02h2\x02", 9) +
                                std::string("\x04\x00\x02/b\x02h3\x03", 9);
  // Shared prefixes shorter than they could be, so that an entry's rest
  // starts with the byte the path before has there: in order ("/a/b",
  // "/a/c", "/b"), and then with "/a/c" stored again and "/a/a" after it.
  const std::string e1("\x04\x00\x04/a/b\x02h1\x01", 11);
  const std::string e2(
      "\x04\x01\x03"
      "a/c\x02h2\x02",
      10);
  const std::string short_ordered = std::string(
                                        "\x01"
                                        "c\x03",
                                        3) +
                                    e1 + e2 +
                                    std::string("\x04\x00\x02/b\x02h5\x05", 9);
  const std::string short_unordered =
      std::string(
          "\x01"
          "c\x04",
          3) +
      e1 + e2 + std::string("\x04\x02\x02/c\x02h3\x03", 9) +
      std::string(
          "\x04\x01\x03"
          "a/a\x02h4\x04",
          10);
  // Records out of order, with a path stored twice (the later one counts).
  internal::SnapshotEncoder records("c", 3);
  records.Add("/b", "", objectid::HashView::Text("h1"), kModeRegular, 1);
  records.Add("/a", "", objectid::HashView::Text("h2"), kModeRegular, 2);
  records.Add("/b", "", objectid::HashView::Text("h3"), kModeRegular, 3);
  return {
      {"odd entries", EncodeBaseSnapshot("commit", &odd)},
      {"odd entries, older form", OlderSnapshotForm("commit", &odd)},
      {"empty", EncodeBaseSnapshot("", nullptr)},
      {"empty, older form", OlderSnapshotForm("", nullptr)},
      {"explicitly empty relative path", OlderFrame(explicit_empty)},
      {"out of order, a path twice", OlderFrame(unordered)},
      {"records out of order, a path twice", records.Finish()},
      {"shorter shared prefixes, in order", OlderFrame(short_ordered)},
      {"shorter shared prefixes, a path twice and one out of order",
       OlderFrame(short_unordered)},
      // A "\\" after the part a path shares with the one before, and then
      // within the part the next one shares with it.
      {"a backslash in a later name", EncodeBaseSnapshot("commit", &backslash)},
      {"a backslash in a later name, older form",
       OlderSnapshotForm("commit", &backslash)},
  };
}

// Snapshots large enough that the lazy reader parses the payload while it
// is still being decompressed, once with a path longer than a stored entry
// is expected to be (that file is then read whole) far into the file.
std::vector<std::pair<std::string, std::string>> LargeSnapshots() {
  BaseSnapshotFiles large;
  for (int i = 0; i < 30000; ++i) {
    const std::string path =
        "/a/d" + std::to_string(i % 97) + "/f" + std::to_string(i) + ".c";
    large[path] = {path, path.substr(1),
                   objectid::RawContentHash(std::to_string(i)), kModeRegular,
                   i};
  }
  BaseSnapshotFiles long_path = large;
  const std::string deep = "/a/z/" + std::string(6000, 'q');
  long_path[deep] = {deep, deep.substr(1), kHash, kModeExecutable, 9};
  // Longer than the blocks the index keeps its texts in, between short
  // ones: a path with a relative path of its own and a hash as text.
  const std::string very_long = "/a/v/" + std::string(50000, 'w');
  long_path[very_long] = {very_long, "v/" + std::string(40000, 'r'),
                          "text-hash", kModeRegular, 5};
  return {
      {"large", EncodeBaseSnapshot("big", &large)},
      {"large, older form", OlderSnapshotForm("big", &large)},
      {"large, one path very long", EncodeBaseSnapshot("big", &long_path)},
      {"large, one path very long, older form",
       OlderSnapshotForm("big", &long_path)},
  };
}

// The index answers every question as the decoded map does: the same
// snapshot when built back, and the same files found, missed and listed in
// order, through a reference to either form.
TEST(BaseSnapshotIndex, AnswersAsTheDecodedMap) {
  for (const auto& [name, file] : Snapshots()) {
    SCOPED_TRACE(name);
    auto want = DecodeBaseSnapshot(file);
    ASSERT_TRUE(want) << want.error().Text();
    auto index = IndexOfFile(file);
    ASSERT_TRUE(index) << index.error().Text();
    EXPECT_EQ(index->commit_id(), want->commit_id);
    BaseSnapshot back = index->ToSnapshot();
    EXPECT_EQ(back.commit_id, want->commit_id);
    EXPECT_EQ(back.files, want->files);

    const BaseFilesRef by_map(&want->files), by_index(&*index);
    EXPECT_EQ(by_index.size(), by_map.size());
    std::vector<std::string> probes = {"",         "/",    "/a", "/a/",
                                       "/a/b.txt", "/a/c", "/b", "/c"};
    for (const auto& [k, f] : want->files) probes.push_back(k);
    for (const std::string& p : probes) {
      SCOPED_TRACE(p);
      auto m = by_map.Find(p), i = by_index.Find(p);
      ASSERT_EQ(m.has_value(), i.has_value());
      if (m) {
        EXPECT_EQ(i->path, m->path);
        EXPECT_EQ(i->rel_path, m->rel_path);
        EXPECT_TRUE(i->hash == m->hash);
        EXPECT_EQ(i->hash.ToText(), m->hash.ToText());
        EXPECT_EQ(i->mode, m->mode);
        EXPECT_EQ(i->size, m->size);
      }
      auto list = [&](const BaseFilesRef& r) {
        std::vector<std::string> out;
        r.ForEachFrom(p, [&](const BaseFileView& v) {
          out.emplace_back(v.path);
          return out.size() < 3;
        });
        return out;
      };
      EXPECT_EQ(list(by_index), list(by_map));
      // A lookup started from any place a search may have ended finds the
      // same, and ends where the full search does.
      for (size_t from = 0; from <= index->size(); ++from) {
        size_t hint = from;
        auto near = by_index.FindNear(p, &hint);
        ASSERT_EQ(near.has_value(), i.has_value()) << "from " << from;
        if (near) {
          EXPECT_EQ(near->path, i->path);
        }
        EXPECT_EQ(index->LowerBoundFrom(p, from), index->LowerBound(p))
            << "from " << from;
      }
    }
    std::vector<std::string> walked;
    for (BaseFilesRef::Cursor c(by_index); c.Valid(); c.Next())
      walked.emplace_back(c.Get().path);
    std::vector<std::string> keys;
    for (const auto& [k, f] : want->files) keys.push_back(k);
    EXPECT_EQ(walked, keys);
  }
}

// The lazy snapshot a scan reads: the binary file into the index, the older
// JSON form into the map, either built into the map on demand; a damaged
// file fails as ReadBaseSnapshot fails.
TEST(BaseSnapshotIndex, LazySnapshotReadsEitherFormAndFailsAlike) {
  auto all = Snapshots();
  for (auto& large : LargeSnapshots()) all.push_back(std::move(large));
  for (const auto& [name, file] : all) {
    SCOPED_TRACE(name);
    TempDir t;
    Put(t / ".vn/base_snapshot.bin", file);
    LazyBaseSnapshot lazy;
    ASSERT_TRUE(lazy.Open(t.path()));
    auto want = ReadBaseSnapshot(t.path());
    ASSERT_TRUE(want);
    EXPECT_EQ(lazy.commit_id(), want->commit_id);
    EXPECT_EQ(lazy.Files().size(), want->files.size());
    EXPECT_EQ(BaseFilesRef(&lazy).size(), want->files.size());
    EXPECT_EQ(lazy.Load().files, want->files);
    EXPECT_EQ(lazy.Take().files, want->files);
  }

  TempDir legacy;
  Put(legacy / ".vn/base_snapshot.json",
      R"({"commit_id":"old","files":{"/a/x":{"path":"/a/x","rel_path":"a/x","content_hash":"h","mode":33188,"size":3}}})");
  LazyBaseSnapshot from_json;
  ASSERT_TRUE(from_json.Open(legacy.path()));
  EXPECT_EQ(from_json.commit_id(), "old");
  ASSERT_TRUE(from_json.Files().Find("/a/x"));
  EXPECT_EQ(from_json.Files().Find("/a/x")->size, 3);

  std::vector<std::string> damaged = {
      "VNBS",
      std::string("VNBS\x02", 5) + "x",
      std::string("VNBS\x01garbage", 12),
      OlderFrame(std::string("\x00\x02\x00\x00\x01/\x00\x00\x00", 9)),
      OlderFrame(std::string("\x00\x01\x05\x00\x01/abc", 9)),
      OlderFrame(std::string("\x00\x01\x00\x07\x01/", 6)),
      OlderFrame(
          std::string("\x00\x01\x00\x00\x01/\x00\x80\x80\x80\x80\x10\x00", 13)),
  };
  // Of the records form, under a checksum made right: a path past the
  // file's text, a count the file does not hold, a raw hash not of 32
  // bytes.
  {
    const BaseSnapshotFiles one = {{"/a", {"/a", "a", kHash, kModeRegular, 1}}};
    const std::string good = EncodeBaseSnapshot("c", &one);
    const auto with = [&](size_t at, char byte) {
      std::string d = good;
      d[at] = byte;
      const uint64_t sum = Checksum64(std::string_view(d).substr(16));
      std::memcpy(d.data() + 8, &sum, 8);
      return d;
    };
    ASSERT_TRUE(DecodeBaseSnapshot(with(40, good[40])));
    damaged.push_back(with(40, 100));
    damaged.push_back(with(16, 2));
    damaged.push_back(with(68, 31));
  }
  // A large file damaged far into its frame (or its records): its checksum
  // fails only once most of it has been read.
  for (const auto& [name, file] : LargeSnapshots()) {
    std::string bad = file;
    bad[bad.size() * 3 / 4] ^= 0x5a;
    damaged.push_back(bad);
    damaged.push_back(file.substr(0, file.size() * 3 / 4));
  }
  for (const std::string& bad : damaged) {
    TempDir t;
    Put(t / ".vn/base_snapshot.bin", bad);
    auto want = ReadBaseSnapshot(t.path());
    ASSERT_FALSE(want);
    LazyBaseSnapshot lazy;
    auto got = lazy.Open(t.path());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), want.error().Text());
  }
}


// A pass that skips past each subfolder's files, as the walk's look-up of a
// folder's tracked names does, sees the same files in the index, the map
// and the lazily read snapshot: the index looks each skip up from where it
// stands. A skip that is not forward moves on by one file.
TEST(BaseSnapshotIndex, SkippingPassesAgreeInEveryForm) {
  BaseSnapshotFiles files;
  for (const char* p :
       {"/a/1", "/a/b/1", "/a/b/sub/x", "/a/b/sub/y/z", "/a/b/sub.c",
        "/a/b/sub0", "/a/b/suba", "/a/b0/q", "/a/c", "/a/c/d", "/a0", "/b"}) {
    files[p] = {p, std::string(p).substr(1), kHash, kModeRegular, 2};
  }
  const std::string file = EncodeBaseSnapshot("c", &files);
  auto index = IndexOfFile(file);
  ASSERT_TRUE(index) << index.error().Text();
  TempDir t;
  Put(t / ".vn/base_snapshot.bin", file);
  LazyBaseSnapshot lazy;
  ASSERT_TRUE(lazy.Open(t.path()));
  struct Case {
    std::string from;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/a/", {"/a/1", "/a/b/1", "/a/b0/q", "/a/c", "/a/c/d"}},
      {"/a/b/",
       {"/a/b/1", "/a/b/sub.c", "/a/b/sub/x", "/a/b/sub0", "/a/b/suba"}},
      {"/a/b/sub/", {"/a/b/sub/x", "/a/b/sub/y/z"}},
      {"/c", {}},
  };
  // The same files as a patch over a base that lacks some of them and holds
  // others: the patched pass skips over the base's files and the patch's
  // alike, whether the base is the map or the index.
  BaseSnapshotFiles other = files;
  for (const char* p : {"/a/b/1", "/a/b/sub/y/z", "/a0"}) other.erase(p);
  for (const char* p : {"/a/b/sub/w", "/a/b/sub1", "/a/bb", "/c/d"})
    other[p] = {p, std::string(p).substr(1), kHash, kModeRegular, 2};
  BaseSnapshotPatch patch;
  for (const char* p : {"/a/b/1", "/a/b/sub/y/z", "/a0"}) patch.Put(files[p]);
  for (const char* p : {"/a/b/sub/w", "/a/b/sub1", "/a/bb", "/c/d"})
    patch.Remove(p);
  auto other_index = IndexOfFile(OlderSnapshotForm("c", &other));
  ASSERT_TRUE(other_index) << other_index.error().Text();
  const PatchedBaseFiles over_map(&other, &patch);
  const PatchedBaseFiles over_index(&*other_index, &patch);
  for (const BaseFilesRef ref :
       {BaseFilesRef(&files), BaseFilesRef(&*index), BaseFilesRef(&lazy),
        BaseFilesRef(&over_map), BaseFilesRef(&over_index)}) {
    for (const Case& c : cases) {
      std::vector<std::string> got;
      ref.ForEachSkipping(
          c.from, [&](const BaseFileView& f, std::string* skip_to) {
        if (!f.path.starts_with(c.from)) return false;
        got.emplace_back(f.path);
        const size_t slash = f.path.find('/', c.from.size());
        if (slash != std::string_view::npos) {
          skip_to->assign(f.path.substr(0, slash));
          *skip_to += '0';
        } else if (f.path == "/a/c") {
          *skip_to = "/a/";  // backwards: taken as no skip
        }
        return true;
      });
      EXPECT_EQ(got, c.want) << c.from;
    }
  }
}

// The index a scan's walkers look up while the snapshot is still being read
// into it. A reader that waits for the files up to a path sees what the
// snapshot read whole gives, for every path, as long as the fill settles
// whole; a snapshot that needs the whole read first (out of order, a
// relative path of its own, damaged) settles unsettled, wakes every reader
// and is then read as without the fill. Run under the sanitizers, this is
// also the check that no reader sees an entry the filler is still writing.
TEST(BaseSnapshotIndex,
     FillingIndexAnswersAsTheWholeSnapshotOrSettlesOtherwise) {
  auto all = Snapshots();
  for (auto& large : LargeSnapshots()) all.push_back(std::move(large));
  // A large snapshot damaged far into its frame, after many files came in,
  // and one damaged in its records.
  for (const char* form : {"large, older form", "large"}) {
    for (const auto& [name, file] : LargeSnapshots()) {
      if (name != form) continue;
      std::string damaged = file;
  damaged[damaged.size() * 3 / 4] ^= 0x5a;
      all.emplace_back(std::string("damaged, ") + form, damaged);
    }
  }
  // Of the older form, the snapshots read as they come; one of the records
  // form is read whole at once, and then settles whole unless it holds a
  // file whose relative path is not its path without the leading "/".
  const std::vector<std::string> whole = {
      "empty, older form", "explicitly empty relative path",
      "shorter shared prefixes, in order", "large, older form"};
  for (const auto& [name, file] : all) {
    SCOPED_TRACE(name);
    TempDir t;
    Put(t / ".vn/base_snapshot.bin", file);
    auto want = ReadBaseSnapshot(t.path());
    // Every path of the snapshot and one after each, in path order, as a
    // walk asks; the answers are checked once the fill has settled.
    std::vector<std::string> probes = {"", "/", "/a/"};
    if (want) {
      for (const auto& [k, f] : want->files) {
        probes.push_back(k);
        probes.push_back(k + "0");
      }
    }
    LazyBaseSnapshot lazy;
    const FillingBaseIndex* fill = lazy.FillAsRead();
    std::vector<FillingBaseIndex::Reach> reached(probes.size());
    std::vector<std::optional<std::string>> found(probes.size());
    std::jthread reader([&] {
      for (size_t i = 0; i < probes.size(); ++i) {
        reached[i] = fill->WaitPast(probes[i]);
        if (reached[i] != FillingBaseIndex::Reach::kIn) continue;
        if (auto f = fill->index().Find(probes[i])) {
          // The whole entry, read while later ones are written.
          found[i] = std::string(f->path) + "|" + std::string(f->rel_path) +
                     "|" + f->hash.ToText() + "|" + std::to_string(f->size);
        }
      }
    });
    Status opened = lazy.Open(t.path());
    reader.join();
    ASSERT_EQ(opened.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(opened.error().Text(), want.error().Text());
    } else {
      EXPECT_EQ(lazy.Load().files, want->files);
    }
    const bool settled_whole =
        (want && internal::snapshot::IsRecordsForm(file) &&
         IndexOfFile(file)->AllPlain()) ||
        std::find(whole.begin(), whole.end(), name) != whole.end();
    EXPECT_EQ(fill->Whole(), settled_whole);
    EXPECT_FALSE(fill->Filling());
    if (!settled_whole) continue;
    for (size_t i = 0; i < probes.size(); ++i) {
      SCOPED_TRACE(probes[i]);
      ASSERT_EQ(reached[i], FillingBaseIndex::Reach::kIn);
      auto it = want->files.find(probes[i]);
      if (it == want->files.end()) {
        EXPECT_FALSE(found[i]);
        continue;
      }
      const BaseFileView v = BaseFilesRef::ViewOf(*it);
      EXPECT_EQ(found[i], std::string(v.path) + "|" + std::string(v.rel_path) +
                              "|" + v.hash.ToText() + "|" +
                              std::to_string(v.size));
    }
  }

  // A snapshot that is not there to be filled (the older form) settles at
  // once as read elsewhere; so does a fill whose reading never started.
  TempDir legacy;
  Put(legacy / ".vn/base_snapshot.json",
      R"({"commit_id":"old","files":{"/a/x":{"path":"/a/x","rel_path":"a/x","content_hash":"h","mode":33188,"size":3}}})");
  LazyBaseSnapshot from_json;
  const FillingBaseIndex* fill = from_json.FillAsRead();
  std::jthread reader([&] {
    EXPECT_EQ(fill->WaitPast("/a/x"), FillingBaseIndex::Reach::kElsewhere);
  });
  ASSERT_TRUE(from_json.Open(legacy.path()));
  reader.join();
  ASSERT_TRUE(from_json.Files().Find("/a/x"));
  LazyBaseSnapshot never;
  const FillingBaseIndex* unread = never.FillAsRead();
  never.SettleFill();
  EXPECT_EQ(unread->WaitPast(""), FillingBaseIndex::Reach::kElsewhere);
}

}  // namespace
}  // namespace vn::workspace
