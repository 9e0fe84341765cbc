// The link rules of the confined writer: a link is written as a link only when
// it stays inside the workspace and out of .vn, both by its text and step by
// step through the links it meets, on disk or in a tree not yet written; and
// once a run has placed its files, its links are judged again against the
// tree they stand in.
#include "cli/internal/workspace/confined_links.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/confined_paths.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace internal {

// Go's filepath.Rel for two absolute, cleaned paths.
std::string RelBetween(const std::string& base, const std::string& target) {
  if (base == target) return ".";
  auto b = paths::Segments(base == "/" ? "" : std::string_view(base).substr(1));
  auto t =
      paths::Segments(target == "/" ? "" : std::string_view(target).substr(1));
  if (base == "/") b.clear();
  if (target == "/") t.clear();
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common])
    ++common;
  std::string out;
  for (size_t i = common; i < b.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); ++i) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out.empty() ? "." : out;
}

bool Escapes(std::string_view rel) {
  return rel == ".." || rel.starts_with("../") ||
         (!rel.empty() && rel.front() == '/');
}

bool HasVnSegment(std::string_view rel) {
  for (auto seg : paths::Segments(rel)) {
    if (seg == ".vn") return true;
  }
  return false;
}

// A place inside the root that is neither the root itself nor in .vn.
bool InsideRoot(std::string_view rel) {
  return rel != "." && !Escapes(rel) && !HasVnSegment(rel);
}

}  // namespace internal

using internal::Escapes;
using internal::HasVnSegment;
using internal::InsideRoot;
using internal::OpenWorkspaceRoot;
using internal::RelBetween;
using internal::WriteLinkOrText;
using internal::WriteRegular;

bool IsSafeRelativeSymlink(const std::string& root,
                           const std::string& link_path,
                           std::string_view target) {
  if (target.empty() || paths::HasForbiddenPathByte(target) ||
      paths::HasForbiddenPathByte(link_path) || target.front() == '/' ||
      target.front() == '\\') {
    return false;
  }
  auto abs_root = platform::Absolute(root);
  auto abs_link = platform::Absolute(link_path);
  if (!abs_root || !abs_link) return false;
  if (!InsideRoot(RelBetween(*abs_root, *abs_link))) return false;
  const std::string link_dir = platform::Dir(*abs_link);
  std::string t(target);
  if (!InsideRoot(RelBetween(*abs_root, platform::Join(link_dir, t))))
    return false;

  auto real_root = platform::Realpath(*abs_root);
  const std::string resolved_root = real_root ? *real_root : *abs_root;
  auto step_ok = [](const std::string& rel) {
    return !Escapes(rel) && (rel == "." || !HasVnSegment(rel));
  };
  std::string cur = link_dir;
  for (auto seg : paths::Segments(t)) {
    if (seg.empty() || seg == ".") continue;
    cur = seg == ".." ? platform::Dir(cur) : platform::Join(cur, seg);
    if (!step_ok(RelBetween(*abs_root, cur))) return false;
    auto info = platform::Lstat(cur);
    if (info && info->IsSymlink()) {
      auto real = platform::Realpath(cur);
      if (!real || !step_ok(RelBetween(resolved_root, *real))) return false;
      cur = *real;
    }
  }
  return true;
}

namespace {

// The place a root-relative path stands for in the tree, its links resolved
// (as realpath does on disk); nullopt when it leaves the root, names an
// absolute target or loops.
std::optional<std::vector<std::string>> TreeRealPath(
    std::vector<std::string> todo, const TreeLinkTarget& link_target) {
  constexpr int kMaxHops = 40;  // the kernel's limit before ELOOP
  std::vector<std::string> cur;
  std::reverse(todo.begin(), todo.end());  // a stack: the next segment last
  int hops = 0;
  while (!todo.empty()) {
    std::string seg = std::move(todo.back());
    todo.pop_back();
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (cur.empty()) return std::nullopt;
      cur.pop_back();
      continue;
    }
    cur.push_back(std::move(seg));
    std::string joined;
    for (const auto& c : cur) joined += joined.empty() ? c : "/" + c;
    auto target = link_target(joined);
    if (!target) continue;
    if (++hops > kMaxHops || target->empty() || target->front() == '/')
      return std::nullopt;
    cur.pop_back();
    auto segs = paths::Segments(*target);
    for (auto it = segs.rbegin(); it != segs.rend(); ++it)
      todo.emplace_back(*it);
  }
  return cur;
}

std::string JoinSegments(const std::vector<std::string>& segs) {
  std::string out;
  for (const auto& s : segs) out += out.empty() ? s : "/" + s;
  return out.empty() ? "." : out;
}

}  // namespace

bool IsSafeTreeSymlink(std::string_view link_rel, std::string_view target,
                       const TreeLinkTarget& link_target) {
  if (target.empty() || paths::HasForbiddenPathByte(target) ||
      paths::HasForbiddenPathByte(link_rel) || target.front() == '/' ||
      target.front() == '\\') {
    return false;
  }
  std::vector<std::string> dir;
  for (auto seg : paths::Segments(link_rel)) {
    if (!seg.empty() && seg != ".") dir.emplace_back(seg);
  }
  if (dir.empty() || !InsideRoot(JoinSegments(dir))) return false;
  dir.pop_back();
  // Where the target points by its text alone.
  std::vector<std::string> lexical = dir;
  for (auto seg : paths::Segments(target)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (lexical.empty()) return false;
      lexical.pop_back();
    } else {
      lexical.emplace_back(seg);
    }
  }
  if (!InsideRoot(JoinSegments(lexical))) return false;
  // And step by step through the links of the tree.
  auto step_ok = [](const std::string& rel) {
    return !Escapes(rel) && (rel == "." || !HasVnSegment(rel));
  };
  std::vector<std::string> cur = dir;
  for (auto seg : paths::Segments(target)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (cur.empty()) return false;
      cur.pop_back();
    } else {
      cur.emplace_back(seg);
    }
    const std::string rel = JoinSegments(cur);
    if (!step_ok(rel)) return false;
    if (link_target(rel)) {
      auto real = TreeRealPath(cur, link_target);
      if (!real || !step_ok(JoinSegments(*real))) return false;
      cur = std::move(*real);
    }
  }
  return true;
}

namespace {

// The first step of SettleConfinedLinks, through the opened root.
Status PlaceLinksWrittenAsText(const internal::OpenRoot& r,
                               const std::vector<LinkToPlace>& links) {
  // Only a file that holds the target and nothing else is taken for the
  // link written as text: anything else at the path is not this run's.
  auto holds_target = [&r](const std::string& rel, const std::string& target) {
    auto info = r.dir.Lstat(rel);
    if (!info || !info->IsRegular() ||
        info->size != static_cast<int64_t>(target.size()))
      return false;
    auto f = r.dir.OpenFile(rel, platform::OpenIntent::kRead);
    if (!f) return false;
    auto text = f->ReadAll();
    return text && *text == target;
  };
  std::vector<LinkToPlace> left;
  for (const auto& l : links) {
    VN_TRY(clean, CleanConfinedRelPath(l.rel));
    if (holds_target(clean, l.target))
      left.push_back({std::move(clean), l.target});
  }
  for (bool again = !left.empty(); again;) {
    again = false;
    std::vector<LinkToPlace> keep;
    for (auto& l : left) {
      const std::string abs = platform::Join(r.abs, l.rel);
      if (!IsSafeRelativeSymlink(r.abs, abs, l.target)) {
        keep.push_back(std::move(l));
        continue;
      }
      VN_TRY(done, WriteLinkOrText(r.dir, r.abs, l.rel, abs, l.target));
      (void)done;
      again = true;
    }
    left = std::move(keep);
  }
  return Ok();
}

// The second step of SettleConfinedLinks, through the opened root.
Status RecheckConfinedLinks(const internal::OpenRoot& r,
                            const std::vector<std::string>& rels) {
  std::vector<std::string> left;
  for (const auto& rel : rels) {
    VN_TRY(clean, CleanConfinedRelPath(rel));
    left.push_back(std::move(clean));
  }
  // Replacing one link can change where another resolves, so the links are
  // looked at again until a round replaces none.
  for (bool changed = !left.empty(); changed;) {
    changed = false;
    std::vector<std::string> keep;
    for (const auto& rel : left) {
      auto info = r.dir.Lstat(rel);
      if (!info || !info->IsSymlink()) continue;
      VN_TRY(target, r.dir.Readlink(rel));
      const std::string abs = platform::Join(r.abs, rel);
      if (IsSafeRelativeSymlink(r.abs, abs, target)) {
        keep.push_back(rel);
        continue;
      }
      VN_TRY(placed, WriteRegular(r.dir, rel, abs, 0100644, ReaderOf(target)));
      (void)placed;
      changed = true;
    }
    left = std::move(keep);
  }
  return Ok();
}

}  // namespace

Status SettleConfinedLinks(const std::string& root,
                           const std::vector<LinkToPlace>& written,
                           const std::vector<std::string>& rels) {
  if (written.empty() && rels.empty()) return Ok();
  VN_TRY(r, OpenWorkspaceRoot(root, false));
  VN_CHECK_OK(PlaceLinksWrittenAsText(r, written));
  return RecheckConfinedLinks(r, rels);
}

}  // namespace vn::workspace
