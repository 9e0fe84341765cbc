// Hiding secrets in text that leaves the machine: a Masker replaces the known
// values of a run's secrets in log lines, and RedactCommonSecrets scrubs the
// common shapes of keys, tokens, bearer credentials, URL passwords and secret
// assignments out of free text such as coding-agent transcripts.
#ifndef VN_CONTRACTS_SECRETMASK_SECRETMASK_H_
#define VN_CONTRACTS_SECRETMASK_SECRETMASK_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::secretmask {

inline constexpr std::string_view kMask = "***";
inline constexpr std::string_view kRedacted = "[REDACTED]";

class Masker {
 public:
  // Every known value in text replaced by "***", longest values first, without
  // overlaps. An empty text is returned unchanged.
  std::string Mask(std::string_view text) const;

 private:
  friend std::optional<Masker> New(std::span<const std::string> values);
  explicit Masker(std::vector<std::string> candidates);
  std::vector<std::string> candidates_;  // longest first, then by bytes
  bool first_byte_[256] = {};
};

// A masker over the values, their lines and their forms without trailing
// carriage returns; values of 3 characters or fewer (after trimming) are not
// masked. None when no value qualifies.
std::optional<Masker> New(std::span<const std::string> values);
// Mask with an absent masker gives the text unchanged.
inline std::string Mask(const std::optional<Masker>& m, std::string_view text) {
  return m ? m->Mask(text) : std::string(text);
}

// The scrubbed text and whether anything changed.
std::pair<std::string, bool> RedactCommonSecrets(std::string_view text);

}  // namespace vn::secretmask

#endif  // VN_CONTRACTS_SECRETMASK_SECRETMASK_H_
