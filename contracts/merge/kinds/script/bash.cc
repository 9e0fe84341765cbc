// Shell scripts (.sh, .bash, PKGBUILD): a line-state scanner proves that
// quotes, substitutions, here-documents, brackets and block keywords close
// and tells which lines end at top level; the parser cuts the script into a
// header (the "#!" line and option lines), a block of source lines, and
// top-level items (functions by name, every other statement by position).
#include <algorithm>
#include <array>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace {

// One here-document whose body has not been read yet. Heredoc() queues it when it meets the
// operator, and Bodies() takes it off once the line ends.
struct ShellHeredoc {
  std::string term;
  bool stripTabs = false;
};

// The scan of one script; states[i] is 0 when line i ends at top level.
// What a byte is to the scanner: part of a word, a byte of no meaning (it
// ends a word by discarding it), or one that needs a closer look.
enum ShellByte : unsigned char { kSpecial, kWord, kPlain };
constexpr std::array<ShellByte, 256> kClass = [] {
  std::array<ShellByte, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '_';
    // Every byte outside both sets, such as '=' or '.', falls to kPlain. The table must give kWord
    // to exactly the bytes a keyword can contain, because Run() gathers those in bulk and passes
    // only kSpecial bytes to Step().
    bool special = std::string_view("\n\\ \t\f\v'\"{}();&|#$<")
                       .find(static_cast<char>(c)) != std::string_view::npos;
    t[c] = word ? kWord : special ? kSpecial : kPlain;
  }
  return t;
}();

// One forward pass over a script. Run() consumes words and plain bytes itself and hands the rest
// to Step(), which keeps the open-construct counters and writes a line's state as it passes that
// line's newline. It holds only a view, so the text must outlive the scan, and one object serves
// one Run().
class ShellScan {
 public:
  explicit ShellScan(std::string_view t) : t_(t) {
    int n = static_cast<int>(std::count(t.begin(), t.end(), '\n'));
    // A last line without a newline still counts: "a\nb" has one newline but two states. That
    // line's state stays at its initial 0, which holds because Run() succeeds only when nothing is
    // left open.
    if (!t.empty() && t.back() != '\n') ++n;
    states_.assign(n, 0);
  }

  bool Run() {
    const size_t n = t_.size();
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(t_[pos_]);
      if (kClass[c] == kWord) {
        // A run of word bytes at once: only a word's first bytes are kept.
        size_t from = pos_;
        while (pos_ < n &&
               kClass[static_cast<unsigned char>(t_[pos_])] == kWord) {
          ++pos_;
        }
        // With word_start_ false and word_len_ 0 the run is the tail of a word already ruled out,
        // so it is skipped: in "x=if" the '=' cleared the word, and "if" must not open a block.
        if (word_start_ || word_len_ > 0) {
          size_t i = from;
          while (i < pos_ && word_len_ < sizeof(word_))
            word_[word_len_++] = t_[i++];
          // Nine marks a word that overflowed the eight-byte buffer. EndWord() then can't mistake
          // its first bytes for a keyword.
          if (i < pos_) word_len_ = sizeof(word_) + 1;
        }
        word_start_ = false;
        continue;
      }
      if (kClass[c] == kPlain) {
        word_len_ = 0;
        while (pos_ < n &&
               kClass[static_cast<unsigned char>(t_[pos_])] == kPlain) {
          ++pos_;
        }
        word_start_ = false;
        continue;
      }
      if (!Step()) return false;
    }
    // The text may end right after a closing keyword, as in "if a; then b; fi" with no newline, so
    // the last word has to be weighed before the counters are checked.
    if (!EndWord()) return false;
    // A here-document opened on a last line with no newline never reaches Bodies(). It is still
    // pending here and fails the script.
    return brace_ == 0 && paren_ == 0 && if_ == 0 && case_ == 0 && loop_ == 0 &&
           pending_.empty();
  }
  std::vector<int>& states() { return states_; }

 private:
  // The sum is zero only when no construct of any kind is open. Callers add 1 for a line that ends
  // inside quotes, a continuation or a here-document, so such a line is nonzero even at top level.
  int Depth() const { return brace_ + paren_ + if_ + case_ + loop_; }
  void Write(int line, int v) {
    if (line >= 0 && line < static_cast<int>(states_.size())) states_[line] = v;
  }
  static bool WordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
  }

  // Weighs the word just finished. Keywords count only in command position (cmd_), so "echo if"
  // opens nothing: "echo" clears cmd_ and "if" is then ignored. A closing keyword with no matching
  // opener fails the whole scan.
  bool EndWord() {
    std::string_view w(word_, std::min(word_len_, sizeof(word_)));
    if (word_len_ > sizeof(word_)) w = "-";  // too long for a keyword
    word_len_ = 0;
    if (w.empty() || !cmd_) return true;
    if (w == "if") {
      ++if_;
    } else if (w == "fi") {
      if (if_ == 0) return false;
      --if_;
    } else if (w == "case") {
      ++case_;
      // The word after "case" is the subject, not a command, so a subject spelled like a keyword
      // must not count. The ')' that ends a pattern sets cmd_ again.
      cmd_ = false;
    } else if (w == "esac") {
      if (case_ == 0) return false;
      --case_;
    } else if (w == "do") {
      ++loop_;
    } else if (w == "done") {
      if (loop_ == 0) return false;
      // After "then", "else", "elif", "time" and the block keywords other than "case", cmd_ stays
      // true because another command may follow on the same line, as in "else if".
      --loop_;
    } else if (w != "then" && w != "else" && w != "elif" && w != "time") {
      cmd_ = false;
    }
    return true;
  }

  // Single-quoted text from the byte after the quote; false at the end.
  bool SingleQuoted(size_t& p, int& line, int depth) {
    for (; p < t_.size(); ++p) {
      if (t_[p] == '\n') {
        Write(line++, depth + 1);
      } else if (t_[p] == '\'') {
        ++p;
        return true;
      }
    }
    return false;
  }

  // Enters with p on the opening quote and leaves it just past the closing one. It calls Subst(),
  // which calls back here, so p and line are references that both advance together.
  bool DoubleQuoted(size_t& p, int& line, int depth) {
    // Quotes and substitutions nest inside each other: past the cap the
    // script is refused rather than read deeper.
    if (++nesting_ > kMaxNesting) return false;
    // Lowers the counter on every return below. Subst() recurses only through DoubleQuoted(), so
    // this one counter bounds the stack depth of both.
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{nesting_};
    ++p;
    while (p < t_.size()) {
      char c = t_[p];
      if (c == '\\') {
        if (p + 1 >= t_.size()) return false;
        if (t_[p + 1] == '\n') Write(line++, depth + 1);
        p += 2;
      } else if (c == '$' && p + 1 < t_.size() &&
                 (t_[p + 1] == '{' || t_[p + 1] == '(')) {
        ++p;
        if (!Subst(p, line, depth)) return false;
      } else if (c == '\n') {
        Write(line++, depth + 1);
        ++p;
      } else if (c == '"') {
        ++p;
        return true;
      } else {
        ++p;
      }
    }
    return false;
  }

  // From the opening bracket of $( or ${ to just past its closing one.
  bool Subst(size_t& p, int& line, int depth) {
    char open = t_[p];
    char close = open == '(' ? ')' : '}';
    int nest = 1;
    ++p;
    while (p < t_.size()) {
      char c = t_[p];
      if (c == '\\') {
        if (p + 1 >= t_.size()) return false;
        if (t_[p + 1] == '\n') Write(line++, depth + 1);
        p += 2;
      } else if (c == '\'') {
        ++p;
        if (!SingleQuoted(p, line, depth)) return false;
      } else if (c == '"') {
        if (!DoubleQuoted(p, line, depth)) return false;
      } else if (c == '\n') {
        Write(line++, depth + 1);
        ++p;
      } else if (c == open) {
        ++nest;
        ++p;
      } else if (c == close) {
        ++p;
        if (--nest == 0) return true;
      } else {
        ++p;
      }
    }
    return false;
  }

  // Enters with pos_ on the first '<' and reads only the delimiter. The rest of the line goes back
  // to the main loop, so "cat <<EOF | sort" still has its pipe scanned before the body begins.
  bool Heredoc() {
    if (!EndWord()) return false;
    bool cmd = cmd_;
    size_t p = pos_ + 2;
    ShellHeredoc h;
    if (p < t_.size() && t_[p] == '-') {
      h.stripTabs = true;
      ++p;
    }
    while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t')) ++p;
    while (p < t_.size()) {
      char c = t_[p];
      if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' ||
          c == '|' || c == ')') {
        break;
      }
      // Quoted and bare pieces join into one delimiter with the quotes removed: <<'E'OF waits for
      // a line reading EOF. A quote left open at the end of the line fails the scan.
      if (c == '\'' || c == '"') {
        size_t q = p + 1;
        while (q < t_.size() && t_[q] != c && t_[q] != '\n') ++q;
        if (q >= t_.size() || t_[q] != c) return false;
        h.term.append(t_.substr(p + 1, q - p - 1));
        p = q + 1;
      } else if (c == '\\' && p + 1 < t_.size()) {
        h.term.push_back(t_[p + 1]);
        p += 2;
      } else {
        h.term.push_back(c);
        ++p;
      }
    }
    if (h.term.empty()) return false;
    pending_.push_back(std::move(h));
    pos_ = p;
    word_start_ = true;
    cmd_ = cmd;
    return true;
  }

  // Runs right after the newline of the opening line, with pos_ at the first body line. Bodies are
  // taken in the order their operators appeared, and their text is never scanned for quotes or
  // keywords. Reaching the end of the text before a terminator fails the script.
  bool Bodies() {
    for (const ShellHeredoc& h : pending_) {
      for (;;) {
        if (pos_ >= t_.size()) return false;
        size_t nl = t_.find('\n', pos_);
        size_t end = nl == std::string_view::npos ? t_.size() : nl;
        std::string_view cand = t_.substr(pos_, end - pos_);
        if (h.stripTabs) {
          while (!cand.empty() && cand.front() == '\t') cand.remove_prefix(1);
        }
        int at = line_++;
        Write(at, Depth() + 1);
        pos_ = nl == std::string_view::npos ? t_.size() : nl + 1;
        if (cand == h.term) {
          // The terminator line drops back to the surrounding depth. For "cat <<EOF", "hi", "EOF"
          // at top level the states are 1, 1, 0, so the statement ends on its third line.
          Write(at, Depth());
          break;
        }
      }
    }
    pending_.clear();
    return true;
  }

  // Drops the word without weighing it. Quotes or expansions inside a word mean it is no keyword;
  // callers also clear word_start_, so the remaining bytes of that word are ignored.
  void Discard() { word_len_ = 0; }

  // Handles the one special byte at pos_ and always moves past it or fails, except that a comment
  // stops on its newline so the newline case can record the line. False means the script is
  // refused.
  bool Step() {
    char c = t_[pos_];
    char next = pos_ + 1 < t_.size() ? t_[pos_ + 1] : '\0';
    bool has_next = pos_ + 1 < t_.size();
    switch (c) {
      case '\n':
        if (!EndWord()) return false;
        // A line that opens a here-document runs on into its body: only the
        // body's terminator line can end the statement.
        Write(line_++, Depth() + (pending_.empty() ? 0 : 1));
        ++pos_;
        if (!pending_.empty() && !Bodies()) return false;
        cmd_ = word_start_ = true;
        return true;
      case '\\':
        if (!has_next) return false;
        if (next == '\n') {
          if (!EndWord()) return false;
          // cmd_ is left as it was because the command continues: after "echo \" an "if" on the
          // next line is still an argument.
          Write(line_++, Depth() + 1);
          pos_ += 2;
          return true;
        }
        // The escaped byte is skipped unseen, so an escaped quote or bracket opens nothing.
        pos_ += 2;
        word_start_ = false;
        return true;
      case ' ':
      case '\t':
      case '\f':
      case '\v':
        if (!EndWord()) return false;
        ++pos_;
        word_start_ = true;
        return true;
      case '\'':
        Discard();
        ++pos_;
        if (!SingleQuoted(pos_, line_, Depth())) return false;
        word_start_ = false;
        return true;
      case '"':
        Discard();
        if (!DoubleQuoted(pos_, line_, Depth())) return false;
        word_start_ = false;
        return true;
      case '{':
      case '(':
        if (!EndWord()) return false;
        ++(c == '{' ? brace_ : paren_);
        ++pos_;
        // A group or function body starts with a command, so a keyword right after the bracket
        // counts.
        cmd_ = word_start_ = true;
        return true;
      case '}':
        if (!EndWord() || brace_ == 0) return false;
        --brace_;
        ++pos_;
        cmd_ = word_start_ = true;
        return true;
      case ')':
        if (!EndWord()) return false;
        if (paren_ > 0) {
          // With no parenthesis open, a ')' is accepted only inside a case block, where it ends a
          // pattern such as "a)". Anywhere else it is unbalanced.
          --paren_;
        } else if (case_ == 0) {
          return false;
        }
        ++pos_;
        cmd_ = word_start_ = true;
        return true;
      case ';':
      case '&':
      case '|':
        if (!EndWord()) return false;
        ++pos_;
        cmd_ = word_start_ = true;
        return true;
      // Only '$', '#' and '<' get past the switch, since their meaning depends on the next byte or
      // on where the word began.
      default:
        break;
    }
    // A '#' starts a comment only where a word could start. In "a#b" and "$#" word_start_ is
    // already false, so the rest of the line is still scanned.
    if (c == '#' && word_start_) {
      if (!EndWord()) return false;
      size_t nl = t_.find('\n', pos_);
      pos_ = nl == std::string_view::npos ? t_.size() : nl;
      return true;
    }
    // Unlike plain single quotes, this form honors backslashes: in $'it\'s' the middle quote is
    // escaped and the last one closes. SingleQuoted() would stop too early.
    if (c == '$' && next == '\'') {
      Discard();
      size_t p = pos_ + 2;
      int depth = Depth();
      for (;;) {
        if (p >= t_.size()) return false;
        char d = t_[p];
        if (d == '\\') {
          if (p + 1 < t_.size() && t_[p + 1] == '\n') Write(line_++, depth + 1);
          p += 2;
        } else if (d == '\n') {
          Write(line_++, depth + 1);
          ++p;
        } else if (d == '\'') {
          ++p;
          break;
        } else {
          ++p;
        }
      }
      pos_ = p;
      word_start_ = false;
      return true;
    }
    if (c == '$' && (next == '{' || next == '(')) {
      Discard();
      ++pos_;
      if (!Subst(pos_, line_, Depth())) return false;
      word_start_ = false;
      return true;
    }
    if (c == '<' && next == '<') {
      // A here-string takes its text from the same line. Queuing it as a here-document would
      // swallow the following lines in search of a terminator.
      if (pos_ + 2 < t_.size() && t_[pos_ + 2] == '<') {
        Discard();
        pos_ += 3;
        word_start_ = false;
        return true;
      }
      return Heredoc();
    }
    if (WordByte(c)) {
      if (word_start_ || word_len_ > 0) {
        if (word_len_ < sizeof(word_)) word_[word_len_] = c;
        ++word_len_;
      }
      ++pos_;
      word_start_ = false;
      return true;
    }
    // Clearing both the word and word_start_ keeps a variable named like a keyword from counting:
    // "$done" closes no loop.
    Discard();
    ++pos_;
    word_start_ = false;
    return true;
  }

  static constexpr int kMaxNesting = 500;
  std::string_view t_;
  int nesting_ = 0;
  std::vector<int> states_;
  size_t pos_ = 0;
  int line_ = 0;
  int brace_ = 0, paren_ = 0, if_ = 0, case_ = 0, loop_ = 0;
  // True while the next word would be a command name, the only place where EndWord() honors
  // keywords.
  bool cmd_ = true;
  bool word_start_ = true;
  // The word's first bytes and its length: only short words are keywords.
  char word_[8] = {};
  size_t word_len_ = 0;
  std::vector<ShellHeredoc> pending_;
};

// On failure states is left untouched. A null states asks only whether the script closes properly.
bool bashScanLineStates(std::string_view text, std::vector<int>* states) {
  ShellScan scan(text);
  if (!scan.Run()) return false;
  if (states != nullptr) *states = std::move(scan.states());
  return true;
}

bool bashIsCommentLine(std::string_view line) {
  std::string_view t = strings::TrimSpace(line);
  return !t.empty() && t[0] == '#';
}

bool bashIsSourceLine(std::string_view line) {
  std::string_view t = strings::TrimSpace(line);
  return t.starts_with("source ") || t.starts_with("source\t") ||
         t.starts_with(". ") || t.starts_with(".\t");
}

bool bashIsHeaderOptionLine(std::string_view line) {
  std::string_view t = strings::TrimSpace(line);
  return t.starts_with("set -") || t.starts_with("set +") ||
         t.starts_with("shopt ");
}

// name is a view into the matched line, so it lives only as long as the script text. brace tells
// whether '{' stands on the header line itself.
struct FuncHeader {
  std::string_view name;
  bool brace = false;
};

bool NameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':';
}

// Accepts "name()" and "function name", with the parentheses optional only after the keyword; a
// bare "name" is a command call. Anything but '{' after the header gives no match, and
// ParseShell() then treats the line as an ordinary statement.
std::optional<FuncHeader> bashMatchFuncHeader(std::string_view line) {
  std::string_view t = strings::TrimSpace(line);
  bool keyword = t.starts_with("function ") || t.starts_with("function\t");
  if (keyword) t = strings::TrimSpace(t.substr(8));
  size_t n = 0;
  while (n < t.size() && NameByte(t[n])) ++n;
  if (n == 0) return std::nullopt;
  if (!keyword && t[0] >= '0' && t[0] <= '9') return std::nullopt;
  FuncHeader h{t.substr(0, n)};
  std::string_view rest = strings::TrimSpace(t.substr(n));
  if (rest.starts_with("()")) {
    rest = strings::TrimSpace(rest.substr(2));
  } else if (!keyword) {
    return std::nullopt;
  }
  if (rest.empty()) return h;
  if (rest[0] != '{') return std::nullopt;
  h.brace = true;
  return h;
}

// Works in line numbers shared by st and lines: header lines up to hend, then the source block,
// then items, each running to the first line whose state is 0. False means the script can't be cut
// reliably.
bool ParseShell(std::string_view text, std::string_view /*path*/,
                ScriptParsed& out) {
  std::vector<int> st;
  if (!bashScanLineStates(text, &st)) return false;
  std::vector<scriptLineSpan> lines = scriptSplitLines(text);
  // Both prefix slots exist even for an empty script: slot 0 is the header, slot 1 the source
  // block.
  out.prefix.assign(2, {});
  out.prefix[1].block = true;
  if (lines.empty()) return true;
  const int n = static_cast<int>(lines.size());
  ScriptPrefix& header = out.prefix[0];
  ScriptPrefix& block = out.prefix[1];

  // One past the last header line. Comments and blanks are passed over without moving it, so they
  // join the header only if an option line follows. With "#!/bin/sh", "# a", "set -e", "# b", "f()
  // {" hend becomes 3 and "# b" is left for the function.
  int hend = 0;
  for (int i = 0; i < n; ++i) {
    std::string_view l = lines[i].text;
    if (i == 0 && strings::TrimSpace(l).starts_with("#!")) {
      hend = 1;
    } else if (strings::Blank(l) || bashIsCommentLine(l)) {
      continue;
    } else if (bashIsHeaderOptionLine(l) && st[i] == 0) {
      hend = i + 1;
    } else {
      break;
    }
  }
  if (hend > 0) header.text = std::string(text.substr(0, lines[hend - 1].end));

  bool floating = false;
  std::unordered_set<std::string> keys;  // of sources, then of functions
  int last_src = -1;
  int first_src = -1;
  for (int i = hend; i < n; ++i) {
    std::string_view l = lines[i].text;
    if (strings::Blank(l) || bashIsCommentLine(l)) continue;
    if (!bashIsSourceLine(l) || st[i] != 0) break;
    // Comments may attach no further up than the previous source line, so no line belongs to two
    // items.
    int floor = last_src < 0 ? hend : last_src + 1;
    AttachedStart a =
        scriptAttachLeadingComments(lines, i, floor, bashIsCommentLine);
    floating |= a.stray;
    systemsDecl d =
        ScriptItem(text, lines, a.start, i, "source:" + scriptNormSpaces(l));
    // Spacing is normalized in the key, so two source lines that differ only there are duplicates
    // and set refuse. The key is read before d is moved into the block.
    out.refuse |= !keys.insert(d.key).second;
    if (first_src < 0) first_src = a.start;
    block.items.push_back(std::move(d));
    last_src = i;
  }
  if (last_src >= 0) {
    int from = lines[first_src].start;
    block.text = std::string(text.substr(from, lines[last_src].end - from));
    int hstart = hend < n ? lines[hend].start : static_cast<int>(text.size());
    // Text between the header and the first source item, such as a license comment, belongs to
    // neither slice. The header is stretched up to the block so the text is kept, and the stray
    // flag is dropped.
    if (hend < first_src &&
        !strings::Blank(text.substr(hstart, from - hstart))) {
      header.text = std::string(text.substr(0, from));
      floating = false;
    }
    out.bodyOffset = lines[last_src].end;
  } else if (hend > 0) {
    out.bodyOffset = lines[hend - 1].end;
  }

  // First line not yet claimed by an item. It limits how far up comments may attach, and whatever
  // remains after the last item becomes the footer.
  int gap = last_src >= 0 ? last_src + 1 : hend;
  int imps = 0;
  bool dupFunc = false;
  for (int i = gap; i < n;) {
    std::string_view l = lines[i].text;
    if (strings::Blank(l) || bashIsCommentLine(l)) {
      ++i;
      continue;
    }
    std::optional<FuncHeader> fh = bashMatchFuncHeader(l);
    int from = i;
    if (fh && !fh->brace) {
      if (i + 1 >= n ||
          !strings::TrimSpace(lines[i + 1].text).starts_with("{")) {
        return false;
      }
      // The header line alone has state 0 and would end the item at once. For "f()", "{", "a", "}"
      // the states are 0, 1, 1, 0, so the search starts at the brace and stops at the fourth line.
      from = i + 1;
    }
    int close = from;
    while (close < n && st[close] != 0) ++close;
    // A scan can succeed and still leave no closing line, for example when the script's last line
    // ends in a backslash and newline.
    if (close >= n) return false;
    AttachedStart a =
        scriptAttachLeadingComments(lines, i, gap, bashIsCommentLine);
    floating |= a.stray;
    if (fh) {
      std::string key = "fn:" + std::string(fh->name);
      dupFunc |= !keys.insert(key).second;
      out.decls.push_back(ScriptItem(text, lines, a.start, close, key, {key}));
    } else {
      int s = lines[i].start;
      // The statement is recorded without its leading comments, while the item below starts at
      // a.start and includes them.
      out.imperative.push_back(
          normalizeSystemsSrc(text.substr(s, lines[close].end - s)));
      // Statements have no name, so their key is their rank among statements: "imp:1", "imp:2".
      // Inserting one shifts the keys of all later ones; functions don't affect the numbering.
      out.decls.push_back(ScriptItem(text, lines, a.start, close,
                                     "imp:" + std::to_string(++imps)));
    }
    i = gap = close + 1;
  }
  if (gap < n) {
    std::string_view rest = text.substr(lines[gap].start);
    if (!strings::Blank(rest)) out.footer = std::string(rest);
  }
  out.noStructural = floating;
  // A repeated function name is reported through its own flag, while a repeated source line sets
  // refuse.
  out.dupDecl = dupFunc;
  return true;
}

bool LexShell(std::string_view text, std::string_view /*path*/) {
  return bashScanLineStates(text, nullptr);
}

void CountShell(const ScriptParsed& p, std::string_view /*text*/,
                std::vector<std::string>& names) {
  ScriptCountKeys(p.decls, "fn:", names);
}

// Merging and validation both go through this table, so they share one scanner, one parser and one
// idea of a comment line.
constexpr ScriptLang kShell = {
    .name = "bash",
    .lex = LexShell,
    .parse = ParseShell,
    .count = CountShell,
    .commentLine = bashIsCommentLine,
    .sameImperative = true,
    .refuseUnread = true,
    .lexReason =
        "bash: merged output has syntax or unbalanced block/quote "
        "error",
    .parseReason = "bash: merged output failed structural parse",
    .dupReason = "bash: duplicate function ",
};

std::optional<std::string> mergeBashAST(const MergeInput& in) {
  return MergeScriptKind(kShell, in);
}

Verdict validateBashMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kShell, in, merged);
}

}  // namespace

const KindRow kBashRow = {FileKind::kBash, mergeBashAST, validateBashMerged,
                          kRendersLayout,  nullptr,      kDefaultMaxNesting,
                          nullptr,         nullptr,      HashCommentLine};

}  // namespace vn::merge
