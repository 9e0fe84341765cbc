#include "contracts/merge/bounds.h"

#include <algorithm>
#include <array>

namespace vn::merge::internal {
namespace {

// Whether a text nests deeper than cap: brackets, or in XML the elements
// (its brackets are text). Unbalanced closers count as nothing. The scan
// of brackets runs over every side of every merge, so it first counts the
// openers and closers of each block of bytes at once (a loop the compiler
// vectorises), keeping a bound of the depth: a block with o openers and c
// closers entered at a depth of at most u nests at most u + o deep within
// it and leaves at most max(u + o - c, o) deep. Only a text whose bound
// comes near the cap is stepped through byte by byte.
bool NestsDeeper(std::string_view text, unsigned cap, bool elements) {
  if (text.size() <= cap) return false;
  if (!elements) {
    const long limit = cap;
    constexpr size_t kBlock = 64;
    long bound = 0;
    bool near = false;
    for (size_t at = 0; at < text.size() && !near; at += kBlock) {
      unsigned char opens = 0, closes = 0;  // at most kBlock each
      for (char ch : text.substr(at, kBlock)) {
        opens += (ch == '(') | (ch == '[') | (ch == '{');
        closes += (ch == ')') | (ch == ']') | (ch == '}');
      }
      near = bound + opens > limit;
      bound = std::max<long>(bound + opens - closes, opens);
    }
    if (!near) return false;
    static constexpr auto kStep = [] {
      std::array<signed char, 256> step{};
      for (unsigned char c : std::string_view("([{")) step[c] = 1;
      for (unsigned char c : std::string_view(")]}")) step[c] = -1;
      return step;
    }();
    long depth = 0;
    for (unsigned char c : text) {
      depth = std::max(depth + kStep[c], 0L);
      if (depth > limit) return true;
    }
    return false;
  }
  unsigned depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') continue;
    const char next = text[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (next == '!' || next == '?') continue;
    const size_t gt = text.find('>', i);
    if (gt == std::string_view::npos) return false;
    if (text[gt - 1] != '/' && ++depth > cap) return true;
    i = gt;
  }
  return false;
}

// Whether a YAML text has a line whose block indentation (its leading
// blanks and the "- ", "? " and ": " indicators of nested collections) is
// wider than cap: each level of block nesting takes at least one column of
// it, brackets aside, so a wider one may nest deeper than cap.
bool IndentsDeeper(std::string_view text, unsigned cap) {
  size_t width = 0;
  bool start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      width = 0;
      start = true;
      continue;
    }
    if (!start) continue;
    const bool indicator = (c == '-' || c == '?' || c == ':') &&
                           (i + 1 == text.size() || text[i + 1] == ' ');
    if (c == ' ' || indicator) {
      if (++width > cap) return true;
    } else {
      start = false;
    }
  }
  return false;
}

// The largest side a kind merges by structure, where that is less than
// kMaxStructuralBytes: about what its merge answers in half a second of
// processor time on the merge benchmark (bench/merge) at the slower of two
// paces, that of a generated file of the kind to which both sides add one
// declaration, measured at the bound, and that of the real file of its
// language the merge takes longest over per byte. A kind whose language
// gave no real file of some size keeps the bound of the generated file
// alone at 0.4 s, and Makefiles and MATLAB files, whose worst shapes (the
// readers' tests at the bound) cost the most, stay below half a second. A
// side over it goes to the line merge, as one over kMaxStructuralBytes
// does.
struct SizeBound {
  FileKind kind;
  size_t bytes;
};
constexpr size_t kKiB = 1024;
constexpr SizeBound kSizeBounds[] = {
    // go.sum merges 4 MiB in about 0.35 s and keeps the whole size.
    {FileKind::kGoMod, 1344 * kKiB},
    {FileKind::kStarlark, 896 * kKiB},
    {FileKind::kMake, 832 * kKiB},
    {FileKind::kCMake, 1280 * kKiB},
    {FileKind::kPipRequirements, 896 * kKiB},
    {FileKind::kBash, 576 * kKiB},
    {FileKind::kRLang, 256 * kKiB},
    {FileKind::kJSONC, 960 * kKiB},
    {FileKind::kCpp, 960 * kKiB},
    {FileKind::kCSharp, 1024 * kKiB},
    {FileKind::kJava, 960 * kKiB},
    {FileKind::kGo, 512 * kKiB},
    {FileKind::kPython, 768 * kKiB},
    {FileKind::kProto, 640 * kKiB},
    {FileKind::kTSJS, 960 * kKiB},
    {FileKind::kRust, 832 * kKiB},
    {FileKind::kHCL, 448 * kKiB},
    {FileKind::kJSON, 960 * kKiB},
    {FileKind::kYAML, 512 * kKiB},
    {FileKind::kTOML, 448 * kKiB},
    {FileKind::kINI, 640 * kKiB},
    {FileKind::kProperties, 768 * kKiB},
    {FileKind::kXML, 1024 * kKiB},
    {FileKind::kHTML, 960 * kKiB},
    {FileKind::kMarkdown, 896 * kKiB},
    {FileKind::kElixir, 192 * kKiB},
    {FileKind::kErlang, 576 * kKiB},
    {FileKind::kFortran, 640 * kKiB},
    {FileKind::kHaskell, 192 * kKiB},
    {FileKind::kLua, 640 * kKiB},
    {FileKind::kMatlab, 832 * kKiB},
    {FileKind::kNix, 192 * kKiB},
    {FileKind::kOCaml, 576 * kKiB},
    {FileKind::kRuby, 512 * kKiB},
    {FileKind::kScheme, 512 * kKiB},
    {FileKind::kBraceLang, 768 * kKiB},
};

// A size as the reason names it: in MiB when it is whole ones, else in KiB.
std::string SizeText(size_t bytes) {
  if (bytes % (kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  }
  return std::to_string(bytes / kKiB) + " KiB";
}

}  // namespace

size_t MaxBytesOf(FileKind kind) {
  static const auto bytes = [] {
    std::array<size_t, static_cast<size_t>(FileKind::kCount)> b;
    b.fill(kMaxStructuralBytes);
    for (const SizeBound& s : kSizeBounds) {
      b[static_cast<size_t>(s.kind)] = std::min(s.bytes, kMaxStructuralBytes);
    }
    return b;
  }();
  return bytes[static_cast<size_t>(kind)];
}

std::optional<std::string> BoundOf(const KindTable& table, FileKind kind,
                                   std::string_view base, std::string_view ours,
                                   std::string_view theirs) {
  const std::string_view sides[] = {base, ours, theirs};
  const size_t max_bytes = MaxBytesOf(kind);
  for (std::string_view s : sides) {
    if (s.size() > max_bytes) return "over " + SizeText(max_bytes);
  }
  const unsigned cap = table[static_cast<size_t>(kind)].max_nesting;
  for (std::string_view s : sides) {
    if (NestsDeeper(s, cap, kind == FileKind::kXML) ||
        (kind == FileKind::kYAML && IndentsDeeper(s, cap))) {
      return "nested deeper than " + std::to_string(cap) + " levels";
    }
  }
  return std::nullopt;
}

}  // namespace vn::merge::internal
