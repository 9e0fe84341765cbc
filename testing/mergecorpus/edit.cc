/*
 * Builds edited copies of a text and finds line boundaries by searching for line feeds, without
 * changing its input. Insert is a Replace of an empty range, and IndentBefore relies on LineStart.
 */
#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {

std::string Insert(std::string_view text, size_t offset,
                   std::string_view piece) {
  return Replace(text, offset, offset, piece);
}

std::string Replace(std::string_view text, size_t start, size_t end,
                    std::string_view piece) {
  std::string out;
  out.reserve(text.size() + piece.size());
  // Needs start <= end <= text.size(): substr throws std::out_of_range for a start past the end.
  out.append(text.substr(0, start));
  out.append(piece);
  out.append(text.substr(end));
  return out;
}

std::optional<std::string> IndentBefore(std::string_view text, size_t offset) {
  size_t start = LineStart(text, offset);
  for (size_t i = start; i < offset; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return std::nullopt;
  }
  return std::string(text.substr(start, offset - start));
}

size_t LineEnd(std::string_view text, size_t offset) {
  size_t nl = text.find('\n', offset);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

size_t LineStart(std::string_view text, size_t offset) {
  // Searching from offset - 1 makes a line feed belong to the line it ends; at offset 0 the
  // subtraction would wrap around and search the whole text.
  size_t nl =
      offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::string_view Newline(std::string_view text) {
  size_t nl = text.find('\n');
  return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n"
                                                                        : "\n";
}

}  // namespace vn::mergecorpus
