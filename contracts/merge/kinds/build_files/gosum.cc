// go.sum and go.work.sum: a set of (module, version, hash) lines. The merge
// is the union of the sides' entries keyed by module and version, a deletion
// honoured against an unchanged side, any disagreement on a hash refused; the
// result is written one entry a line in the order the go command keeps the
// file (module path, then version by semantic-version order), so a merge does
// not churn it. A file written with CRLF comes back with CRLF.
#include <algorithm>
#include <array>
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

// What each byte is to a go.sum line: part of a field, ASCII white space,
// a control character no field may hold, or the start or rest of a
// non-ASCII character.
enum : unsigned char { kSumField, kSumSpace, kSumBad, kSumWide };

constexpr std::array<unsigned char, 256> kSumClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      t[c] = kSumWide;
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      t[c] = kSumSpace;
    } else if (c < 0x20 || c == 0x7F) {
      t[c] = kSumBad;
    } else {
      t[c] = kSumField;
    }
  }
  return t;
}();

constexpr std::array<bool, 256> kHashChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' ||
           c == '-' || c == '_';
  }
  return t;
}();

bool gosumValidHash(std::string_view h) {
  if (h.size() < 4 || !h.starts_with("h1:")) return false;
  for (unsigned char c : h.substr(3)) {
    if (!kHashChar[c]) return false;
  }
  return true;
}

// The fields of a line split at runs of Unicode white space, each of bytes
// above 0x20 other than 0x7F; false when there are more than three or a
// field holds another byte.
bool gosumFields(std::string_view line, std::string_view* fields, int* n) {
  *n = 0;
  size_t start = std::string_view::npos;
  auto close = [&](size_t end) {
    if (start == std::string_view::npos) return true;
    if (*n == 3) return false;
    fields[(*n)++] = line.substr(start, end - start);
    start = std::string_view::npos;
    return true;
  };
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    switch (kSumClass[c]) {
      case kSumField:
        if (start == std::string_view::npos) start = i;
        ++i;
        break;
      case kSumSpace:
        if (!close(i)) return false;
        ++i;
        break;
      case kSumBad:
        return false;
      default: {
        encoding::DecodedRune r = encoding::DecodeRune(line.substr(i));
        if (r.rune == encoding::kRuneError && r.size == 1) {
          return false;  // not UTF-8
        }
        size_t len = static_cast<size_t>(r.size);
        if (encoding::IsSpace(r.rune)) {
          if (!close(i)) return false;
        } else if (start == std::string_view::npos) {
          start = i;
        }
        i += len;
      }
    }
  }
  return close(line.size());
}

// The fields of one line, checked: module, version and hash; false for a
// malformed line. A line of white space only gives no fields and true.
bool gosumReadLine(std::string_view line, std::string_view* f, int* n) {
  // Most lines are printable ASCII apart by blanks: told in one pass without
  // branches and cut at the blanks; any other line takes the byte-by-byte
  // reader.
  unsigned char other = 0;
  for (unsigned char c : line) {
    other |= static_cast<unsigned char>(c != ' ') &
             static_cast<unsigned char>(static_cast<unsigned char>(c - 0x21) >=
                                        0x5E);
  }
  if (other == 0) {
    *n = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      if (*n == 3) return false;
      size_t e = line.find(' ', i);
      if (e == std::string_view::npos) e = line.size();
      f[(*n)++] = line.substr(i, e - i);
      i = e;
    }
  } else if (!gosumFields(line, f, n)) {
    return false;
  }
  if (*n == 0) return true;
  return *n == 3 && f[1].size() >= 2 && f[1][0] == 'v' && gosumValidHash(f[2]);
}

// Calls fn(line) for each line of a prepared text; false when fn does.
template <class F>
bool gosumEachLine(std::string_view text, bool endsWithNewline, F&& fn) {
  if (text.empty()) return true;
  if (endsWithNewline) text.remove_suffix(1);
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return fn(text.substr(pos));
    if (!fn(text.substr(pos, nl - pos))) return false;
    pos = nl + 1;
  }
}

// Every line of a side, in file order, with the validator's record of
// repeated keys.
GoSumParse parseGoSum(std::string_view data, bool allowRepeats,
                      GoSumFile& out) {
  auto norm = buildNormalizeText(data);
  if (!norm) return GoSumParse::kNoRecord;
  out.text = std::move(norm->text);
  std::string_view body = out.text;
  if (norm->endsWithNewline) body.remove_suffix(1);
  const bool oneLine = body.find('\n') == std::string_view::npos;
  GoSumParse result = GoSumParse::kOK;
  gosumEachLine(out.text, norm->endsWithNewline, [&](std::string_view line) {
    std::string_view f[3];
    int n = 0;
    if (!gosumReadLine(line, f, &n) || (n == 0 && !oneLine)) {
      result = GoSumParse::kNoRecord;
      return false;
    }
    if (n == 0) return true;
    GoSumKey key{f[0], f[1]};
    auto [it, fresh] = out.entries.emplace(key, f[2]);
    if (fresh) return true;
    out.hasDuplicate = true;
    if (it->second != f[2]) {
      out.hasHashConflict = true;
      out.conflictKey = key;
      result = GoSumParse::kRecordFailed;
      return false;
    }
    if (!allowRepeats) {
      result = GoSumParse::kRecordFailed;
      return false;
    }
    return true;
  });
  return result;
}

struct GoSumLine {
  std::string_view module, version, hash;
};

// The order the go command writes: module path byte-wise, then version.
bool gosumLess(const GoSumLine& x, const GoSumLine& y) {
  if (x.module != y.module) return x.module < y.module;
  if (x.version == y.version) return false;
  return goModuleVersionLess(x.version, y.version);
}

bool gosumSameKey(const GoSumLine& x, const GoSumLine& y) {
  return x.module == y.module && x.version == y.version;
}

// One side for the merge: its lines sorted in the go command's order; false
// for a malformed side or a key on two lines.
bool gosumReadSide(std::string_view data, PreparedText& prep,
                   std::vector<GoSumLine>& out) {
  // Every byte of the text goes through gosumReadLine, which refuses a NUL
  // and what is not UTF-8, so only a text with something to fold needs the
  // whole preparation.
  if (data.find('\r') != std::string_view::npos ||
      data.starts_with("\xEF\xBB\xBF")) {
    if (!buildPrepareText(data, prep)) return false;
  } else {
    prep.text = data;
    prep.endsWithNewline = !data.empty() && data.back() == '\n';
  }
  std::string_view body = prep.text;
  if (prep.endsWithNewline) body.remove_suffix(1);
  const bool oneLine = body.find('\n') == std::string_view::npos;
  out.reserve(body.size() / 64 + 1);
  bool sorted = true;
  bool ok = gosumEachLine(prep.text, prep.endsWithNewline,
                          [&](std::string_view line) {
                            std::string_view f[3];
                            int n = 0;
                            if (!gosumReadLine(line, f, &n)) return false;
                            if (n == 0) return oneLine;
                            GoSumLine l{f[0], f[1], f[2]};
                            if (!out.empty() && !gosumLess(out.back(), l)) {
                              sorted = false;
                            }
                            out.push_back(l);
                            return true;
                          });
  if (!ok) return false;
  if (!sorted) std::sort(out.begin(), out.end(), gosumLess);
  for (size_t i = 1; i < out.size(); ++i) {
    if (gosumSameKey(out[i - 1], out[i])) return false;
  }
  return true;
}

// The last text this thread's merger returned: every key in it is unique
// and every line well formed, so the validator, which objects only to a
// malformed line or a repeated key, accepts it without reading it again.
thread_local std::string gosumLastMerged;

std::optional<std::string> mergeGoSumTexts(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  PreparedText pb, po, pt;
  std::vector<GoSumLine> b, o, t;
  if (!gosumReadSide(base, pb, b) || !gosumReadSide(ours, po, o) ||
      !gosumReadSide(theirs, pt, t)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(std::max(po.text.size(), pt.text.size()) + 256);
  auto write = [&](const GoSumLine& l, std::string_view hash) {
    out.append(l.module).append(" ");
    out.append(l.version).append(" ");
    out.append(hash).append("\n");
  };
  // One walk over the three sorted sides, key by key.
  size_t i = 0, j = 0, k = 0;
  while (i < b.size() || j < o.size() || k < t.size()) {
    const GoSumLine* next = nullptr;
    for (const GoSumLine* c :
         {i < b.size() ? &b[i] : nullptr, j < o.size() ? &o[j] : nullptr,
          k < t.size() ? &t[k] : nullptr}) {
      if (c && (!next || gosumLess(*c, *next))) next = c;
    }
    const GoSumLine key = *next;
    const GoSumLine* lb =
        i < b.size() && gosumSameKey(b[i], key) ? &b[i++] : nullptr;
    const GoSumLine* lo =
        j < o.size() && gosumSameKey(o[j], key) ? &o[j++] : nullptr;
    const GoSumLine* lt =
        k < t.size() && gosumSameKey(t[k], key) ? &t[k++] : nullptr;
    if (lo && lt) {
      if (lo->hash != lt->hash) return std::nullopt;
      write(*lo, lo->hash);
    } else if (lo) {
      if (lb && lb->hash != lo->hash) return std::nullopt;  // theirs deleted
      if (!lb) write(*lo, lo->hash);                        // ours added
    } else if (lt) {
      if (lb && lb->hash != lt->hash) return std::nullopt;  // ours deleted
      if (!lb) write(*lt, lt->hash);                        // theirs added
    }
  }
  return out;
}

// The merge with the line ends and byte order mark the sides settle on,
// kept for the validator.
std::optional<std::string> mergeGoSum(const MergeInput& in) {
  std::optional<std::string> out =
      buildKeepingLineEnds(in.base, in.ours, in.theirs, mergeGoSumTexts);
  if (out) gosumLastMerged = *out;
  return out;
}

Verdict validateGoSumMerged(const MergeInput& in, std::string_view merged) {
  if (!merged.empty() && merged == gosumLastMerged) return Verdict::Valid();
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
    return Verdict::Invalid(
        "go.sum: merged output has malformed checksum line");
  }
  if (!b.hasDuplicate) {
    return Verdict::Invalid(
        "go.sum: merged output contains duplicate module/version entry");
  }
  return Verdict::Valid();
}

}  // namespace

// Its entries are written sorted, as the go command keeps them.
const KindRow kGoSumRow = {FileKind::kGoSum, mergeGoSum, validateGoSumMerged,
                           kRendersNothing,  nullptr,    kDefaultMaxNesting,
                           EveryLineByRule};

}  // namespace vn::merge
