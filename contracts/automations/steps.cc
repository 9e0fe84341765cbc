// Secret bindings, template references and uses actions, steps pipelines
// and reusable templates.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "contracts/automations/automations.h"
#include "core/strings/strings.h"

namespace vn::automations {
namespace {

using encoding::Quote;

constexpr size_t kMaxSteps = 20;
// Measured in bytes on the flattened text, not on the YAML source. A value of exactly this size
// passes.
constexpr size_t kMaxWithValue = 4096;

// The function-local static compiles the pattern on the first call and reuses it afterwards; the
// pattern helpers below work the same way.
const RE2& SecretNameRE() {
  static const RE2 re("^[A-Z_][A-Z0-9_]*$");
  return re;
}
const RE2& NameRE() {
  static const RE2 re("^[a-zA-Z0-9_-]+$");
  return re;
}
// A shortened digest is accepted from 8 hex digits up, but upper-case hex is not.
const RE2& CommitPinRE() {
  static const RE2 re("^sha256:[0-9a-f]{8,64}$");
  return re;
}
// At most 128 characters, starting with a letter or digit. Dots and slashes are allowed, so
// ParseUsesRef has to refuse ".." separately.
const RE2& TagPinRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._/-]{0,127}$");
  return re;
}
const RE2& WithKeyRE() {
  static const RE2 re("^[a-zA-Z_][a-zA-Z0-9_-]*$");
  return re;
}

bool Has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
// Keeps the order of first appearance, which a set would lose. The search is linear, which suits
// short lists.
void AddOnce(std::vector<std::string>& v, const std::string& x) {
  if (!Has(v, x)) v.push_back(x);
}

// The %v form of a YAML value: scalars as their text, lists as [a b], mappings
// as map[k:v] in key order.
std::string PlainValue(const yaml::Node* n, int depth = 0) {
  while (n != nullptr && n->kind == yaml::Kind::kAlias) n = n->alias;
  // The depth limit also ends the recursion when an alias leads back to a container that encloses
  // it. Anything nested deeper than 32 levels becomes empty text.
  if (n == nullptr || n->IsNull() || depth > 32) return "";
  if (n->kind == yaml::Kind::kScalar) {
    if (n->tag == yaml::kIntTag) {
      // Printing the parsed number gives one decimal text for different spellings of the same
      // integer. If parsing fails, the source text is returned further down.
      if (auto v = yaml::internal::ParseInt(*n)) return std::to_string(*v);
    }
    if (n->tag == yaml::kFloatTag) {
      if (auto v = yaml::internal::ParseFloat(*n)) {
        if (std::isnan(*v)) return "NaN";
        if (std::isinf(*v)) return *v > 0 ? "+Inf" : "-Inf";
        char buf[64];
        // Without a format or precision, to_chars writes the shortest text that reads back as the
        // same number, so 1.50 becomes 1.5. It adds no terminator, hence the string is built from
        // the end pointer.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v);
        return std::string(buf, end);
      }
    }
    if (n->tag == yaml::kBoolTag)
      return n->value == "true" || n->value == "True" || n->value == "TRUE"
                 ? "true"
                 : "false";
    return n->value;
  }
  if (n->kind == yaml::Kind::kSequence) {
    std::string out = "[";
    for (size_t i = 0; i < n->children.size(); i++)
      out += (i ? " " : "") + PlainValue(n->children[i], depth + 1);
    return out + "]";
  }
  if (n->kind == yaml::Kind::kMapping) {
    // Sorting makes the text independent of the order in the source. Keys that flatten to the same
    // text share one entry, and the later value wins.
    std::map<std::string, std::string> m;
    // Children alternate between key and value, so the loop moves in pairs and the bound guards
    // the access to the second of each pair.
    for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
      m[PlainValue(n->children[i], depth + 1)] =
          PlainValue(n->children[i + 1], depth + 1);
    }
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : m) {
      out += (first ? "" : " ") + k + ":" + v;
      first = false;
    }
    return out + "]";
  }
  return "";
}

}  // namespace

// Bindings take priority, and the list is not even checked when they are present. Names collects
// the caller's secrets without repeats: TOKEN and KEY both bound to PROD give two bindings but the
// single name PROD.
Result<SecretSpecs> ParseSecretSpecs(const std::vector<std::string>& list,
                                     const Env& bindings) {
  SecretSpecs out;
  if (!bindings.empty()) {
    for (const auto& [slot, secret] : bindings) {
      // The secret is trimmed before its check but the slot is not, so a slot with surrounding
      // spaces is refused.
      std::string s = strings::Trim(secret);
      if (!RE2::FullMatch(slot, SecretNameRE())) {
        return Fail(fmt::format("secret slot {} must match ^[A-Z_][A-Z0-9_]*$",
                                Quote(slot)));
      }
      if (!RE2::FullMatch(s, SecretNameRE())) {
        return Fail(fmt::format("secret name {} must match ^[A-Z_][A-Z0-9_]*$",
                                Quote(s)));
      }
      out.bindings[slot] = s;
      AddOnce(out.names, s);
    }
    return out;
  }
  for (const std::string& name : list) {
    if (!RE2::FullMatch(name, SecretNameRE())) {
      return Fail(fmt::format("secret name {} must match ^[A-Z_][A-Z0-9_]*$",
                              Quote(name)));
    }
    AddOnce(out.names, name);
  }
  return out;
}

// Renames slots to the caller's secrets inside template expressions. With SLOT bound to PROD_KEY,
// "Bearer ${{secrets.SLOT}}" becomes "Bearer ${{ secrets.PROD_KEY }}". Replaced text is not
// scanned again, so binding A to B and B to A swaps them correctly. Unbound slots stay as written.
std::string RemapSecretRefs(std::string_view text, const Env& bindings) {
  if (bindings.empty() || text.find("${{") == std::string_view::npos)
    return std::string(text);
  // FindAndConsume hands back capture groups only, so an outer group wraps the whole expression to
  // learn where it starts and ends.
  static const RE2 re(R"((\$\{\{\s*secrets\.([A-Za-z_][A-Za-z0-9_]*)\s*\}\}))");
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole, slot;
  size_t pos = 0;
  while (RE2::FindAndConsume(&input, re, &whole, &slot)) {
    // The captured piece points into text itself, so subtracting the pointers gives its offset.
    // This would break if the input were a copy.
    size_t start = static_cast<size_t>(whole.data() - text.data());
    out.append(text.substr(pos, start - pos));
    auto it = bindings.find(std::string(slot.data(), slot.size()));
    if (it != bindings.end() && !it->second.empty()) {
      out += "${{ secrets." + it->second + " }}";
    } else {
      out.append(whole.data(), whole.size());
    }
    pos = start + whole.size();
  }
  // Adds what follows the last match, or the entire text if nothing matched.
  out.append(text.substr(pos));
  return out;
}

Result<UsesRef> ParseUsesRef(std::string_view ref) {
  std::string q = Quote(ref);
  std::string t = strings::Trim(ref);
  if (t.empty()) return Fail("uses reference is empty");
  UsesRef out;
  out.raw = t;
  std::string path = t;
  // The last @ separates the pin; an earlier one stays in the path. A trailing @ with nothing
  // after it is an error, not an unpinned reference.
  if (size_t at = t.rfind('@'); at != std::string::npos) {
    out.pin = strings::Trim(std::string_view(t).substr(at + 1));
    path = t.substr(0, at);
    if (out.pin.empty())
      return Fail(fmt::format("uses {}: empty version pin after @", q));
  }
  if (path.empty() || !path.starts_with("/"))
    return Fail(fmt::format("uses {}: must start with /<account>/...", q));
  // Tested on the raw path, before it is made canonical, and as a plain substring, so a name like
  // "a..b" is refused too.
  if (path.find("..") != std::string::npos)
    return Fail(fmt::format("uses {}: must not contain ..", q));
  auto canonical = paths::CanonicalPrefix(path);
  if (!canonical)
    return Fail(canonical.error().Wrap(fmt::format("uses {}", q)));
  // Dropping the leading slash keeps Split from producing an empty first segment, which would
  // shift the account out of segs[0].
  std::vector<std::string> segs =
      strings::Split(std::string_view(*canonical).substr(1), '/');
  if (segs.size() < 2)
    return Fail(
        fmt::format("uses {}: expected /<account>[/<folder>]/<name>", q));
  // Looks at all segments, so the folder is refused at any depth and also as the template name.
  for (const std::string& s : segs) {
    if (s == ".vornwell")
      return Fail(fmt::format(
          "uses {}: automation templates must live outside .vornwell/", q));
  }
  const std::string& name = segs.back();
  if (!RE2::FullMatch(name, NameRE())) {
    // The name pattern has no dot, so these names fail anyway; the branch exists to give a more
    // helpful message.
    if (name.ends_with(".yaml") || name.ends_with(".yml")) {
      return Fail(fmt::format(
          "uses {}: invalid template name {} (omit the .yaml extension)", q,
          Quote(name)));
    }
    return Fail(
        fmt::format("uses {}: invalid template name {}", q, Quote(name)));
  }
  if (!out.pin.empty()) {
    // The prefix alone decides the kind. A malformed commit pin is an error and is not tried again
    // as a tag.
    if (out.pin.starts_with("sha256:")) {
      if (!RE2::FullMatch(out.pin, CommitPinRE()))
        return Fail(
            fmt::format("uses {}: invalid commit pin {}", q, Quote(out.pin)));
      out.pin_kind = "commit";
    } else {
      if (!RE2::FullMatch(out.pin, TagPinRE()) ||
          out.pin.find("..") != std::string::npos) {
        return Fail(
            fmt::format("uses {}: invalid tag pin {}", q, Quote(out.pin)));
      }
      out.pin_kind = "tag";
    }
  }
  out.account = segs[0];
  out.name = name;
  out.folder = "/";
  // The folder keeps the account segment and drops the name, while path below does the opposite.
  // For "/acct/lint" they are "/acct" and "lint".
  for (size_t i = 0; i + 1 < segs.size(); i++)
    out.folder += (i ? "/" : "") + segs[i];
  for (size_t i = 1; i < segs.size(); i++)
    out.path += (i > 1 ? "/" : "") + segs[i];
  return out;
}

Result<UsesAction> ParseUsesAction(
    std::string_view ref, const std::map<std::string, yaml::NodePtr>& with) {
  // Called for its checks; the parsed parts are dropped and the action stores the trimmed
  // reference with its pin.
  VN_CHECK_OK(ParseUsesRef(ref));
  UsesAction u;
  u.ref = strings::Trim(ref);
  for (const auto& [key, value] : with) {
    std::string k = strings::Trim(key);
    if (!RE2::FullMatch(k, WithKeyRE())) {
      return Fail(
          fmt::format("action.with key {} must match ^[a-zA-Z_][a-zA-Z0-9_-]*$",
                      Quote(key)));
    }
    // Template inputs travel as text: the list 1, 2 becomes "[1 2]" and a null becomes an empty
    // string. The size limit applies to this result.
    std::string text = PlainValue(value.get());
    if (text.size() > kMaxWithValue)
      return Fail(
          fmt::format("action.with.{} exceeds {} bytes", k, kMaxWithValue));
    u.with[k] = text;
  }
  return u;
}

// Equal entries match after trimming and lower-casing. The pattern "*.example.com" covers
// "api.example.com" and "a.b.example.com" but not "example.com". A wildcard host is covered only
// by an identical pattern. With no patterns nothing is covered, so callers must handle an empty
// list themselves.
bool HostCoveredBy(std::string_view host_in,
                   const std::vector<std::string>& patterns) {
  std::string host = strings::TrimLower(host_in);
  for (const std::string& p_in : patterns) {
    std::string p = strings::TrimLower(p_in);
    if (p == host) return true;
    if (p.starts_with("*.") && !host.starts_with("*.")) {
      // Keeping the dot in the suffix stops "myexample.com" from matching "*.example.com".
      std::string suffix = "." + p.substr(2);
      if (host.size() > suffix.size() && host.ends_with(suffix)) return true;
    }
  }
  return false;
}

// Turns raw steps into specs that inherit from the automation what they leave out, and checks what
// they do set against it. The automation's secrets, bindings, reveal, network and egress must
// therefore be filled in before the call. The first bad step fails the whole list.
Result<std::vector<StepSpec>> ParseSteps(const std::vector<RawStep>& raw,
                                         const Automation& a) {
  if (raw.empty()) return Fail("action.steps must have at least one step");
  if (raw.size() > kMaxSteps)
    return Fail(fmt::format("action.steps has {} steps (at most {})",
                            raw.size(), kMaxSteps));
  std::vector<StepSpec> out;
  std::vector<std::string> ids;
  for (size_t i = 0; i < raw.size(); i++) {
    const RawStep& r = raw[i];
    StepSpec s;
    s.id = strings::Trim(r.id);
    // Numbered by position from 1, so an unnamed third step is "step-3". It goes through the same
    // duplicate check, and collides if an earlier step already took that id.
    if (s.id.empty()) s.id = fmt::format("step-{}", i + 1);
    if (!RE2::FullMatch(s.id, NameRE())) {
      return Fail(
          fmt::format("step {} id {}: names use letters, digits, _ and -",
                      i + 1, Quote(s.id)));
    }
    if (Has(ids, s.id))
      return Fail(fmt::format("duplicate step id {}", Quote(s.id)));
    ids.push_back(s.id);
    // A reference into the step being built, valid until the step is moved into the result at the
    // end of the loop body.
    const std::string& id = s.id;
    s.if_condition = strings::Trim(r.if_condition);
    if (s.if_condition.empty()) s.if_condition = "success";
    if (s.if_condition != "success" && s.if_condition != "failure" &&
        s.if_condition != "always") {
      return Fail(fmt::format("step {}: if {} (use success, failure or always)",
                              id, Quote(s.if_condition)));
    }
    auto specs = ParseSecretSpecs(r.secrets.list, r.secrets.bindings);
    if (!specs) return Fail(specs.error().Wrap("step " + id));
    // Names and bindings are replaced together or inherited together. Mixing the step's names with
    // the automation's bindings could leave slots bound to secrets the step did not list.
    if (!specs->names.empty()) {
      for (const std::string& n : specs->names) {
        // The comparison uses the caller's secret names, not the slots, so a step may bind a
        // listed secret to a slot of its own.
        if (!Has(a.secrets, n))
          return Fail(
              fmt::format("step {}: secret {} must also be listed in the "
                          "automation's secrets",
                          id, n));
      }
      s.secrets = specs->names;
      s.secret_bindings = specs->bindings;
    } else {
      s.secrets = a.secrets;
      s.secret_bindings = a.secret_bindings;
    }
    if (!r.reveal.empty()) {
      for (const std::string& rv : r.reveal) {
        // RUN_TOKEN is exempt from the subset rule and may be revealed by a step even if the
        // automation does not list it.
        if (rv != "RUN_TOKEN" && !Has(a.reveal, rv)) {
          return Fail(
              fmt::format("step {}: reveal {} must also be listed in the "
                          "automation's reveal",
                          id, rv));
        }
        AddOnce(s.reveal, rv);
      }
    } else {
      s.reveal = a.reveal;
    }
    if (!r.network.empty()) {
      for (const std::string& h : r.network) {
        std::string host = strings::TrimLower(h);
        if (!ValidNetworkHostPattern(host))
          return Fail(fmt::format("step {}: network host {} is invalid", id,
                                  Quote(host)));
        // An automation without a network list sets no bound here, and the step's hosts then need
        // only be valid patterns.
        if (!a.network.empty() && !HostCoveredBy(host, a.network)) {
          return Fail(
              fmt::format("step {}: network host {} is not allowed by the "
                          "automation's network",
                          id, host));
        }
        AddOnce(s.network, host);
      }
    } else {
      s.network = a.network;
    }
    s.egress = strings::Trim(r.egress);
    if (s.egress.empty()) s.egress = a.egress;
    // Runs after inheritance, so a step that inherits direct passes. A step may choose another
    // mode under a direct automation, but cannot switch to direct by itself.
    if (s.egress == "direct" && a.egress != "direct") {
      return Fail(fmt::format(
          "step {}: egress direct requires egress: direct on the automation",
          id));
    }
    // Checked before the kinds are counted, so stray inputs on a bash or http step get this
    // specific message.
    if (!r.with.empty() && strings::Trim(r.uses).empty())
      return Fail(fmt::format("step {}: with requires uses", id));
    int kinds = (r.http ? 1 : 0) + (!r.worker.empty() ? 1 : 0) +
                (r.bash ? 1 : 0) + (!strings::Trim(r.uses).empty() ? 1 : 0);
    if (kinds != 1)
      return Fail(fmt::format(
          "step {}: must set exactly one of uses, bash, worker, or http", id));
    if (!strings::Trim(r.uses).empty()) {
      auto u = ParseUsesAction(r.uses, r.with);
      if (!u) return Fail(u.error().Wrap("step " + id));
      s.action.kind = "uses";
      s.action.uses = std::move(*u);
    } else if (r.bash) {
      // A throwaway automation carries the step's own limits, so the bash parser judges the script
      // against the step and not against the wider automation.
      Automation limits;
      limits.secrets = s.secrets;
      limits.secret_bindings = s.secret_bindings;
      limits.reveal = s.reveal;
      limits.network = s.network;
      limits.egress = s.egress;
      auto b = ParseBashActionWithDefaults(nullptr, nullptr, *r.bash, limits);
      if (!b) return Fail(b.error().Wrap("step " + id));
      s.action.kind = "bash";
      s.action.bash = std::make_shared<BashAction>(std::move(b->first));
      // The parser returns the egress along with the action, and that value replaces the one
      // worked out above.
      s.egress = b->second;
    } else if (!r.worker.empty()) {
      auto w = CleanScriptPath(r.worker);
      if (!w) return Fail(w.error().Wrap("step " + id));
      s.action.kind = "worker";
      s.action.worker = *w;
    } else {
      // With exactly one kind set, http is what remains, so dereferencing r.http is valid here.
      // Slots are added to the available names because the step's text may refer to either form.
      std::vector<std::string> available = s.secrets;
      for (const auto& [slot, secret] : s.secret_bindings)
        AddOnce(available, slot);
      auto h = ParseHTTP(r.http->url, r.http->headers, r.http->sign,
                         r.http->wait_for_callback, available);
      if (!h) return Fail(h.error().Wrap("step " + id));
      // Renaming comes after ParseHTTP so that its checks see the names as written. The sign field
      // is a bare name and is looked up directly, since RemapSecretRefs changes only template
      // expressions.
      if (!s.secret_bindings.empty()) {
        h->url = RemapSecretRefs(h->url, s.secret_bindings);
        for (auto& [k, v] : h->headers)
          v = RemapSecretRefs(v, s.secret_bindings);
        if (auto it = s.secret_bindings.find(h->sign);
            it != s.secret_bindings.end())
          h->sign = it->second;
      }
      s.action.kind = "http";
      s.action.http = std::move(*h);
    }
    std::string t = strings::Trim(r.timeout);
    if (!t.empty()) {
      auto d = ParseDuration(t);
      if (!d) return Fail(d.error().Wrap(fmt::format("step {}: timeout", id)));
      // The ceiling depends on the parsed action: 7 days for most kinds, 1 hour for bash with
      // runs_on and 15 minutes for bash without. That is why the timeout is handled after the
      // action.
      Duration max = std::chrono::hours(24 * 7);
      if (s.action.kind == "bash") {
        max = s.action.bash->HasRunsOn() ? Duration(std::chrono::hours(1))
                                         : Duration(std::chrono::minutes(15));
      }
      if (*d < std::chrono::seconds(1) || *d > max) {
        return Fail(fmt::format("step {}: timeout must be between 1s and {}",
                                id, encoding::FormatDuration(max)));
      }
      s.timeout = *d;
      // Lets later code tell a chosen timeout from an absent one; without a timeout text both
      // fields keep their defaults.
      s.timeout_explicit = true;
    }
    s.name = strings::Trim(r.name);
    out.push_back(std::move(s));
  }
  return out;
}

// Builds an Automation from a standalone template, wrapping its own failures as parse errors
// through the local fail helper. The order matters: secrets are collected before reveal is checked
// against them, and the limits are complete before the action is parsed.
Result<Automation> ParseTemplate(std::string_view bytes) {
  auto fail = [](std::string m) { return Fail(MakeParseError(std::move(m))); };
  auto doc = yaml::Parse(bytes);
  if (!doc)
    return fail("parse automation template yaml: " + doc.error().Text());
  // Catches an empty or null document before decoding, which gives a clearer message than a
  // missing version would.
  if (yaml::Content(doc->get()) == nullptr ||
      yaml::Content(doc->get())->IsNull()) {
    return fail("automation template is empty");
  }
  RawTemplate raw;
  if (auto st = yaml::DecodeNodeStrict(*doc, raw); !st) {
    return fail("parse automation template yaml: " + st.error().Text());
  }
  if (!raw.version) return fail("version is required");
  if (*raw.version != 1)
    return fail(fmt::format("unsupported version {}", *raw.version));
  Automation a;
  a.description = strings::Trim(raw.description);
  if (a.description.size() > 500)
    return fail(fmt::format("description is longer than {} bytes", 500));
  for (const std::string& s : raw.secrets) {
    if (!RE2::FullMatch(s, SecretNameRE()))
      return fail(fmt::format("secret name {} must match ^[A-Z_][A-Z0-9_]*$",
                              Quote(s)));
    AddOnce(a.secrets, s);
  }
  auto inputs = ParseInputs(raw.inputs);
  if (!inputs) return fail(inputs.error().Text());
  a.inputs = std::move(*inputs);
  for (const std::string& r : raw.reveal) {
    // Needs the secrets loop above to have run. RUN_TOKEN is again the exception that need not be
    // declared.
    if (r != "RUN_TOKEN" && !Has(a.secrets, r))
      return fail(fmt::format("reveal {}: list it in secrets first", r));
    AddOnce(a.reveal, r);
  }
  for (const std::string& h : raw.network) {
    std::string host = strings::TrimLower(h);
    if (!ValidNetworkHostPattern(host)) return fail(NetworkHostMessage(host));
    AddOnce(a.network, host);
  }
  a.egress = strings::Trim(raw.egress);
  if (!raw.action) return fail("action is required");
  const RawTemplateAction& act = *raw.action;
  int kinds =
      (act.http ? 1 : 0) + (!act.worker.empty() ? 1 : 0) + (act.bash ? 1 : 0);
  // Handles more than one kind; a template with none falls through to the last branch of the chain
  // below.
  if (kinds > 1)
    return fail("template action takes one of http, worker or bash");
  if (act.http) {
    auto h = ParseHTTP(act.http->url, act.http->headers, act.http->sign,
                       act.http->wait_for_callback, a.secrets);
    if (!h) return fail(h.error().Text());
    // The retry test is for presence, so even a written retry of 0 is refused for http.
    if (!a.network.empty() || !a.reveal.empty() || !a.egress.empty() ||
        raw.retry) {
      return fail(
          "network, reveal, egress and retry do not apply to http actions");
    }
    a.action.kind = "http";
    a.action.http = std::move(*h);
  } else if (!act.worker.empty()) {
    if (!a.egress.empty()) return fail("egress applies to bash actions only");
    auto w = CleanScriptPath(act.worker);
    if (!w) return fail(w.error().Text());
    a.action.kind = "worker";
    a.action.worker = *w;
  } else if (act.bash) {
    // The template itself serves as the limits, so its secrets, reveal, network and egress must be
    // set by now. Its egress is then overwritten with the parser's value.
    auto b = ParseBashActionWithDefaults(nullptr, nullptr, *act.bash, a);
    if (!b) return fail(b.error().Text());
    a.action.kind = "bash";
    a.action.bash = std::make_shared<BashAction>(std::move(b->first));
    a.egress = b->second;
  } else {
    return fail("template action needs http, worker or bash");
  }
  bool bash = a.action.kind == "bash";
  // Defaults that hold when no timeout is written: 5 minutes for bash, 1 hour otherwise. They are
  // lower than the ceilings below.
  a.timeout = bash ? Duration(std::chrono::minutes(5))
                   : Duration(std::chrono::hours(1));
  std::string t = strings::Trim(raw.timeout);
  if (!t.empty()) {
    auto d = ParseDuration(t);
    if (!d) return fail("timeout: " + d.error().Text());
    // Reads the parsed bash action, so this has to follow the action branches. A bash template
    // without runs_on may set 15m but not 16m.
    Duration max =
        bash ? (a.action.bash->HasRunsOn() ? Duration(std::chrono::hours(1))
                                           : Duration(std::chrono::minutes(15)))
             : Duration(std::chrono::hours(24 * 7));
    if (*d < std::chrono::seconds(1) || *d > max) {
      return fail(bash ? "bash timeout must be between 1s and " +
                             encoding::FormatDuration(max)
                       : std::string("timeout must be between 1s and 7d"));
    }
    a.timeout = *d;
    a.timeout_explicit = true;
  }
  if (raw.retry) {
    // Both ends are allowed, so 0 and 5 pass. An absent retry leaves the automation's default in
    // place.
    if (*raw.retry > 5 || *raw.retry < 0)
      return fail(fmt::format("retry must be between 0 and {}", 5));
    a.retry = *raw.retry;
  }
  return a;
}

}  // namespace vn::automations
