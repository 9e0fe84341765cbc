/*
 * Trims, joins, splits and strips byte strings. The functions that return a string_view give a
 * view of their input and copy nothing, so the caller's text must outlive the result; those that
 * return a string own their bytes.
 */
#include "core/strings/strings.h"

namespace vn::strings {

std::string_view TrimASCIISpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  // e is the index of the last kept byte, hence the + 1.
  return s.substr(b, e - b + 1);
}

std::string Trim(std::string_view s) { return std::string(TrimSpace(s)); }

std::string TrimLower(std::string_view s) { return ToLower(TrimSpace(s)); }

std::string Join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      // The text after the last sep is a piece too, empty when s ends in one: "a," gives "a" and
      // "".
      out.emplace_back(s.substr(i));
      return out;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
}

std::string_view StripPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string_view StripSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

bool ConsumePrefix(std::string_view* s, std::string_view prefix) {
  if (!s->starts_with(prefix)) return false;
  s->remove_prefix(prefix.size());
  return true;
}

}  // namespace vn::strings
