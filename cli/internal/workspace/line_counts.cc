// The stored line counts of the last status (see line_counts.h).
#include "cli/internal/workspace/line_counts.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "cli/internal/workspace/meta_codec.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {
namespace {

constexpr std::string_view kMagic = "VNLC";
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagBinary = 1;
// Size in bytes of one raw digest, taken from the array type itself: 32, so a key of two is 64
// bytes.
constexpr size_t kDigestSize = std::tuple_size_v<objectid::Digest>;
constexpr size_t kKeySize = 2 * kDigestSize;
// More counts than any edit set a status shows is a damaged file.
constexpr uint64_t kMostEntries = 1u << 24;

std::string PathAt(const std::string& root) {
  return platform::Join(root, ".vn/line_counts.bin");
}

// Gives the digest as raw bytes, not hex text, so Encode can append it as it is and Decode can
// compare it with the tail of the data.
std::string DigestOf(std::string_view data) {
  objectid::Sha256 h;
  h.Update(data);
  const objectid::Digest d = h.Finish();
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace

// The order of the two hashes is part of the key: the same pair swapped is another entry, as its
// added and removed counts would change places.
std::optional<LineCountMemo::Key> LineCountMemo::KeyOf(
    std::string_view old_hash, std::string_view new_hash) {
  objectid::Digest a, b;
  if (!objectid::ParseHash(old_hash, &a) || !objectid::ParseHash(new_hash, &b))
    return std::nullopt;
  Key k(kKeySize, '\0');
  std::copy(a.begin(), a.end(), k.begin());
  std::copy(b.begin(), b.end(), k.begin() + kDigestSize);
  return k;
}

LineCountMemo LineCountMemo::Read(const std::string& root) {
  auto data = platform::ReadFile(PathAt(root));
  if (!data) return {};
  auto memo = Decode(*data);
  return memo ? std::move(*memo) : LineCountMemo{};
}

std::optional<LineCount> LineCountMemo::Recall(std::string_view old_hash,
                                               std::string_view new_hash) {
  // With nothing stored, the cost of parsing both hashes is spared.
  if (stored_.empty()) return std::nullopt;
  auto key = KeyOf(old_hash, new_hash);
  if (!key) return std::nullopt;
  auto it = stored_.find(*key);
  if (it == stored_.end()) return std::nullopt;
  // Only the entry's flag changes, never the map, so lookups from several threads need no lock
  // here. Relaxed order is enough because the flag publishes no other data.
  it->second.recalled.store(true, std::memory_order_relaxed);
  return it->second.count;
}

void LineCountMemo::Keep(std::string_view old_hash, std::string_view new_hash,
                         const LineCount& count) {
  auto key = KeyOf(old_hash, new_hash);
  if (!key) return;
  std::lock_guard l(mu_);
  kept_.insert_or_assign(std::move(*key), count);
}

std::string LineCountMemo::Encode() const {
  std::vector<std::pair<const Key*, const LineCount*>> entries;
  {
    std::lock_guard l(mu_);
    entries.reserve(kept_.size() + stored_.size());
    for (const auto& [k, c] : kept_) entries.emplace_back(&k, &c);
    for (const auto& [k, s] : stored_) {
      // A stored count that was not recalled is left out, which keeps the file from growing with
      // old edits. One also in kept_ is skipped, so that no key is written twice.
      if (s.recalled.load(std::memory_order_relaxed) && !kept_.contains(k))
        entries.emplace_back(&k, &s.count);
    }
  }
  // In key order, so that the same counts are always the same bytes.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return *a.first < *b.first; });
  internal::PayloadWriter w;
  w.Reserve(kMagic.size() + 16 + entries.size() * (kKeySize + 8) +
            kDigestSize);
  w.Raw(kMagic.data(), kMagic.size());
  w.Byte(kVersion);
  w.Uvarint(entries.size());
  for (const auto& [key, count] : entries) {
    w.Raw(key->data(), key->size());
    w.Uvarint(static_cast<uint64_t>(count->added));
    w.Uvarint(static_cast<uint64_t>(count->removed));
    w.Byte(count->binary ? kFlagBinary : 0);
  }
  std::string sum = DigestOf(w.data());
  w.Raw(sum.data(), sum.size());
  return std::move(w.data());
}

std::optional<LineCountMemo> LineCountMemo::Decode(std::string_view data) {
  const size_t head = kMagic.size() + 1;
  // The shortest form passed on is 4 + 1 + 32 = 37 bytes, so the subtraction below cannot wrap
  // around.
  if (data.size() < head + kDigestSize || !data.starts_with(kMagic) ||
      static_cast<uint8_t>(data[kMagic.size()]) != kVersion) {
    return std::nullopt;
  }
  const std::string_view body = data.substr(0, data.size() - kDigestSize);
  if (DigestOf(body) != data.substr(body.size())) return std::nullopt;
  internal::PayloadReader r(body.substr(head));
  auto count = r.Uvarint(kMostEntries);
  if (!count) return std::nullopt;
  LineCountMemo memo;
  // The count alone does not decide how much is reserved. An entry takes at least 64 + 3 = 67
  // bytes, so a count of 1000 with 670 bytes left reserves room for 10.
  memo.stored_.reserve(static_cast<size_t>(
      std::min<uint64_t>(*count, r.remaining() / (kKeySize + 3))));
  for (uint64_t i = 0; i < *count; ++i) {
    if (r.remaining() < kKeySize) return std::nullopt;
    Key key(r.Raw(kKeySize));
    // The bound keeps the value within int64_t for the cast below.
    auto added = r.Uvarint(INT64_MAX);
    auto removed = r.Uvarint(INT64_MAX);
    auto flags = r.Byte();
    // A flag bit this version does not know refuses the whole file: flags of 2 leave 2 after the
    // mask.
    if (!added || !removed || !flags || (*flags & ~kFlagBinary) != 0)
      return std::nullopt;
    // The entry is built in place, as its atomic flag can be neither copied nor moved, and starts
    // as not recalled.
    memo.stored_[std::move(key)].count =
        LineCount{static_cast<int64_t>(*added), static_cast<int64_t>(*removed),
                  (*flags & kFlagBinary) != 0};
  }
  // Bytes left after the last entry mean that the count and the entries disagree.
  if (!r.AtEnd()) return std::nullopt;
  return memo;
}

void LineCountMemo::Save(const std::string& root) const {
  {
    // Nothing made anew and every stored count recalled: the file holds
    // what this run keeps.
    std::lock_guard l(mu_);
    // True for an empty map as well, so a run that read nothing and made nothing writes no file.
    // The lock must end with this block: Encode takes the same mutex, which is not recursive.
    const bool all_recalled = std::ranges::all_of(stored_, [](const auto& kv) {
      return kv.second.recalled.load(std::memory_order_relaxed);
    });
    if (kept_.empty() && all_recalled) return;
  }
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_prefix = "line_counts-";
  opts.temp_suffix = ".tmp";
  opts.sync = false;
  (void)platform::WriteFileAtomic(PathAt(root), Encode(), opts);
}

}  // namespace vn::workspace
