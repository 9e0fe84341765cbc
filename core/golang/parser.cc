/*
 * Parses one Go source file into a syntax tree plus a sorted error list. ParseFile creates the
 * ParsedFile that owns everything and runs a Parser writing into it. The Parser looks one token
 * ahead: tok_, lit_ and pos_ hold the current token, and Next moves on while gathering comments.
 * The Expect methods check and step over tokens, Error records complaints, and Advance skips to a
 * token where parsing can resume. Too many errors throw Bailout, which ParseSourceFile catches to
 * return the tree built so far.
 */
#include "core/golang/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/golang/parser_internal.h"
#include "core/golang/scanner.h"

namespace vn::golang {

std::string SyntaxError::String() const {
  if (pos.filename.empty() && !pos.IsValid()) return msg;
  return pos.String() + ": " + msg;
}

std::string ErrorListText(const std::vector<SyntaxError>& errors) {
  if (errors.empty()) return "";
  std::string s = errors.front().String();
  if (errors.size() > 1) {
    // The count leaves out the error already shown: three errors give "(and 2 more errors)".
    s += fmt::format(" (and {} more errors)", errors.size() - 1);
  }
  return s;
}

namespace parser_internal {

// Both comment fields describe only the current token, so a caller must copy lead_comment_ before
// stepping past a declaration's first token, and read line_comment_ right after ExpectSemi.
void Parser::Next() {
  lead_comment_ = nullptr;
  line_comment_ = nullptr;
  Pos prev = pos_;
  Next0();
  if (tok_ != Token::kComment) return;
  CommentGroup* comment = nullptr;
  int endline = 0;
  if (file_->PhysicalLine(pos_) == file_->PhysicalLine(prev)) {
    // On the line of the previous token: not a lead comment, but perhaps
    // that token's line comment.
    comment = ConsumeCommentGroup(0, endline);
    if (file_->PhysicalLine(pos_) != endline || tok_ == Token::kEOF) {
      line_comment_ = comment;
    }
  }
  // Forgets the group read above: if no other follows, endline + 1 is 0 and a trailing comment
  // cannot also become the next token's lead comment.
  endline = -1;
  while (tok_ == Token::kComment) comment = ConsumeCommentGroup(1, endline);
  if (endline + 1 == file_->PhysicalLine(pos_)) lead_comment_ = comment;
}

Comment* Parser::ConsumeComment(int& endline) {
  endline = file_->PhysicalLine(pos_);
  if (lit_.size() > 1 && lit_[1] == '*') {
    endline += static_cast<int>(std::count(lit_.begin(), lit_.end(), '\n'));
  }
  Comment* c = New<Comment>();
  c->slash = pos_;
  c->text = lit_;
  Next0();
  return c;
}

CommentGroup* Parser::ConsumeCommentGroup(int n, int& endline) {
  std::vector<Comment*> list;
  endline = file_->PhysicalLine(pos_);
  while (tok_ == Token::kComment && file_->PhysicalLine(pos_) <= endline + n) {
    list.push_back(ConsumeComment(endline));
  }
  CommentGroup* g = New<CommentGroup>();
  g->list = Copy(list);
  comments_.push_back(g);
  return g;
}

void Parser::Error(Pos pos, std::string msg) {
  Position epos = file_->PositionOf(pos);
  if (!options_.all_errors) {
    // An error on the line of the one before (the scanner's included) is
    // most likely a follow-on error.
    if (!errors_->empty() && errors_->back().pos.line == epos.line) return;
    // Unwinds the whole descent. State such as in_rhs_ is not restored on the way, which is
    // harmless because the parser does not run again.
    if (errors_->size() > 10) throw Bailout{};
  }
  errors_->push_back({std::move(epos), std::move(msg)});
}

void Parser::ErrorExpected(Pos pos, std::string_view what) {
  std::string msg = "expected " + std::string(what);
  // The current token is named only when the error is at it; for an earlier position tok_ would be
  // the wrong thing to quote.
  if (pos == pos_) {
    if (tok_ == Token::kSemicolon && lit_ == "\n") {
      msg += ", found newline";
    } else if (IsLiteral(tok_)) {
      msg += ", found " + std::string(lit_);
    } else {
      msg += ", found '" + std::string(TokenString(tok_)) + "'";
    }
  }
  Error(pos, std::move(msg));
}

Pos Parser::Expect(Token tok) {
  Pos pos = pos_;
  if (tok_ != tok) {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  Next();  // make progress
  return pos;
}

// Unlike Expect, stays on a token that does not match, leaving it to the caller.
Pos Parser::Expect2(Token tok) {
  Pos pos = pos_;
  if (tok_ == tok) {
    Next();
  } else {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  return pos;
}

Pos Parser::ExpectClosing(Token tok, std::string_view context) {
  if (tok_ != tok && tok_ == Token::kSemicolon && lit_ == "\n") {
    Error(pos_, "missing ',' before newline in " + std::string(context));
    Next();
  }
  return Expect(tok);
}

void Parser::ExpectSemi() {
  // A semicolon may be left out before a closing ")" or "}".
  if (tok_ == Token::kRparen || tok_ == Token::kRbrace) return;
  switch (tok_) {
    case Token::kComma:
      // A "," in place of a ";" is accepted with a complaint.
      ErrorExpected(pos_, "';'");
      [[fallthrough]];
    case Token::kSemicolon:
      Next();
      break;
    default:
      ErrorExpected(pos_, "';'");
      Advance(kStmtStart);
  }
}

bool Parser::AtComma(std::string_view context, Token follow) {
  if (tok_ == Token::kComma) return true;
  if (tok_ != follow) {
    std::string msg = "missing ','";
    if (tok_ == Token::kSemicolon && lit_ == "\n") msg += " before newline";
    Error(pos_, msg + " in " + std::string(context));
    // The caller's Next then drops the offending token, so its list loop moves on even on bad
    // input.
    return true;  // as if the comma were there
  }
  return false;
}

void Parser::Advance(const TokenSet& to) {
  for (; tok_ != Token::kEOF; Next()) {
    if (!to[static_cast<size_t>(tok_)]) continue;
    // Stop only after progress since the last stop, or at most ten times at
    // one place, so that two callers that both stop cannot loop forever.
    if (pos_ == sync_pos_ && sync_count_ < 10) {
      ++sync_count_;
      return;
    }
    // A token in the set is still skipped when the stops at this place are used up or it lies
    // before sync_pos_.
    if (pos_ > sync_pos_) {
      sync_pos_ = pos_;
      sync_count_ = 0;
      return;
    }
  }
}

Ident* Parser::ParseIdent() {
  Pos pos = pos_;
  std::string_view name = "_";
  if (tok_ == Token::kIdent) {
    name = lit_;
    Next();
  } else {
    // Reports and skips the wrong token; the "_" name spares callers a null check.
    Expect(Token::kIdent);
  }
  return NewIdent(pos, name);
}

std::vector<Ident*> Parser::ParseIdentList() {
  std::vector<Ident*> list{ParseIdent()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseIdent());
  }
  return list;
}

std::vector<Expr*> Parser::ParseExprList() {
  std::vector<Expr*> list{CheckExpr(ParseExpr())};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(CheckExpr(ParseExpr()));
  }
  return list;
}

// in_rhs_ makes ParseBinaryExpr read "=" as a mistyped "==", so it must be false for a left side.
// The old value returns because lists nest.
std::vector<Expr*> Parser::ParseList(bool in_rhs) {
  bool old = in_rhs_;
  in_rhs_ = in_rhs;
  std::vector<Expr*> list = ParseExprList();
  in_rhs_ = old;
  return list;
}

File* Parser::ParseSourceFile() {
  File* f = New<File>();
  f->file_start = file_->PosAt(0);
  f->file_end = file_->PosAt(file_->Size());
  std::vector<Decl*> decls;
  try {
    Next();
    // A file whose first token is already broken is most likely no Go
    // source at all.
    if (errors_->empty()) {
      // Taken before Expect, whose Next clears it.
      f->doc = lead_comment_;
      f->package = Expect(Token::kPackage);
      f->name = ParseIdent();
      ExpectSemi();
      if (errors_->empty()) {
        // Imports come first; a later one reaches ParseDecl, which reports it as no declaration.
        while (tok_ == Token::kImport) {
          decls.push_back(ParseGenDecl(Token::kImport));
        }
        while (tok_ != Token::kEOF) decls.push_back(ParseDecl(kDeclStart));
      }
    }
  } catch (const Bailout&) {
  }
  // Covers a stop before the name was read. The lists below keep what was finished before a
  // Bailout.
  if (f->name == nullptr) f->name = NewIdent(kNoPos, "");
  f->decls = Copy(decls);
  f->imports = Copy(imports_);
  f->comments = Copy(comments_);
  return f;
}

}  // namespace parser_internal

std::unique_ptr<ParsedFile> ParseFile(std::string filename, std::string content,
                                      const ParseOptions& options) {
  auto parsed = std::unique_ptr<ParsedFile>(new ParsedFile());
  parsed->source_ =
      std::make_unique<SourceFile>(std::move(filename), std::move(content));
  parser_internal::Parser parser(parsed->source_.get(), parsed->arena_,
                                 &parsed->strings_, options, &parsed->errors_);
  parsed->file_ = parser.ParseSourceFile();
  // Errors are not always found in source order: ParseValueSpec reports a missing value at the
  // first name after reading the whole spec. ErrorListText shows the front one, so order matters.
  std::stable_sort(parsed->errors_.begin(), parsed->errors_.end(),
                   [](const SyntaxError& a, const SyntaxError& b) {
                     if (a.pos.filename != b.pos.filename) {
                       return a.pos.filename < b.pos.filename;
                     }
                     if (a.pos.line != b.pos.line) {
                       return a.pos.line < b.pos.line;
                     }
                     if (a.pos.column != b.pos.column) {
                       return a.pos.column < b.pos.column;
                     }
                     return a.msg < b.msg;
                   });
  return parsed;
}

}  // namespace vn::golang
