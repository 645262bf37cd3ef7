#pragma once
// TDialect: the rules a file is read by, as one value that every reader of the file holds (the
// page view, the cursors, the row index, the walk's range starts, the columns, the writer):
// the separator and the quoting (the default rules, or standard quoting: RFC 4180).
//
//     TDialect(',', true).Quoted() == true    TDialect('"', true).Quoted() == false
//     TDialect(',', false).Text(Item) == PlainView(Item)

#include <string_view>

#include "csv/rows.h"

namespace marlow {

class TDialect {
 public:
  constexpr TDialect() = default;
  constexpr explicit TDialect(char Separator, bool StandardQuoting = false)
      : FSeparator(Separator),
        FStandardQuoting(StandardQuoting),
        FQuoted(StandardQuoting && Separator != '\n' && Separator != '\r' && Separator != '"') {}

  char Separator() const { return FSeparator; }
  // Standard quoting was asked for; it holds only where Quoted says so.
  bool StandardQuotingAsked() const { return FStandardQuoting; }
  // Whether records are read by standard quoting: asked for, with a separator that is none of
  // LF, CR and the quote (with those the default rules hold whatever was asked).
  bool Quoted() const { return FQuoted; }
  // Whether the kernel's one-pass step can take the separator; LF, CR and the quote go by the
  // byte loop.
  bool Steps() const { return FSeparator != '\n' && FSeparator != '\r' && FSeparator != '"'; }

  TDialect WithSeparator(char Separator) const { return TDialect(Separator, FStandardQuoting); }
  TDialect WithStandardQuoting(bool On) const { return TDialect(FSeparator, On); }

  // A field's text: under standard quoting exactly its bytes as the cut left them (the last may
  // be a line break or a comma); under the default rules PlainView, one trailing LF, CR or comma
  // left out.
  std::string_view Text(const TCsvDataItem& Item) const {
    return FQuoted ? RawView(Item) : PlainView(Item);
  }

  bool operator==(const TDialect&) const = default;

 private:
  char FSeparator = ',';
  bool FStandardQuoting = false;
  bool FQuoted = false;
};

}  // namespace marlow
