#include "sql/statements.h"

#include <cstdint>
#include <initializer_list>

namespace dorvan::sql {

namespace {

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (EqualsNoCase(word, w)) return true;
  return false;
}

// The words the cut looks at; every other word is kOther.
enum class Kw : std::uint8_t {
  kOther,
  // may begin a statement
  kSelect, kInsert, kUpdate, kDelete, kMerge, kWith, kCreate, kAlter, kDrop, kTruncate, kBegin, kCommit, kRollback,
  kPrint, kRaiserror, kDeclare, kUse, kSet,
  // shape a statement
  kCase, kEnd, kIf, kWhile, kAs, kValues, kDefault, kExec, kExecute,
};

// One look at the length and the first letter, then one comparison at most.
Kw Classify(std::string_view w) {
  if (w.size() < 2 || w.size() > 9) return Kw::kOther;
  auto is = [&](std::string_view keyword, Kw kw) { return EqualsNoCase(w, keyword) ? kw : Kw::kOther; };
  const char first = static_cast<char>(w[0] | 0x20);
  switch (w.size()) {
    case 2:
      if (first == 'a') return is("as", Kw::kAs);
      if (first == 'i') return is("if", Kw::kIf);
      return Kw::kOther;
    case 3:
      if (first == 's') return is("set", Kw::kSet);
      if (first == 'e') return is("end", Kw::kEnd);
      if (first == 'u') return is("use", Kw::kUse);
      return Kw::kOther;
    case 4:
      if (first == 'w') return is("with", Kw::kWith);
      if (first == 'c') return is("case", Kw::kCase);
      if (first == 'd') return is("drop", Kw::kDrop);
      if (first == 'e') return is("exec", Kw::kExec);
      return Kw::kOther;
    case 5:
      if (first == 'a') return is("alter", Kw::kAlter);
      if (first == 'b') return is("begin", Kw::kBegin);
      if (first == 'm') return is("merge", Kw::kMerge);
      if (first == 'w') return is("while", Kw::kWhile);
      if (first == 'p') return is("print", Kw::kPrint);
      return Kw::kOther;
    case 6:
      switch (first) {
        case 's': return is("select", Kw::kSelect);
        case 'i': return is("insert", Kw::kInsert);
        case 'u': return is("update", Kw::kUpdate);
        case 'd': return is("delete", Kw::kDelete);
        case 'c': return EqualsNoCase(w, "create") ? Kw::kCreate : is("commit", Kw::kCommit);
        case 'v': return is("values", Kw::kValues);
        default: return Kw::kOther;
      }
    case 7:
      if (first == 'e') return is("execute", Kw::kExecute);
      if (first == 'd') return EqualsNoCase(w, "default") ? Kw::kDefault : is("declare", Kw::kDeclare);
      return Kw::kOther;
    case 8:
      if (first == 'r') return is("rollback", Kw::kRollback);
      if (first == 't') return is("truncate", Kw::kTruncate);
      return Kw::kOther;
    case 9:
      return first == 'r' ? is("raiserror", Kw::kRaiserror) : Kw::kOther;
    default: return Kw::kOther;
  }
}

bool MayBegin(Kw kw) { return (kw >= Kw::kSelect && kw <= Kw::kSet) || kw == Kw::kExec || kw == Kw::kExecute; }
bool IsQueryWord(Kw kw) {
  return kw == Kw::kSelect || kw == Kw::kInsert || kw == Kw::kUpdate || kw == Kw::kDelete || kw == Kw::kMerge;
}

// What the statement under way lets the next words do.
enum class Mode {
  kPlain,
  kInsert,   // an INSERT before its source: the next select is that source
  kWith,     // a CTE before its body: the next select/insert/update/delete/merge is that body
  kTrigger,  // a CREATE TRIGGER until the END of its body: nothing is cut
  kToEnd,    // a procedure, function, IF or WHILE: runs to the end of the batch
};

class Cutter {
 public:
  Cutter(std::string_view s, const std::vector<Token>& t) : s_(s), toks_(t), n_(t.size()) {}

  StatementCuts Run() {
    StatementCuts out;
    // Only the last token can be left open: it runs to the end of the text.
    if (n_ > 0 && !IsTerminated(s_, toks_.back())) return out;
    for (size_t k = 0; k < n_; ++k) {
      const Token& t = toks_[k];
      if (IsTrivia(t.kind)) continue;
      switch (t.kind) {
        case TokenKind::kGo: StartStatement(); continue;
        case TokenKind::kOperator:
          if (IsOp(k, "(")) {
            ++depth_;
          } else if (IsOp(k, ")")) {
            if (--depth_ < 0) return {};
          } else if (IsOp(k, ";") && depth_ == 0 && blocks_ == 0 && mode_ != Mode::kToEnd &&
                     mode_ != Mode::kTrigger) {
            out.ends.push_back(k);
            StartStatement();
            prev_ = k;
            continue;
          }
          break;
        case TokenKind::kWord: Word(k, out); break;
        default: break;
      }
      start_ = false;
      prev_ = k;
    }
    if (depth_ != 0 || blocks_ != 0) return {};
    return out;
  }

 private:
  std::string_view Text(size_t k) const { return TokenText(s_, toks_[k]); }
  bool IsWord(size_t k, std::string_view w) const { return k < n_ && IsKeyword(s_, toks_[k], w); }
  bool IsOp(size_t k, std::string_view op) const {
    return k < n_ && toks_[k].kind == TokenKind::kOperator && Text(k) == op;
  }
  size_t Next(size_t k) const { return SkipTrivia(toks_, k + 1); }
  bool IsName(size_t k) const {
    if (k >= n_) return false;
    TokenKind kind = toks_[k].kind;
    return kind == TokenKind::kWord || kind == TokenKind::kBracketName || kind == TokenKind::kQuotedName ||
           kind == TokenKind::kBacktickName;
  }
  size_t Matching(size_t open) const { return MatchingParen(s_, toks_, open); }

  void StartStatement() {
    start_ = true;
    mode_ = Mode::kPlain;
    prev_ = n_;
  }

  // "with [recursive] name [(columns)] as (": a CTE, not a table hint,
  // WITH TIES or a WITH option.
  bool IsCte(size_t k) const {
    size_t j = Next(k);
    if (IsWord(j, "recursive")) j = Next(j);
    if (!IsName(j)) return false;
    j = Next(j);
    if (IsOp(j, "(")) j = Next(Matching(j));
    return IsWord(j, "as") && IsOp(Next(j), "(");
  }

  // BEGIN that starts a transaction rather than a block.
  bool IsTransactionBegin(size_t k) const {
    size_t j = Next(k);
    return j >= n_ || IsOp(j, ";") || toks_[j].kind == TokenKind::kGo ||
           IsOneOf(Text(j), {"tran", "transaction", "distributed", "deferred", "immediate", "exclusive"});
  }

  // The kind of object after CREATE / ALTER / DROP, over "or alter", "unique"
  // and the like.
  std::string_view ObjectKind(size_t k) const {
    size_t j = Next(k);
    for (int words = 0; words < 4 && j < n_ && toks_[j].kind == TokenKind::kWord; ++words, j = Next(j)) {
      std::string_view w = Text(j);
      if (IsOneOf(w, {"table", "view", "index", "trigger", "procedure", "proc", "function", "schema", "database",
                      "type", "sequence", "synonym", "user", "role", "login", "statistics", "default", "rule"}))
        return w;
    }
    return {};
  }

  // The word at k may begin a statement here (depth 0, outside blocks).
  bool BeginsStatement(size_t k, Kw kw) const {
    if (prev_ < n_) {
      if (IsOp(prev_, ".")) return false;
      if (toks_[prev_].kind == TokenKind::kWord &&
          IsOneOf(Text(prev_), {"union", "except", "intersect", "all", "distinct", "as", "or", "for", "of",
                                "then", "else", "conflict", "explain", "plan", "before", "after", "instead"}))
        return false;
      // on delete / on update of a foreign key
      if (IsWord(prev_, "on") && (kw == Kw::kDelete || kw == Kw::kUpdate)) return false;
    }
    switch (kw) {
      case Kw::kSelect: return mode_ != Mode::kWith && mode_ != Mode::kInsert;
      case Kw::kInsert:
      case Kw::kUpdate:
      case Kw::kDelete: return mode_ != Mode::kWith;
      case Kw::kWith: return IsCte(k);
      case Kw::kCreate:
      case Kw::kCommit:
      case Kw::kRollback: return true;
      case Kw::kAlter:
      case Kw::kDrop: return !ObjectKind(k).empty();
      case Kw::kTruncate: return IsWord(Next(k), "table");
      case Kw::kBegin: return IsTransactionBegin(k);
      case Kw::kPrint:
      case Kw::kRaiserror:
      case Kw::kDeclare:
      case Kw::kUse: return true;
      case Kw::kExec:
      case Kw::kExecute: return mode_ != Mode::kInsert;  // insert into t exec p
      case Kw::kSet: {
        // SET of an option, not the SET of an UPDATE.
        const size_t option = Next(k);
        return option < n_ && toks_[option].kind == TokenKind::kWord && !IsOp(Next(option), "=") &&
               IsOneOf(Text(option), {"identity_insert", "nocount", "ansi_nulls", "quoted_identifier", "xact_abort",
                                      "dateformat", "ansi_padding", "ansi_warnings", "arithabort",
                                      "concat_null_yields_null", "numeric_roundabort", "transaction", "language",
                                      "lock_timeout", "deadlock_priority", "rowcount", "textsize", "datefirst",
                                      "implicit_transactions", "statistics", "noexec", "ansi_null_dflt_on"});
      }
      default: return false;  // merge is not cut: its statement ends with ";"
    }
  }

  // The mode a statement's first word (or a CTE's body) sets.
  void Enter(size_t k, Kw kw) {
    switch (kw) {
      case Kw::kInsert: mode_ = Mode::kInsert; break;
      case Kw::kWith:
        if (IsCte(k)) mode_ = Mode::kWith;
        break;
      case Kw::kCreate:
      case Kw::kAlter: {
        std::string_view kind = ObjectKind(k);
        if (IsOneOf(kind, {"procedure", "proc", "function"})) mode_ = Mode::kToEnd;
        else if (EqualsNoCase(kind, "trigger")) mode_ = Mode::kTrigger;
        break;
      }
      case Kw::kIf:
      case Kw::kWhile: mode_ = Mode::kToEnd; break;
      default: break;
    }
  }

  void Word(size_t k, StatementCuts& out) {
    const Kw kw = Classify(Text(k));
    if (kw == Kw::kOther) return;
    if (depth_ == 0 && blocks_ == 0 && !start_ && mode_ != Mode::kToEnd && mode_ != Mode::kTrigger && MayBegin(kw) &&
        BeginsStatement(k, kw)) {
      out.cuts.push_back(k);
      StartStatement();
    }
    if (start_) {
      Enter(k, kw);
    } else if (depth_ == 0) {
      if (mode_ == Mode::kWith && IsQueryWord(kw)) {
        mode_ = Mode::kPlain;
        Enter(k, kw);
      } else if (mode_ == Mode::kInsert && (kw == Kw::kSelect || kw == Kw::kValues || kw == Kw::kDefault ||
                                            kw == Kw::kExec || kw == Kw::kExecute)) {
        mode_ = Mode::kPlain;
      } else if (mode_ == Mode::kPlain && kw == Kw::kWith && prev_ < n_ && IsWord(prev_, "as")) {
        Enter(k, kw);  // create view v as with ...
      } else if (mode_ == Mode::kTrigger && blocks_ == 0 && kw == Kw::kAs) {
        mode_ = Mode::kToEnd;  // a trigger body after AS runs to the end of the batch
      }
    }
    if (kw == Kw::kCase || (kw == Kw::kBegin && !(start_ && IsTransactionBegin(k)))) {
      ++blocks_;
    } else if (kw == Kw::kEnd && blocks_ > 0) {
      if (--blocks_ == 0 && mode_ == Mode::kTrigger) mode_ = Mode::kPlain;
    }
  }

  std::string_view s_;
  const std::vector<Token>& toks_;
  size_t n_;
  int depth_ = 0, blocks_ = 0;
  bool start_ = true;
  Mode mode_ = Mode::kPlain;
  size_t prev_ = n_;  // the last token that is no blank or comment; n_ at a statement's start
};

}  // namespace

StatementCuts FindStatementCuts(std::string_view text, const std::vector<Token>& tokens) {
  return Cutter(text, tokens).Run();
}

bool MayBeginStatement(std::string_view w) { return MayBegin(Classify(w)); }

std::vector<std::string_view> SplitStatements(std::string_view text) {
  const std::vector<Token> tokens = Tokenize(text);
  const StatementCuts cuts = FindStatementCuts(text, tokens);
  std::vector<std::string_view> out;
  size_t first = tokens.size(), last = 0;
  auto close = [&] {
    if (first < tokens.size()) out.push_back(text.substr(tokens[first].begin, tokens[last].end - tokens[first].begin));
    first = tokens.size();
  };
  size_t cut = 0, end = 0;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (IsTrivia(tokens[k].kind)) continue;
    if (tokens[k].kind == TokenKind::kGo) {
      close();
      continue;
    }
    if (cut < cuts.cuts.size() && cuts.cuts[cut] == k) {
      close();
      ++cut;
    }
    if (first == tokens.size()) {
      if (end < cuts.ends.size() && cuts.ends[end] == k) {  // an empty statement
        ++end;
        continue;
      }
      first = k;
    }
    last = k;
    if (end < cuts.ends.size() && cuts.ends[end] == k) {
      close();
      ++end;
    }
  }
  close();
  return out;
}

}  // namespace dorvan::sql
