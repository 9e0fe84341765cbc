#include "rpc/metadata.h"

#include <algorithm>

namespace vn::rpc {

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

Metadata::Metadata(std::initializer_list<Entry> entries) {
  for (const auto& [k, v] : entries) Add(k, v);
}

void Metadata::Add(std::string_view key, std::string_view value) {
  entries_.emplace_back(Lower(key), std::string(value));
}

void Metadata::Set(std::string_view key, std::string_view value) {
  Remove(key);
  Add(key, value);
}

void Metadata::Remove(std::string_view key) {
  std::string k = Lower(key);
  std::erase_if(entries_, [&](const Entry& e) { return e.first == k; });
}

void Metadata::Append(const Metadata& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

std::vector<std::string> Metadata::Get(std::string_view key) const {
  std::string k = Lower(key);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.first == k) out.push_back(e.second);
  }
  return out;
}

const std::string* Metadata::First(std::string_view key) const {
  std::string k = Lower(key);
  for (const auto& e : entries_) {
    if (e.first == k) return &e.second;
  }
  return nullptr;
}

}  // namespace vn::rpc
