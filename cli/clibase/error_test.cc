#include "cli/clibase/error.h"

#include <gtest/gtest.h>

#include "cli/clibase/args.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"

namespace vn::clibase {
namespace {

// A failure carrying a gRPC status, as the transport reports one.
vn::Error StatusError(StatusCode code, std::string msg = "rpc error") {
  auto detail = std::make_shared<vn::rpc::StatusDetail>();
  detail->code = code;
  detail->message = msg;
  vn::Error e = vn::Error::New(vn::rpc::kErrStatus, std::move(msg));
  e.With(std::move(detail));
  return e;
}

struct CodedDetail : UserCodedError {
  UserErrorTexts UserError() const override {
    return {"mount_unsupported", "mount is not supported", "use a checkout"};
  }
};

vn::Error Coded(std::optional<vn::Error> cause = std::nullopt) {
  vn::Error e = cause ? cause->Wrap("coded") : vn::Error("coded");
  e.With(std::make_shared<CodedDetail>());
  return e;
}

TEST(ErrorTest, TextIsMessageAndHintOnly) {
  Error e = UserError("invalid_slice_ref", "slice must be account:slice",
                      "Pass a slice reference such as acme:payment.");
  e.cause = vn::Error("server said no");
  e.remediation_command = "vn x";
  EXPECT_EQ(e.Text(),
            "slice must be account:slice\nhint: Pass a slice reference such as "
            "acme:payment.");
  vn::Error as_failure = e;
  EXPECT_EQ(as_failure.Text(), e.Text());
  ASSERT_NE(as_failure.As<Error>(), nullptr);
  EXPECT_EQ(as_failure.As<Error>()->code, "invalid_slice_ref");
  EXPECT_EQ(UserError("c", "just the message").Text(), "just the message");
}

TEST(ErrorTest, AsErrorPrefersErrorsAndKeepsTheHeadAsCause) {
  // An Error deeper down wins over a coded failure at the head.
  vn::Error deep = Coded(vn::Error(UserError("not_in_workspace", "not here")));
  EXPECT_EQ(AsError(deep)->code, "not_in_workspace");

  vn::Error coded = Coded(StatusError(StatusCode::kUnauthenticated));
  auto ue = AsError(coded.Wrap("outer"));
  ASSERT_TRUE(ue);
  EXPECT_EQ(ue->code, "mount_unsupported");
  EXPECT_EQ(ue->hint, "use a checkout");
  ASSERT_TRUE(ue->cause);
  EXPECT_EQ(ue->cause->Text(), "outer: coded: rpc error");
  // The status below stays reachable through the recognised error.
  EXPECT_EQ(ChainGRPCStatus(*ue), StatusCode::kUnauthenticated);

  EXPECT_FALSE(AsError(vn::Error("plain")));
  EXPECT_TRUE(
      IsUserErrorCode(vn::Error(UserError("a_b", "m")).Wrap("ctx"), "a_b"));
  EXPECT_FALSE(IsUserErrorCode(vn::Error(UserError("a_b", "m")), "A_B"));
}

TEST(ErrorTest, DomainOverrides) {
  DomainErrorOverrides table = {
      {StatusCode::kNotFound,
       {.code = "slice_not_found", .hint = "Run vn slice list."}},
      {StatusCode::kUnauthenticated, {.code = "never"}},
      {StatusCode::kAlreadyExists,
       {.message = "exists",
        .hint = "fixed",
        .hint_fn = [](std::string_view) { return ""; }}},
      {StatusCode::kPermissionDenied,
       {.hint_fn =
            [](std::string_view m) { return "server: " + std::string(m); }}},
  };
  vn::Error raw = StatusError(StatusCode::kNotFound);
  vn::Error hinted = WithDomainErrorHints(raw, table);
  EXPECT_EQ(hinted.Text(), raw.Text());
  auto [failure, got] = ExtractDomainErrorOverrides(hinted.Wrap("calling"));
  EXPECT_EQ(failure.Text(), raw.Text());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 4u);
  EXPECT_FALSE(ExtractDomainErrorOverrides(raw).second);

  // A command's own user error is never overridden.
  vn::Error own = UserError("mine", "m");
  EXPECT_FALSE(
      ExtractDomainErrorOverrides(WithDomainErrorHints(own, table)).second);
  EXPECT_FALSE(WithDomainErrorHints(std::optional<vn::Error>(), table));

  Error translated = UserError("not_found", "not found", "translated hint");
  struct Case {
    StatusCode code;
    std::string want_code, want_message, want_hint;
  } cases[] = {
      {StatusCode::kNotFound, "slice_not_found", "not found",
       "Run vn slice list."},
      {StatusCode::kUnauthenticated, "not_found", "not found",
       "translated hint"},
      {StatusCode::kAlreadyExists, "not_found", "exists", "translated hint"},
      {StatusCode::kPermissionDenied, "not_found", "not found",
       "server: denied"},
      {StatusCode::kInternal, "not_found", "not found", "translated hint"},
  };
  for (const auto& c : cases) {
    Error e = ApplyDomainErrorOverride(c.code, "denied", &table, translated);
    EXPECT_EQ(e.code, c.want_code);
    EXPECT_EQ(e.message, c.want_message);
    EXPECT_EQ(e.hint, c.want_hint);
  }
  EXPECT_EQ(
      ApplyDomainErrorOverride(StatusCode::kNotFound, "", nullptr, translated)
          .code,
      "not_found");
  for (int c = 0; c <= 16; c++) {
    auto code = static_cast<StatusCode>(c);
    EXPECT_EQ(IsTransportOrAuthGRPCStatus(code),
              c == 1 || c == 4 || c == 14 || c == 16);
  }
}

TEST(ErrorTest, ExitCodes) {
  auto user = [](std::string code) {
    return vn::Error(UserError(std::move(code), "m"));
  };
  Error with_status = UserError("server_error", "m");
  with_status.cause = StatusError(StatusCode::kUnauthenticated);
  struct Case {
    std::optional<vn::Error> err;
    int want;
  } cases[] = {
      {std::nullopt, 0},
      {vn::Error("boom"), 1},
      {vn::Error::Of(vn::kErrCanceled).Wrap("call"), 2},
      {vn::Error::Of(vn::kErrDeadlineExceeded), 1},
      {user("sync_conflicts"), 3},
      {user("Sync_Conflicts"), 1},
      {user("not_logged_in"), 4},
      {user("unauthenticated"), 4},
      {user("invalid_user_config").Wrap("x"), 4},
      {vn::Error(with_status), 4},
      {StatusError(StatusCode::kUnauthenticated).Wrap("dial"), 4},
      {StatusError(StatusCode::kPermissionDenied), 1},
      {Coded(), 1},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(ExitCodeForError(cases[i].err), cases[i].want) << i;
  }
  EXPECT_EQ(ExitCodeForError(vn::Status()), 0);
}

TEST(OptionsTest, WantsJSONAndJSONOutput) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool want;
  } cases[] = {
      {{"version", "--jq="}, true},
      {{"--format", "json"}, true},
      {{"--format=json"}, true},
      {{"--format=JSON"}, false},
      {{"ls", "--format"}, false},
      {{"-json"}, false},
      {{"--", "--json"}, true},
      {{"--json=id,name"}, true},
      {{"--template"}, true},
      {{"--jsonx"}, false},
      {{"--format", "text", "json"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WantsJSON(c.args), c.want)
        << (c.args.empty() ? "" : c.args.back());
  }
  // Once parsed, an empty --jq= and a text format are no structured output.
  Options o;
  EXPECT_FALSE(o.JSONOutput());
  o.format = "text";
  EXPECT_FALSE(o.JSONOutput());
  for (auto set : std::initializer_list<void (*)(Options&)>{
           [](Options& x) { x.format = "json"; },
           [](Options& x) { x.json_fields = {"id"}; },
           [](Options& x) { x.jq = "."; },
           [](Options& x) { x.template_text = "{{.}}"; }}) {
    Options x;
    set(x);
    EXPECT_TRUE(x.JSONOutput());
  }
  EXPECT_EQ(DiffContextFromFlag(false, 7).Lines(), 3);
  EXPECT_EQ(DiffContextFromFlag(true, 0).Lines(), 0);
  EXPECT_TRUE(DiffContextFromFlag(true, 0).set);
  EXPECT_EQ(DiffContextFromFlag(true, -1).Lines(), -1);
}

TEST(DiffContextFlag, IsSetOnlyWhenTheUserGivesIt) {
  struct Case {
    std::vector<std::string> args;
    int lines;
    bool set;
  };
  const Case cases[] = {
      {{}, 3, false}, {{"-U", "0"}, 0, true}, {{"--unified=-1"}, -1, true}};
  for (const Case& c : cases) {
    int value = 0;
    command::Command cmd("diff");
    AddDiffContextFlag(cmd, &value);
    ASSERT_TRUE(cmd.ParseFlags(c.args));
    DiffContext dc = DiffContextFromFlag(cmd, value);
    EXPECT_EQ(dc.Lines(), c.lines);
    EXPECT_EQ(dc.set, c.set);
  }
  command::Command cmd("show");
  AddDiffContextFlag(cmd, nullptr);
  EXPECT_EQ(cmd.Flags().Lookup("unified")->DefValue, "3");
  EXPECT_EQ(cmd.Flags().Lookup("unified")->Usage,
            "unchanged lines of context around each change; a negative "
            "number shows the whole file");
}

}  // namespace
}  // namespace vn::clibase
