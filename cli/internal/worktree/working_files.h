// The files of a scan: a small record per file whose texts (its paths and
// content hash) lie in large blocks of text the set owns, looked up by
// account-rooted path through an open-addressing table of record numbers.
// A checkout of 80,000 files makes one of these; records in a node map of
// their own, each text in a string of its own, cost five allocations and
// about 530 bytes a file where this costs about 230 and none.
#ifndef VN_CLI_INTERNAL_WORKTREE_WORKING_FILES_H_
#define VN_CLI_INTERNAL_WORKTREE_WORKING_FILES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strings/text_blocks.h"

namespace vn::worktree {

// One scanned file. Its texts view storage that belongs to the WorkingFiles
// it came from (or to whoever made it): a record copied out of a set is good
// while the set lives, and a set takes a copy of the texts of every record
// put into it.
struct WorkingFile {
  std::string_view path;      // account-rooted
  std::string_view rel_path;  // workspace-relative, "/"-separated
  std::string_view content_hash;
  uint32_t mode = 0;  // 0100644, 0100755 or 0120000
  int64_t size = 0;   // for a link the length of its target
  std::string_view abs_path;  // empty for a file known by its hash alone
};

// The blocks a set's texts lie in.
using TextBlocks = strings::TextBlocks<256 << 10>;

// Keyed by account-rooted path. Iteration goes in the order the files were
// put in (a scan's: path order) until a file is taken out, whose place the
// last one takes. Putting a file in or taking one out may move the records:
// iterators and pointers into the set are good until then.
class WorkingFiles {
 public:
  struct value_type {
    std::string_view first;  // the key
    WorkingFile second;
  };
  using key_type = std::string_view;
  using mapped_type = WorkingFile;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = WorkingFiles::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    const_iterator& operator++() {
      ++p_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++p_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return p_ == o.p_; }

   private:
    friend class WorkingFiles;
    explicit const_iterator(const value_type* p) : p_(p) {}
    const value_type* p_ = nullptr;
  };
  using iterator = const_iterator;

  WorkingFiles();
  ~WorkingFiles();
  WorkingFiles(WorkingFiles&& o) noexcept;
  WorkingFiles& operator=(WorkingFiles&& o) noexcept;
  // A copy shares the texts of the original (they never change) and keeps
  // its own for what is put into it later.
  WorkingFiles(const WorkingFiles& o);
  WorkingFiles& operator=(const WorkingFiles& o);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(records_.get()); }
  const_iterator end() const { return const_iterator(records_.get() + size_); }

  const_iterator find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != end(); }
  size_t count(std::string_view path) const { return contains(path) ? 1 : 0; }
  // The file at path, which must be there.
  const WorkingFile& at(std::string_view path) const;

  void reserve(size_t n);
  // Puts f in at path unless a file is there already; its texts are copied.
  std::pair<const_iterator, bool> emplace(std::string_view path,
                                          const WorkingFile& f);
  // Puts f in at path, in place of the file there if there is one.
  void insert_or_assign(std::string_view path, const WorkingFile& f);
  // Takes out the file at path, if any (the last record takes its place).
  size_t erase(std::string_view path);

  // For a builder that fills many records at once: ResizeForFill makes room
  // for n records, each then set once by Fill (from any thread, each record
  // by one), their texts lying in blocks handed over with Hold. Index then
  // makes them found by their keys; of records with one key the first is
  // kept and the others are dropped.
  void ResizeForFill(size_t n);
  void Fill(size_t i, const WorkingFile& f) {
    ::new (records_.get() + i) value_type{f.path, f};
    fill_hashes_[i] = Hash(f.path);
  }
  void Hold(TextBlocks text);
  void Index();

 private:
  struct Free {
    void operator()(void* p) const { ::operator delete(p); }
  };
  // A slot of the table: the record's number (kEmpty where none) and its
  // key's hash, compared before the key.
  struct Slot {
    uint32_t hash;
    uint32_t record;
  };
  static constexpr uint32_t kEmpty = 0xffffffffu;
  static uint32_t Hash(std::string_view path);
  // The place of path in the table: its record's slot or the empty one it
  // would take.
  size_t Find(std::string_view path, uint32_t hash) const;
  // The same by a test of a record's key, asked only of records whose hash
  // is hash (the indexing compares keys without reading every record's).
  template <typename SameKey>
  size_t Probe(uint32_t hash, SameKey same) const;
  void Grow(size_t want);
  void Reallocate(size_t capacity);
  void Push(const value_type& r);
  std::string_view Copy(std::string_view s);
  WorkingFile CopyTexts(const WorkingFile& f);

  std::unique_ptr<value_type, Free> records_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<Slot> table_;
  std::unique_ptr<uint32_t[]> fill_hashes_;  // between ResizeForFill and Index
  // The texts the records view: those this set writes, and those it shares
  // with the sets it was copied from or took from a builder.
  std::shared_ptr<TextBlocks> text_;
  std::vector<std::shared_ptr<const TextBlocks>> held_;
};

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_WORKING_FILES_H_
