/*
 * Keeps metadata as a flat list in order of addition and searches it linearly. Entries are stored
 * through Add, which lower-cases the key, and lookups lower-case their argument, so matching
 * ignores case.
 */
#include "rpc/metadata.h"

#include <algorithm>

#include "core/strings/strings.h"

namespace vn::rpc {

Metadata::Metadata(std::initializer_list<Entry> entries) {
  for (const auto& [k, v] : entries) Add(k, v);
}

void Metadata::Add(std::string_view key, std::string_view value) {
  entries_.emplace_back(strings::ToLower(key), std::string(value));
}

void Metadata::Set(std::string_view key, std::string_view value) {
  // A replaced key moves to the end: setting a in the list a, b gives b, a.
  Remove(key);
  Add(key, value);
}

void Metadata::Remove(std::string_view key) {
  std::string k = strings::ToLower(key);
  std::erase_if(entries_, [&](const Entry& e) { return e.first == k; });
}

void Metadata::Append(const Metadata& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

std::vector<std::string> Metadata::Get(std::string_view key) const {
  std::string k = strings::ToLower(key);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.first == k) out.push_back(e.second);
  }
  return out;
}

// The pointer leads into entries_, so use it before the next change to the list.
const std::string* Metadata::First(std::string_view key) const {
  std::string k = strings::ToLower(key);
  for (const auto& e : entries_) {
    if (e.first == k) return &e.second;
  }
  return nullptr;
}

}  // namespace vn::rpc
