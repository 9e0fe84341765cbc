#include "cli/clibase/error.h"

#include <memory>

namespace vn::clibase {

namespace {

// Carries a command's override table along with a raw failure until the server
// error translation sees it. Its text is the wrapped failure's text.
struct DomainHints : vn::ErrorDetail {
  DomainErrorOverrides overrides;
};

struct HintNote : vn::ErrorDetail {
  std::string note;
};

}  // namespace

std::string Error::Text() const {
  if (hint.empty()) return message;
  return message + "\nhint: " + hint;
}

vn::Error Error::ToError() const {
  vn::Error e = vn::Error::New(kErrUser, Text());
  e.With(std::make_shared<const Error>(*this));
  return e;
}

Error UserError(std::string code, std::string message, std::string hint) {
  Error e;
  e.code = std::move(code);
  e.message = std::move(message);
  e.hint = std::move(hint);
  return e;
}

void WalkChain(const vn::Error& err,
               const std::function<bool(const vn::Error&)>& fn) {
  const vn::Error* e = &err;
  while (e != nullptr) {
    if (fn(*e)) return;
    if (e->cause() != nullptr) {
      e = e->cause();
    } else if (auto* ue = dynamic_cast<const Error*>(e->detail());
               ue != nullptr && ue->cause) {
      e = &*ue->cause;
    } else {
      e = nullptr;
    }
  }
}

bool ChainIs(const vn::Error& err, const vn::ErrorKind& kind) {
  bool found = false;
  WalkChain(err, [&](const vn::Error& e) {
    found = &e.kind() == &kind;
    return found;
  });
  return found;
}

std::optional<Error> AsError(const vn::Error& err) {
  if (const Error* ue = FindInChain<Error>(err)) return *ue;
  if (const UserCodedError* uc = FindInChain<UserCodedError>(err)) {
    UserErrorTexts t = uc->UserError();
    Error e =
        UserError(std::move(t.code), std::move(t.message), std::move(t.hint));
    e.cause = err;
    return e;
  }
  return std::nullopt;
}

bool IsUserErrorCode(const vn::Error& err, std::string_view code) {
  std::optional<Error> ue = AsError(err);
  return ue && ue->code == code;
}

vn::Error WithDomainErrorHints(const vn::Error& err,
                               const DomainErrorOverrides& overrides) {
  if (FindInChain<Error>(err) != nullptr) return err;
  auto hints = std::make_shared<DomainHints>();
  hints->overrides = overrides;
  vn::Error wrapped = err.Wrap("");
  wrapped.With(std::move(hints));
  return wrapped;
}

std::pair<vn::Error, std::optional<DomainErrorOverrides>>
ExtractDomainErrorOverrides(const vn::Error& err) {
  std::optional<std::pair<vn::Error, std::optional<DomainErrorOverrides>>> out;
  WalkChain(err, [&](const vn::Error& e) {
    auto* h = dynamic_cast<const DomainHints*>(e.detail());
    if (h == nullptr || e.cause() == nullptr) return false;
    out.emplace(*e.cause(), h->overrides);
    return true;
  });
  if (out) return std::move(*out);
  return {err, std::nullopt};
}

vn::Error WithHintNote(const vn::Error& err, std::string note) {
  auto detail = std::make_shared<HintNote>();
  detail->note = std::move(note);
  vn::Error wrapped = err.Wrap("");
  wrapped.With(std::move(detail));
  return wrapped;
}

std::string HintWithNotes(const vn::Error& err, std::string hint) {
  WalkChain(err, [&](const vn::Error& e) {
    if (auto* n = dynamic_cast<const HintNote*>(e.detail())) {
      hint += (hint.empty() ? "" : " ") + n->note;
    }
    return false;
  });
  return hint;
}

bool IsTransportOrAuthGRPCStatus(StatusCode code) {
  return code == StatusCode::kCanceled ||
         code == StatusCode::kDeadlineExceeded ||
         code == StatusCode::kUnavailable ||
         code == StatusCode::kUnauthenticated;
}

Error ApplyDomainErrorOverride(StatusCode code, std::string_view server_message,
                               const DomainErrorOverrides* overrides,
                               Error translated) {
  if (overrides == nullptr || overrides->empty()) return translated;
  if (IsTransportOrAuthGRPCStatus(code)) return translated;
  auto it = overrides->find(code);
  if (it == overrides->end()) return translated;
  const DomainErrorOverride& o = it->second;
  if (!o.code.empty()) translated.code = o.code;
  if (!o.message.empty()) translated.message = o.message;
  if (o.hint_fn) {
    std::string h = o.hint_fn(server_message);
    if (!h.empty()) translated.hint = std::move(h);
  } else if (!o.hint.empty()) {
    translated.hint = o.hint;
  }
  return translated;
}

std::optional<StatusCode> ChainGRPCStatus(const vn::Error& err) {
  if (auto* s = FindInChain<vn::rpc::StatusDetail>(err)) return s->code;
  if (auto* c = FindInChain<GRPCStatusCarrier>(err)) return c->GRPCStatusCode();
  return std::nullopt;
}

int ExitCodeForError(const std::optional<vn::Error>& err) {
  if (!err) return 0;
  if (ChainIs(*err, vn::kErrCanceled)) return 2;
  if (std::optional<Error> ue = AsError(*err)) {
    if (ue->code == "sync_conflicts") return 3;
    if (ue->code == "not_logged_in" || ue->code == "unauthenticated" ||
        ue->code == "invalid_user_config") {
      return 4;
    }
  }
  // A user error's cause may carry the server's status: walk the whole chain.
  if (ChainGRPCStatus(*err) == StatusCode::kUnauthenticated) return 4;
  return 1;
}

std::string ConnectFailureText(const vn::Error& err) {
  const std::string text = err.Text();
  auto has = [&](std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  if (has("connection refused"))
    return "connection refused, nothing listens at that address";
  if (has("Temporary failure in name resolution"))
    return "the host name could not be looked up (no network, or no name "
           "server answered)";
  if (has("Name or service not known") ||
      has("No address associated with hostname") || has(": lookup "))
    return "no such host";
  if (has("Network is unreachable") || has("network is unreachable"))
    return "network unreachable from this machine";
  if (has("No route to host") || has("no route to host"))
    return "no route to that host";
  if (has("connection reset")) return "connection reset";
  if (has("i/o timeout") || ChainIs(err, kErrDeadlineExceeded))
    return "no answer in time";
  // Other socket failures keep their reason, without the call that met it.
  std::string_view rest = text;
  for (std::string_view prefix : {"dial tcp ", "connect: "}) {
    if (size_t at = rest.find(prefix); at != std::string_view::npos) {
      rest.remove_prefix(at + prefix.size());
      if (prefix == "dial tcp ") {
        const size_t colon = rest.find(": ");
        if (colon != std::string_view::npos) rest.remove_prefix(colon + 2);
      }
    }
  }
  return std::string(rest);
}

}  // namespace vn::clibase
