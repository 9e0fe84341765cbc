// The working files a scan gives back, from the walk's candidates and their
// hashes: every file, or only those that are not the base's file unchanged.
#include "cli/internal/worktree/scan_files.h"

#include <algorithm>
#include <compare>
#include <optional>
#include <unordered_set>

#include "cli/internal/worktree/base_file.h"
#include "platform/env.h"
#include "platform/heap.h"

namespace vn::worktree::internal {
namespace {

// The record of the candidate, its texts written into text: the absolute path
// (the root's prefix and the relative path) with the account-rooted and the
// relative path viewing its end, and the hash after it; an account-rooted
// path that cleaning changed is written apart.
WorkingFile CandidateFile(const WalkResult& walked, const Candidate& c,
                          objectid::HashView hash, std::string_view root_prefix,
                          TextBlocks* text) {
  const bool slash_ends_prefix = root_prefix.ends_with('/');
  const std::string_view odd =
      c.global >= 0
          ? std::string_view(walked.odd_globals[static_cast<size_t>(c.global)])
          : std::string_view();
  const bool own_path = c.global >= 0 || !slash_ends_prefix;
  const size_t path_size =
      own_path ? (c.global >= 0 ? odd.size() : c.rel_path.size() + 1) : 0;
  const size_t abs_size = root_prefix.size() + c.rel_path.size();
  const size_t hash_size = hash.TextSize();
  char* const start = text->Take(abs_size + hash_size + path_size);
  char* at = std::copy(root_prefix.begin(), root_prefix.end(), start);
  at = std::copy(c.rel_path.begin(), c.rel_path.end(), at);
  WorkingFile f;
  f.abs_path = std::string_view(start, abs_size);
  f.rel_path = f.abs_path.substr(root_prefix.size());
  char* const hash_at = at;
  at = hash.WriteText(at);
  f.content_hash = std::string_view(hash_at, hash_size);
  if (!own_path) {
    f.path = f.abs_path.substr(root_prefix.size() - 1);
  } else if (c.global >= 0) {
    std::copy(odd.begin(), odd.end(), at);
    f.path = std::string_view(at, odd.size());
  } else {
    *at = '/';
    std::copy(c.rel_path.begin(), c.rel_path.end(), at + 1);
    f.path = std::string_view(at, path_size);
  }
  f.mode = c.mode;
  f.size = c.size;
  return f;
}

// Writes the records [from, to) of out from the candidates, their texts
// into text.
void FillWorkingFiles(const WalkResult& walked, const HashViews& hashes,
                      size_t from, size_t to, std::string_view root_prefix,
                      WorkingFiles* out, TextBlocks* text) {
  for (size_t i = from; i < to; ++i) {
    out->Fill(i, CandidateFile(walked, *walked.candidates[i], hashes[i],
                               root_prefix, text));
  }
}

}  // namespace

WorkingFiles BuildWorkingFiles(const WalkResult& walked,
                               const HashViews& hashes,
                               const std::string& root_prefix, int arena) {
  WorkingFiles out;
  const size_t n = walked.candidates.size();
  out.ResizeForFill(n);
  TextBlocks first, second;
  const size_t halves = n >= 8192 ? 2 : 1;
  RunParts(halves, halves, arena, [&](size_t k) {
    FillWorkingFiles(walked, hashes, n * k / halves, n * (k + 1) / halves,
                     root_prefix, &out, k == 0 ? &first : &second);
  });
  out.Hold(std::move(first));
  out.Hold(std::move(second));
  out.Index();
  return out;
}

namespace {

// Whether the candidate is the base's file f unchanged, as SameAsBaseFile
// tells (a link the checkout placed as text is read to tell).
bool SameAsBaseView(const workspace::BaseFileView& f, const Candidate& c,
                    objectid::HashView hash, const std::string& root_prefix) {
  if (!(hash == f.hash)) return false;
  if (NormalizeMode(f.mode) == NormalizeMode(c.mode)) return true;
  BaseSnapshotFile base{std::string(f.path), std::string(f.rel_path),
                        f.hash.ToText(), f.mode, f.size};
  const std::string abs = AbsPath(root_prefix, c.rel_path);
  const WorkingFile w{f.path, c.rel_path, base.content_hash,
                      c.mode, c.size,     abs};
  return SameAsBaseFile(base, w);
}

// Where the base's path stands against the candidate's account-rooted path
// "/" + rel, in byte order.
std::strong_ordering BaseAgainstPlain(std::string_view path,
                                      std::string_view rel) {
  if (path.empty()) return std::strong_ordering::less;
  if (path[0] != '/') {
    return static_cast<unsigned char>(path[0]) <=>
           static_cast<unsigned char>('/');
  }
  return path.substr(1).compare(rel) <=> 0;
}

// EditedFiles' pass of plain candidates in parts of at least this many, one
// thread each (up to kEditedPassParts): the pass reads every candidate and
// every file of the base, scattered in memory, and waits on the memory more
// than it computes.
constexpr size_t kEditedPassPartFrom = 4096;
constexpr int kEditedPassParts = 4;

// What one part of the pass found: the edited files (their records' texts in
// text) and the base's paths no candidate stands at, both in path order.
struct EditedPart {
  TextBlocks text;
  std::vector<WorkingFile> files;
  std::vector<std::string> removed;
};

// The part of the pass over candidates [begin, end): the base's files from
// the first whose path is not less than the part's first candidate's (from
// the first file for the first part) to those before the next part's first
// candidate (to the last file for the last part).
void EditedPlainPart(const WalkResult& walked, const HashViews& hashes,
                     const workspace::BaseFilesRef& files,
                     const std::set<std::string>& refused,
                     const std::string& root_prefix, size_t begin, size_t end,
                     EditedPart* out) {
  const auto& cands = walked.candidates;
  auto gone = [&](std::string_view path) {
    if (!refused.contains(std::string(path))) out->removed.emplace_back(path);
  };
  std::optional<workspace::BaseFilesRef::Cursor> cursor;
  if (begin == 0) {
    cursor.emplace(files);
  } else {
    cursor.emplace(files, "/" + std::string(cands[begin]->rel_path));
  }
  workspace::BaseFilesRef::Cursor& b = *cursor;
  for (size_t i = begin; i < end; ++i) {
    PrefetchCandidatesAfter(cands, i, end);
    const Candidate& c = *cands[i];
    // The base's file at the candidate's path, if it has one.
    std::optional<workspace::BaseFileView> at;
    for (; b.Valid(); b.Next()) {
      const workspace::BaseFileView f = b.Get();
      const auto order = BaseAgainstPlain(f.path, c.rel_path);
      if (order == 0) at = f;
      if (order >= 0) break;
      gone(f.path);
    }
    if (at) {
      const bool same = SameAsBaseView(*at, c, hashes[i], root_prefix);
      b.Next();
      if (same) continue;
    }
    out->files.push_back(
        CandidateFile(walked, c, hashes[i], root_prefix, &out->text));
  }
  if (end < cands.size()) {
    const std::string_view next = cands[end]->rel_path;
    for (; b.Valid() && BaseAgainstPlain(b.Get().path, next) < 0; b.Next())
      gone(b.Get().path);
  } else {
    for (; b.Valid(); b.Next()) gone(b.Get().path);
  }
}

}  // namespace

// The candidates' paths come in the base's order (both byte order of
// the account-rooted path), so the two are read side by side (in parts, one
// thread each, for a large checkout); only when one was cleaned into another
// form is each looked up, and a set of every path built.
WorkingFiles EditedFiles(WalkResult& walked, const HashViews& hashes,
                         const workspace::BaseFilesRef& files,
                         const std::set<std::string>& refused,
                         const std::string& root_prefix,
                         std::vector<std::string>* removed) {
  WorkingFiles out;
  // The records are written here first, then copied into out (only the
  // edited files come this way, normally few).
  TextBlocks text;
  const auto& cands = walked.candidates;
  const bool plain = std::ranges::all_of(
      cands, [](const Candidate* c) { return c->global < 0; });
  auto gone = [&](std::string_view path) {
    if (!refused.contains(std::string(path))) removed->emplace_back(path);
  };
  if (plain) {
    // The candidates are cut into parts of about the same size, each read
    // beside the base from where its first candidate stands in it; the
    // parts' finds are joined in order, so the result is the one pass's.
    const size_t parts =
        cands.size() < 2 * kEditedPassPartFrom
            ? 1
            : std::min<size_t>(
                  {cands.size() / kEditedPassPartFrom,
                   static_cast<size_t>(std::clamp(platform::AvailableCPUs(), 1,
                                                  kEditedPassParts))});
    std::vector<EditedPart> found(parts);
    RunParts(parts, parts, platform::CurrentHeapArena(), [&](size_t k) {
      EditedPlainPart(walked, hashes, files, refused, root_prefix,
                      cands.size() * k / parts, cands.size() * (k + 1) / parts,
                      &found[k]);
    });
    for (EditedPart& part : found) {
      for (const WorkingFile& w : part.files) out.emplace(w.path, w);
      for (std::string& p : part.removed) removed->push_back(std::move(p));
    }
    return out;
  }
  size_t matched = 0;
  for (size_t i = 0; i < cands.size(); ++i) {
    Candidate& c = *cands[i];
    auto f = files.Find(walked.GlobalPath(c));
    if (f) {
      ++matched;
      if (SameAsBaseView(*f, c, hashes[i], root_prefix)) continue;
    }
    const WorkingFile w =
        CandidateFile(walked, c, hashes[i], root_prefix, &text);
    out.emplace(w.path, w);
  }
  for (const std::string& p : refused) matched += files.Find(p) ? 1 : 0;
  if (matched == files.size()) return out;
  std::unordered_set<std::string> all;
  for (const Candidate* c : cands) all.insert(walked.GlobalPath(*c));
  for (workspace::BaseFilesRef::Cursor b(files); b.Valid(); b.Next()) {
    const std::string_view path = b.Get().path;
    if (!all.contains(std::string(path))) gone(path);
  }
  return out;
}

}  // namespace vn::worktree::internal
