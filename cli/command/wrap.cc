#include "cli/command/wrap.h"

#include "core/encoding/unicode.h"

namespace vn::command {

std::string WrapParagraph(std::string_view text, size_t width, size_t first,
                          size_t indent) {
  std::string out;
  size_t col = first;
  bool line_has_word = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t gap_end = text.find_first_not_of(' ', i);
    if (gap_end == std::string_view::npos) break;
    const std::string_view gap = text.substr(i, gap_end - i);
    size_t word_end = text.find(' ', gap_end);
    if (word_end == std::string_view::npos) word_end = text.size();
    const std::string_view word = text.substr(gap_end, word_end - gap_end);
    const size_t w = encoding::DisplayWidth(word);
    if (line_has_word && col + gap.size() + w > width) {
      out += '\n';
      out.append(indent, ' ');
      col = indent;
    } else {
      // Blanks before the first word of the first line are the caller's.
      out += gap;
      col += gap.size();
    }
    out += word;
    col += w;
    line_has_word = true;
    i = word_end;
  }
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
