// The checks of vn doctor that ask the server about the caller: whether the
// saved sign-in is accepted, and whether a slice can be read (and written).
#include <fmt/format.h>

#include <string>
#include <vector>

#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/doctor/run.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::doctor {

namespace {

// A sign-in that ends sooner than this is worth renewing.
constexpr auto kExpirySoon = std::chrono::hours(72);
// Used when no claims address can be worked out from the environment, so that the advice still
// names a page.
constexpr std::string_view kBuiltinClaimsPage =
    "https://app.vornwell.com/claims";

// Contributor counts as writing although it can only propose changesets; checkSlice tells it apart
// afterwards. Case is ignored, so "Owner" and "owner" are equal, and an unknown or empty role is
// taken as read-only.
bool IsWritingRole(std::string_view role) {
  const std::string r = strings::ToLower(role);
  return r == "admin" || r == "owner" || r == "member" || r == "writer" ||
         r == "contributor";
}

}  // namespace

// Adds exactly one "auth" line on each path, going from what can be told locally to what only the
// server knows. On an accepted sign-in it also fills d.status, which checkSlice uses for accounts
// and roles, so it has to run first for those to be known.
void checkAuth(doctor& d) {
  const std::string token = strings::Trim(d.cfg.token);
  if (token.empty()) {
    d.Add(
        "auth", "warn", "not signed in; public slices work without it",
        "Sign in with vn auth login, or vn auth register-agent for an agent.");
    return;
  }
  const TokenDescription desc = DescribeToken(token);
  // Where the credential comes from, in the summaries and in what to do.
  const std::string held = d.env_credential
                               ? fmt::format("the {} in VN_TOKEN", desc.Kind)
                               : fmt::format("the saved {}", desc.Kind);
  // The advice follows the source of the credential: signing in again changes the saved one, not
  // the value in VN_TOKEN.
  const std::string renew =
      d.env_credential
          ? "Set VN_TOKEN to a token the server accepts, or unset it to use "
            "the saved sign-in."
          : "Sign in again with vn auth login.";
  const auto now = platform::Now();
  // Judged by the local clock before the connection is looked at, so an expired token is reported
  // even when the server did not answer. A token without a known expiry goes on to the server
  // check.
  if (desc.Expiry && now > *desc.Expiry) {
    d.Add("auth", "fail",
          fmt::format("{} expired {}", held, LocalRFC1123(*desc.Expiry)),
          renew);
    return;
  }
  if (!d.conn) {
    d.Add("auth", "skip", "sign-in not checked: the server did not answer");
    return;
  }
  Limited l(d.ctx);
  auto resp = v1::NewAuthServiceClient(d.conn)->GetAuthStatus(
      d.deps.authContext(d.app, l.ctx, d.cfg), v1::GetAuthStatusRequest());
  if (!resp) {
    // Only this code means that the server refused the credential. Other errors say nothing about
    // the token, so the advice there is to try again, not to sign in anew.
    if (CodeOf(resp.error()) == rpc::Code::kUnauthenticated) {
      d.Add("auth", "fail",
            fmt::format("{} did not accept {}", d.cfg.server_addr, held),
            d.env_credential
                ? "It may have expired or been revoked, or be for another "
                  "server. " +
                      renew
                : "It may have expired or been revoked, or be for another "
                  "server. Sign in again with vn auth login (or vn auth "
                  "register-agent for an agent).");
    } else {
      d.Add("auth", "fail",
            "could not check the sign-in: " + MessageOf(resp.error()),
            "Try again; vn auth status shows the same check.");
    }
    return;
  }
  const v1::GetAuthStatusResponse& st = **resp;
  // Stored before the warnings below, so the slice check can use the accounts and memberships even
  // when this check ends in a warning.
  d.status = st;
  // The summary grows piece by piece into something like "signed in as u1 (accounts: acme, lib)
  // with <kind> from VN_TOKEN, valid until <time>", each optional part only when it applies.
  std::string s = "signed in as " + st.subject_id();
  if (st.accounts_size() > 0) {
    std::vector<std::string> accounts(st.accounts().begin(),
                                      st.accounts().end());
    s += " (accounts: " + strings::Join(accounts, ", ") + ")";
  }
  s += " with " + desc.Kind;
  if (d.env_credential) s += " from VN_TOKEN";
  if (desc.Expiry) s += ", valid until " + LocalMinutes(*desc.Expiry);
  // Comes before the expiry warning because one line is added per check, and a missing account
  // matters more. A known expiry time is still in the summary.
  if (st.needs_username()) {
    auto web = clibase::WebResourceURL("/", d.app.EnvLookup());
    d.Add("auth", "warn", s + "; no personal account yet",
          "Choose a username at " + (web ? *web : std::string()) +
              " to create your account.");
    return;
  }
  // With 71 hours left this warns; with exactly 72 it does not. Tokens already expired were
  // handled above.
  if (desc.Expiry && *desc.Expiry - now < kExpirySoon) {
    d.Add("auth", "warn", s,
          d.env_credential
              ? "The token in VN_TOKEN expires soon; set a new one."
              : "The sign-in expires soon; run vn auth login to renew it.");
    return;
  }
  d.Add("auth", "ok", s);
}

// Checks the named slice, or the workspace's slice when no name is given, and stays silent if
// there is neither. Otherwise it adds exactly one "slice" line: first whether the slice can be
// resolved, then what the caller's role allows.
void checkSlice(doctor& d, std::string_view arg) {
  std::string candidate = strings::Trim(arg);
  if (candidate.empty()) candidate = d.workspace_slice;
  if (candidate.empty()) return;
  if (!d.conn || !d.cfg_usable) {
    d.Add("slice", "skip",
          "slice " + candidate + " not checked: the server did not answer");
    return;
  }
  // A name with ":" or "/" is parsed as a full reference. A bare name is completed with the first
  // account of the sign-in, so "app" becomes "acme/app" when that account is "acme"; without an
  // account it fails and is reported like a malformed reference.
  Result<v1::SliceRef> parsed = [&]() -> Result<v1::SliceRef> {
    if (candidate.find_first_of(":/") != std::string::npos)
      return clibase::ParseSliceRef(candidate);
    if (!d.status || d.status->accounts_size() == 0)
      return Fail("no account to complete the slice name with");
    return clibase::ParseSliceRef(d.status->accounts(0) + "/" + candidate);
  }();
  if (!parsed) {
    d.Add("slice", "fail", "slice " + candidate + ": not a slice reference",
          "Pass account/slice, such as vornwell/vornwell.");
    return;
  }
  const std::string account = parsed->account();
  // Rebuilt from the parsed parts, so the messages and suggested commands use the slash form
  // whichever separator was typed.
  const std::string display = account + "/" + parsed->slice();
  Limited l(d.ctx);
  const Context actx = d.deps.authContext(d.app, l.ctx, d.cfg);
  auto slices = v1::NewSliceServiceClient(d.conn);
  v1::ResolveSliceRequest req;
  *req.mutable_ref() = *parsed;
  auto slice = slices->ResolveSlice(actx, req);
  if (!slice) {
    // Each refusal gets its own advice, because a wrong name, a missing share and a rejected
    // credential are put right in different ways.
    switch (CodeOf(slice.error())) {
      case rpc::Code::kNotFound:
        d.Add("slice", "fail", "slice " + display + " does not exist",
              "Check the name; vn slice list " + account +
                  " lists the account's slices you can see.");
        return;
      case rpc::Code::kPermissionDenied: {
        // Names the subject if checkAuth learned it, which helps a user who is signed in with a
        // different identity than expected. The verb is part of the string so that the sentence
        // fits both forms.
        std::string who = "you are";
        if (d.status && !d.status->subject_id().empty())
          who = d.status->subject_id() + " is";
        auto claims = clibase::WebResourceURL("/claims", d.app.EnvLookup());
        const std::string page = claims && !claims->empty()
                                     ? *claims
                                     : std::string(kBuiltinClaimsPage);
        d.Add("slice", "fail",
              fmt::format("slice {} is private and {} not a member of {}, and "
                          "it is not shared with you",
                          display, who, account),
              "If " + account + " is an agent you own, claim co-ownership at " +
                  page +
                  " (signed in with the email the agent registered with); "
                  "otherwise ask its owner to share it with you: vn slice "
                  "share " +
                  display + " <your-username>.");
        return;
      }
      case rpc::Code::kUnauthenticated:
        // The environment token is tested before the saved one because it is the credential in use
        // when env_credential is set. The last branch is for a caller with no token at all.
        if (d.env_credential) {
          d.Add("slice", "fail",
                "slice " + display +
                    " is private and the token in VN_TOKEN was not accepted",
                "Set VN_TOKEN to a token the server accepts, or unset it to "
                "use the saved sign-in.");
        } else if (!strings::TrimSpace(d.cfg.token).empty()) {
          d.Add("slice", "fail",
                "slice " + display +
                    " is private and the saved sign-in was not accepted",
                "Sign in again with vn auth login.");
        } else {
          d.Add("slice", "fail",
                "slice " + display + " is private and you are not signed in",
                "Sign in with vn auth login (or vn auth register-agent for an "
                "agent) as a member of " +
                    account + ".");
        }
        return;
      default:
        d.Add("slice", "fail",
              "slice " + display + ": " + MessageOf(slice.error()),
              "Try again; vn slice info " + display + " runs the same lookup.");
        return;
    }
  }
  // A definition without a visibility is shown as private, the stricter reading.
  std::string visibility = strings::Trim((*slice)->definition().visibility());
  if (visibility.empty()) visibility = "private";
  std::string summary = fmt::format("slice {} is {}", display, visibility);
  std::string member_role, shared_role;
  // Roles can be looked up only with an accepted sign-in. Membership of the account comes first,
  // and the shared slices are requested only when it gives no role, which saves a call for
  // members.
  if (d.status) {
    for (const auto& m : d.status->memberships()) {
      if (strings::ToLower(m.account()) == strings::ToLower(account))
        member_role = m.role();
    }
    if (member_role.empty()) {
      auto shared =
          slices->ListSharedSlices(actx, v1::ListSharedSlicesRequest());
      // A failed listing is not an error of this check: it leaves shared_role empty, as if no
      // share had been found.
      if (shared) {
        for (const auto& s : (*shared)->slices()) {
          if (s.slice().ref().account() + ":" + s.slice().ref().slice() ==
              account + ":" + parsed->slice())
            shared_role = s.role();
        }
      }
    }
  }
  // At most one of the two roles is set, since shared_role is looked up only when member_role is
  // empty; this picks whichever it is.
  const bool contributor = [](std::string_view r) {
    return strings::ToLower(r) == "contributor";
  }(shared_role.empty() ? member_role : shared_role);
  // Three outcomes by role: "reader" gets a warning, "contributor" passes with a note that
  // submitting needs more, and "writer" passes plainly. The membership branch below follows the
  // same pattern but directs the user to an owner of the account.
  if (!shared_role.empty()) {
    if (!IsWritingRole(shared_role)) {
      d.Add("slice", "warn",
            summary + "; it is shared with you as " + shared_role +
                ", so you can read it but not change it",
            "Ask an admin of the slice for the writer role (vn slice share).");
    } else if (contributor) {
      d.Add("slice", "ok",
            summary + "; it is shared with you as " + shared_role +
                " (can propose changesets; writer needed to submit)");
    } else {
      d.Add("slice", "ok",
            summary + "; it is shared with you as " + shared_role);
    }
    return;
  }
  if (!member_role.empty()) {
    if (!IsWritingRole(member_role)) {
      d.Add("slice", "warn",
            summary + "; you are " + member_role + " of " + account +
                ", so you can read it but not change it",
            "Ask an owner of " + account + " for the writer role.");
    } else if (contributor) {
      d.Add("slice", "ok",
            summary + "; you are " + member_role + " of " + account +
                " (can propose changesets; writer needed to submit)");
    } else {
      d.Add("slice", "ok",
            summary + "; you are " + member_role + " of " + account);
    }
    return;
  }
  // The slice was resolved, so it can be read, but neither a membership nor a share was found.
  // That is normal for a slice open to others, hence ok and not a warning.
  if (d.status) {
    d.Add("slice", "ok",
          summary +
              "; you can read it, but changesets from it need write "
              "access in " +
              account);
    return;
  }
  // Reached without an accepted sign-in on record, so no role is known and only the successful
  // lookup can be reported.
  d.Add("slice", "ok", summary + "; sign in to change it");
}

}  // namespace vn::cmd::doctor
