/*
 * Rewrites the text of a Go doc comment in one canonical layout. FormatDocComment strips the
 * comment signs, sets directives aside and hands the lines to a DocParser, then wraps its output
 * in comment signs again. Inside, the lines lose their shared indentation and are cut into spans,
 * which become blocks or link definitions. Text is searched for link uses only after the last
 * span, since a definition may follow its use. Printing comes last because it sorts the
 * definitions by whether they were used.
 */
#include "core/golang/doc_comment.h"

#include <unordered_map>

#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"

namespace vn::golang {
namespace {

using Lines = std::vector<std::string>;

bool Indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string_view LeadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(0, i);
}

std::string_view CommonPrefix(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return a.substr(0, i);
}

bool IsEmptyLine(std::string_view s) {
  return s.empty() || (s.size() == 1 && s[0] == '\n');
}

std::string_view TrimSpace(std::string_view s) {
  return encoding::TrimSpace(s);
}

// The lines without the indentation they share, white-space lines made
// empty, and no empty lines at either end.
Lines Unindent(const Lines& in) {
  size_t b = 0, e = in.size();
  while (b < e && IsEmptyLine(in[b])) ++b;
  while (e > b && IsEmptyLine(in[e - 1])) --e;
  if (b == e) return {};
  // Later lines can only shorten this prefix. With "  a" and "    b" it is two blanks, giving "a"
  // and "  b"; a tab against a blank shares nothing.
  std::string prefix(LeadingSpace(in[b]));
  for (size_t i = b + 1; i < e; ++i) {
    if (!IsEmptyLine(in[i])) {
      // CommonPrefix returns a view into prefix itself, so it is copied before the assignment
      // replaces that storage.
      prefix = std::string(CommonPrefix(prefix, LeadingSpace(in[i])));
    }
  }
  Lines out;
  for (size_t i = b; i < e; ++i) {
    std::string_view line = in[i];
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    // A line of blanks becomes truly empty here, so the span code can test with empty() alone. New
    // empty lines may thus appear at the ends, hence the second trimming.
    out.emplace_back(TrimSpace(line).empty() ? std::string_view() : line);
  }
  while (!out.empty() && out.front().empty()) out.erase(out.begin());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

struct Marker {
  std::string number;  // empty for a bullet
  std::string_view rest;
};

std::optional<Marker> ListMarker(std::string_view line) {
  line = TrimSpace(line);
  if (line.empty()) return std::nullopt;
  Marker m;
  encoding::DecodedRune r = encoding::DecodeRune(line);
  if (r.rune == U'\u2022' || r.rune == '*' || r.rune == '+' || r.rune == '-') {
    m.rest = line.substr(static_cast<size_t>(r.size));
  } else if (line[0] >= '0' && line[0] <= '9') {
    // "3) x" gives number "3" and rest " x"; the delimiter is not kept, so Print writes "3. x".
    size_t n = 1;
    while (n < line.size() && line[n] >= '0' && line[n] <= '9') ++n;
    if (n >= line.size() || (line[n] != '.' && line[n] != ')')) {
      return std::nullopt;
    }
    m.number = std::string(line.substr(0, n));
    m.rest = line.substr(n + 1);
  } else {
    return std::nullopt;
  }
  // The blank tells an item from ordinary text: "-x" and "1.5 x" fail for lack of it, and a lone
  // "-" fails because nothing follows.
  if (!Indented(m.rest) || TrimSpace(m.rest).empty()) return std::nullopt;
  return m;
}

bool IsList(std::string_view line) { return ListMarker(line).has_value(); }

bool IsHeading(std::string_view line) {
  return line.size() >= 2 && line[0] == '#' &&
         (line[1] == ' ' || line[1] == '\t') && TrimSpace(line) != "#";
}

bool IsUpper(char32_t r) { return encoding::ToLowerRune(r) != r; }

// A line that stands alone between blank lines, before more text, starts
// with a capital letter and ends with a letter or digit, without most
// punctuation: a heading of the older style.
bool IsOldHeading(std::string_view line, const Lines& all, size_t off) {
  // These tests also keep the indexes off - 1 to off + 2 inside the list, so the first line and
  // the last two can never qualify.
  if (off == 0 || !all[off - 1].empty() || off + 2 >= all.size() ||
      !all[off + 1].empty() || !LeadingSpace(all[off + 2]).empty()) {
    return false;
  }
  line = TrimSpace(line);
  encoding::DecodedRune first = encoding::DecodeRune(line);
  if (!encoding::IsLetter(first.rune) || !IsUpper(first.rune)) return false;
  encoding::DecodedRune last = encoding::DecodeLastRune(line);
  if (!encoding::IsLetter(last.rune) && !encoding::IsDecimalDigit(last.rune)) {
    return false;
  }
  if (line.find_first_of(";:!?+*/=[]{}_^&~%#@<\">\\") !=
          std::string_view::npos ||
      line.find("\u00b0") != std::string_view::npos ||
      line.find("\u00a7") != std::string_view::npos) {
    return false;
  }
  // "'" only in a possessive "'s".
  for (size_t q = line.find('\''); q != std::string_view::npos;
       q = line.find('\'', q + 1)) {
    std::string_view after = line.substr(q + 1);
    if (after != "s" && !after.starts_with("s ")) return false;
  }
  // "." only before more than a blank.
  for (size_t d = line.find('.'); d != std::string_view::npos;
       d = line.find('.', d + 1)) {
    std::string_view after = line.substr(d + 1);
    // "Go 1.2 notes" passes because "2" follows the period; a period before a blank or at the end
    // reads as the end of a sentence.
    if (after.empty() || after.starts_with(" ")) return false;
  }
  return true;
}

enum class SpanKind { kPara, kHeading, kOldHeading, kCode, kList };

// Lines [start, end). Spans come in order and only empty lines lie between them, which is how
// Format sees that a list had a blank line before it.
struct Span {
  size_t start, end;
  SpanKind kind;
};

// Cuts the lines into blocks: runs of unindented lines are paragraphs or
// headings, runs of indented lines code blocks or lists, with repairs for
// code and lists whose first lines lost their indentation.
std::vector<Span> ParseSpans(const Lines& lines) {
  std::vector<Span> spans;
  size_t i = 0;
  // Lines below this index count as indented even if they are not. It is set when a paragraph run
  // turns out to end in the unindented start of a list or code block, which the next pass then
  // reads under this rule.
  size_t force_indent = 0;
  // A pass may end without taking a line, but then force_indent lies past i and the next pass
  // takes at least one, so two passes a line are enough.
  size_t watchdog = 2 * lines.size() + 1;
  for (;;) {
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i >= lines.size() || watchdog-- == 0) break;
    size_t start = i, end = i;
    SpanKind kind;
    if (i < force_indent || Indented(lines[i])) {
      // Only a list pulled in by force_indent may go on with unindented items, and only up to its
      // first empty line.
      bool unindented_list_ok = IsList(lines[i]) && i < force_indent;
      ++i;
      while (i < lines.size() &&
             (lines[i].empty() || i < force_indent || Indented(lines[i]) ||
              (unindented_list_ok && IsList(lines[i])))) {
        if (lines[i].empty()) unindented_list_ok = false;
        ++i;
      }
      end = i;
      while (end > start && lines[end - 1].empty()) --end;
      // An unindented closing brace right after indented code belongs to
      // it.
      if (end < lines.size() && lines[end].starts_with("}")) ++end;
      kind = IsList(lines[start]) ? SpanKind::kList : SpanKind::kCode;
    } else {
      ++i;
      while (i < lines.size() && !lines[i].empty() && !Indented(lines[i])) {
        ++i;
      }
      end = i;
      // The run stopped at an indented line with no empty line between, so its tail may belong to
      // what follows. An indented list item is excepted, since a list may directly follow a
      // paragraph.
      if (i < lines.size() && !lines[i].empty() && !IsList(lines[i])) {
        if (IsList(lines[i - 1])) {
          // Unindented list items followed by an indented line: the list
          // lost its indentation.
          force_indent = end;
          --end;
          while (end > start && IsList(lines[end - 1])) --end;
        } else if (lines[i - 1].ends_with("{") ||
                   lines[i - 1].ends_with("\\")) {
          // The first line of a code block lost its indentation.
          force_indent = end;
          // With "text", "f() {", "\tx", "}", the paragraph keeps only "text"; the next span
          // starts at "f() {" as if indented and takes the rest, closing brace included.
          --end;
        }
        if (start == end && force_indent > start) {
          i = start;
          continue;
        }
      }
      if (end - start == 1 && IsHeading(lines[start])) {
        kind = SpanKind::kHeading;
      } else if (end - start == 1 && IsOldHeading(lines[start], lines, start)) {
        kind = SpanKind::kOldHeading;
      } else {
        kind = SpanKind::kPara;
      }
    }
    spans.push_back({start, end, kind});
    i = end;
  }
  return spans;
}

// A URL scheme recognised in text and link definitions.
bool IsScheme(std::string_view s) {
  return s == "file" || s == "ftp" || s == "gopher" || s == "http" ||
         s == "https" || s == "mailto" || s == "nntp";
}

bool IsHostByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '@' || c == '-' ||
         c == '.' || c == '[' || c == ']' || c == ':';
}

bool IsPunctByte(char c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == '?' || c == '!';
}

bool IsPathByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') ||
         std::string_view("$'()*+&#=@~_/-[]{}%").find(c) !=
             std::string_view::npos;
}

// The length of the URL s begins with, or 0.
size_t AutoURL(std::string_view s) {
  // Seven bytes make s[3] to s[6] readable, the places where the colon of a three- to six-letter
  // scheme falls.
  if (s.size() < 7) return 0;
  size_t i;
  if (s[3] == ':') {
    i = 3;
  } else if (s[4] == ':') {
    i = 4;
  } else if (s[5] == ':') {
    i = 5;
  } else if (s[6] == ':') {
    i = 6;
  } else {
    return 0;
  }
  if (i + 3 > s.size() || s.substr(i, 3) != "://" ||
      !IsScheme(s.substr(0, i))) {
    return 0;
  }
  i += 3;
  if (i >= s.size() || !IsHostByte(s[i]) || IsPunctByte(s[i])) return 0;
  ++i;
  // end trails i, so punctuation after the host is dropped unless more of the host follows: of
  // "a.b." the last period is left out.
  size_t end = i;
  for (; i < s.size() && IsHostByte(s[i]); ++i) {
    if (!IsPunctByte(s[i])) end = i + 1;
  }
  i = end;
  // Closing brackets still owed; end does not move while one is open. The path "/x(y)" is kept
  // whole, "/x(y" is cut to "/x", and in "/x)" the unmatched bracket stops the scan, so a
  // parenthesis around a URL stays outside it.
  std::string stack;
  end = i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsPunctByte(c)) continue;
    if (!IsPathByte(c)) break;
    if (c == '(') {
      stack.push_back(')');
    } else if (c == '{') {
      stack.push_back('}');
    } else if (c == '[') {
      stack.push_back(']');
    } else if (c == ')' || c == '}' || c == ']') {
      if (stack.empty() || stack.back() != c) break;
      stack.pop_back();
    }
    if (stack.empty()) end = i + 1;
  }
  return end;
}

// The length of the identifier s begins with, or 0.
size_t IdentLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[n]);
    if (c < 0x80) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                (n > 0 && c >= '0' && c <= '9');
      if (!ok) break;
      ++n;
      continue;
    }
    encoding::DecodedRune r = encoding::DecodeRune(s.substr(n));
    if (!encoding::IsLetter(r.rune)) break;
    n += static_cast<size_t>(r.size);
  }
  return n;
}

// Text as the reader shows it: `` and '' become typographic quotes, except
// in URLs and in runs of three or more backquotes.
void AppendText(std::string& out, std::string_view s, bool auto_link) {
  size_t i = 0;
  while (i < s.size()) {
    std::string_view t = s.substr(i);
    // The URL test must come first, or the scheme would be taken as a word. Taking identifiers
    // whole keeps a URL from being found in the middle of one. LinkedText passes false for the
    // text between link brackets.
    if (auto_link) {
      if (size_t n = AutoURL(t); n > 0) {
        out.append(t.substr(0, n));
        i += n;
        continue;
      }
      if (size_t n = IdentLength(t); n > 0) {
        out.append(t.substr(0, n));
        i += n;
        continue;
      }
    }
    if (t.starts_with("``")) {
      if (t.size() >= 3 && t[2] == '`') {
        // The run is skipped as the reference reader skips it: counting
        // from the start of the text, not of the run.
        size_t from = i;
        i += 3;
        while (i < t.size() && t[i] == '`') ++i;
        out.append(s.substr(from, i - from));
        continue;
      }
      out.append("\u201c");
      i += 2;
    } else if (t.starts_with("''")) {
      out.append("\u201d");
      i += 2;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
}

struct LinkDef {
  std::string text;
  std::string url;
  bool used = false;
};

std::optional<LinkDef> ParseLinkDef(std::string_view line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  size_t i = line.find("]:");
  if (i == std::string_view::npos || i + 3 >= line.size() ||
      (line[i + 2] != ' ' && line[i + 2] != '\t')) {
    return std::nullopt;
  }
  LinkDef def;
  def.text = std::string(line.substr(1, i - 1));
  std::string_view url = TrimSpace(line.substr(i + 3));
  // Without "://" after a known scheme the line is no definition, and Paragraph then treats all
  // lines around it as text too.
  size_t j = url.find("://");
  if (j == std::string_view::npos || !IsScheme(url.substr(0, j))) {
    return std::nullopt;
  }
  def.url = std::string(url);
  return def;
}

struct Block {
  SpanKind kind;
  std::string text;  // paragraph, heading or code text
  // A list's items: their numbers (empty for bullets) and paragraphs.
  std::vector<std::vector<std::string>> items;
  // Runs parallel to items: List appends to both together, and Print reads numbers[k] for
  // items[k].
  std::vector<std::string> numbers;
  bool force_blank_before = false;
  bool force_blank_between = false;
};

// Holds the state of one comment. Format adds to the blocks and links and clears neither, so each
// comment needs its own object.
class DocParser {
 public:
  std::string Format(const Lines& raw) {
    Lines lines = Unindent(raw);
    size_t prev_end = 0;
    for (const Span& s : ParseSpans(lines)) {
      Lines part(lines.begin() + static_cast<long>(s.start),
                 lines.begin() + static_cast<long>(s.end));
      switch (s.kind) {
        case SpanKind::kList:
          List(part, prev_end < s.start);
          break;
        case SpanKind::kCode: {
          Block b{SpanKind::kCode};
          // The block's own indentation goes here and Print puts one tab in its place: "    a" and
          // "      b" become "\ta" and "\t  b".
          Lines body = Unindent(part);
          for (const std::string& l : body) b.text += l + "\n";
          blocks_.push_back(std::move(b));
          break;
        }
        case SpanKind::kHeading:
          blocks_.push_back(
              {SpanKind::kHeading,
               std::string(TrimSpace(std::string_view(part[0]).substr(1)))});
          break;
        case SpanKind::kOldHeading:
          blocks_.push_back(
              {SpanKind::kHeading, std::string(TrimSpace(part[0]))});
          break;
        case SpanKind::kPara:
          if (std::optional<std::string> text = Paragraph(part)) {
            blocks_.push_back({SpanKind::kPara, std::move(*text)});
          }
          break;
      }
      prev_end = s.end;
    }
    // Link definitions are known now: the text can be read.
    for (Block& b : blocks_) {
      // Headings and code keep their text as read: no quotes are changed and no link uses are
      // noted in them.
      if (b.kind == SpanKind::kPara) b.text = LinkedText(b.text);
      for (auto& item : b.items) {
        for (std::string& para : item) para = LinkedText(para);
      }
    }
    return Print();
  }

 private:
  // A paragraph's text, or nullopt for a paragraph of link definitions.
  std::optional<std::string> Paragraph(const Lines& lines) {
    if (lines.empty()) return std::nullopt;
    std::vector<LinkDef> defs;
    for (const std::string& line : lines) {
      std::optional<LinkDef> d = ParseLinkDef(line);
      if (!d) {
        defs.clear();
        break;
      }
      defs.push_back(std::move(*d));
    }
    if (!defs.empty()) {
      for (LinkDef& d : defs) {
        // The first definition of a text wins the lookup. A later duplicate stays in links_ but is
        // never marked used, so it prints with the unused ones. An index is stored because links_
        // may move its elements as it grows.
        by_text_.try_emplace(d.text, links_.size());
        links_.push_back(std::move(d));
      }
      return std::nullopt;
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    return text;
  }

  void List(const Lines& lines, bool force_blank_before) {
    Block b{SpanKind::kList};
    b.force_blank_before = force_blank_before;
    // ParseSpans gives kList only to a span whose first line is a list item, so the marker exists.
    // It fixes the kind of the whole list: among bullets, a line "1. x" is text of the current
    // item, marker included.
    bool numbered = !ListMarker(lines[0])->number.empty();
    Lines text;
    auto flush = [&] {
      if (!b.items.empty()) {
        if (std::optional<std::string> para = Paragraph(text)) {
          b.items.back().push_back(std::move(*para));
        }
      }
      text.clear();
    };
    for (const std::string& l : lines) {
      std::string_view line = l;
      std::optional<Marker> m = ListMarker(line);
      if (m && m->number.empty() != numbered) {
        flush();
        b.items.emplace_back();
        b.numbers.push_back(m->number);
        line = m->rest;
      }
      line = TrimSpace(line);
      if (line.empty()) {
        // ParseSpans cuts empty lines off the end of a span, so one seen here lies within the
        // list. It ends the current paragraph and makes Print set all items apart.
        b.force_blank_between = true;
        flush();
        continue;
      }
      text.emplace_back(line);
    }
    flush();
    blocks_.push_back(std::move(b));
  }

  // Whether the list's items are separated by blank lines: some item held
  // a blank line, or more or less than one paragraph.
  static bool BlankBetween(const Block& b) {
    if (b.force_blank_between) return true;
    for (const auto& item : b.items) {
      if (item.size() != 1) return true;
    }
    return false;
  }

  // The text with the uses of defined links noted and typographic quotes.
  std::string LinkedText(std::string_view text) {
    std::string out;
    // Everything before wrote is already in out. Brackets that match no definition do not move it,
    // so they are copied later as plain text.
    size_t wrote = 0;
    size_t start = std::string_view::npos;
    std::string buf;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      // Line breaks and tabs become blanks for the lookup only, so a use split over two lines
      // still finds "a b"; the output takes the original bytes.
      if (c == '\n' || c == '\t') c = ' ';
      if (c == '[') {
        start = i;
      } else if (c == ']') {
        if (start != std::string_view::npos) {
          if (auto it = by_text_.find(buf); it != by_text_.end()) {
            links_[it->second].used = true;
            AppendText(out, text.substr(wrote, start - wrote), true);
            out += '[';
            AppendText(out, text.substr(start + 1, i - start - 1), false);
            out += ']';
            wrote = i + 1;
          }
        }
        start = std::string_view::npos;
        buf.clear();
      }
      if (start != std::string_view::npos && i != start) buf.push_back(c);
    }
    AppendText(out, text.substr(wrote), true);
    return out;
  }

  static void Indent(std::string& out, std::string_view indent,
                     std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      out.push_back(s[i]);
      if (s[i] == '\n') out.append(indent);
    }
  }

  std::string Print() {
    std::string out;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const Block& b = blocks_[i];
      bool blank_between = b.kind == SpanKind::kList && BlankBetween(b);
      // A list stays directly under the block before it unless the source had an empty line there
      // or its own items are set apart.
      if (i > 0 && (b.kind != SpanKind::kList || b.force_blank_before ||
                    blank_between)) {
        out += '\n';
      }
      switch (b.kind) {
        case SpanKind::kPara:
          Indent(out, "", b.text);
          out += '\n';
          break;
        case SpanKind::kHeading:
        case SpanKind::kOldHeading:
          out += "# " + b.text + "\n";
          break;
        case SpanKind::kCode:
          for (size_t s = 0; s < b.text.size();) {
            size_t nl = b.text.find('\n', s);
            if (nl > s) out += "\t" + b.text.substr(s, nl - s);
            out += '\n';
            s = nl + 1;
          }
          break;
        case SpanKind::kList:
          for (size_t k = 0; k < b.items.size(); ++k) {
            if (k > 0 && blank_between) out += '\n';
            // "  - " and " 1. " are both four columns wide, which the four blanks given to Indent
            // match on later lines.
            out += ' ';
            if (b.numbers[k].empty()) {
              out += " - ";
            } else {
              out += b.numbers[k] + ". ";
            }
            for (size_t p = 0; p < b.items[k].size(); ++p) {
              if (p > 0) out += "\n    ";
              Indent(out, "    ", b.items[k][p]);
              out += '\n';
            }
          }
          break;
      }
    }
    // The definitions in use, then the unused ones, each set after a blank
    // line.
    for (bool used : {true, false}) {
      bool first = true;
      for (const LinkDef& d : links_) {
        if (d.used != used) continue;
        if (first) out += '\n';
        first = false;
        out += "[" + d.text + "]: " + d.url + "\n";
      }
    }
    return out;
  }

  std::vector<Block> blocks_;
  std::vector<LinkDef> links_;
  std::unordered_map<std::string, size_t> by_text_;
};

// "//line ", "//extern ", "//export " and "//word:word" comments are
// directives, not text (given without the leading "//").
bool IsDirective(std::string_view c) {
  if (c.starts_with("line ") || c.starts_with("extern ") ||
      c.starts_with("export ")) {
    return true;
  }
  size_t colon = c.find(':');
  // A character is needed on both sides of the colon, and the loop checks the word and that one
  // character. "go:build x" is a directive; "note: x" fails at the blank and "Note:x" at the
  // capital.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= c.size()) {
    return false;
  }
  for (size_t i = 0; i <= colon + 1; ++i) {
    if (i == colon) continue;
    char b = c[i];
    if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

// Whether every line after the first of a /* */ comment's inside begins
// with a star (after blanks).
bool AllStars(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] != '*') return false;
  }
  return true;
}

Lines SplitLines(std::string_view text) {
  Lines lines;
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // Text ending in '\n' gives one more, empty, line, which Unindent removes.
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::optional<std::vector<std::string>> FormatDocComment(
    const std::vector<std::string_view>& comments) {
  if (comments.empty()) return std::nullopt;
  bool block = false;
  std::string text;
  std::vector<std::string_view> directives;
  if (comments.size() == 1 && comments[0].starts_with("/*")) {
    std::string_view t = comments[0];
    // A comment on one line, or with a star at the start of each further line, gets nullopt
    // instead of a new layout.
    if (t.find('\n') == std::string_view::npos || AllStars(t)) {
      return std::nullopt;
    }
    block = true;
    text = std::string(t.substr(2, t.size() - 4));
  } else if (comments[0].starts_with("//")) {
    for (std::string_view c : comments) {
      if (!c.starts_with("//")) return std::nullopt;
      std::string_view after = c.substr(2);
      if (IsDirective(after)) {
        directives.push_back(c);
        continue;
      }
      // Only one blank goes, so deeper indentation, or a tab right after "//", survives to mark
      // code and lists.
      if (after.starts_with(" ")) after.remove_prefix(1);
      text.append(after);
      text.push_back('\n');
    }
  } else {
    return std::nullopt;
  }
  // True only when every line was a directive, since a bare "//" still adds a line end. Bare "//"
  // lines alone therefore yield an empty vector, not nullopt.
  if (text.empty()) return std::nullopt;

  std::string printed = DocParser().Format(SplitLines(text));
  std::vector<std::string> out;
  if (block) {
    out.push_back("/*\n" + printed + "*/");
    return out;
  }
  for (size_t s = 0; s < printed.size();) {
    size_t nl = printed.find('\n', s);
    if (nl == std::string::npos) nl = printed.size();
    std::string_view line(printed.data() + s, nl - s);
    if (line.empty()) {
      out.push_back("//");
    } else if (line[0] == '\t') {
      // Only code lines start with a tab. With no blank put before it, the result reads back as
      // the same code block.
      out.push_back("//" + std::string(line));
    } else {
      out.push_back("// " + std::string(line));
    }
    s = nl + 1;
  }
  // Directives move to the end in their original order, wherever they stood, set off by a bare
  // "//".
  if (!directives.empty()) {
    out.push_back("//");
    for (std::string_view d : directives) out.emplace_back(d);
  }
  return out;
}

}  // namespace vn::golang
