/*
 * Turns command text into what a terminal or pipe should receive, and command input into checked
 * names. Terminal questions all start from the descriptor behind a stream, so a stream without one
 * gets plain defaults. Text that may come from elsewhere is escaped piece by piece, while line
 * feeds, indents and separators are added outside the escaped pieces. Slice references are split
 * first and then each half goes through the slug rules, so both halves fail with the same error
 * code. Nothing here keeps state between calls except the locale used for case folding.
 */
#include "cli/clibase/text.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <iostream>

#include "cli/clibase/error.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "platform/term.h"

namespace vn::clibase {

namespace {

// The descriptor behind a standard stream or an FdBacked buffer, else -1.
int StreamFd(const std::ios& stream) {
  std::streambuf* buf = stream.rdbuf();
  if (buf == nullptr) return -1;
  // Asked before the standard buffers, so an FdBacked buffer installed in std::cout reports its
  // own descriptor and not 1. The comparisons below are by buffer, so another stream sharing
  // std::cout's buffer also counts as descriptor 1.
  if (auto* fd = dynamic_cast<const FdBacked*>(buf)) return fd->fd();
  if (buf == std::cin.rdbuf()) return 0;
  if (buf == std::cout.rdbuf()) return 1;
  if (buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()) return 2;
  return -1;
}

// Unicode case folding through the C library's UTF-8 character tables.
locale_t Utf8Locale() {
  // Created on first use and kept for the life of the process; a failed creation is kept too, as a
  // null locale that callers must test for.
  static locale_t loc =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool RuneEqualFold(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    // ASCII pairs never need the locale: 'K' is 75, plus 32 gives 107, which is 'k'.
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  locale_t loc = Utf8Locale();
  // Without the locale, characters beyond ASCII match only when identical.
  if (loc == static_cast<locale_t>(0)) return false;
  auto wa = static_cast<wint_t>(a);
  auto wb = static_cast<wint_t>(b);
  // Both directions are tried because some letters meet in only one: the two lower-case sigmas
  // differ in lower case but share one capital.
  return towlower_l(wa, loc) == towlower_l(wb, loc) ||
         towupper_l(wa, loc) == towupper_l(wb, loc);
}

// Compares rune by rune and not by byte length, since two cases of one letter can take different
// numbers of bytes in UTF-8. Each side therefore advances by its own rune size.
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    auto ra = vn::encoding::DecodeRune(a);
    auto rb = vn::encoding::DecodeRune(b);
    if (!RuneEqualFold(ra.rune, rb.rune)) return false;
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  // Both must run out together; "ab" against "abc" leaves "c" and is no match.
  return a.empty() && b.empty();
}

vn::Error SlugError(std::string message, std::string hint) {
  return UserError("invalid_slug", std::move(message), std::move(hint));
}

}  // namespace

bool IsTerminal(const std::ios& stream) {
  // A stream without a descriptor passes -1 on, so this relies on the platform test answering
  // false for it.
  return platform::IsTerminal(StreamFd(stream));
}

size_t TextWidth(const std::ios& stream) {
  constexpr size_t kDefault = 80;
  const int fd = StreamFd(stream);
  if (!platform::IsTerminal(fd)) return kDefault;
  const std::optional<int> cols = platform::TerminalWidth(fd);
  return cols && *cols > 0 ? static_cast<size_t>(*cols) : kDefault;
}

// Works in two passes, since the padding of the first row depends on the widest cell of the last.
std::string AlignColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Last cells are left out, so a long final cell does not widen a column for longer rows.
    // Writing the test as i + 1 also keeps an empty row from wrapping size() - 1 around.
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], encoding::DisplayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) {
        // The unsigned subtraction cannot wrap, because the first pass made widths[i] at least
        // this cell's width. With cells "a" and "abc" in a column, "a" gets 3 + 2 - 1 = 4 blanks.
        out.append(widths[i] + 2 - encoding::DisplayWidth(row[i]), ' ');
      }
    }
    out += '\n';
  }
  return out;
}

std::string Colorize(bool enabled, std::string_view escape,
                     std::string_view text) {
  if (!enabled) return std::string(text);
  std::string out(escape);
  out += text;
  out += kReset;
  return out;
}

std::string ColorUnifiedDiff(std::string_view diff, bool enabled) {
  if (!enabled || diff.empty()) return std::string(diff);
  std::string out;
  while (!diff.empty()) {
    size_t nl = diff.find('\n');
    std::string_view line = diff.substr(0, nl);
    if (line.starts_with("diff --git") || line.starts_with("index ") ||
        line.starts_with("@@")) {
      out += Colorize(true, kDim, line);
    } else if (line.starts_with("+")) {
      out += Colorize(true, kGreen, line);
    } else if (line.starts_with("-")) {
      out += Colorize(true, kRed, line);
    } else {
      out += line;
    }
    // A last line without a line feed gets none added, so apart from the colour sequences the text
    // comes out unchanged.
    if (nl == std::string_view::npos) break;
    out += '\n';
    diff.remove_prefix(nl + 1);
  }
  return out;
}

std::string SliceRefLabel(const vornwell::core::v1::SliceRef* ref) {
  if (ref == nullptr) return "";
  return ref->account() + ":" + ref->slice();
}

std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!vn::encoding::TrimSpace(t).empty()) return std::string(t);
  }
  return "";
}

std::string ShortID(std::string_view id) {
  if (id.starts_with("sha256:")) id.remove_prefix(7);
  // Cut at a character boundary, so a short id is always valid UTF-8.
  return std::string(vn::encoding::TruncateUTF8(id, 12));
}

bool ContainsFold(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& s : list) {
    if (EqualFold(s, text)) return true;
  }
  return false;
}

std::string EscapeLines(std::string_view text, std::string_view indent) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out += encoding::EscapeControls(
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                        : nl - start));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
    // Looks ahead to avoid trailing blanks on empty lines: "a\n\nb" with a two-blank indent
    // becomes "a\n\n  b", and a final line feed is followed by nothing.
    if (start < text.size() && text[start] != '\n') out += indent;
  }
}

std::string EscapedList(const std::vector<std::string>& names,
                        std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += encoding::EscapeControls(names[i]);
  }
  return out;
}

std::vector<std::string> NonNilStrings(
    const std::optional<std::vector<std::string>>& list) {
  return list ? *list : std::vector<std::string>{};
}

// Rewrites before it checks, so the rules apply to the result: "My_Team" becomes "my-team", while
// "_team" becomes "-team" and is refused for its leading dash.
vn::Result<std::string> NormalizeSlug(std::string_view value,
                                      std::string_view what) {
  std::string s(vn::encoding::TrimSpace(value));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  std::string w(what);
  const std::string chars_hint = "Use lower-case letters, numbers, '-' or '_'.";
  // Must come before the dash check, since front() and back() need a non-empty string.
  if (s.empty()) return vn::Fail(SlugError(w + " is required", chars_hint));
  if (s.size() >= 64) {
    return vn::Fail(SlugError(w + " must be 63 characters or fewer",
                              "Use a shorter " + w + "."));
  }
  if (s.front() == '-' || s.back() == '-') {
    return vn::Fail(
        SlugError(w + " must not start or end with '-'", chars_hint));
  }
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return vn::Fail(SlugError(
          w + " may contain only letters, numbers, '-' or '_'", chars_hint));
    }
  }
  return s;
}

vn::Result<vornwell::core::v1::SliceRef> ParseSliceRef(std::string_view text) {
  std::optional<vn::model::SliceHandle> h = vn::model::SplitSliceHandle(text);
  if (!h) {
    return vn::Fail(UserError("invalid_slice_ref",
                              "slice must be account:slice",
                              "Pass a slice reference such as acme:payment."));
  }
  // The account is checked first, so when both halves are bad the error names the account.
  VN_TRY(account, NormalizeSlug(h->account, "account"));
  VN_TRY(slice, NormalizeSlug(h->slice, "slice"));
  vornwell::core::v1::SliceRef ref;
  ref.set_account(std::move(account));
  ref.set_slice(std::move(slice));
  return ref;
}

}  // namespace vn::clibase
