/*
 * Holds the parts of YAML decoding that don't depend on the target type: visit limits, collected
 * problems, and the number and key readers. Visit fails at once, while TypeError and CheckKey add
 * to a shared list and let decoding go on, so Finish has to run at the end to turn that list into
 * an error.
 */
#include "core/yaml/decode.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vn::yaml {

// With limits set, visits count from the first node. Without them, count_ rises only while an
// alias is being followed.
Status Decoder::Visit(const Node* n) {
  (void)n;
  if (limits_) {
    if (depth_ > limits_->max_depth)
      return Fail(NestingError(limits_->max_depth));
    if (++count_ > limits_->max_nodes)
      return Fail(NodeCountError(limits_->max_nodes));
    return Ok();
  }
  if (depth_ > kMaxAliasNesting) return Fail(NestingError(kMaxAliasNesting));
  if (aliases_ == 0) return Ok();
  // The budget grows with the size of the owner tree, which is counted once, at the first visit
  // through an alias; a negative value means not yet known.
  if (alias_budget_ < 0) {
    alias_budget_ =
        kAliasExpansionBase + kAliasExpansionFactor * CountNodes(owner_.get());
  }
  if (++count_ > alias_budget_) return Fail(AliasExpansionError(alias_budget_));
  return Ok();
}

void Decoder::TypeError(const Node& n, std::string_view type) {
  std::string value;
  if (n.tag != kSeqTag && n.tag != kMapTag && n.kind == Kind::kScalar) {
    // An 11-byte value abcdefghijk is shown as abcdefg..., while ten bytes still appear whole.
    value = n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`"
                                : " `" + n.value + "`";
  }
  problems_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}",
                                  n.line, n.tag, value, type));
}

Status Decoder::Finish() const {
  if (problems_.empty()) return Ok();
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& p : problems_) text += "\n  " + p;
  return Fail(text);
}

namespace internal {

Result<int64_t> ParseInt(const Node& n) {
  std::string_view s = n.value;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  }
  if (s.empty()) return Fail("invalid integer");
  uint64_t v = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return Fail("invalid integer");
    }
    // Rejects digits outside the base, such as the 8 in 0o18 or the letter in 1a.
    if (digit >= base) return Fail("invalid integer");
    // Checked before the multiplication, because unsigned arithmetic would wrap without notice.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / base)
      return Fail("integer overflow");
    v = v * base + digit;
  }
  constexpr uint64_t kMax =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The magnitude 2^63 is accepted only with a minus sign and gives the minimum directly, since
    // it doesn't fit the signed type that the other branch negates.
    if (v > kMax + 1) return Fail("integer overflow");
    return v == kMax + 1 ? std::numeric_limits<int64_t>::min()
                         : -static_cast<int64_t>(v);
  }
  if (v > kMax) return Fail("integer overflow");
  return static_cast<int64_t>(v);
}

Result<double> ParseFloat(const Node& n) {
  std::string_view s = n.value;
  // Integers go through ParseInt so that prefixed forms work too: 0x10 in a float field reads as
  // 16.
  if (n.tag == kIntTag) {
    VN_TRY(i, ParseInt(n));
    return static_cast<double>(i);
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN")
    return std::numeric_limits<double>::quiet_NaN();
  std::string text(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || text.empty())
    return Fail("invalid float");
  return v;
}

bool CheckKey(Decoder& d, std::map<std::string, int>& seen, const Node& key) {
  // emplace keeps an existing entry, so a third use of a key still names the line of the first.
  auto [it, inserted] = seen.emplace(key.value, key.line);
  if (inserted) return true;
  d.Problem(
      fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                  key.line, key.value, it->second));
  return false;
}

}  // namespace internal
}  // namespace vn::yaml
