#include "cli/internal/workspace/base_snapshot_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/workspace/base_snapshot_test_util.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

using testutil::Get;
using testutil::Put;
using testutil::TempDir;

std::string H(std::string_view s) { return objectid::RawContentHash(s); }

BaseSnapshotFile F(std::string path, std::string hash,
                   uint32_t mode = kModeRegular, int64_t size = 3,
                   std::string rel = "") {
  if (rel.empty() && path.starts_with('/')) rel = path.substr(1);
  return {std::move(path), std::move(rel), std::move(hash), mode, size};
}

BaseSnapshotFiles Files(std::vector<BaseSnapshotFile> fs) {
  BaseSnapshotFiles out;
  for (auto& f : fs) {
    std::string key = f.path;
    out[key] = std::move(f);
  }
  return out;
}

// Snapshots with what the format stores in more than one way: paths sharing
// long prefixes, a relative path of its own, a hash in text form, an empty
// hash, a link, an odd mode, a negative size.
std::vector<std::pair<std::string, BaseSnapshotFiles>> Bases() {
  return {
      {"empty", {}},
      {"one", Files({F("/a/m", H("m"))})},
      {"odd",
       Files({
           F("/a/b/c.txt", H("c")),
           F("/a/b/c.txt2", H("c2"), kModeExecutable, 9),
           F("/a/b/d", "not-a-hash", 0100600, 0),
           F("/a/e", "", kModeRegular, 0),
           F("/a/link", H("t"), kModeSymlink, 1),
           F("/a/moved", H("mv"), kModeRegular, 4, "x/elsewhere"),
           F("/a/neg", H("n"), kModeRegular, -1),
           F("/z", H("z")),
       })},
  };
}

// A patch applied to any of the snapshots; paths inside, between, before
// and after theirs.
struct PatchCase {
  std::string name;
  std::vector<std::pair<std::string, std::optional<BaseSnapshotFile>>> ops;
};

std::vector<PatchCase> Patches() {
  auto put = [](BaseSnapshotFile f) {
    std::string p = f.path;
    return std::pair{p, std::optional<BaseSnapshotFile>(std::move(f))};
  };
  auto rm = [](std::string p) {
    return std::pair{std::move(p), std::optional<BaseSnapshotFile>()};
  };
  return {
      {"nothing", {}},
      {"add first and last", {put(F("/0", H("0"))), put(F("/zz", H("zz")))}},
      {"add between sharing a prefix",
       {put(F("/a/b/c.txt1", H("x"))), put(F("/a/b/c", H("y")))}},
      {"replace content, mode and relative path",
       {put(F("/a/b/c.txt", H("new"), kModeExecutable, 8)),
        put(F("/a/moved", H("mv"), kModeRegular, 4, "a/moved")),
        put(F("/a/m", "text-hash", kModeSymlink, 2, "other/m"))}},
      {"remove first, middle, last and missing",
       {rm("/a/b/c.txt"), rm("/a/e"), rm("/z"), rm("/a/m"), rm("/nowhere")}},
      {"remove then put back, put then remove",
       {rm("/a/link"), put(F("/a/link", H("t2"), kModeSymlink, 2)),
        put(F("/new", H("n"))), rm("/new")}},
      {"upper-case hex is stored raw",
       {put(F("/a/u", "sha256:" + std::string(64, 'A')))}},
  };
}

BaseSnapshotPatch MakePatch(const PatchCase& c) {
  BaseSnapshotPatch p;
  for (const auto& [path, f] : c.ops) {
    if (f) {
      p.Put(*f);
    } else {
      p.Remove(path);
    }
  }
  return p;
}

BaseSnapshotIndex IndexOf(const std::string& file) {
  auto index = testutil::IndexOfFile(file);
  EXPECT_TRUE(index);
  return index ? std::move(*index) : BaseSnapshotIndex();
}

// The patched write gives the bytes of the full write of the edited map,
// whether the snapshot is held as the map or as its index; its lookups and
// count answer as the edited map does.
TEST(BaseSnapshotPatch, EncodesAsTheFullWriteOfTheEditedMap) {
  for (const auto& [base_name, base] : Bases()) {
    const std::string file = EncodeBaseSnapshot("c1", &base);
    const BaseSnapshotIndex index = IndexOf(file);
    for (const PatchCase& c : Patches()) {
      SCOPED_TRACE(base_name + ", " + c.name);
      const BaseSnapshotPatch patch = MakePatch(c);
      BaseSnapshotFiles edited = base;
      for (const auto& [path, f] : c.ops) {
        if (f) {
          edited[path] = *f;
        } else {
          edited.erase(path);
        }
      }
      const std::string want = EncodeBaseSnapshot("c2", &edited);
      for (const BaseFilesRef& ref :
           {BaseFilesRef(&base), BaseFilesRef(&index)}) {
        EXPECT_EQ(EncodePatchedBaseSnapshot("c2", ref, patch), want);
        EXPECT_EQ(patch.SizeOver(ref), edited.size());
        std::vector<std::string> probes = {"/", "/a", "/nowhere"};
        for (const auto& [p, f] : c.ops) probes.push_back(p);
        for (const auto& [p, f] : base) probes.push_back(p);
        for (const std::string& p : probes) {
          auto got = patch.Find(ref, p);
          auto it = edited.find(p);
          ASSERT_EQ(got.has_value(), it != edited.end()) << p;
          if (got) {
            EXPECT_EQ(got->hash.ToText(), it->second.content_hash) << p;
            EXPECT_EQ(got->mode, it->second.mode) << p;
            EXPECT_EQ(got->rel_path, it->second.rel_path) << p;
          }
        }
      }
      BaseSnapshotFiles applied = base;
      patch.ApplyTo(&applied);
      EXPECT_EQ(applied, edited);
      auto back = DecodeBaseSnapshot(want);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->files.size(), edited.size());
    }
  }
}

// A patched snapshot read through BaseFilesRef answers every lookup as the
// edited map does: the same files found and missed, the same count, the
// same files listed from any place and walked in order.
TEST(BaseSnapshotPatch, PatchedFilesAnswerAsTheEditedMap) {
  for (const auto& [base_name, base] : Bases()) {
    const BaseSnapshotIndex index = IndexOf(EncodeBaseSnapshot("c1", &base));
    for (const PatchCase& c : Patches()) {
      SCOPED_TRACE(base_name + ", " + c.name);
      const BaseSnapshotPatch patch = MakePatch(c);
      BaseSnapshotFiles edited = base;
      patch.ApplyTo(&edited);
      const BaseFilesRef want(&edited);
      for (const BaseFilesRef& under :
           {BaseFilesRef(&base), BaseFilesRef(&index)}) {
        const PatchedBaseFiles patched(under, &patch);
        const BaseFilesRef got(&patched);
        EXPECT_EQ(got.size(), edited.size());
        std::vector<std::string> probes = {
            "", "/", "/a", "/a/", "/a/b/", "/a/b/c.txt0", "/nowhere", "/zzz"};
        for (const auto& [p, f] : c.ops) probes.push_back(p);
        for (const auto& [p, f] : base) probes.push_back(p);
        auto list = [](const BaseFilesRef& r, const std::string& from) {
          std::vector<std::string> out;
          r.ForEachFrom(from, [&](const BaseFileView& v) {
            out.push_back(std::string(v.path) + " " + v.hash.ToText() + " " +
                          std::string(v.rel_path) + " " +
                          std::to_string(v.mode) + " " +
                          std::to_string(v.size));
            return out.size() < 4;
          });
          return out;
        };
        for (const std::string& p : probes) {
          SCOPED_TRACE(p);
          auto g = got.Find(p), w = want.Find(p);
          ASSERT_EQ(g.has_value(), w.has_value());
          if (g) {
            EXPECT_EQ(g->path, w->path);
            EXPECT_EQ(g->hash.ToText(), w->hash.ToText());
          }
          EXPECT_EQ(list(got, p), list(want, p));
        }
        // Read below a prefix (a folder's own "/" with it), the patched
        // files are the edited map's; lookups near each other, in order,
        // find what lone ones find.
        for (const auto& [p, f] : c.ops)
          probes.push_back(p.substr(0, p.rfind('/') + 1));
        auto below = [](const BaseFilesRef& r, const std::string& prefix) {
          std::vector<std::string> out;
          r.ForEachFrom(prefix, [&](const BaseFileView& v) {
            if (!v.path.starts_with(prefix)) return false;
            out.push_back(std::string(v.path) + " " + v.hash.ToText());
            return true;
          });
          return out;
        };
        std::sort(probes.begin(), probes.end());
        size_t hint = 0;
        for (const std::string& p : probes) {
          SCOPED_TRACE(p);
          EXPECT_EQ(below(got.Below(p), p), below(want, p));
          auto near = got.FindNear(p, &hint), w = want.Find(p);
          ASSERT_EQ(near.has_value(), w.has_value());
          if (near) {
            EXPECT_EQ(near->hash.ToText(), w->hash.ToText());
          }
        }
        // Walked whole, every file is the edited map's, as it has it.
        auto view = [](const BaseFileView& v) {
          return std::string(v.path) + " " + v.hash.ToText() + " " +
                 std::string(v.rel_path) + " " + std::to_string(v.mode) + " " +
                 std::to_string(v.size);
        };
        std::vector<std::string> walked, keys;
        for (BaseFilesRef::Cursor k(got); k.Valid(); k.Next())
          walked.push_back(view(k.Get()));
        for (const auto& kv : edited)
          keys.push_back(view(BaseFilesRef::ViewOf(kv)));
        EXPECT_EQ(walked, keys);
      }
    }
  }
  // No patch and no base: no files.
  const PatchedBaseFiles none;
  EXPECT_EQ(BaseFilesRef(&none).size(), 0u);
  EXPECT_FALSE(BaseFilesRef(&none).Find("/a"));
  EXPECT_FALSE(BaseFilesRef::Cursor(BaseFilesRef(&none)).Valid());
}

// The files whose relative path may be another than their key gives are
// found alike in every form: of a base with such a file every file is
// visited, of one without only what the patch puts in, and either way every
// such file of the edited map is among them.
TEST(BaseSnapshotPatch, FilesNotKnownPlainHoldEveryOddOne) {
  auto odd = [](const BaseFileView& v) {
    return v.rel_path.empty() || !v.path.starts_with('/') ||
           v.path.substr(1) != v.rel_path ||
           v.rel_path.find('\\') != std::string_view::npos;
  };
  auto bases = Bases();
  bases.push_back(
      {"backslash", Files({F("/a/b\\c", H("b")), F("/z", H("z"))})});
  for (const auto& [base_name, base] : bases) {
    const BaseSnapshotIndex index = IndexOf(EncodeBaseSnapshot("c1", &base));
    bool base_plain = true;
    for (const auto& kv : base) base_plain &= !odd(BaseFilesRef::ViewOf(kv));
    EXPECT_EQ(index.AllPlain(), base_plain) << base_name;
    for (const PatchCase& c : Patches()) {
      SCOPED_TRACE(base_name + ", " + c.name);
      const BaseSnapshotPatch patch = MakePatch(c);
      BaseSnapshotFiles edited = base;
      patch.ApplyTo(&edited);
      std::set<std::string> want;
      for (const auto& kv : edited)
        if (odd(BaseFilesRef::ViewOf(kv))) want.insert(kv.first);
      for (const BaseFilesRef& under :
           {BaseFilesRef(&base), BaseFilesRef(&index)}) {
        const PatchedBaseFiles patched(under, &patch);
        std::vector<std::string> seen;
        std::set<std::string> got;
        BaseFilesRef(&patched).ForEachNotKnownPlain([&](const BaseFileView& v) {
          seen.emplace_back(v.path);
          if (odd(v)) got.insert(std::string(v.path));
        });
        EXPECT_EQ(got, want);
        EXPECT_TRUE(std::ranges::is_sorted(seen));
      }
      // Over a plain index only the patch's own files are looked at.
      if (base_plain) {
        const PatchedBaseFiles patched(&index, &patch);
        size_t seen = 0;
        BaseFilesRef(&patched).ForEachNotKnownPlain(
            [&](const BaseFileView&) { ++seen; });
        size_t puts = 0;
        for (const auto& [path, f] : patch.changes()) puts += f ? 1 : 0;
        EXPECT_EQ(seen, puts);
      }
    }
  }
}

// The write of a patched snapshot leaves what the full write leaves: the
// same file in the workspace, the same shared copy, the older JSON form
// removed.
TEST(BaseSnapshotPatch, WritesWhatTheFullWriteWrites) {
  const BaseSnapshotFiles base = Bases()[2].second;
  const BaseSnapshotPatch patch = MakePatch(Patches()[3]);
  BaseSnapshotFiles edited = base;
  patch.ApplyTo(&edited);
  for (const std::string key : {"", "k1"}) {
    SCOPED_TRACE(key);
    TempDir full, patched;
    for (const TempDir* t : {&full, &patched}) {
      Put(*t / "ws/.vn/base_snapshot.json", "{}");
      ASSERT_TRUE(WriteBaseSnapshotCached(*t / "ws", "c1", &base, "", ""));
    }
    ASSERT_TRUE(WriteBaseSnapshotCached(full / "ws", "c2", &edited,
                                        full / "cache", key));
    LazyBaseSnapshot read;
    ASSERT_TRUE(read.Open(patched / "ws"));
    ASSERT_TRUE(WritePatchedBaseSnapshot(patched / "ws", "c2", read.Files(),
                                         patch, patched / "cache", key));
    EXPECT_EQ(Get(patched / "ws/.vn/base_snapshot.bin"),
              Get(full / "ws/.vn/base_snapshot.bin"));
    EXPECT_FALSE(platform::Lstat(patched / "ws/.vn/base_snapshot.json"));
    if (!key.empty()) {
      EXPECT_EQ(Get(patched / "cache/snapshots/v1/k1.bin"),
                Get(full / "cache/snapshots/v1/k1.bin"));
    }
    auto snap = ReadBaseSnapshot(patched / "ws");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->commit_id, "c2");
    EXPECT_EQ(snap->files, edited);
  }
}

// A stat cache of an older version stores hashes by reference to the base;
// the patched write drops the references whose hash the patch changed, as
// the full write does, so the new base never lends its hash to a file that
// still holds the old content.
TEST(BaseSnapshotPatch, KeepsAStatCacheOfReferencesTrue) {
  TempDir t;
  const BaseSnapshotFiles base =
      Files({F("/acct/a", H("one")), F("/acct/b", H("two"))});
  ASSERT_TRUE(WriteBaseSnapshotCached(t.path(), "c1", &base, "", ""));
  constexpr int64_t kSec = 1000000000;
  StatCacheFiles cached = {
      {"acct/a", {3, 10 * kSec, kModeRegular, H("one")}},
      {"acct/b", {3, 10 * kSec, kModeRegular, H("two")}},
  };
  WriteStatCacheWithBase(t.path(), cached, &base);
  ASSERT_TRUE(
      platform::SetTimes(t / ".vn/stat_cache.bin", 20 * kSec, 20 * kSec));
  LazyBaseSnapshot read;
  ASSERT_TRUE(read.Open(t.path()));
  BaseSnapshotPatch patch;
  patch.Put(F("/acct/a", H("remote")));
  ASSERT_TRUE(WritePatchedBaseSnapshot(t.path(), "c2", read.Files(), patch));
  StatCache sc = ReadStatCacheWithBase(t.path(), nullptr);
  EXPECT_FALSE(sc.Hash("acct/a", 3, 10 * kSec, kModeRegular));
  EXPECT_EQ(sc.Hash("acct/b", 3, 10 * kSec, kModeRegular), H("two"));
  EXPECT_EQ(sc.written_at_ns, 20 * kSec);
}

}  // namespace
}  // namespace vn::workspace
