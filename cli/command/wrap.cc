#include "cli/command/wrap.h"

#include "core/encoding/unicode.h"

namespace vn::command {

void AppendWrappedParagraph(std::string& out, std::string_view text,
                            size_t width, size_t first, size_t indent) {
  size_t col = first;
  bool line_has_word = false;
  const char* at = text.data();
  const char* const end = at + text.size();
  // Between breaks the text stands as it is, blanks before the first word of
  // the first line (the caller's) included: it is copied a line at a time,
  // from run to the end of the last word read.
  const char* run = at;
  const char* run_end = at;
  while (at < end) {
    const char* word = at;
    while (word < end && *word == ' ') ++word;
    if (word == end) break;
    // A word of ASCII bytes is as wide as it is long.
    const char* word_end = word;
    unsigned char high = 0;
    for (; word_end < end && *word_end != ' '; ++word_end)
      high |= static_cast<unsigned char>(*word_end);
    const std::string_view w_text(word, static_cast<size_t>(word_end - word));
    const size_t w =
        high < 0x80 ? w_text.size() : encoding::DisplayWidth(w_text);
    const size_t gap = static_cast<size_t>(word - at);
    if (line_has_word && col + gap + w > width) {
      // The blanks at a break vanish.
      out.append(run, run_end);
      out += '\n';
      out.append(indent, ' ');
      col = indent;
      run = word;
    } else {
      col += gap;
    }
    col += w;
    line_has_word = true;
    at = run_end = word_end;
  }
  out.append(run, run_end);
}

std::string WrapParagraph(std::string_view text, size_t width, size_t first,
                          size_t indent) {
  std::string out;
  out.reserve(text.size() + 16);
  AppendWrappedParagraph(out, text, width, first, indent);
  return out;
}

std::string WrapLines(std::string_view text, size_t width) {
  std::string out, paragraph;
  auto flush = [&] {
    if (paragraph.empty()) return;
    out += WrapParagraph(paragraph, width, 0, 0);
    out += '\n';
    paragraph.clear();
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (line.empty() || line.front() == ' ' || line.front() == '\t') {
      flush();
      out += line;
      out += '\n';
      continue;
    }
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += line;
  }
  flush();
  // The text's own last line end, or none.
  if (!text.ends_with('\n') && !out.empty()) out.pop_back();
  return out;
}

}  // namespace vn::command
