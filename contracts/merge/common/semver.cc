/*
 * Parses versions into views of their parts and orders them by comparing those texts, without
 * turning a number into an integer, so a run of digits of any length cannot overflow. parseSemver
 * is the gate: its checks rule out leading zeros and empty identifiers, and the comparison
 * functions count on that. semverCompare parses both inputs and goes from major to prerelease, and
 * goModuleVersionLess calls it for the text before the first slash and falls back to byte order.
 */
#include "contracts/merge/common/semver.h"

#include <optional>

namespace vn::merge {
namespace {

struct SemverParts {
  std::string_view major, minor, patch, prerelease;  // prerelease with "-"
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '-';
}

// A decimal number without a leading zero (a lone "0" is fine) at the start
// of v; v moves past it.
std::optional<std::string_view> takeNumber(std::string_view& v) {
  size_t n = 0;
  while (n < v.size() && isDigit(v[n])) ++n;
  // For "01" n is 2 and the first digit is 0, so it is refused; v has not moved when this fails.
  if (n == 0 || (n > 1 && v[0] == '0')) return std::nullopt;
  std::string_view out = v.substr(0, n);
  v.remove_prefix(n);
  return out;
}

// Dot-separated identifiers after the leading "-" or "+"; numeric ones of a
// prerelease carry no leading zero.
bool identifiersValid(std::string_view s, bool prerelease) {
  size_t start = 1;
  // i runs one step past the end so that the last identifier is closed like those before a dot: in
  // "-rc.1" the dot at 3 closes "rc" and i = 5 closes "1".
  for (size_t i = 1; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') {
      if (!isIdentChar(s[i])) return false;
      continue;
    }
    std::string_view id = s.substr(start, i - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) numeric = numeric && isDigit(c);
    if (prerelease && numeric && id.size() > 1 && id[0] == '0') return false;
    start = i + 1;
  }
  return true;
}

std::optional<SemverParts> parseSemver(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  SemverParts p;
  auto major = takeNumber(v);
  if (!major) return std::nullopt;
  p.major = *major;
  p.minor = p.patch = "0";
  // A shortened version must end here: in "v1-rc" the next character is not a dot, so it is
  // refused.
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto minor = takeNumber(v);
  if (!minor) return std::nullopt;
  p.minor = *minor;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto patch = takeNumber(v);
  if (!patch) return std::nullopt;
  p.patch = *patch;
  if (!v.empty() && v[0] == '-') {
    // Without a plus sign end is npos and substr takes all the rest.
    size_t end = v.find('+');
    p.prerelease = v.substr(0, end);
    if (!identifiersValid(p.prerelease, true)) return std::nullopt;
    v.remove_prefix(p.prerelease.size());
  }
  if (!v.empty() && v[0] == '+') {
    if (!identifiersValid(v, false)) return std::nullopt;
    v = {};
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

int compareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros a longer number is a larger one, so "9" sorts before "10"; at equal
  // length byte order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return !s.empty();
}

// Prereleases: none sorts after any; identifiers compare one by one, numbers
// by value and before words, words byte-wise; a shorter list that is a
// prefix of a longer one sorts first.
int comparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  a.remove_prefix(1);
  b.remove_prefix(1);
  while (!a.empty() && !b.empty()) {
    size_t ea = a.find('.');
    size_t eb = b.find('.');
    std::string_view ia = a.substr(0, ea);
    std::string_view ib = b.substr(0, eb);
    if (ia != ib) {
      bool na = allDigits(ia);
      bool nb = allDigits(ib);
      if (na != nb) return na ? -1 : 1;
      if (na) return compareNumbers(ia, ib);
      return ia < ib ? -1 : 1;
    }
    a = ea == std::string_view::npos ? std::string_view() : a.substr(ea + 1);
    b = eb == std::string_view::npos ? std::string_view() : b.substr(eb + 1);
  }
  if (a.empty() && b.empty()) return 0;
  // "-rc" against "-rc.1": the first identifiers match, a runs out, and the result is -1.
  return a.empty() ? -1 : 1;
}

}  // namespace

bool semverValid(std::string_view v) { return parseSemver(v).has_value(); }

int semverCompare(std::string_view a, std::string_view b) {
  auto pa = parseSemver(a);
  auto pb = parseSemver(b);
  if (!pa || !pb) {
    if (pa) return 1;
    if (pb) return -1;
    return 0;
  }
  if (int c = compareNumbers(pa->major, pb->major)) return c;
  if (int c = compareNumbers(pa->minor, pb->minor)) return c;
  if (int c = compareNumbers(pa->patch, pb->patch)) return c;
  return comparePrerelease(pa->prerelease, pb->prerelease);
}

bool goModuleVersionLess(std::string_view a, std::string_view b) {
  size_t sa = a.find('/');
  size_t sb = b.find('/');
  std::string_view va = a.substr(0, sa);
  std::string_view vb = b.substr(0, sb);
  std::string_view fa = sa == std::string_view::npos ? "" : a.substr(sa);
  std::string_view fb = sb == std::string_view::npos ? "" : b.substr(sb);
  if (va != vb) {
    int c = semverCompare(va, vb);
    if (c != 0) return c < 0;
    // "v1.0" and "v1.0.0" are equal to semverCompare, so bytes decide and "v1.0" comes first;
    // without this, differing texts would tie.
    return va < vb;
  }
  return fa < fb;
}

}  // namespace vn::merge
