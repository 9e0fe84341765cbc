// The line counts of the last status, by the hashes of the two contents
// compared: a status that finds the same edits again takes their counts from
// here instead of reading both contents of every file and comparing them.
//
// .vn/line_counts.bin: "VNLC", a version byte, the number of entries and the
// entries (the old and the new content's 32-byte digests, the added and
// removed counts as uvarints and a flags byte), then the SHA-256 of all that
// came before. A count is a function of the two contents alone, so an entry
// never goes stale; a file that is missing or damaged in any way only costs
// the counts being made again.
#ifndef VN_CLI_INTERNAL_WORKSPACE_LINE_COUNTS_H_
#define VN_CLI_INTERNAL_WORKSPACE_LINE_COUNTS_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vn::workspace {

struct LineCount {
  int64_t added = 0;
  int64_t removed = 0;
  bool binary = false;

  bool operator==(const LineCount&) const = default;
};

class LineCountMemo {
 public:
  LineCountMemo() = default;
  LineCountMemo(LineCountMemo&& o) noexcept
      : stored_(std::move(o.stored_)), kept_(std::move(o.kept_)) {}
  LineCountMemo& operator=(LineCountMemo&& o) noexcept {
    stored_ = std::move(o.stored_);
    kept_ = std::move(o.kept_);
    return *this;
  }

  // The counts stored at root; none when there are none or they are damaged.
  static LineCountMemo Read(const std::string& root);

  // The count of the contents with these hashes (in their text form), as
  // stored, kept again for the next run; nothing when it is not stored, or a
  // hash is not one. Safe beside other calls of Recall and Keep.
  std::optional<LineCount> Recall(std::string_view old_hash,
                                  std::string_view new_hash);
  // Keeps the count of the two contents for the next run.
  void Keep(std::string_view old_hash, std::string_view new_hash,
            const LineCount& count);

  // Replaces the stored counts with the ones kept since Read (recalled or
  // made), unless they are the ones read; a failed write is no failure (the
  // counts are made again next time). The file is not flushed: losing it
  // costs only time.
  void Save(const std::string& root) const;

  // The stored form of the kept counts.
  std::string Encode() const;
  // The counts of a stored form; nothing when it is damaged.
  static std::optional<LineCountMemo> Decode(std::string_view data);

 private:
  // Both digests, raw, one after the other.
  using Key = std::string;
  static std::optional<Key> KeyOf(std::string_view old_hash,
                                  std::string_view new_hash);

  // A stored count, and whether this run recalled it (and so keeps it). A
  // status recalls many counts at once from several threads: each marks its
  // own entry, and only counts made anew take the lock.
  struct Stored {
    LineCount count;
    std::atomic<bool> recalled{false};
  };
  std::unordered_map<Key, Stored> stored_;
  mutable std::mutex mu_;
  std::unordered_map<Key, LineCount> kept_;  // counts made since Read
};

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_LINE_COUNTS_H_
