// go.sum and go.work.sum: a set of (module, version, hash) lines. The merge
// is the union of the sides' entries keyed by module and version, a deletion
// honoured against an unchanged side, any disagreement on a hash refused; the
// result is written one entry a line in the order the go command keeps the
// file (module path, then version by semantic-version order), so a merge does
// not churn it. A file written with CRLF comes back with CRLF.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/semver.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

struct GoSumKey {
  std::string_view module;
  std::string_view version;
  bool operator==(const GoSumKey&) const = default;
};

struct GoSumKeyHash {
  size_t operator()(const GoSumKey& k) const {
    size_t h = std::hash<std::string_view>()(k.module);
    return h ^ (std::hash<std::string_view>()(k.version) + 0x9e3779b97f4a7c15 +
                (h << 6) + (h >> 2));
  }
};

// One parsed side; the keys and hashes point into text.
struct GoSumFile {
  std::string text;
  std::unordered_map<GoSumKey, std::string_view, GoSumKeyHash> entries;
  bool hasDuplicate = false;
  bool hasHashConflict = false;
  GoSumKey conflictKey;
};

enum class GoSumParse { kOK, kNoRecord, kRecordFailed };

bool gosumValidHash(std::string_view h) {
  if (h.size() < 4 || !h.starts_with("h1:")) return false;
  for (char c : h.substr(3)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool gosumFieldBytesOK(std::string_view f) {
  for (unsigned char c : f) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The fields of a line split at runs of Unicode white space; false when
// there are more than three.
bool gosumFields(std::string_view line, std::string_view* fields, int* n) {
  *n = 0;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    size_t len = 1;
    bool space;
    if (c < 0x80) {
      space = c == ' ' || (c >= '\t' && c <= '\r');
    } else {
      encoding::DecodedRune r = encoding::DecodeRune(line.substr(i));
      len = static_cast<size_t>(std::max(r.size, 1));
      space = encoding::IsSpace(r.rune);
    }
    if (space) {
      if (start != std::string_view::npos) {
        if (*n == 3) return false;
        fields[(*n)++] = line.substr(start, i - start);
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) {
    if (*n == 3) return false;
    fields[(*n)++] = line.substr(start);
  }
  return true;
}

GoSumParse parseGoSum(std::string_view data, bool allowRepeats,
                      GoSumFile& out) {
  auto norm = buildNormalizeText(data);
  if (!norm) return GoSumParse::kNoRecord;
  out.text = std::move(norm->text);
  std::string_view text = out.text;
  if (norm->endsWithNewline) text.remove_suffix(1);
  if (out.text.empty()) return GoSumParse::kOK;
  const bool oneLine = text.find('\n') == std::string_view::npos;
  out.entries.reserve(static_cast<size_t>(
      std::count(text.begin(), text.end(), '\n') + 1));
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::string_view f[3];
    int n = 0;
    if (!gosumFields(line, f, &n)) return GoSumParse::kNoRecord;
    if (n == 0) {
      if (oneLine) continue;
      return GoSumParse::kNoRecord;
    }
    if (n != 3 || !gosumFieldBytesOK(f[0]) || f[1].size() < 2 ||
        f[1][0] != 'v' || !gosumFieldBytesOK(f[1]) || !gosumValidHash(f[2])) {
      return GoSumParse::kNoRecord;
    }
    GoSumKey key{f[0], f[1]};
    auto [it, fresh] = out.entries.emplace(key, f[2]);
    if (fresh) continue;
    out.hasDuplicate = true;
    if (it->second != f[2]) {
      out.hasHashConflict = true;
      out.conflictKey = key;
      return GoSumParse::kRecordFailed;
    }
    if (!allowRepeats) return GoSumParse::kRecordFailed;
  }
  return GoSumParse::kOK;
}

std::optional<std::string> mergeGoSum(const MergeInput& in) {
  std::optional<bool> crlf = buildMergedCRLF(in.base, in.ours, in.theirs);
  if (!crlf) return std::nullopt;
  GoSumFile b, o, t;
  if (parseGoSum(in.base, false, b) != GoSumParse::kOK ||
      parseGoSum(in.ours, false, o) != GoSumParse::kOK ||
      parseGoSum(in.theirs, false, t) != GoSumParse::kOK) {
    return std::nullopt;
  }
  struct Kept {
    GoSumKey key;
    std::string_view hash;
  };
  std::vector<Kept> kept;
  kept.reserve(o.entries.size() + t.entries.size());
  for (const auto& [key, ho] : o.entries) {
    auto bi = b.entries.find(key);
    auto ti = t.entries.find(key);
    if (ti != t.entries.end()) {
      if (ti->second != ho) return std::nullopt;
      kept.push_back({key, ho});
    } else if (bi == b.entries.end()) {
      kept.push_back({key, ho});  // ours added it
    } else if (bi->second != ho) {
      return std::nullopt;  // theirs deleted what ours changed
    }
  }
  for (const auto& [key, ht] : t.entries) {
    if (o.entries.contains(key)) continue;
    auto bi = b.entries.find(key);
    if (bi == b.entries.end()) {
      kept.push_back({key, ht});  // theirs added it
    } else if (bi->second != ht) {
      return std::nullopt;  // ours deleted what theirs changed
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) {
    if (x.key.module != y.key.module) return x.key.module < y.key.module;
    return goModuleVersionLess(x.key.version, y.key.version);
  });
  std::string out;
  size_t size = 0;
  for (const Kept& k : kept) {
    size += k.key.module.size() + k.key.version.size() + k.hash.size() + 4;
  }
  out.reserve(size);
  const char* nl = *crlf ? "\r\n" : "\n";
  for (const Kept& k : kept) {
    out.append(k.key.module).append(" ");
    out.append(k.key.version).append(" ");
    out.append(k.hash).append(nl);
  }
  // Every field was checked on its side and every key is unique, so the
  // written text reads back as these entries.
  return out;
}

Verdict validateGoSumMerged(const MergeInput& in, std::string_view merged) {
  // The merged text is read first: when it holds no repeated key the base
  // does not matter.
  GoSumFile m;
  GoSumParse mp = parseGoSum(merged, true, m);
  if (mp == GoSumParse::kOK && !m.hasDuplicate) return Verdict::Valid();
  GoSumFile b;
  if (parseGoSum(in.base, true, b) != GoSumParse::kOK) return Verdict::Valid();
  if (mp != GoSumParse::kOK) {
    if (mp == GoSumParse::kRecordFailed && m.hasHashConflict) {
      return Verdict::Invalid("go.sum: conflicting checksums for " +
                              std::string(m.conflictKey.module) + " " +
                              std::string(m.conflictKey.version));
    }
    return Verdict::Invalid("go.sum: merged output has malformed checksum line");
  }
  if (!b.hasDuplicate) {
    return Verdict::Invalid(
        "go.sum: merged output contains duplicate module/version entry");
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kGoSumRow = {FileKind::kGoSum, mergeGoSum, validateGoSumMerged};

}  // namespace vn::merge
