// The Ruby lexer's literal scanners: quoted strings, here-document markers,
// percent literals and regular expressions, each read to its end with the
// code of its interpolations read by the scanner the caller gives; and the
// string scanners the Elixir lexer shares, whose interpolations are read
// as balanced braces.
#include <algorithm>
#include <string>

#include "contracts/merge/kinds/script/ruby.h"

namespace vn::merge::ruby {

bool ScanQuoted(std::string_view src, size_t& pos, int& line, char quote,
                int nesting, InterpScan interp) {
  if (nesting > kMaxLiteralNesting) return false;
  size_t p = pos + 1;
  int l = line;
  const size_t n = src.size();
  while (p < n) {
    char c = src[p];
    if (c == '\\') {
      if (p + 1 >= n) return false;
      if (src[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (c == '#' && quote != '\'' && p + 1 < n && src[p + 1] == '{') {
      p += 2;
      if (!interp(src, p, l, nesting + 1)) return false;
      continue;
    }
    if (c == '\n') ++l;
    ++p;
    if (c == quote) {
      pos = p;
      line = l;
      return true;
    }
  }
  return false;
}

bool HeredocHeader(std::string_view s, size_t pos, bool value_expected,
                   Heredoc* h, size_t* end) {
  size_t p = pos + 2;
  h->indent = false;
  if (p < s.size() && (s[p] == '-' || s[p] == '~')) {
    h->indent = true;
    ++p;
  }
  if (p >= s.size()) return false;
  char quote = 0;
  if (s[p] == '"' || s[p] == '\'' || s[p] == '`') {
    quote = s[p++];
  } else if (!h->indent && !value_expected) {
    return false;
  }
  // A quoted marker may hold any character of its line ("<<-'end;'"); one
  // that is no word is taken where a value is expected or after "-" or "~"
  // only, so that "s <<'.'" stays an append.
  if (quote != 0) {
    const size_t close = s.find_first_of(std::string{quote, '\n'}, p);
    if (close == std::string_view::npos || s[close] != quote || close == p) {
      return false;
    }
    h->term = s.substr(p, close - p);
    const bool word = IsLetter(h->term[0]) &&
                      std::all_of(h->term.begin(), h->term.end(), IsIdent);
    if (!word && !h->indent && !value_expected) return false;
    *end = close + 1;
    return true;
  }
  if (p >= s.size() || !IsLetter(s[p])) return false;
  size_t w = p;
  while (p < s.size() && IsIdent(s[p])) ++p;
  h->term = s.substr(w, p - w);
  *end = p;
  return true;
}

namespace {

// From just past a literal's opening delimiter at p: just past the close
// that ends it and the flags after it, an open other than close nesting
// inside; with interp, the code of each "#{...}" read by scan.
bool ScanDelimited(std::string_view s, size_t p, char open, char close,
                   bool interp, size_t& pos, int& line, int nesting,
                   InterpScan scan) {
  int count = 1;
  int l = line;
  while (p < s.size()) {
    char d = s[p];
    if (d == '\\') {
      if (p + 1 >= s.size()) return false;
      if (s[p + 1] == '\n') ++l;
      p += 2;
      continue;
    }
    if (interp && d == '#' && p + 1 < s.size() && s[p + 1] == '{') {
      p += 2;
      if (!scan(s, p, l, nesting + 1)) return false;
      continue;
    }
    if (d == '\n') ++l;
    if (open != close && d == open) {
      ++count;
    } else if (d == close && --count == 0) {
      ++p;
      while (p < s.size() && s[p] >= 'a' && s[p] <= 'z') ++p;
      pos = p;
      line = l;
      return true;
    }
    ++p;
  }
  return false;
}

}  // namespace

bool PercentLiteral(std::string_view s, size_t& pos, int& line, int nesting,
                    InterpScan scan) {
  size_t p = pos + 1;
  if (p >= s.size()) return false;
  bool interp = true;
  char c = s[p];
  if (std::string_view("IQWrx").find(c) != std::string_view::npos) {
    ++p;
  } else if (std::string_view("iqsw").find(c) != std::string_view::npos) {
    interp = false;
    ++p;
  } else if (IsLetter(c) && c != '_') {
    return false;
  }
  if (p >= s.size()) return false;
  char open = s[p];
  if (IsBlank(open) || open == '\n' || IsIdent(open)) return false;
  char close = open == '('   ? ')'
               : open == '[' ? ']'
               : open == '{' ? '}'
               : open == '<' ? '>'
                             : open;
  return ScanDelimited(s, p + 1, open, close, interp, pos, line, nesting, scan);
}

// The first "/" no backslash escapes ends the literal, inside a character
// class too ("/[/]/" does not read), as Ruby reads it.
bool Regex(std::string_view s, size_t& pos, int& line, int nesting,
           InterpScan scan) {
  return ScanDelimited(s, pos + 1, '/', '/', true, pos, line, nesting, scan);
}

bool ScanString(std::string_view src, size_t& pos, int& line, char quote,
                int nesting) {
  return ScanQuoted(src, pos, line, quote, nesting, ScanInterp);
}

bool ScanInterp(std::string_view src, size_t& pos, int& line, int nesting) {
  if (nesting > kMaxLiteralNesting) return false;
  size_t p = pos;
  int l = line;
  int count = 1;
  const size_t n = src.size();
  while (p < n) {
    char c = src[p];
    if (c == '\n') {
      ++l;
    } else if (c == '"' || c == '\'' || c == '`') {
      if (!ScanString(src, p, l, c, nesting + 1)) return false;
      continue;
    } else if (c == '#') {
      size_t nl = src.find('\n', p);
      p = nl == std::string_view::npos ? n : nl;
      continue;
    } else if (c == '{') {
      ++count;
    } else if (c == '}' && --count == 0) {
      pos = p + 1;
      line = l;
      return true;
    }
    ++p;
  }
  return false;
}

}  // namespace vn::merge::ruby
