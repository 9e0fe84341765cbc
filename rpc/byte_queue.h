// A FIFO of bytes that avoids copying on append: what a connection has to
// send and what a stream has received.
#ifndef VN_RPC_BYTE_QUEUE_H_
#define VN_RPC_BYTE_QUEUE_H_

#include <cstddef>
#include <deque>
#include <string>

namespace vn::rpc::internal {

// A FIFO of bytes that avoids copying on append.
class ByteQueue {
 public:
  void Append(std::string data);
  void Append(const char* p, size_t n) { Append(std::string(p, n)); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Copies out and drops up to n bytes; gives the number copied.
  size_t Read(char* dst, size_t n);
  // Copies the first n bytes without dropping them; false when fewer are
  // queued.
  bool Peek(char* dst, size_t n) const;
  void Clear();

 private:
  std::deque<std::string> chunks_;
  size_t off_ = 0;  // into chunks_.front()
  size_t size_ = 0;
};

}  // namespace vn::rpc::internal

#endif  // VN_RPC_BYTE_QUEUE_H_
