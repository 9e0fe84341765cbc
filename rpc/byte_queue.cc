/*
 * Bytes wait in whole strings, with off_ marking how far the front one has been read. Appended
 * strings are moved in and dropped once used up, and size_ spares readers from adding up the
 * pieces.
 */
#include "rpc/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vn::rpc::internal {

void ByteQueue::Append(std::string data) {
  if (data.empty()) return;
  size_ += data.size();
  chunks_.push_back(std::move(data));
}

size_t ByteQueue::Read(char* dst, size_t n) {
  size_t done = 0;
  while (done < n && !chunks_.empty()) {
    std::string& f = chunks_.front();
    size_t take = std::min(n - done, f.size() - off_);
    // A null dst drops the bytes without copying them.
    if (dst != nullptr) std::memcpy(dst + done, f.data() + off_, take);
    done += take;
    off_ += take;
    if (off_ == f.size()) {
      chunks_.pop_front();
      off_ = 0;
    }
  }
  size_ -= done;
  return done;
}

bool ByteQueue::Peek(char* dst, size_t n) const {
  if (size_ < n) return false;
  size_t done = 0, off = off_;
  for (const std::string& c : chunks_) {
    size_t take = std::min(n - done, c.size() - off);
    std::memcpy(dst + done, c.data() + off, take);
    done += take;
    // Only the front chunk can be partly read.
    off = 0;
    if (done == n) break;
  }
  return true;
}

void ByteQueue::Clear() {
  chunks_.clear();
  off_ = 0;
  size_ = 0;
}

}  // namespace vn::rpc::internal
