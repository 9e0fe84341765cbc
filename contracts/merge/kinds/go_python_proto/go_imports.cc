// The imports of a Go file as a keyed set: merged by import path (a name
// bound to two paths refuses) and written as the sections merge line by line
// where that gives the same specs, else canonically, the standard library
// first.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/go_python_proto/go.h"
#include "core/golang/literal.h"
#include "core/strings/strings.h"

namespace vn::merge::goast {

namespace {

bool IsStdlib(std::string_view path) {
  std::string_view first = path.substr(0, path.find('/'));
  return first.find('.') == std::string_view::npos;
}

bool SpecsEqual(const std::vector<ImportSpec>& a,
                const std::vector<ImportSpec>& b) {
  if (a.size() != b.size()) return false;
  for (const ImportSpec& s : b) {
    bool found = std::any_of(a.begin(), a.end(), [&](const ImportSpec& x) {
      return x.Key() == s.Key() && x.doc == s.doc && x.comment == s.comment;
    });
    if (!found) return false;
  }
  return true;
}

bool SameComments(const ImportSpec& a, const ImportSpec& b) {
  return a.doc == b.doc && a.comment == b.comment;
}

}  // namespace

std::string RenderImports(const std::vector<ImportSpec>& specs,
                          std::string_view doc) {
  if (specs.empty()) return "";
  std::vector<ImportSpec> std_, other;
  for (const ImportSpec& s : specs)
    (IsStdlib(s.path) ? std_ : other).push_back(s);
  auto less = [](const ImportSpec& a, const ImportSpec& b) {
    return a.path != b.path ? a.path < b.path : a.name < b.name;
  };
  std::sort(std_.begin(), std_.end(), less);
  std::sort(other.begin(), other.end(), less);
  std::string out;
  if (!doc.empty()) out += std::string(doc) + "\n";
  auto line = [](const ImportSpec& s) {
    std::string l;
    if (!s.name.empty()) l += s.name + " ";
    l += golang::Quote(s.path);
    if (!s.comment.empty()) l += " " + s.comment;
    return l;
  };
  if (specs.size() == 1 && specs[0].doc.empty()) {
    return out + "import " + line(specs[0]) + "\n";
  }
  out += "import (\n";
  auto entry = [&](const ImportSpec& s) {
    if (!s.doc.empty()) {
      std::string_view d = s.doc;
      while (true) {
        size_t nl = d.find('\n');
        out +=
            "\t" + std::string(strings::TrimASCIISpace(d.substr(0, nl))) + "\n";
        if (nl == std::string_view::npos) break;
        d.remove_prefix(nl + 1);
      }
    }
    out += "\t" + line(s) + "\n";
  };
  for (const ImportSpec& s : std_) entry(s);
  if (!std_.empty() && !other.empty()) out += "\n";
  for (const ImportSpec& s : other) entry(s);
  out += ")\n";
  return out;
}

std::optional<std::string> MergeImports(const GoFile& base, const GoFile& ours,
                                        const GoFile& theirs) {
  // The comments outside the specs must survive a rewrite; when the sides
  // only differ in them the raw sections say which side to take.
  auto stray = [](const GoFile& f) {
    std::vector<std::string> s = f.strayImportComments;
    s.insert(s.begin(), f.importDoc);
    return s;
  };
  bool sameStrayOT = stray(ours) == stray(theirs);
  bool sameStrayBO = stray(base) == stray(ours);
  bool sameStrayBT = stray(base) == stray(theirs);
  if (SpecsEqual(ours.imports, theirs.imports) && sameStrayOT) {
    return std::string(ours.importRaw);
  }
  if (SpecsEqual(base.imports, ours.imports) && sameStrayBO) {
    return std::string(theirs.importRaw);
  }
  if (SpecsEqual(base.imports, theirs.imports) && sameStrayBT) {
    return std::string(ours.importRaw);
  }
  // The rendered block keeps the first declaration's doc comment; any other
  // comment outside a spec would be lost, so such a section refuses.
  auto doc = ChooseThreeWay(base.importDoc, ours.importDoc, theirs.importDoc);
  if (!doc) return std::nullopt;
  for (const GoFile* f : {&base, &ours, &theirs}) {
    if (!f->strayImportComments.empty()) return std::nullopt;
  }
  using Index = std::unordered_map<std::string, const ImportSpec*>;
  auto index = [](const GoFile& f, Index& idx) {
    for (const ImportSpec& s : f.imports) {
      if (!idx.emplace(s.Key(), &s).second) return false;
    }
    return true;
  };
  Index b, o, t;
  if (!index(base, b) || !index(ours, o) || !index(theirs, t)) {
    return std::nullopt;
  }
  std::vector<ImportSpec> merged;
  for (const ImportSpec& bs : base.imports) {
    auto oi = o.find(bs.Key());
    auto ti = t.find(bs.Key());
    bool oHas = oi != o.end(), tHas = ti != t.end();
    if (!oHas || !tHas) {
      // A spec one side deleted while the other changed its comments would
      // lose those comments: refuse rather than drop them.
      if (oHas && !SameComments(*oi->second, bs)) return std::nullopt;
      if (tHas && !SameComments(*ti->second, bs)) return std::nullopt;
      continue;
    }
    const ImportSpec& os = *oi->second;
    const ImportSpec& ts = *ti->second;
    bool oc = !SameComments(os, bs), tc = !SameComments(ts, bs);
    if (oc && tc && !SameComments(os, ts)) return std::nullopt;
    merged.push_back(oc ? os : tc ? ts : bs);
  }
  std::unordered_map<std::string, size_t> added;
  for (const ImportSpec& ts : theirs.imports) {
    if (b.contains(ts.Key())) continue;
    added.emplace(ts.Key(), merged.size());
    merged.push_back(ts);
  }
  for (const ImportSpec& os : ours.imports) {
    if (b.contains(os.Key())) continue;
    auto it = added.find(os.Key());
    if (it == added.end()) {
      merged.push_back(os);
      continue;
    }
    ImportSpec& ts = merged[it->second];
    if (SameComments(os, ts)) continue;
    bool tHas = !ts.doc.empty() || !ts.comment.empty();
    bool oHas = !os.doc.empty() || !os.comment.empty();
    if (tHas) {
      if (oHas) return std::nullopt;
    } else {
      ts = os;
    }
  }
  std::unordered_map<std::string, std::string> nameOfPath;
  std::unordered_map<std::string, std::string> pathOfName;
  for (const ImportSpec& s : merged) {
    auto [pi, pnew] = nameOfPath.emplace(s.path, s.name);
    if (!pnew && pi->second != s.name) return std::nullopt;
    if (s.name.empty() || s.name == "_" || s.name == ".") continue;
    auto [ni, nnew] = pathOfName.emplace(s.name, s.path);
    if (!nnew && ni->second != s.path) return std::nullopt;
  }
  // Where the sections merge line by line into these very specs, that text
  // keeps the groups and the order of base and of each side's additions;
  // the block is written anew only where it does not.
  if (auto lines =
          LineMerge3(base.importRaw, ours.importRaw, theirs.importRaw)) {
    const std::string file = "package p\n\n" + *lines;  // g views into it
    auto g = ParseForMerge("merged.go", file);
    if (g && g->importRaw == *lines && g->decls.empty() && !g->hasCgo &&
        g->strayImportComments.empty() && g->importDoc == *doc &&
        SpecsEqual(g->imports, merged)) {
      return std::move(*lines);
    }
  }
  return RenderImports(merged, *doc);
}

}  // namespace vn::merge::goast
