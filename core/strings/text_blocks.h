// Text kept in large blocks, one piece after another, instead of each piece
// in a string of its own: a walk, an index or a set of records that keeps a
// text per entry makes no allocation per entry and frees all of them at once.
// What it hands out stays where it is until the blocks go (a move takes the
// blocks along).
//
//   strings::TextBlocks<64 << 10> text;  // in blocks of 64 KiB
//   std::string_view kept = text.Keep(name);
#ifndef VN_CORE_STRINGS_TEXT_BLOCKS_H_
#define VN_CORE_STRINGS_TEXT_BLOCKS_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::strings {

template <size_t kBlock>
class TextBlocks {
 public:
  TextBlocks() = default;
  TextBlocks(TextBlocks&& o) noexcept { *this = std::move(o); }
  TextBlocks& operator=(TextBlocks&& o) noexcept {
    if (this == &o) return *this;
    blocks_ = std::move(o.blocks_);
    o.blocks_.clear();
    at_ = std::exchange(o.at_, nullptr);
    left_ = std::exchange(o.left_, 0);
    return *this;
  }
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  // Room for n bytes, written by the caller. A piece that does not fit in
  // what is left of the current block and takes more than a quarter of a
  // block gets a block of its own, so that the room left is not lost.
  char* Take(size_t n) {
    if (n > left_) [[unlikely]]
      return TakeFromNewBlock(n);
    char* out = at_;
    at_ += n;
    left_ -= n;
    return out;
  }

  // A copy of s that lasts as long as the blocks.
  std::string_view Keep(std::string_view s) {
    if (s.empty()) return {};
    char* at = Take(s.size());
    std::copy(s.begin(), s.end(), at);
    return {at, s.size()};
  }

  bool empty() const { return blocks_.empty(); }

 private:
  // Take's room when the current block has too little: out of line, so
  // that the common case is a few instructions where it is called.
  [[gnu::noinline]] char* TakeFromNewBlock(size_t n) {
    if (n > kBlock / 4) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      return blocks_.back().get();
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    at_ = blocks_.back().get();
    left_ = kBlock - n;
    char* out = at_;
    at_ += n;
    return out;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
};

}  // namespace vn::strings

#endif  // VN_CORE_STRINGS_TEXT_BLOCKS_H_
