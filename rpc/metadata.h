// Metadata: the key-value pairs of request headers, response headers and
// trailers. Keys are lower case (they are lower-cased when added); a key may
// repeat and the order of addition is kept. Values of keys ending in "-bin" are
// raw bytes here; the transport base64-encodes them on the wire.
#ifndef VN_RPC_METADATA_H_
#define VN_RPC_METADATA_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::rpc {

class Metadata {
 public:
  using Entry = std::pair<std::string, std::string>;

  Metadata() = default;
  Metadata(std::initializer_list<Entry> entries);

  // Appends one value for the key.
  void Add(std::string_view key, std::string_view value);
  // Replaces every value of the key with this one.
  void Set(std::string_view key, std::string_view value);
  // Removes every value of the key.
  void Remove(std::string_view key);
  // Appends every entry of other.
  void Append(const Metadata& other);

  // The values of the key in order (empty when absent).
  std::vector<std::string> Get(std::string_view key) const;
  // The first value of the key, or nullptr.
  const std::string* First(std::string_view key) const;
  bool Has(std::string_view key) const { return First(key) != nullptr; }

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const Metadata&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace vn::rpc

#endif  // VN_RPC_METADATA_H_
