#include "cli/internal/worktree/working_files.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace vn::worktree {
namespace {

struct Want {
  std::string rel, hash, abs;
  uint32_t mode = 0;
};

void ExpectSame(const WorkingFiles& got, const std::map<std::string, Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  size_t seen = 0;
  for (const auto& [path, f] : got) {
    ++seen;
    auto w = want.find(std::string(path));
    ASSERT_NE(w, want.end()) << path;
    EXPECT_EQ(f.path, path);
    EXPECT_EQ(f.rel_path, w->second.rel);
    EXPECT_EQ(f.content_hash, w->second.hash);
    EXPECT_EQ(f.abs_path, w->second.abs);
    EXPECT_EQ(f.mode, w->second.mode);
  }
  EXPECT_EQ(seen, want.size());
  for (const auto& [path, w] : want) {
    auto it = got.find(path);
    ASSERT_NE(it, got.end()) << path;
    EXPECT_EQ(it->second.content_hash, w.hash) << path;
  }
}

// A run of insertions, replacements and removals (with the table grown and
// entries moved back over removed ones) agrees with an ordinary map, and the
// records keep their texts after the texts they were put in with are gone.
TEST(WorkingFilesTest, AgreesWithAMap) {
  std::mt19937 rng(7);
  WorkingFiles files;
  std::map<std::string, Want> want;
  for (int step = 0; step < 20000; ++step) {
    const std::string rel = "d" + std::to_string(rng() % 40) + "/f" +
                            std::to_string(rng() % 100);
    const std::string path = "/" + rel;
    const int op = static_cast<int>(rng() % 10);
    if (op < 2) {
      EXPECT_EQ(files.erase(path), want.erase(path)) << path;
      continue;
    }
    Want w{rel, "sha256:" + std::to_string(step), "/root/" + rel,
           static_cast<uint32_t>(op < 6 ? 0100644 : 0100755)};
    // The record views texts that die before it is read.
    const WorkingFile f{path, w.rel, w.hash, w.mode, 1, w.abs};
    if (op < 6) {
      files.insert_or_assign(path, f);
      want[path] = w;
    } else {
      const bool added = files.emplace(path, f).second;
      EXPECT_EQ(added, want.emplace(path, w).second) << path;
    }
    EXPECT_EQ(files.contains(path), want.contains(path));
  }
  ExpectSame(files, want);
  EXPECT_FALSE(files.contains("/d1"));
  EXPECT_EQ(files.find("/none"), files.end());

  // A copy shares the texts, outlives the original and takes files of its
  // own.
  auto copy = std::make_unique<WorkingFiles>(files);
  files.insert_or_assign("/added", WorkingFile{"/added", "added", "h", 0, 0, ""});
  WorkingFiles moved = std::move(files);
  EXPECT_TRUE(moved.contains("/added"));
  moved = WorkingFiles();
  ExpectSame(*copy, want);
  copy->insert_or_assign("/other", WorkingFile{"/other", "other", "o", 0, 0, ""});
  want["/other"] = {"other", "o", "", 0};
  ExpectSame(*copy, want);
}

// Records filled in place are found once indexed; of two with one path the
// first is kept, as a map's emplace keeps the first.
TEST(WorkingFilesTest, FilledInPlace) {
  WorkingFiles files;
  files.ResizeForFill(4);
  TextBlocks text;
  const char* paths[] = {"/a", "/b", "/a", "/c"};
  for (size_t i = 0; i < 4; ++i) {
    WorkingFile f;
    f.path = text.Keep(paths[i]);
    f.content_hash = text.Keep("h" + std::to_string(i));
    files.Fill(i, f);
  }
  files.Hold(std::move(text));
  files.Index();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at("/a").content_hash, "h0");
  EXPECT_EQ(files.at("/b").content_hash, "h1");
  EXPECT_EQ(files.at("/c").content_hash, "h3");
  EXPECT_THROW((void)files.at("/d"), std::out_of_range);
}

// Many records (the table spans many stretches): every path is found, in
// the order filled; a path filled again, however far apart, keeps its first
// record and the others move up.
TEST(WorkingFilesTest, FilledInPlaceMany) {
  for (const bool again : {false, true}) {
    constexpr size_t kFiles = 20000;
    const size_t n = kFiles + (again ? 1 : 0);
    WorkingFiles files;
    files.ResizeForFill(n);
    TextBlocks text;
    for (size_t i = 0; i < n; ++i) {
      WorkingFile f;
      // The last record repeats the path of the second.
      const size_t j = i == kFiles ? 1 : i;
      f.path = text.Keep("/d" + std::to_string(j % 97) + "/f" +
                         std::to_string(j));
      f.content_hash = text.Keep("h" + std::to_string(i));
      files.Fill(i, f);
    }
    files.Hold(std::move(text));
    files.Index();
    ASSERT_EQ(files.size(), kFiles) << again;
    size_t i = 0;
    for (const auto& [path, f] : files) {
      ASSERT_EQ(f.content_hash, "h" + std::to_string(i)) << again;
      EXPECT_EQ(files.at(path).content_hash, f.content_hash);
      ++i;
    }
    EXPECT_EQ(files.at("/d1/f1").content_hash, "h1");
  }
}

}  // namespace
}  // namespace vn::worktree
