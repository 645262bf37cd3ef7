// The row splitter's rules stated byte by byte, and the header splitter. The kernels cut rows
// far quicker; this loop is what they are checked against.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csvreader.h"

namespace marlow {

int32_t SplitLineReference(TCsvDataItem* Fields, int32_t N, const char* Start, const char* End,
                           char D, int32_t& Count) {
  std::memset(static_cast<void*>(Fields), 0, sizeof(TCsvDataItem) * static_cast<size_t>(N));
  const char* p = Start;
  int32_t i = 0;
  for (;;) {
    const char* F = p;
    const char* L;
    // Unquoted so far: the field ends at the separator; its first quote opens quoting wherever
    // it stands and drops the bytes before it.
    for (;;) {
      if (p == End) {
        L = End - 1;
        break;
      }
      const char c = *p;
      if (c == D) {
        L = p - 1;
        ++p;
        goto Complete;
      }
      if (c == '"') {
        F = ++p;
        // Quoted: only a quote directly followed by the separator closes the field.
        for (;;) {
          const char* q =
              static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(End - p)));
          if (q == nullptr) {
            p = End;
            L = End - 1;
            break;
          }
          if (q + 1 < End && q[1] == D) {
            L = q - 1;
            p = q + 2;
            goto Complete;
          }
          p = q + 1;
        }
        break;
      }
      ++p;
    }
  Complete:
    if (i >= N) {
      // A field without a column: the last column takes the rest of the line as it stands.
      Fields[N - 1].Last = End - 1;
      Count = N;
      return N + 1;
    }
    if (p == End && L >= F && *L == '"') --L;
    Fields[i].First = F;
    Fields[i].Last = L;
    ++i;
    if (p == End) {
      Count = i;
      return i;
    }
  }
}

std::vector<std::string> SplitRecordReference(std::string_view Record, char D) {
  enum { FieldStart, InField, InQuotes, QuoteInQuotes } S = FieldStart;
  std::vector<std::string> Texts;
  std::string Text;
  auto Push = [&] {
    Texts.push_back(Text);
    Text.clear();
    S = FieldStart;
  };
  for (const char c : Record) {
    switch (S) {
      case FieldStart:
        if (c == '"') {
          S = InQuotes;
        } else if (c == D) {
          Push();
        } else {
          Text += c;
          S = InField;
        }
        break;
      case InField:
        if (c == D)
          Push();
        else
          Text += c;
        break;
      case InQuotes:
        if (c == '"')
          S = QuoteInQuotes;
        else
          Text += c;
        break;
      case QuoteInQuotes:
        if (c == '"') {
          Text += c;
          S = InQuotes;
        } else if (c == D) {
          Push();
        } else {
          Text += c;
          S = InField;
        }
        break;
    }
  }
  // A separator that ends the record begins no field.
  if (S != FieldStart || Texts.empty()) Push();
  return Texts;
}

const char* ScanQuotedReference(const char* Start, const char* End, char D, TQuoteRun& Run,
                                int64_t Stop) {
  using S_ = TQuoteState;
  for (const char* p = Start; p < End; ++p) {
    const char c = *p;
    const S_ S = Run.State;
    const bool Quoted = S == S_::InQuotes;
    if (c == '\n' && !Quoted) {
      Run.State = S_::RecordStart;
      if (++Run.Ends >= Stop) return p;
      continue;
    }
    if (Quoted) {
      if (c == '"') Run.State = S_::QuoteInQuotes;
      if (c == '\n') Run.Seen |= SeenQuotedLineFeed;
    } else if (c == '"' && S == S_::QuoteInQuotes) {
      Run.State = S_::InQuotes;
      Run.Seen |= SeenDoubledQuote;
    } else if (c == '"' && (S == S_::RecordStart || S == S_::FieldStart)) {
      Run.State = S_::InQuotes;
    } else {
      Run.State = c == D ? S_::FieldStart : S_::InField;
    }
  }
  return nullptr;
}

void TCsvReader::ParseHeader(const char* Start, const char* End, const std::string& Prefix) {
  FRow.Fields.clear();
  FRow.Count = 0;
  FColumns.SetDialect(Dialect());
  const char D = Separator();
  const char* p = Start;
  // A header of millions of fields: the names' bytes and the row record are allocated once, for
  // as many fields as it has separators at most, rather than copied as they grow.
  const auto Most = static_cast<size_t>(std::count(Start, End, D)) + 1;
  FColumns.ReserveNames(Prefix.empty() ? End - Start : 0);
  FRow.Fields.reserve(Most);
  auto AddField = [&](const char* F, const char* L) {
    const int32_t n = FColumns.Count();
    const std::string Generated = "Column_" + std::to_string(n);
    std::string Name;
    if (L < F)
      Name = Generated;
    else if (Prefix.empty())
      Name.assign(F, static_cast<size_t>(L - F + 1));
    else
      Name = Prefix + "_" + std::to_string(n);
    // A taken name gives back the column that has it, in one lookup.
    if (FColumns.AddColumn(Name, -1)->Index() != n) {
      Name = Generated;
      // The generated name may itself be taken; every field still gets a column of its own.
      for (int k = 1; FColumns.ColumnExists(Name); ++k) Name = Generated + "_" + std::to_string(k);
      FColumns.AddColumn(Name, -1);
    }
    FRow.Fields.emplace_back();
  };
  if (StandardQuoting()) {
    for (const std::string& Text : SplitRecordReference(std::string_view(Start, End - Start), D))
      AddField(Text.data(), Text.data() + Text.size() - 1);
    FColumns.BindFields(FRow.Fields);
    return;
  }
  if (Start == End) AddField(Start, Start - 1);
  while (p < End) {
    const char* F = p;
    const char* L = nullptr;
    if (*p == '"') {
      // Quoted at its first byte: closed by a separator that follows a quote.
      F = ++p;
      for (;;) {
        if (p == End) {
          L = End - 1;
          break;
        }
        if (*p == D && p[-1] == '"') {
          L = p - 2;
          ++p;
          break;
        }
        ++p;
      }
    } else {
      const char* s = static_cast<const char*>(std::memchr(p, D, static_cast<size_t>(End - p)));
      if (s == nullptr) {
        p = End;
        L = End - 1;
      } else {
        L = s - 1;
        p = s + 1;
      }
    }
    if (p == End && L >= F && *L == '"') --L;
    AddField(F, L);
  }
  FColumns.BindFields(FRow.Fields);
}

}  // namespace marlow
