// Change summaries (kind and line counts per path), path listings and the
// rendering of unified diffs for the terminal.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_map>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/workspace/line_counts.h"
#include "cli/internal/worktree/source.h"
#include "core/diffutil/diff.h"
#include "core/encoding/quote.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/env.h"

namespace vn::cmd::history {

namespace {

constexpr std::string_view kBlue = "\x1b[34m";

void SortByPath(std::vector<PathChange>* changes) {
  auto by_path = [](const PathChange& a, const PathChange& b) {
    return a.path < b.path;
  };
  // Edits come in path order nearly always.
  if (std::is_sorted(changes->begin(), changes->end(), by_path)) return;
  std::stable_sort(changes->begin(), changes->end(), by_path);
}

std::string Rooted(std::string_view p) {
  std::string t = strings::Trim(p);
  if (!t.empty() && !t.starts_with('/')) t.insert(0, "/");
  return t;
}

std::string DisplayText(const PathChange& c) {
  if (c.kind == "renamed" && !c.old_path.empty())
    return encoding::EscapeControls(c.old_path) + " -> " +
           encoding::EscapeControls(c.path);
  return encoding::EscapeControls(c.path);
}

// The counts column of one change; empty when there is none.
std::string ChangeCounts(bool color, const PathChange& c) {
  if (c.binary) return "binary";
  if (!c.counted || (c.added == 0 && c.removed == 0)) return "";
  std::vector<std::string> parts;
  if (c.added > 0)
    parts.push_back(
        clibase::Colorize(color, clibase::kGreen, fmt::format("+{}", c.added)));
  if (c.removed > 0)
    parts.push_back(
        clibase::Colorize(color, clibase::kRed, fmt::format("-{}", c.removed)));
  return strings::Join(parts, " ");
}

// One edit's change with its line counts.
PathChange SummarizeEdit(const v1::FileEdit& e,
                         const workspace::BaseSnapshotFiles& base,
                         const worktree::WorkingFiles& current,
                         ::vn::cache::ObjectCache* cache,
                         const WorkingFileReader& reader,
                         worktree::WorkingRoot* root,
                         workspace::LineCountMemo* memo) {
  PathChange c;
  c.path = e.path();
  const bool renamed = e.op() == "rename";
  const std::string& base_path = renamed ? e.old_path() : e.path();
  const auto in_base = base.find(base_path);
  if (e.op() == "delete") {
    c.kind = "deleted";
  } else if (renamed) {
    c.kind = "renamed";
    c.old_path = e.old_path();
  } else {
    c.kind = in_base != base.end() ? "modified" : "added";
  }

  // A file added whole is counted as it is read: a large new file is
  // never held in memory for its line count.
  auto cur = current.find(e.path());
  if (!reader && e.op() != "delete" && in_base == base.end() &&
      cur != current.end() && !cur->second.abs_path.empty()) {
    if (auto n = worktree::CountWorkingFileLines(cache, cur->second, root)) {
      c.added = n->lines;
      c.binary = n->binary;
      c.counted = !n->binary;
    }
    return c;
  }

  // Counts are a function of the two contents: a pair counted before is
  // not read again.
  std::string_view old_hash, new_hash;
  if (memo != nullptr && in_base != base.end() && e.op() != "delete" &&
      cur != current.end()) {
    old_hash = in_base->second.content_hash;
    new_hash = cur->second.content_hash;
  }
  auto set = [&c](const workspace::LineCount& n) {
    c.added = n.added;
    c.removed = n.removed;
    c.binary = n.binary;
    c.counted = !n.binary;
  };
  if (!old_hash.empty() && !new_hash.empty()) {
    if (auto known = memo->Recall(old_hash, new_hash)) {
      set(*known);
      return c;
    }
  }

  std::optional<std::string> old_data;
  if (in_base == base.end()) {
    old_data = "";
  } else if (cache != nullptr) {
    if (auto r = cache->ReadIfPresent(in_base->second.content_hash); r && *r)
      old_data = std::move(**r);
  }

  std::optional<std::string> new_data;
  if (e.op() == "delete" || cur == current.end()) {
    new_data = "";
  } else if (!cur->second.abs_path.empty() ||
             (cache != nullptr &&
              (!reader || cache->Exists(cur->second.content_hash)))) {
    auto r = reader ? reader(cur->second, cache)
                    : worktree::ReadWorkingFile(cache, cur->second, root);
    if (r) new_data = std::move(*r);
  }

  if (old_data && new_data) {
    diffutil::LineStatsResult s = diffutil::LineStats(*old_data, *new_data);
    const workspace::LineCount n{s.added, s.removed, s.binary};
    set(n);
    if (!old_hash.empty() && !new_hash.empty())
      memo->Keep(old_hash, new_hash, n);
  }
  return c;
}

// Edits from this many on are counted on several threads.
constexpr size_t kParallelSummaryFrom = 64;

}  // namespace

std::vector<PathChange> SummarizeChanges(
    const std::vector<v1::FileEdit>& edits,
    const workspace::BaseSnapshotFiles& base,
    const worktree::WorkingFiles& current, ::vn::cache::ObjectCache* cache,
    const WorkingFileReader& reader, workspace::LineCountMemo* memo) {
  std::vector<const v1::FileEdit*> counted;
  for (const v1::FileEdit& e : edits) {
    if (e.op() != "mkdir") counted.push_back(&e);
  }
  // Each file's count reads both of its contents and compares their lines,
  // apart from every other: many files are counted a few at a time, each
  // thread taking the next file in turn, the changes kept in edit order;
  // each thread keeps the checkout's root open for its reads. A caller's own
  // reader is called from one thread only.
  std::vector<PathChange> out(counted.size());
  std::atomic<size_t> next{0};
  auto count = [&] {
    worktree::WorkingRoot root;
    for (size_t i; (i = next.fetch_add(1)) < counted.size();)
      out[i] =
          SummarizeEdit(*counted[i], base, current, cache, reader, &root, memo);
  };
  const size_t threads =
      reader || counted.size() < kParallelSummaryFrom
          ? 1
          : static_cast<size_t>(std::clamp(platform::AvailableCPUs(), 1, 4));
  {
    std::vector<std::jthread> helpers;
    for (size_t k = 1; k < threads; ++k) helpers.emplace_back(count);
    count();
  }
  SortByPath(&out);
  return out;
}

std::vector<PathChange> ParseUnifiedDiffStats(
    const std::vector<std::string>& paths, std::string_view diff) {
  std::vector<PathChange> entries;
  // Each path's place in `entries`, so that a diff of many files is read in
  // one pass instead of searching the entries at every file header.
  std::unordered_map<std::string, size_t> index;
  auto add = [&](std::string p) -> size_t {
    auto [it, fresh] = index.try_emplace(p, entries.size());
    if (fresh) entries.push_back({.path = std::move(p), .kind = "modified"});
    return it->second;
  };
  for (const auto& p : paths) {
    std::string r = Rooted(p);
    if (!r.empty()) add(std::move(r));
  }
  // The current entry as an index (entries may grow); npos for none.
  constexpr size_t kNone = std::string::npos;
  size_t cur = kNone;
  bool in_hunk = false;
  size_t start = 0;
  while (start <= diff.size()) {
    size_t nl = diff.find('\n', start);
    std::string_view line =
        diff.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                        : nl - start);
    start = nl == std::string_view::npos ? diff.size() + 1 : nl + 1;
    if (line.starts_with("diff --git a/")) {
      cur = kNone;
      in_hunk = false;
      size_t b = line.rfind(" b/");
      if (b == std::string_view::npos) continue;
      std::string p = Rooted(line.substr(b + 3));
      if (!p.empty()) cur = add(std::move(p));
      continue;
    }
    if (cur == kNone) continue;
    PathChange& e = entries[cur];
    if (line.starts_with("new file mode ")) {
      e.kind = "added";
    } else if (line.starts_with("deleted file mode ")) {
      e.kind = "deleted";
    } else if (line.starts_with("Binary files ")) {
      e.counted = false;
      e.binary = true;
      in_hunk = false;
    } else if (line.starts_with("Diff too large to render:")) {
      e.counted = false;
      in_hunk = false;
    } else if (line.starts_with("@@ ")) {
      if (!e.binary) e.counted = true;
      in_hunk = true;
    } else if (in_hunk) {
      if (line.starts_with('+') && !line.starts_with("+++ ")) e.added++;
      if (line.starts_with('-') && !line.starts_with("--- ")) e.removed++;
    }
  }
  SortByPath(&entries);
  return entries;
}

std::string ChangeHeadline(const std::vector<PathChange>& changes) {
  int64_t added = 0, removed = 0;
  for (const auto& c : changes) {
    if (!c.counted) continue;
    added += c.added;
    removed += c.removed;
  }
  std::string out = fmt::format("{} changed path(s)", changes.size());
  if (added > 0 || removed > 0) out += fmt::format(", +{} -{}", added, removed);
  return out;
}

void PrintChangeSummary(std::ostream& w, const std::vector<PathChange>& changes,
                        std::string_view indent, bool color) {
  // Widths are display widths, so that paths in any script (wide CJK names
  // too) keep the columns.
  // Each text and width is made once, and the lines are written in one
  // piece: a changeset's status lists thousands.
  struct Line {
    std::string text;
    size_t kind = 0, width = 0;
  };
  std::vector<Line> lines(changes.size());
  size_t kind_width = 0, text_width = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    Line& l = lines[i];
    l.text = DisplayText(changes[i]);
    l.kind = encoding::DisplayWidth(changes[i].kind);
    l.width = encoding::DisplayWidth(l.text);
    kind_width = std::max(kind_width, l.kind);
    text_width = std::max(text_width, l.width);
  }
  std::string out;
  for (size_t i = 0; i < changes.size(); ++i) {
    const PathChange& c = changes[i];
    const Line& l = lines[i];
    const std::string counts = ChangeCounts(color, c);
    out += indent;
    out += c.kind;
    out.append(kind_width - l.kind + 2, ' ');
    out += clibase::Colorize(color, kBlue, l.text);
    if (!counts.empty()) {
      out.append(text_width - l.width + 2, ' ');
      out += counts;
    }
    out += '\n';
  }
  w.write(out.data(), static_cast<std::streamsize>(out.size()));
}

void PrintPathListColor(std::ostream& w, const std::vector<std::string>& paths,
                        bool color) {
  for (const auto& p : paths)
    w << clibase::Colorize(color, kBlue, encoding::EscapeControls(p)) << "\n";
}

void PrintIndentedPathsColor(std::ostream& w,
                             const std::vector<std::string>& paths,
                             std::string_view indent, bool color) {
  if (paths.empty()) {
    w << indent << "none\n";
    return;
  }
  for (const auto& p : paths)
    w << indent << clibase::Colorize(color, kBlue, encoding::EscapeControls(p))
      << "\n";
}

void PrintPathStatColor(std::ostream& w, const std::vector<std::string>& paths,
                        bool color) {
  w << paths.size() << " changed path(s)\n";
  PrintIndentedPathsColor(w, paths, "  ", color);
}

void PrintUnifiedDiffStatColor(std::ostream& w,
                               const std::vector<std::string>& paths,
                               std::string_view diff, bool color) {
  std::vector<PathChange> summary = ParseUnifiedDiffStats(paths, diff);
  if (summary.empty()) {
    PrintPathStatColor(w, paths, color);
    return;
  }
  w << ChangeHeadline(summary) << "\n";
  PrintChangeSummary(w, summary, "  ", color);
}

std::string RenderUnifiedDiff(std::string_view diff, int context, bool color) {
  return clibase::ColorUnifiedDiff(CompactUnifiedDiff(diff, context), color);
}

Status WriteDiffOutput(std::ostream& w, std::string_view diff,
                       clibase::DiffContext dc, bool color) {
  // Written as each file's part is compacted: a diff of a thousand files is
  // not copied whole, compacted and again coloured, before it is written.
  CompactUnifiedDiffParts(diff, dc.Lines(), [&](std::string_view part) {
    if (color) {
      w << clibase::ColorUnifiedDiff(part, true);
    } else {
      w << part;
    }
  });
  w.flush();
  if (!w) return Fail("write diff output: stream failed");
  return Ok();
}

}  // namespace vn::cmd::history
