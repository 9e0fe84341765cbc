#include "contracts/secretmask/secretmask.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <set>

namespace vn::secretmask {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

size_t TrimmedSize(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s.size();
}

std::string_view DropTrailingCR(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Shapes replaced whole, in this order. The service's own token kinds: API
// keys, CLI session, web session and agent join tokens; runner and service
// tokens; and the dotted delegation token.
constexpr std::string_view kWholeShapes[] = {
    R"((?s)-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----.*?-----END [A-Z0-9 ]*PRIVATE KEY-----)",
    R"(\b(?:vnk|vncli|vnweb|vnjoin)_[A-Za-z0-9_-]{16,}\b)",
    R"(\b(?:vnrt|vnst)_[A-Za-z0-9._-]{15,}[A-Za-z0-9_-]\b)",
    R"(\bvnd1\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{16,}\b)",
    R"(\bsk-ant-[A-Za-z0-9_-]{16,}\b)",
    R"(\bsk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,}\b)",
    R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{20,}\b)",
    R"(\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
    R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)",
    R"(\bAIza[A-Za-z0-9_-]{35}\b)",
    R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)",
    R"(\beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b)",
};

struct Patterns {
  std::vector<std::unique_ptr<RE2>> whole;
  RE2 bearer{
      R"((?i)((?:authorization\s*[:=]\s*)?bearer\s+)[A-Za-z0-9._~+/=-]{12,})"};
  RE2 url_password{R"(([a-z][a-z0-9+.-]*://[^/\s:@]+:)[^/\s@]+(@))"};
  RE2 assignment{
      R"((?i)([A-Za-z0-9_]*(?:SECRET|TOKEN|PASSWORD|PASSWD|API_KEY|APIKEY|PRIVATE_KEY|ACCESS_KEY|AUTH_KEY)[A-Za-z0-9_]*\s*[:=]\s*["']?)([^\s"'`,;]{8,})(["']?))"};

  Patterns() {
    for (std::string_view p : kWholeShapes)
      whole.push_back(std::make_unique<RE2>(p));
  }
};

const Patterns& GetPatterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

// Secret assignments keep their name, separator and quotes; values that are
// variable references, placeholders or already redacted stay.
std::string RedactAssignments(const RE2& re, const std::string& in) {
  std::string out;
  re2::StringPiece m[4];
  size_t pos = 0;
  while (pos <= in.size() &&
         re.Match(in, pos, in.size(), RE2::UNANCHORED, m, 4)) {
    size_t start = m[0].data() - in.data();
    size_t end = start + m[0].size();
    out.append(in, pos, start - pos);
    std::string_view value(m[2].data(), m[2].size());
    if (value.starts_with('$') || value.starts_with('<') ||
        value.find(kRedacted) != std::string_view::npos) {
      out.append(m[0].data(), m[0].size());
    } else {
      out.append(m[1].data(), m[1].size());
      out.append(kRedacted);
      out.append(m[3].data(), m[3].size());
    }
    if (end == pos) {  // an empty match cannot happen here, but never loop
      if (pos < in.size()) out += in[pos];
      pos++;
    } else {
      pos = end;
    }
  }
  if (pos < in.size()) out.append(in, pos, std::string::npos);
  return out;
}

}  // namespace

Masker::Masker(std::vector<std::string> candidates)
    : candidates_(std::move(candidates)) {
  for (const std::string& c : candidates_) {
    first_byte_[static_cast<unsigned char>(c[0])] = true;
  }
}

std::optional<Masker> New(std::span<const std::string> values) {
  std::set<std::string> seen;
  std::vector<std::string> candidates;
  auto add = [&](std::string_view c) {
    if (TrimmedSize(c) <= 3) return;
    if (seen.emplace(c).second) candidates.emplace_back(c);
  };
  for (const std::string& v : values) {
    add(DropTrailingCR(v));
    if (v.find('\n') == std::string::npos) continue;
    std::string_view rest = v;
    while (true) {
      size_t nl = rest.find('\n');
      add(DropTrailingCR(rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end(),
            [](const std::string& a, const std::string& b) {
              if (a.size() != b.size()) return a.size() > b.size();
              return a < b;
            });
  return Masker(std::move(candidates));
}

std::string Masker::Mask(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (first_byte_[static_cast<unsigned char>(text[i])]) {
      std::string_view here = text.substr(i);
      auto hit = std::find_if(
          candidates_.begin(), candidates_.end(),
          [&](const std::string& c) { return here.starts_with(c); });
      if (hit != candidates_.end()) {
        out += kMask;
        i += hit->size();
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::pair<std::string, bool> RedactCommonSecrets(std::string_view text) {
  if (text.empty()) return {"", false};
  const Patterns& p = GetPatterns();
  std::string s(text);
  const std::string redacted(kRedacted);
  for (const auto& re : p.whole) RE2::GlobalReplace(&s, *re, redacted);
  RE2::GlobalReplace(&s, p.bearer, "\\1" + redacted);
  RE2::GlobalReplace(&s, p.url_password, "\\1" + redacted + "\\2");
  s = RedactAssignments(p.assignment, s);
  bool changed = s != text;
  return {std::move(s), changed};
}

}  // namespace vn::secretmask
