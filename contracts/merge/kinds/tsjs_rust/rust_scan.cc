// Scanners over Rust tokens and text shared by the file split and the body
// parser: line ends and indents, matching brackets, statement and item ends,
// macro calls, attributes, visibilities and the comments attached before
// and after an item.
#include <algorithm>
#include <string>

#include "contracts/merge/kinds/tsjs_rust/rust.h"

namespace vn::merge::rust {

int LineEnd(std::string_view s, int p, int hi) {
  if (hi < 0) hi = static_cast<int>(s.size());
  size_t nl = s.find('\n', static_cast<size_t>(std::max(p, 0)));
  return nl == std::string_view::npos || static_cast<int>(nl) >= hi
             ? hi
             : static_cast<int>(nl + 1);
}

bool BlankBetween(std::string_view s, int a, int b) {
  a = std::max(a, 0);
  b = std::min(b, static_cast<int>(s.size()));
  int n = 0;
  for (int i = a; i < b; ++i) {
    if (s[static_cast<size_t>(i)] == '\n' && ++n >= 2) return true;
  }
  return false;
}

std::string LineIndent(std::string_view s, int p, int lo) {
  size_t q = std::min(static_cast<size_t>(std::max(p, 0)), s.size());
  size_t ls = q == 0 ? 0 : s.rfind('\n', q - 1);
  ls = ls == std::string_view::npos || q == 0 ? 0 : ls + 1;
  ls = std::max(ls, static_cast<size_t>(lo));
  size_t e = ls;
  while (e < s.size() && (s[e] == ' ' || s[e] == '\t')) ++e;
  return std::string(s.substr(ls, e - ls));
}

// Just past the closer of the bracket at k (punctuation tokens only).
std::optional<size_t> MatchingClose(const Tokens& t, size_t k) {
  if (k >= t.size()) return std::nullopt;
  std::string_view open = t[k].text;
  std::string_view close;
  if (t[k].Punct("(")) {
    close = ")";
  } else if (t[k].Punct("[")) {
    close = "]";
  } else if (t[k].Punct("{")) {
    close = "}";
  } else {
    return std::nullopt;
  }
  int depth = 0;
  for (size_t j = k; j < t.size(); ++j) {
    if (t[j].kind != Tok::kPunct) continue;
    if (t[j].text == open) {
      ++depth;
    } else if (t[j].text == close && --depth == 0) {
      return j + 1;
    }
  }
  return std::nullopt;
}

size_t SkipComments(const Tokens& t, size_t i) {
  while (i < t.size() && t[i].Comment()) ++i;
  return i;
}

bool Opener(const Token& t) {
  return t.Punct("(") || t.Punct("[") || t.Punct("{");
}
bool Closer(const Token& t) {
  return t.Punct(")") || t.Punct("]") || t.Punct("}");
}

// The first ";" at depth 0 from i.
std::optional<size_t> SemiAtDepth0(const Tokens& t, size_t i) {
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (Opener(t[j])) {
      ++depth;
    } else if (Closer(t[j])) {
      --depth;
    } else if (depth == 0 && t[j].Punct(";")) {
      return j;
    }
  }
  return std::nullopt;
}

bool HasCfg(const std::vector<std::string>& attrs) {
  return std::any_of(attrs.begin(), attrs.end(), [](const std::string& a) {
    return a.starts_with("#[cfg(") || a.starts_with("#[cfg_attr(");
  });
}

// A macro invocation path!(..); path![..]; path!{..} from i: its key and
// its last token.
std::optional<std::pair<std::string, size_t>> MacroCall(const Tokens& t,
                                                        size_t i) {
  std::string path;
  size_t p = i;
  while (true) {
    p = SkipComments(t, p);
    if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
    if (!path.empty()) path += "::";
    path.append(t[p].text);
    p = SkipComments(t, p + 1);
    if (p < t.size() && t[p].Punct("::")) {
      ++p;
      continue;
    }
    break;
  }
  if (p >= t.size() || !t[p].Punct("!")) return std::nullopt;
  p = SkipComments(t, p + 1);
  std::optional<size_t> c = MatchingClose(t, p);
  if (!c) return std::nullopt;
  size_t last = *c - 1;
  if (!t[p].Punct("{")) {
    size_t s = SkipComments(t, *c);
    if (s >= t.size() || !t[s].Punct(";")) return std::nullopt;
    last = s;
  }
  return std::make_pair("macro:" + path, last);
}

// Outer attributes from p; p moves past them and the comments after.
std::optional<std::vector<std::string>> Attributes(const Tokens& t,
                                                   size_t& p) {
  std::vector<std::string> attrs;
  while (p + 1 < t.size() && t[p].Punct("#") && t[p + 1].Punct("[")) {
    std::optional<size_t> c = MatchingClose(t, p + 1);
    if (!c) return std::nullopt;
    attrs.push_back(Normalize(t, p, *c));
    p = SkipComments(t, *c);
  }
  return attrs;
}

bool InnerAttr(const Tokens& t, size_t i) {
  return i + 2 < t.size() && t[i].Punct("#") && t[i + 1].Punct("!") &&
         t[i + 2].Punct("[");
}

// The attached comments before token j, walking back to h: the index of
// the first attached one.
size_t AttachStart(std::string_view src, const Tokens& t, size_t h, size_t j) {
  size_t first = j;
  int next_start = t[j].start;
  for (size_t k = j; k > h; --k) {
    const Token& c = t[k - 1];
    if (!c.Comment()) break;
    if (!c.outer_doc && BlankBetween(src, c.end, next_start)) break;
    first = k - 1;
    next_start = c.start;
  }
  return first;
}

// The end of an item that runs from `from` to its "{...}" body (whose
// opening token goes to *open) or, when semi_ok, to a ";" at depth 0.
std::optional<size_t> BodyOrSemi(const Tokens& t, size_t from, bool semi_ok,
                                 long* open) {
  int depth = 0;
  for (size_t j = from; j < t.size(); ++j) {
    if (t[j].Punct("{") && depth == 0) {
      std::optional<size_t> c = MatchingClose(t, j);
      if (!c) return std::nullopt;
      *open = static_cast<long>(j);
      return *c - 1;
    }
    if (Opener(t[j])) {
      ++depth;
    } else if (Closer(t[j])) {
      --depth;
    } else if (semi_ok && depth == 0 && t[j].Punct(";")) {
      return j;
    }
  }
  return std::nullopt;
}


// Reads the visibility ("pub", "pub(crate)", ...) at *p into *vis and moves
// *p past it; false when its parentheses do not close.
bool ReadVisibility(const Tokens& t, size_t* p, std::string* vis) {
  if (*p >= t.size() || !t[*p].Word("pub")) return true;
  size_t n = *p + 1;
  if (n < t.size() && t[n].Punct("(")) {
    std::optional<size_t> c = MatchingClose(t, n);
    if (!c) return false;
    *vis = Normalize(t, *p, *c);
    *p = SkipComments(t, *c);
  } else {
    *vis = "pub";
    *p = SkipComments(t, n);
  }
  return true;
}

size_t AfterTrailingComment(const Tokens& t, size_t last, int end,
                            bool* whole) {
  size_t next = last + 1;
  *whole = true;
  for (; next < t.size() && t[next].start < end; ++next) {
    if (!t[next].Comment() || t[next].end > end) {
      *whole = false;
      break;
    }
  }
  return next;
}

}  // namespace vn::merge::rust
