// git merge-file as the independent oracle of the three-way line merges, and
// the triples they are compared on: small generated texts and real files of
// this machine with scripted edits on both sides.
#ifndef VN_TESTING_TESTUTIL_GIT_MERGE_H_
#define VN_TESTING_TESTUTIL_GIT_MERGE_H_

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/diffutil/diff.h"
#include "platform/process.h"
#include "testing/testutil/testutil.h"

namespace vn::testutil {

// What git merge-file makes of one triple.
struct GitMerge {
  bool clean = false;
  std::string text;  // the merged text, conflict blocks included
};

// Runs `git merge-file -p ours base theirs` on the three texts, written to
// files in folder; nullopt when git cannot be run or fails.
inline std::optional<GitMerge> GitMergeFile(const std::string& folder,
                                            std::string_view base,
                                            std::string_view ours,
                                            std::string_view theirs) {
  const std::string b = folder + "/base", o = folder + "/ours",
                    t = folder + "/theirs";
  WriteFile(b, base);
  WriteFile(o, ours);
  WriteFile(t, theirs);
  platform::Command cmd;
  cmd.argv = {"git", "merge-file", "-p", o, b, t};
  cmd.stderr_mode = platform::Stdio::kNull;
  auto r = platform::RunCommand(Context::Background(), cmd);
  if (!r || r->exit_code < 0 || r->exit_code > 127) return std::nullopt;
  return GitMerge{r->exit_code == 0, std::move(r->stdout_data)};
}

// One triple for the comparison.
struct MergeTriple {
  std::string name;  // where it came from
  std::string base, ours, theirs;
};

// Texts of up to five lines from a tiny alphabet with a blank line, so that
// lines repeat and diffs have choices; ours and theirs are mostly a few edits
// of the base, sometimes texts of their own, and now and then lose their
// final line feed.
class SmallTexts {
 public:
  explicit SmallTexts(unsigned seed) : rng_(seed) {}

  std::vector<std::string> Lines() {
    std::vector<std::string> v(Pick(6));
    for (auto& l : v) l = Line();
    return v;
  }
  std::vector<std::string> Edited(std::vector<std::string> v) {
    if (Pick(4) == 0) return Lines();
    for (int edits = Pick(4); edits > 0; --edits) {
      const int at = Pick(static_cast<int>(v.size()) + 1);
      const int kind = v.empty() ? 0 : Pick(3);
      if (kind == 0) {
        v.insert(v.begin() + at, Line());
      } else if (at < static_cast<int>(v.size())) {
        if (kind == 1) {
          v.erase(v.begin() + at);
        } else {
          v[static_cast<size_t>(at)] = Line();
        }
      }
    }
    return v;
  }
  std::string Text(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l;
    if (!s.empty() && Pick(10) == 0) s.pop_back();
    return s;
  }
  MergeTriple Triple() {
    const auto lines = Lines();
    MergeTriple t;
    t.base = Text(lines);
    t.ours = Text(Edited(lines));
    t.theirs = Text(Edited(lines));
    t.name = "small texts";
    return t;
  }

 private:
  int Pick(int n) {
    return static_cast<int>(rng_() % static_cast<unsigned>(n));
  }
  std::string Line() {
    static const char* const kLines[] = {"a\n", "b\n", "\n", "c\n"};
    return kLines[Pick(4)];
  }
  std::mt19937 rng_;
};

// Real files of this machine (C headers, Python and Perl modules), each
// edited on both sides the way people edit: lines inserted (copied from
// elsewhere in the file, so that braces, blank lines and repeated statements
// recur), ranges deleted, lines replaced, the two sides' edits often a few
// lines apart or at one place. files is how many files to take, every one
// giving two triples.
inline std::vector<MergeTriple> RealFileTriples(size_t files, unsigned seed) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const char* root :
       {"/usr/include", "/usr/lib/python3.11", "/usr/share/perl/5.36"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file(ec) ||
          (ext != ".h" && ext != ".py" && ext != ".pm")) {
        continue;
      }
      const auto size = it->file_size(ec);
      if (size > 200 && size < 64 * 1024) found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  std::mt19937 rng(seed);
  std::shuffle(found.begin(), found.end(), rng);
  auto pick = [&](size_t k) {
    return k == 0 ? 0 : static_cast<size_t>(rng() % k);
  };
  std::vector<MergeTriple> out;
  for (size_t f = 0; f < std::min(files, found.size()); ++f) {
    const std::string base = ReadAll(found[f]);
    const diffutil::Lines lines = diffutil::SplitLines(base);
    if (lines.size() < 8) continue;
    // One edit at about `at`: a small insertion, deletion or replacement.
    auto edit = [&](std::vector<std::string_view> v, size_t at) {
      at = std::min(at, v.size());
      const size_t from = pick(lines.size());
      switch (pick(4)) {
        case 0: {  // insert up to four lines copied from elsewhere
          const size_t n = 1 + pick(4);
          for (size_t i = 0; i < n && from + i < lines.size(); ++i) {
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(at + i),
                     lines[from + i]);
          }
          break;
        }
        case 1: {  // delete up to three lines
          const size_t n =
              std::min(v.size() - std::min(at, v.size()), 1 + pick(3));
          v.erase(v.begin() + static_cast<std::ptrdiff_t>(at),
                  v.begin() + static_cast<std::ptrdiff_t>(at + n));
          break;
        }
        case 2:  // replace a line with another line of the file
          if (at < v.size()) v[at] = lines[from];
          break;
        default: {  // insert a line of its own, or a blank line
          static const char* const kOwn[] = {"int vn_edit_a;\n",
                                             "vn_edit_b = 1\n", "\n"};
          v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), kOwn[pick(3)]);
          break;
        }
      }
      return v;
    };
    for (int k = 0; k < 2; ++k) {
      const std::vector<std::string_view> v(lines.begin(), lines.end());
      const size_t at = pick(v.size());
      // The other side edits at the same place, a few lines away, or
      // anywhere.
      size_t other = at;
      switch (pick(3)) {
        case 0:
          break;
        case 1: {
          const size_t d = pick(7);
          other = at + d >= 3 ? at + d - 3 : 0;
          break;
        }
        default:
          other = pick(v.size());
      }
      auto join = [](const std::vector<std::string_view>& v) {
        std::string s;
        for (auto l : v) s += l;
        return s;
      };
      const std::string ours = join(edit(v, at));
      const std::string theirs = join(edit(v, other));
      out.push_back({found[f] + " #" + std::to_string(k), base, ours, theirs});
    }
  }
  return out;
}

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_GIT_MERGE_H_
