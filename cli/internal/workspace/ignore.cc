#include "cli/internal/workspace/ignore.h"

#include <algorithm>
#include <mutex>

#include "platform/fs.h"

namespace vn::workspace {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

std::string ParentDir(std::string_view rel) {
  size_t i = rel.rfind('/');
  return i == std::string_view::npos ? std::string()
                                     : std::string(rel.substr(0, i));
}

}  // namespace

std::vector<IgnoreRule> ParseGitignore(std::string_view content) {
  std::vector<IgnoreRule> rules;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A line that does not fit the reader's buffer with its line end ends the
    // file.
    if (line.size() + 1 > kMaxLine) break;
    content = nl == std::string_view::npos ? std::string_view()
                                           : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.ends_with("\\ ")) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    IgnoreRule rule;
    if (line.front() == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    } else if (line.starts_with("\\#") || line.starts_with("\\!")) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      while (!line.empty() && line.back() == '/') line.remove_suffix(1);
    }
    if (line.empty()) continue;
    const bool has_slash = line.find('/') != std::string_view::npos;
    std::string p;
    for (char c : line) {
      if (c == '{' || c == '}') p += '\\';
      p += c;
    }
    if (!p.empty() && p.front() == '/') p.erase(0, 1);
    if (!has_slash && !p.starts_with("**/")) p = "**/" + p;
    auto compiled = glob::Pattern::Compile(p);
    if (!compiled) continue;
    rule.glob = std::move(*compiled);
    rule.pattern = std::move(p);
    rules.push_back(std::move(rule));
  }
  return rules;
}

Ignore::Ignore(std::string root,
               const std::vector<const BaseSnapshotFiles*>& snapshots,
               const Config& cfg)
    : root_(std::move(root)), snapshots_(snapshots), cfg_(cfg) {}

void Ignore::LoadTracked() const {
  std::call_once(tracked_once_, [this] {
    if (before_tracked) before_tracked();
    size_t n = 0;
    for (const BaseSnapshotFiles* files : snapshots_) {
      if (files != nullptr) n += files->size();
    }
    tracked_.reserve(n);
    std::string d;
    for (const BaseSnapshotFiles* files : snapshots_) {
      if (files == nullptr) continue;
      for (const auto& [key, f] : *files) {
        std::string rel = f.rel_path;
        if (rel.empty()) {
          auto r = RelPath(key, cfg_);
          if (!r) continue;
          rel = std::move(*r);
        }
        std::replace(rel.begin(), rel.end(), '\\', '/');
        for (size_t i = rel.rfind('/'); i != std::string::npos && i > 0;
             i = rel.rfind('/', i - 1)) {
          d.assign(rel, 0, i);
          if (d == "." || d == "/") break;
          if (!tracked_dirs_.insert(d).second)
            break;  // its ancestors are in already
        }
        tracked_.insert(std::move(rel));
      }
    }
  });
}

bool Ignore::IsTrackedDir(std::string_view rel) const {
  LoadTracked();
  return tracked_dirs_.contains(std::string(rel));
}

bool Ignore::MaySkipIn(std::string_view dir,
                       std::optional<bool> listed_ignore_file) {
  std::string d(dir);
  {
    std::shared_lock lock(mu_);
    if (auto it = may_skip_.find(d); it != may_skip_.end()) return it->second;
  }
  if (listed_ignore_file == false && !read) {
    std::unique_lock lock(mu_);
    rules_.try_emplace(d);
  }
  bool may = !RulesFor(d).empty() || (!d.empty() && MaySkipIn(ParentDir(d)));
  std::unique_lock lock(mu_);
  may_skip_[d] = may;
  return may;
}

const std::vector<IgnoreRule>& Ignore::RulesFor(const std::string& dir) {
  {
    std::shared_lock lock(mu_);
    if (auto it = rules_.find(dir); it != rules_.end()) return it->second;
  }
  std::string content;
  if (read) {
    content = read(dir);
  } else {
    auto data = platform::ReadFile(
        platform::Join(platform::Join(root_, dir), ".gitignore"));
    if (data) content = std::move(*data);
  }
  auto parsed = ParseGitignore(content);
  std::unique_lock lock(mu_);
  return rules_.try_emplace(dir, std::move(parsed)).first->second;
}

bool Ignore::Matches(std::string_view rel, bool is_dir) {
  // The path is split once; the rules of the directory at depth d see segments
  // d...
  std::vector<std::string_view> segs;
  for (std::string_view s = rel;;) {
    size_t j = s.find('/');
    segs.push_back(s.substr(0, j));
    if (j == std::string_view::npos) break;
    s.remove_prefix(j + 1);
  }
  const glob::SplitPath path(rel);
  bool ignored = false;
  std::string dir;
  for (size_t d = 0; d < segs.size(); ++d) {
    if (d > 0) {
      if (d > 1) dir += '/';
      dir += segs[d - 1];
    }
    for (const auto& rule : RulesFor(dir)) {
      if (rule.dir_only && !is_dir) continue;
      if (rule.glob.Match(path, d)) ignored = !rule.negate;
    }
  }
  return ignored;
}

bool Ignore::DirectoryIgnored(const std::string& dir) {
  if (dir.empty()) return false;
  {
    std::shared_lock lock(mu_);
    if (auto it = dir_ignored_.find(dir); it != dir_ignored_.end())
      return it->second;
  }
  // The parent's verdict already covers every ancestor.
  bool ignored = DirectoryIgnored(ParentDir(dir)) || Matches(dir, true);
  std::unique_lock lock(mu_);
  dir_ignored_[dir] = ignored;
  return ignored;
}

bool Ignore::Skip(std::string_view rel, bool is_dir) {
  LoadTracked();
  std::string r(rel);
  if (is_dir) {
    if (tracked_dirs_.contains(r)) return false;
    return DirectoryIgnored(r);
  }
  if (tracked_.contains(r)) return false;
  if (DirectoryIgnored(ParentDir(r))) return true;
  return Matches(r, false);
}

}  // namespace vn::workspace
