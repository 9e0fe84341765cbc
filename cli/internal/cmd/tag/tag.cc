// `vn tag create` and `vn tag list`.
#include "cli/internal/cmd/tag/tag.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::tag {

namespace v1 = ::vornwell::core::v1;

// The table is built on the first call and lives until the program ends, so the reference stays
// good. Fields marked Always appear even when empty; a tag without a message has no "message" key
// at all.
const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  static const F table{
      F::Always("slice", &Output::slice),
      F::Always("name", &Output::name),
      F::Always("commit_id", &Output::commit_id),
      F::Always("definition_version", &Output::definition_version),
      F::OmitEmpty("message", &Output::message),
      F::OmitEmpty("created_by", &Output::created_by),
      F::OmitEmpty("created_at", &Output::created_at)};
  return table;
}

// Copies the server's tag into the form that both commands print. A null tag gives an Output with
// empty fields, so callers need no check of their own.
Output ToOutput(const v1::Tag* t) {
  Output o;
  if (t == nullptr) return o;
  // Account acct and slice s become "acct/s". When both parts are empty the field stays empty
  // instead of becoming a lone "/", and RunList relies on that when it decides on the slice
  // column.
  if (t->has_slice() &&
      !(t->slice().account().empty() && t->slice().slice().empty()))
    o.slice = t->slice().account() + "/" + t->slice().slice();
  o.name = t->name();
  o.commit_id = t->commit_id();
  o.definition_version = t->definition_version();
  o.message = t->message();
  o.created_by = t->created_by();
  o.created_at = t->created_at();
  return o;
}

namespace {

using command::Command;

// Adds advice to two kinds of refusal, chosen by the error's code. The table is made once and kept
// for later calls; a new hint needs just another entry under its code.
Error TagError(const Error& err) {
  static const clibase::DomainErrorOverrides kHints = [] {
    clibase::DomainErrorOverrides o;
    o[rpc::Code::kAlreadyExists] = {
        "tag_exists", "", "Tags are immutable; pick a new name.", nullptr};
    o[rpc::Code::kPermissionDenied] = {
        "", "", "Creating tags needs write access to the slice.", nullptr};
    return o;
  }();
  return clibase::WithDomainErrorHints(err, kHints);
}

struct CreateFlags {
  std::string slice, commit, message;
};

// Sends one request inside a slice session and prints the tag from the answer, not from the flags.
// With --commit left out, the line can therefore still show the commit that was tagged.
Status RunCreate(clibase::App& app, const Context& ctx, const CreateFlags& f,
                 std::string_view name, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, f.slice, true,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::CreateTagRequest req;
        *req.mutable_slice() = ref;
        // Blanks around the name and the commit are dropped, while the message goes out as typed.
        // An empty commit is sent as such; no head is looked up here.
        req.set_name(strings::Trim(name));
        req.set_commit_id(strings::Trim(f.commit));
        req.set_message(f.message);
        auto got = s.Slice().CreateTag(s.Ctx(), req);
        if (!got) return Fail(TagError(got.error()));
        Output out = ToOutput(got->get());
        return clibase::WriteSchemaOutput(
            app.Stdout(), opts, out, [&]() -> Status {
              app.Stdout() << fmt::format("tagged {} as {} in {}\n",
                                          clibase::ShortID(out.commit_id),
                                          out.name, out.slice);
              return Ok();
            });
      });
}

// Prints the tags in the order in which the server sent them; nothing here sorts, so "newest
// first" rests on the answer.
Status RunList(clibase::App& app, const Context& ctx, std::string_view slice,
               const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, true,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::ListTagsRequest req;
        *req.mutable_slice() = ref;
        auto got = s.Slice().ListTags(s.Ctx(), req);
        if (!got) return Fail(TagError(got.error()));
        std::vector<Output> tags;
        for (const v1::Tag& t : (*got)->tags()) tags.push_back(ToOutput(&t));
        // The list is put together by hand under the key "tags". It starts as an empty array, so a
        // slice without tags gives {"tags":[]} and not null.
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          clibase::Json list = clibase::Json::array();
          for (const Output& t : tags) list.push_back(t);
          j["tags"] = std::move(list);
          return app.WriteJSONOutput(opts, j);
        }
        // The tag lines are the command's result: --quiet keeps them.
        for (const Output& t : tags) {
          // The columns are divided by tabs and the rows by line ends, so a control character in a
          // name would shift them if it were printed as it is.
          const std::string name = encoding::EscapeControls(t.name);
          // For a slice named home the line gets a second column with the tag's own slice: four
          // columns instead of three. The short commit id then stands third and not second, which
          // matters to scripts that cut the line.
          if (ref.slice() == "home" && !t.slice.empty()) {
            app.Stdout() << name << "\t" << t.slice << "\t"
                         << clibase::ShortID(t.commit_id) << "\t"
                         << t.created_at << "\n";
          } else {
            app.Stdout() << name << "\t" << clibase::ShortID(t.commit_id)
                         << "\t" << t.created_at << "\n";
          }
        }
        return Ok();
      });
}

}  // namespace

// Builds the group with its two subcommands. The builder is copied into the Run functions, which
// are called after this function has returned, so they must not refer to its local variables.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New("tag", "Create and list immutable slice tags (releases)");
  clibase::MarkSchemaGroup(&group->Annotations);
  // The group does nothing by itself: without a subcommand it hands over to RequireSubcommand,
  // with the help text as what to show.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("tag", [&cmd] { (void)cmd.Help(); });
  };

  auto create = b.New("create <name>",
                      "Tag a commit (default: the current head) for a slice");
  // Exactly one argument is demanded here, and Run relies on it when it reads args[0] without a
  // check.
  clibase::SetArgs(*create, clibase::ExactArgs(1,
                                               "vn tag create <name> [--slice "
                                               "account/slice] [--commit id] "
                                               "[--message text]"));
  // Parsing writes into this record through the pointers given to the flags, and Run reads it
  // later. Shared ownership through the copy in Run keeps it alive until then.
  auto f = std::make_shared<CreateFlags>();
  create->Flags().String(&f->slice, "slice", "",
                         "slice to tag; defaults to the workspace slice");
  create->Flags().String(&f->commit, "commit", "",
                         "native commit id; defaults to the current head");
  create->Flags().String(&f->message, "message", "", "tag message").Shorthand =
      "m";
  // Declares the output type for create. list has no such line, since it writes its JSON object
  // itself.
  clibase::WithSchemaOutput<Output>(&create->Annotations);
  create->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    return RunCreate(b.app(), cmd.Context(), *f, args[0], b.options());
  };
  // Ownership goes to the group, so flags, arguments and Run have to be set before this line.
  group->AddCommand(std::move(create));

  auto list = b.New("list", "List a slice's tags, newest first");
  clibase::SetArgs(*list,
                   clibase::NoArgs("vn tag list [--slice account/slice]"));
  // Held in the same way as the flags of create: the parser writes through the raw pointer, and
  // the copy in Run keeps the string alive.
  auto slice = std::make_shared<std::string>();
  list->Flags().String(slice.get(), "slice", "",
                       "slice; defaults to the workspace slice");
  list->Run = [b, slice](Command& cmd, const std::vector<std::string>&) {
    return RunList(b.app(), cmd.Context(), *slice, b.options());
  };
  group->AddCommand(std::move(list));
  return group;
}

}  // namespace vn::cmd::tag
