// The `fs` command tree, and the bodies of the commands that make one edit:
// mkdir, write and touch (each with its up-to-date check), mv and rm.
#include <iterator>
#include <sstream>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/fs/fs.h"
#include "cli/internal/cmd/fs/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/objectid/objectid.h"

namespace vn::cmd::fs {

using clibase::UserError;
using command::Command;

namespace {

using Builder = clibase::CommandBuilder<Deps>;
// The value of the tree's persistent --no-submit flag.
using NoSubmit = std::shared_ptr<bool>;

// Call this only while a command runs: no_submit is read here, and before flag parsing it still
// holds the default false. The values fill ApplyOptions by position, so their order must follow
// that struct. The blank title makes the Mutator generate one from the operation and the paths, 0
// means no skipped paths, and ListCommand keeps its default "vn fs ls".
ApplyOptions applyOptions(const Builder& b, const NoSubmit& no_submit) {
  return ApplyOptions{b.options(), *no_submit, "", 0};
}

// Looks before it writes: a directory that is already there is reported as up to date, and no
// changeset is made. Only a missing one becomes a single "mkdir" edit.
Status runMkdir(const Builder& b, const NoSubmit& ns, const Context& ctx,
                std::string_view path) {
  // The callback borrows path, ctx and the flags by reference, so it may only run before
  // withHomeMutator returns. The same holds for the other callbacks here.
  return withHomeMutator(
      b.app(), b.deps(), ctx, [&](clibase::Session& s, Mutator& m) -> Status {
        // The false refuses an included path itself: with the root /alice, mkdir /alice fails here
        // while mkdir /alice/docs goes on. The lookup and the edit then share one normalised
        // spelling of the path.
        VN_TRY(target, NormalizeHomePath(m.Slice(), path, false));
        VN_TRY(exists, remoteDirExists(s.AuthCtx(ctx), s.Repository(), target));
        if (exists) return m.WriteUpToDateWithSkipped("mkdir", 0, b.options());
        std::vector<v1::FileEdit> edits(1);
        edits[0].set_op("mkdir");
        edits[0].set_path(target);
        return m.ApplyWithOptions(ctx, "mkdir", edits, applyOptions(b, ns));
      });
}

// touch creates only a missing file: an existing one keeps its content.
Status runWrite(const Builder& b, const NoSubmit& ns, const Context& ctx,
                std::string_view path, std::string_view content, bool touch) {
  // Write and touch share this body and differ only in the check made before the upload. Both
  // report the operation as "write".
  return withHomeMutator(
      b.app(), b.deps(), ctx, [&](clibase::Session& s, Mutator& m) -> Status {
        VN_TRY(target, NormalizeHomePath(m.Slice(), path, false));
        const Context auth = s.AuthCtx(ctx);
        if (touch) {
          // Anything at the path counts as present, a folder included, so touching an existing
          // folder also ends as up to date and leaves it alone.
          VN_TRY(entry, remoteEntryAtMain(auth, s.Repository(), target));
          if (entry) return m.WriteUpToDateWithSkipped("write", 0, b.options());
        } else {
          // A folder at the target ends the command here with the refusal that names
          // kRemoveCommand. A missing target is no error: it yields a null entry, which the
          // comparison below takes as no match.
          VN_TRY(entry, FileTargetAtMain(auth, s.Repository(), target, "",
                                         kRemoveCommand));
          // Both content and mode must match, because the upload produces a 0100644 file. Equal
          // bytes stored with mode 0100755 are therefore written again, which resets the mode;
          // equal bytes with mode 0100644 end here without a changeset.
          if (fileEntryMatches(entry.get(), objectid::RawContentHash(content),
                               0100644)) {
            return m.WriteUpToDateWithSkipped("write", 0, b.options());
          }
        }
        // The blob goes up only after the checks, so an unchanged or refused target sends no
        // content. It must precede the apply, since the resulting edit refers to the uploaded
        // blob.
        VN_TRY(edit, UploadFileEdit(auth, s.Blob(), m.Slice().ref(), target,
                                    content));
        std::vector<v1::FileEdit> edits{std::move(edit)};
        return m.ApplyWithOptions(ctx, "write", edits, applyOptions(b, ns));
      });
}

// Applies ready-made edits without any check of the remote state first. The paths may be as the
// user typed them, because ApplyWithOptions normalises them in place; edits is taken by value so
// that this rewriting stays local.
Status runHomeMutation(const Builder& b, const NoSubmit& ns, const Context& ctx,
                       std::string_view operation,
                       std::vector<v1::FileEdit> edits) {
  return withHomeMutator(
      b.app(), b.deps(), ctx, [&](clibase::Session&, Mutator& m) -> Status {
        return m.ApplyWithOptions(ctx, operation, edits, applyOptions(b, ns));
      });
}

// A move onto a folder would replace it, so it is refused as a write there
// is, and so is a folder moved onto a file; a file onto a file (or onto
// nothing) the server judges.
Status runMove(const Builder& b, const NoSubmit& ns, const Context& ctx,
               std::string_view from, std::string_view to) {
  return withHomeMutator(
      b.app(), b.deps(), ctx, [&](clibase::Session& s, Mutator& m) -> Status {
        std::vector<v1::FileEdit> edits(1);
        // A rename carries its source in old_path and its destination in path; swapping them would
        // reverse the move.
        edits[0].set_op("rename");
        edits[0].set_old_path(std::string(from));
        edits[0].set_path(std::string(to));
        // Has to come before the apply, so that a refused move leaves no changeset behind. With a
        // folder at /alice/docs, moving /alice/a.txt to /alice/docs is refused and the hint offers
        // /alice/docs/a.txt. The call also normalises both paths in place, and the apply below
        // gets them in that form.
        VN_CHECK_OK(RefuseReplacingMove(s.AuthCtx(ctx), s.Repository(),
                                        m.Slice(), edits, kRemoveCommand));
        return m.ApplyWithOptions(ctx, "mv", edits, applyOptions(b, ns));
      });
}

std::unique_ptr<Command> lsCommand(const Builder& b) {
  auto c = b.New("ls [remote-path]",
                 "List a remote directory or file in the signed-in home "
                 "slice",
                 clibase::MaxArgs(1, "vn fs ls [remote-path]"));
  c->Long =
      "List a remote directory or file in your home slice.\n\n"
      "Without a path it lists the root of your signed-in home slice (for "
      "user\nalice that is /alice, not your local home directory). A given "
      "path must be\nan absolute remote path under that root, for example "
      "/alice/notes.";
  // First is recursive, second is long; both start false. The flags write through raw pointers
  // after this function has returned, so the pair lives on the heap and the Run closure's copy of
  // the pointer keeps it alive.
  auto flags = std::make_shared<std::pair<bool, bool>>();
  c->Flags()
      .Bool(&flags->first, "recursive", false,
            "list subdirectories recursively")
      .Shorthand = "R";
  c->Flags()
      .Bool(&flags->second, "long", false,
            "show mode, size, and short content hash")
      .Shorthand = "l";
  clibase::WithSchemaOutput<ListOutput>(&c->Annotations);
  c->Run = [b, flags](Command& cmd, const std::vector<std::string>& args) {
    // A missing argument is passed on as an empty path, which stands for the root of the home
    // slice.
    return runList(b.app(), cmd.Context(), args.empty() ? "" : args[0],
                   flags->first, flags->second, b.options());
  };
  return c;
}

std::unique_ptr<Command> writeCommand(const Builder& b, const NoSubmit& ns) {
  auto c = b.New("write <absolute-path> (--text text|--stdin)",
                 "Create or replace a remote file",
                 clibase::ExactArgs(1,
                                    "vn fs write /account/path --text "
                                    "text"));
  auto text = std::make_shared<std::string>();
  auto from_stdin = std::make_shared<bool>(false);
  c->Flags().String(text.get(), "text", "", "file content");
  c->Flags().Bool(from_stdin.get(), "stdin", false,
                  "read file content from stdin");
  clibase::WithSchemaOutput<FileMutationOutput>(&c->Annotations);
  c->Run = [b, ns, text, from_stdin](Command& cmd,
                                     const std::vector<std::string>& args) {
    std::string content;
    // An empty --text cannot be told from an absent one, so --text "" is rejected too. Empty
    // content can still be written with --stdin and no input, or created with touch.
    if (!*from_stdin) {
      if (text->empty()) {
        return Status(Fail(UserError("invalid_args", "file content is required",
                                     "Pass --text text or --stdin.")));
      }
      content = *text;
    } else {
      if (!text->empty()) {
        return Status(
            Fail(UserError("invalid_args", "use --text or --stdin, not both",
                           "Run vn fs write /account/path --text "
                           "text.")));
      }
      std::istream& in = b.app().Stdin();
      // Stream buffer iterators take the input byte for byte up to its end: no whitespace is
      // skipped and a trailing newline stays part of the file. The whole content is held in
      // memory.
      content.assign(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
      if (in.bad()) return Status(Fail("read standard input failed"));
    }
    return runWrite(b, ns, cmd.Context(), args[0], content, false);
  };
  return c;
}

std::unique_ptr<Command> uploadCommand(const Builder& b, const NoSubmit& ns) {
  auto c = b.New("upload <local-path> <absolute-remote-path>",
                 "Upload a local file or directory into the home slice",
                 clibase::ExactArgs(
                     2, "vn fs upload ./local /account/path [--recursive]"));
  c->Long =
      "Upload a local file or directory into your home slice.\n\n"
      "Files whose content hash and mode already match the remote slice are "
      "skipped\nunless --force is set. Use --exclude to omit paths "
      "(repeatable), --dry-run to\npreview changes, and --delete with "
      "--recursive to remove remote files absent locally.";
  auto up = std::make_shared<uploadOptions>();
  c->Flags()
      .Bool(&up->Recursive, "recursive", false,
            "upload a directory recursively")
      .Shorthand = "r";
  // The default set here takes the place of the 0 that uploadOptions starts with.
  c->Flags().Int(&up->Concurrency, "concurrency",
                 transfer::DefaultUploadConcurrency(),
                 "maximum concurrent file uploads");
  c->Flags().StringArray(&up->Exclude, "exclude", {},
                         "glob pattern to exclude relative to the local source "
                         "(repeatable)");
  c->Flags()
      .String(&up->Message, "message", "",
              "custom changeset title for the upload")
      .Shorthand = "m";
  c->Flags().Bool(&up->DryRun, "dry-run", false,
                  "preview which files would be added, modified, deleted, or "
                  "skipped without uploading");
  c->Flags().Bool(&up->Delete, "delete", false,
                  "with --recursive, delete remote files under the "
                  "destination that do not exist locally");
  c->Flags().Bool(&up->Force, "force", false,
                  "upload all local files even when remote content already "
                  "matches");
  clibase::WithSchemaOutput<FileMutationOutput>(&c->Annotations);
  c->Run = [b, ns, up](Command& cmd, const std::vector<std::string>& args) {
    // Works on a copy, so the tree-wide --no-submit value can be merged in without changing the
    // options the flags are bound to. The merge waits until the run because the flag is not parsed
    // yet when the tree is built.
    uploadOptions o = *up;
    o.NoSubmit = *ns;
    return runUpload(b.app(), b.deps(), cmd.Context(), args[0], args[1],
                     b.options(), o);
  };
  return c;
}

// Only compares, so unlike the upload it takes neither the no-submit flag nor the Deps.
std::unique_ptr<Command> diffCommand(const Builder& b) {
  auto c = b.New(
      "diff <local-path> <absolute-remote-path>",
      "Compare a local file or directory against a remote home slice path",
      clibase::ExactArgs(2,
                         "vn fs diff ./local /account/path [--exclude glob]"));
  auto exclude = std::make_shared<std::vector<std::string>>();
  c->Flags().StringArray(exclude.get(), "exclude", {},
                         "glob pattern to exclude relative to the local source "
                         "(repeatable)");
  clibase::WithSchemaOutput<DiffOutput>(&c->Annotations);
  c->Run = [b, exclude](Command& cmd, const std::vector<std::string>& args) {
    return runDiff(b.app(), cmd.Context(), args[0], args[1], b.options(),
                   *exclude);
  };
  return c;
}

}  // namespace

std::unique_ptr<Command> NewCommand(std::shared_ptr<clibase::App> app,
                                    const clibase::Options& options,
                                    Deps deps) {
  // app and deps are moved from here on; reach them through b. The Run closures capture b by
  // value, as this local is gone by the time a command runs.
  const Builder b(std::move(app), options, std::move(deps));
  // One bool serves the whole tree. The mutating subcommands capture copies of this pointer, which
  // keeps the flag's target alive after this function returns; ls, cat and diff do not read it.
  auto ns = std::make_shared<bool>(false);
  auto group = b.New("fs", "Read and mutate files in the signed-in home slice");
  group->Aliases = {"file"};
  group->Long =
      "Read and change files in your home slice. Each change is a changeset "
      "that is submitted\nand landed at once; --no-submit leaves it open for "
      "review instead.";
  group->PersistentFlags().Bool(
      ns.get(), "no-submit", false,
      "open the changeset for review instead of submitting it");
  clibase::MarkSchemaGroup(&group->Annotations);
  // Runs when fs is given without a subcommand. The help callback borrows cmd, so it is valid only
  // during this call.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("fs", [&cmd] { (void)cmd.Help(); });
  };

  group->AddCommand(lsCommand(b));

  auto cat = b.New("cat <absolute-path>", "Print a remote file",
                   clibase::ExactArgs(1, "vn fs cat /account/path"));
  clibase::WithSchemaOutput<CatOutput>(&cat->Annotations);
  cat->Run = [b](Command& cmd, const std::vector<std::string>& args) {
    return runCat(b.app(), cmd.Context(), args[0], b.options());
  };
  // Ownership passes to the group and cat is null afterwards, so annotations and Run must be set
  // before this line.
  group->AddCommand(std::move(cat));

  auto mkdir = b.New("mkdir <absolute-path>", "Create a remote directory",
                     clibase::ExactArgs(1, "vn fs mkdir /account/path"));
  clibase::WithSchemaOutput<FileMutationOutput>(&mkdir->Annotations);
  mkdir->Run = [b, ns](Command& cmd, const std::vector<std::string>& args) {
    return runMkdir(b, ns, cmd.Context(), args[0]);
  };
  group->AddCommand(std::move(mkdir));

  auto touch = b.New("touch <absolute-path>", "Create an empty remote file",
                     clibase::ExactArgs(1, "vn fs touch /account/path"));
  clibase::WithSchemaOutput<FileMutationOutput>(&touch->Annotations);
  touch->Run = [b, ns](Command& cmd, const std::vector<std::string>& args) {
    // The true selects the create-only branch of runWrite; with false, the empty content would
    // overwrite an existing file.
    return runWrite(b, ns, cmd.Context(), args[0], "", true);
  };
  group->AddCommand(std::move(touch));

  group->AddCommand(writeCommand(b, ns));
  group->AddCommand(uploadCommand(b, ns));
  group->AddCommand(diffCommand(b));

  auto mv = b.New("mv <absolute-old-path> <absolute-new-path>",
                  "Rename or move a remote file or directory",
                  clibase::ExactArgs(2, "vn fs mv /account/old /account/new"));
  clibase::WithSchemaOutput<FileMutationOutput>(&mv->Annotations);
  mv->Run = [b, ns](Command& cmd, const std::vector<std::string>& args) {
    return runMove(b, ns, cmd.Context(), args[0], args[1]);
  };
  group->AddCommand(std::move(mv));

  auto rm = b.New("rm <absolute-path>", "Delete a remote file or directory",
                  clibase::ExactArgs(1, "vn fs rm /account/path"));
  clibase::WithSchemaOutput<FileMutationOutput>(&rm->Annotations);
  rm->Run = [b, ns](Command& cmd, const std::vector<std::string>& args) {
    // One "delete" edit serves files and directories alike, with no question asked and no
    // recursive flag. The path stays as typed until ApplyWithOptions normalises it.
    std::vector<v1::FileEdit> edits(1);
    edits[0].set_op("delete");
    edits[0].set_path(args[0]);
    return runHomeMutation(b, ns, cmd.Context(), "rm", std::move(edits));
  };
  group->AddCommand(std::move(rm));
  return group;
}

}  // namespace vn::cmd::fs
