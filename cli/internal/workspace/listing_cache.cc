/*
 * Maps a slice and commit to a file name under the cache root, and reads, writes and prunes the
 * files found that way. Reading and writing build the same key, so a name refused for one is
 * refused for the other and both quietly do nothing. A small reference file ties an account and
 * slice name to a slice id, which lets the newest listing be found before the server has said
 * which slice is meant. That lookup reads only file names and times; the entries are decoded when
 * the returned base is asked for them. File modification times are the shared state: reads renew
 * them, pruning and the newest lookup order by them.
 */
#include "cli/internal/workspace/listing_cache.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_set>

#include "platform/fs.h"

namespace vn::workspace {
namespace {

namespace v1 = vornwell::core::v1;

// Counted per slice directory, with .pb and .json files counted alike.
constexpr size_t kKeepListings = 16;

constexpr std::string_view kListingCacheOffKey =
    "vn.workspace.listing-cache-off";

// A null cache and an empty root come out the same, so callers test only for an empty string.
std::string RootOf(const CacheRoot* cache) {
  return cache == nullptr ? std::string() : cache->Root();
}

// These strings become parts of a path, so separators and ".." are refused. The ".." test matches
// anywhere, so a name like "a..b" is refused too.
bool BadName(std::string_view s) {
  return s.find('/') != std::string_view::npos ||
         s.find('\\') != std::string_view::npos ||
         s.find("..") != std::string_view::npos;
}

// "sha256:abc" and "abc" both give "abc", so either spelling reaches the same file. The result is
// a view into the argument, which must outlive it.
std::string_view StripSha(std::string_view commit) {
  if (commit.starts_with("sha256:")) commit.remove_prefix(7);
  return commit;
}

// listings/<slice id>/<definition hash>@<commit>, without extension; empty when
// the names cannot form a safe path.
std::string ListingKey(const CacheRoot* cache, const v1::Slice* slice,
                       std::string_view commit_id) {
  const std::string root = RootOf(cache);
  if (root.empty() || slice == nullptr || slice->id().empty()) return "";
  std::string_view commit = StripSha(commit_id);
  // A commit of just "sha256:" is empty after stripping and is refused here as well.
  if (commit.empty()) return "";
  std::string name = slice->definition_hash() + "@" + std::string(commit);
  if (BadName(slice->id()) || BadName(name)) return "";
  return platform::Join(platform::Join(root, "listings/" + slice->id()), name);
}

// Account "acme" and slice "web" give listings/refs/acme@web. An empty part is refused, so each
// stored name has text on both sides of the "@".
std::string RefPath(const CacheRoot* cache, const v1::SliceRef* ref) {
  const std::string root = RootOf(cache);
  if (root.empty() || ref == nullptr || ref->account().empty() ||
      ref->slice().empty())
    return "";
  std::string name = ref->account() + "@" + ref->slice();
  if (BadName(name)) return "";
  return platform::Join(root, "listings/refs/" + name);
}


// A file that cannot be read and one that cannot be decoded give the same empty result, which
// callers treat as a miss.
std::optional<TreeEntries> LoadFile(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data) return std::nullopt;
  return DecodeListing(*data);
}

bool WriteCacheFile(const std::string& path, std::string_view data,
                    const char* prefix) {
  platform::AtomicWriteOptions opts;
  // Only the owning user may read the file or enter directories made for it.
  opts.mode = 0600;
  opts.dir_mode = 0700;
  opts.temp_prefix = prefix;
  opts.sync = false;  // a lost listing is fetched again
  return static_cast<bool>(platform::WriteFileAtomic(path, data, opts));
}

// Keeps other files in a slice directory out of both pruning and the newest lookup.
bool IsListingName(std::string_view n) {
  return n.ends_with(".pb") || n.ends_with(".json");
}

// Removes the listings beyond the newest kKeepListings. The early return counts all names, so it
// can only let through too many: with 16 listings and one other file, 17 names pass it, but the
// removal loop starts at index 16 of 16 and deletes nothing.
void Prune(const std::string& dir) {
  auto names = platform::ReadDirNames(dir);
  if (!names || names->size() <= kKeepListings) return;
  std::vector<std::pair<int64_t, std::string>> listings;
  for (const auto& n : *names) {
    if (!IsListingName(n)) continue;
    const std::string p = platform::Join(dir, n);
    // A listing whose Stat fails is left out, so it is neither counted nor removed.
    if (auto info = platform::Stat(p)) listings.emplace_back(info->mtime_ns, p);
  }
  // Newest first, so everything from index kKeepListings on is the oldest part.
  std::sort(listings.begin(), listings.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kKeepListings; i < listings.size(); ++i)
    (void)platform::Remove(listings[i].second);
}

}  // namespace

// Empty input has no first character, goes to the binary parser and succeeds as a listing with no
// entries, since zero bytes are a valid protobuf message. An empty result is therefore different
// from nullopt.
std::optional<TreeEntries> DecodeListing(std::string_view data) {
  size_t i = data.find_first_not_of(" \t\r\n");
  // Only sets the order of the attempts. A binary message can begin with bytes that look like
  // whitespace and a brace, so the other decoder still gets its turn.
  const bool looks_json = i != std::string_view::npos && data[i] == '{';
  v1::CheckoutEntries msg;
  auto binary = [&] {
    // Each attempt starts from an empty message, so entries left by a failed first attempt cannot
    // mix with the second.
    msg.Clear();
    // ParseFromArray takes an int length; a larger size would be cut by the cast.
    if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
      return false;
    return msg.ParseFromArray(data.data(), static_cast<int>(data.size()));
  };
  auto json = [&] {
    msg.Clear();
    google::protobuf::util::JsonParseOptions opts;
    opts.ignore_unknown_fields = true;
    return google::protobuf::util::JsonStringToMessage(std::string(data), &msg,
                                                       opts)
        .ok();
  };
  bool ok = looks_json ? (json() || binary()) : (binary() || json());
  if (!ok) return std::nullopt;
  // Moved out of the message, not copied: a large listing is held once.
  TreeEntries out;
  out.reserve(static_cast<size_t>(msg.entries_size()));
  for (auto& e : *msg.mutable_entries()) out.push_back(std::move(e));
  return out;
}

// Compares id, definition hash and commit, the commit with or without its prefix on either side.
// An empty slice id or commit matches nothing, so a default-made base never matches.
bool ListingBase::Matches(const v1::Slice* slice,
                          std::string_view commit) const {
  if (slice == nullptr || slice_id.empty() || commit.empty()) return false;
  return slice->id() == slice_id &&
         slice->definition_hash() == definition_hash &&
         StripSha(commit_id) == StripSha(commit);
}

// A failed read leaves loaded false, so the next call tries the file again. The returned pointer
// is to the member and is good only while this object lives and TakeEntries has not been called.
const TreeEntries* ListingBase::LoadEntries() {
  if (loaded) return &entries;
  if (path.empty()) return nullptr;
  auto e = LoadFile(path);
  if (!e) return nullptr;
  entries = std::move(*e);
  loaded = true;
  return &entries;
}

std::optional<TreeEntries> ListingBase::TakeEntries() {
  if (LoadEntries() == nullptr) return std::nullopt;
  // The member is about to be emptied by the move. Clearing the flag makes a later call read the
  // file again instead of returning an empty listing as if it were real.
  loaded = false;
  return std::move(entries);
}

void ListingBase::Touch() const {
  if (!path.empty()) (void)platform::Touch(path);
}

// Deletes only the file; entries already loaded stay usable.
void ListingBase::Remove() const {
  if (!path.empty()) (void)platform::Remove(path);
}

Context WithListingCacheOff(const Context& ctx) {
  return ctx.WithValue(std::string(kListingCacheOffKey), true);
}

// A context without the mark yields a null pointer and counts as cache on.
bool ListingCacheOff(const Context& ctx) {
  const bool* v = ctx.ValueAs<bool>(kListingCacheOffKey);
  return v != nullptr && *v;
}

std::optional<TreeEntries> ReadCachedListing(const CacheRoot* cache,
                                             const v1::Slice* slice,
                                             std::string_view commit_id) {
  const std::string key = ListingKey(cache, slice, commit_id);
  if (key.empty()) return std::nullopt;
  // The binary form wins when both exist. A .pb that does not decode is passed over and the .json
  // is still tried.
  for (const char* ext : {".pb", ".json"}) {
    const std::string p = key + ext;
    if (auto e = LoadFile(p)) {
      (void)platform::Touch(p);  // a listing in use survives pruning
      return e;
    }
  }
  return std::nullopt;
}

void WriteCachedListing(const CacheRoot* cache, const v1::Slice* slice,
                        std::string_view commit_id,
                        const TreeEntries& entries) {
  const std::string key = ListingKey(cache, slice, commit_id);
  if (key.empty()) return;
  // The bytes of a CheckoutEntries message holding the entries, written
  // entry by entry (each its field's tag, length and bytes, as the message's
  // own serializer writes them) instead of through a copy of every entry.
  constexpr uint32_t kTag = (v1::CheckoutEntries::kEntriesFieldNumber << 3) |
                            2;  // length-delimited
  // The first pass adds up the exact size so the buffer is allocated once. It also makes each
  // entry cache its own size, which the second pass reads with GetCachedSize, so the entries must
  // not change between the two loops.
  size_t total = 0;
  for (const auto& e : entries) {
    // An empty entry has n = 0 but still costs a tag and a zero length, so it survives the round
    // trip.
    const size_t n = e.ByteSizeLong();
    total += google::protobuf::io::CodedOutputStream::VarintSize32(kTag) +
             google::protobuf::io::CodedOutputStream::VarintSize64(n) + n;
  }
  std::string data;
  data.reserve(total);
  for (const auto& e : entries) {
    // A 32-bit varint takes at most 5 bytes and a 64-bit one at most 10, so 15 bytes are the most
    // the two can fill.
    char head[16];
    uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
        kTag, reinterpret_cast<uint8_t*>(head));
    end = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(
        e.GetCachedSize(), end);
    data.append(head, reinterpret_cast<char*>(end) - head);
    if (!e.AppendPartialToString(&data)) return;
  }
  if (!WriteCacheFile(key + ".pb", data, "listing-")) return;
  // Done only after the binary file is in place, so a failed write leaves the old JSON listing
  // readable. Left there, it could be read again once the .pb was pruned.
  std::remove((key + ".json").c_str());
  Prune(platform::Dir(key));
}

void RememberListingRef(const CacheRoot* cache, const v1::SliceRef* ref,
                        const v1::Slice* slice) {
  const std::string path = RefPath(cache, ref);
  if (path.empty() || slice == nullptr || slice->id().empty()) return;
  // The file holds the bare id with no newline, so the whole content is compared and an unchanged
  // reference is not rewritten.
  if (auto cur = platform::ReadFile(path); cur && *cur == slice->id()) return;
  (void)WriteCacheFile(path, slice->id(), "ref-");
}

std::optional<ListingBase> NewestCachedListingMeta(const CacheRoot* cache,
                                                   const v1::SliceRef* ref) {
  const std::string ref_path = RefPath(cache, ref);
  if (ref_path.empty()) return std::nullopt;
  auto id = platform::ReadFile(ref_path);
  // The id comes from a file and is about to become part of a path, so it gets the same name test
  // as an id from a slice.
  if (!id || id->empty() || BadName(*id)) return std::nullopt;
  const std::string dir = platform::Join(RootOf(cache), "listings/" + *id);
  auto names = platform::ReadDirNames(dir);
  if (!names) return std::nullopt;
  // Makes ties independent of directory order: with equal times and the same extension, the first
  // name in sorted order is kept.
  std::sort(names->begin(), names->end());
  std::optional<std::pair<std::string, int64_t>> choice;
  for (const auto& n : *names) {
    if (!IsListingName(n)) continue;
    auto info = platform::Stat(platform::Join(dir, n));
    if (!info) continue;
    // A newer file wins; at equal times a .pb replaces a .json but never the reverse.
    if (!choice || info->mtime_ns > choice->second ||
        (info->mtime_ns == choice->second && n.ends_with(".pb") &&
         !choice->first.ends_with(".pb"))) {
      choice = {n, info->mtime_ns};
    }
  }
  if (!choice) return std::nullopt;
  std::string_view stem = choice->first;
  // Three characters for ".pb", five for ".json"; IsListingName let no other ending through.
  stem.remove_suffix(stem.ends_with(".pb") ? 3 : 5);
  // Splits at the last "@": "d1@same" gives hash "d1" and commit "same". A name with nothing on
  // one side of it yields no base.
  size_t at = stem.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == stem.size())
    return std::nullopt;
  ListingBase b;
  b.slice_id = *id;
  b.definition_hash = std::string(stem.substr(0, at));
  std::string commit(stem.substr(at + 1));
  b.commit_id =
      commit.find(':') == std::string::npos ? "sha256:" + commit : commit;
  b.path = platform::Join(dir, choice->first);
  return b;
}

// Removals are applied to the base only, so a path that is both removed and changed ends up
// present. When a path occurs twice, the later entry wins.
TreeEntries ApplyListingDelta(const TreeEntries& base,
                              const std::vector<std::string>& removed,
                              const TreeEntries& changed) {
  // Holds views into the removed strings, which stay alive for the whole call.
  const std::unordered_set<std::string_view> gone(removed.begin(),
                                                  removed.end());
  auto is_removed = [&](std::string_view p) {
    if (gone.contains(p)) return true;
    // Tries each parent directory: "/a/b/c" is looked up whole, then as "/a/b", then as "/a".
    // Cutting only at a slash keeps "/a/bc" when "/a/b" is removed, and stopping at index 1 avoids
    // an empty prefix from the leading slash.
    for (size_t i = p.size(); i-- > 1;) {
      if (p[i] == '/' && gone.contains(p.substr(0, i))) return true;
    }
    return false;
  };
  // Points into base and changed, so each surviving entry is copied just once, at the end. The
  // map's order is what sorts the result.
  std::map<std::string, const v1::TreeEntry*> table;
  for (const auto& e : base) {
    if (!gone.empty() && is_removed(e.path())) continue;
    table[e.path()] = &e;
  }
  for (const auto& e : changed) table[e.path()] = &e;
  TreeEntries out;
  out.reserve(table.size());
  for (const auto& [path, e] : table) out.push_back(*e);
  return out;
}

}  // namespace vn::workspace
