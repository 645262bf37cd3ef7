/*
 * Turns the argument list into one TCliOptions, or throws TUsageError, which main answers with the
 * usage text and exit status 2. Two constant tables drive the work: one maps a command's name to
 * its enum value and bit, the other tells which commands' bits each option accepts. ParseArguments
 * finds the command first, then walks the remaining words, using the small readers for numbers,
 * byte sizes, comma lists and separators. Checks that need the whole line, such as how many
 * positionals there are, come after that walk. No file is opened here, so column names are taken
 * as they are written.
 */
#include "cli/options.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

#include "csv/exception.h"
#include "csv/textencoding.h"

namespace marlow::cli {

namespace {

// One bit per command, so that an option's set of commands is an OR of these. mAll is the OR of
// all eight bits (1 to 128); a ninth command would need 256 here and mAll raised to 511.
enum TCommandMask : unsigned {
  mInfo = 1,
  mPage = 2,
  mCount = 4,
  mExport = 8,
  mRow = 16,
  mFind = 32,
  mStats = 64,
  mFrequency = 128,
  mAll = 255
};

struct TOptionSpec {
  std::string_view Name;
  unsigned Commands;
};

// A name listed here also needs its own branch in ParseArguments: the chain there ends without an
// else, so a name without a branch would be accepted and do nothing.
constexpr TOptionSpec OptionSpecs[] = {
    {"--no-header", mAll},
    {"--separator", mAll},
    {"--page-size", mAll},
    {"--filter", mPage | mCount | mExport | mFind | mStats | mFrequency},
    {"--header", mPage | mRow},
    {"--convert", mPage | mExport | mRow | mFind},
    {"--rename", mPage | mExport | mRow | mFind},
    {"--split", mExport},
    {"--quiet", mExport},
    {"--threads", mInfo | mCount | mExport | mRow | mFind | mStats | mFrequency},
    {"--column", mFind | mStats | mFrequency},
    {"--top", mFrequency},
    {"--csv", mStats | mFrequency},
    {"--json", mStats | mFrequency},
    {"--ignore-case", mFind},
    {"--max", mFind},
    {"--lenient-numbers", mPage | mCount | mExport | mFind | mStats | mFrequency},
    {"--rfc4180", mAll},
    {"--sort", mPage | mExport},
    {"--columns", mPage | mExport | mRow | mFind},
    {"--memory", mPage | mExport},
    {"--temp-dir", mPage | mExport},
    {"--encoding", mAll},
};

struct TCommandSpec {
  std::string_view Name;
  TCommand Command;
  unsigned Mask;
};

constexpr TCommandSpec CommandSpecs[] = {
    {"info", TCommand::Info, mInfo},    {"page", TCommand::Page, mPage},
    {"count", TCommand::Count, mCount}, {"export", TCommand::Export, mExport},
    {"row", TCommand::Row, mRow},       {"find", TCommand::Find, mFind},
    {"stats", TCommand::Stats, mStats}, {"frequency", TCommand::Frequency, mFrequency},
};

// Compares without regard to case for A to Z only, byte by byte. The locale that main sets has no
// influence, so units and file endings match alike for every user.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto Lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Text cut at each comma; an empty piece is refused, naming the option.
std::vector<std::string> CommaList(const std::string& Text, std::string_view Option) {
  std::vector<std::string> Pieces;
  // The loop ends only by the return after the last piece or by the throw. For "a,b" the pieces
  // start at 0 and 2; for "a," the second piece starts at the end of the text, is empty and is
  // refused, as is an empty Text.
  for (size_t At = 0;;) {
    const size_t Comma = Text.find(',', At);
    Pieces.push_back(Text.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At));
    if (Pieces.back().empty())
      throw TUsageError("option " + std::string(Option) + " has an empty column name in \"" + Text +
                        "\"");
    if (Comma == std::string::npos) return Pieces;
    At = Comma + 1;
  }
}

// The whole text as a signed 64-bit number, or false.
bool ReadInteger(std::string_view Text, int64_t& Value) {
  const char* End = Text.data() + Text.size();
  // from_chars takes a leading minus but no plus sign and no spaces, and reports a number beyond
  // 64 bits as an error. It stops quietly at the first foreign character, hence the test of Stop:
  // "12x" fails, though Value already holds 12, so callers must not use Value after false.
  const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
  return !Text.empty() && Error == std::errc() && Stop == End;
}

}  // namespace

char ParseSeparator(const std::string& Text) {
  if (Text == "comma") return ',';
  if (Text == "tab") return '\t';
  if (Text == "semicolon") return ';';
  if (Text == "pipe") return '|';
  // The size is in bytes, so a character that UTF-8 writes in several bytes is refused. The names
  // above are matched exactly: "Tab" is refused too.
  if (Text.size() == 1) return Text[0];
  throw TUsageError("separator \"" + Text +
                    "\" is none of comma, tab, semicolon, pipe or one character");
}

char SeparatorForFile(const std::string& FileName) {
  const size_t Slash = FileName.find_last_of('/');
  // Only the part after the last slash is searched, so that a dot in a folder's name is not taken
  // for the file's ending: "old.txt/list" gives a comma, "old/LIST.TXT" a tab.
  const std::string_view Name =
      std::string_view(FileName).substr(Slash == std::string::npos ? 0 : Slash + 1);
  const size_t Dot = Name.rfind('.');
  if (Dot != std::string_view::npos && SameLetters(Name.substr(Dot), ".txt")) return '\t';
  return ',';
}

int64_t ParseSplitSize(const std::string& Text) {
  return ParseByteSize(Text, "split size");
}

// Cuts Text at its first non-digit and multiplies the number by the unit: "10MB" gives 10 *
// 1048576 = 10485760. A sign or a leading space leaves Digits empty and is refused, so the result
// is never negative, but 0 passes. What only names the value in the messages.
int64_t ParseByteSize(const std::string& Text, const std::string& What) {
  const size_t DigitsEnd = Text.find_first_not_of("0123456789");
  const std::string_view Digits = std::string_view(Text).substr(0, DigitsEnd);
  const std::string_view Unit = DigitsEnd == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(Text).substr(DigitsEnd);
  int64_t Multiplier = 1;
  if (SameLetters(Unit, "KB")) {
    Multiplier = int64_t{1} << 10;
  } else if (SameLetters(Unit, "MB")) {
    Multiplier = int64_t{1} << 20;
  } else if (SameLetters(Unit, "GB")) {
    Multiplier = int64_t{1} << 30;
  } else if (!Unit.empty()) {
    // Zero marks an unknown unit. It must be refused before the division below, which would
    // otherwise divide by zero.
    Multiplier = 0;
  }
  int64_t Size = 0;
  if (Multiplier == 0 || !ReadInteger(Digits, Size))
    throw TUsageError(What + " \"" + Text + "\" is not a whole number of bytes, KB, MB or GB");
  // Tested by division because the product itself could overflow. With GB the largest Size let
  // through is 8589934591.
  if (Size > std::numeric_limits<int64_t>::max() / Multiplier)
    throw TUsageError(What + " \"" + Text + "\" is too large");
  return Size * Multiplier;
}

// Later options override earlier ones where a single value is kept, and add to it where a list is
// kept. Options and positionals may be mixed freely after the command.
TCliOptions ParseArguments(const std::vector<std::string>& Arguments) {
  TCliOptions Options;
  // A pass of its own, so that help and version win over mistakes elsewhere on the line, even a
  // missing or unknown command. The options then return with only that flag set, and main must
  // test it before running a command.
  for (const std::string& Argument : Arguments) {
    if (Argument == "--") break;
    if (Argument == "--help" || Argument == "-h") {
      Options.Help = true;
      return Options;
    }
    if (Argument == "--version") {
      Options.Version = true;
      return Options;
    }
  }
  if (Arguments.empty()) throw TUsageError("no command given");

  const TCommandSpec* Command = nullptr;
  for (const TCommandSpec& Spec : CommandSpecs)
    if (Arguments[0] == Spec.Name) Command = &Spec;
  if (Command == nullptr) throw TUsageError("unknown command \"" + Arguments[0] + "\"");
  Options.Command = Command->Command;

  std::vector<std::string> Positionals;
  bool SeparatorGiven = false;
  bool OptionsEnded = false;
  for (size_t i = 1; i < Arguments.size(); ++i) {
    const std::string& Argument = Arguments[i];
    if (!OptionsEnded && Argument == "--") {
      OptionsEnded = true;
      continue;
    }
    // A word with a single dash counts as a positional, which lets "-" stand for standard output
    // and "-5" be read as a number. After "--" everything is positional, even a second "--".
    if (OptionsEnded || Argument.rfind("--", 0) != 0) {
      Positionals.push_back(Argument);
      continue;
    }
    const TOptionSpec* Option = nullptr;
    for (const TOptionSpec& Spec : OptionSpecs)
      if (Argument == Spec.Name) Option = &Spec;
    if (Option == nullptr) throw TUsageError("unknown option " + Argument);
    // For example, --sort has the bits 2 + 8 and count has 4: they share none, so "count --sort"
    // is refused.
    if ((Option->Commands & Command->Mask) == 0)
      throw TUsageError("option " + Argument + " does not apply to " + std::string(Command->Name));
    // Takes the next word whatever it looks like, even one starting with "--", and moves i past it
    // so that the loop does not see it again. Each call consumes a word, so a branch calls it once
    // and keeps the result if it needs it twice.
    auto Value = [&]() -> const std::string& {
      if (i + 1 >= Arguments.size()) throw TUsageError("option " + Argument + " needs a value");
      return Arguments[++i];
    };

    if (Argument == "--no-header") {
      Options.HasHeader = false;
    } else if (Argument == "--lenient-numbers") {
      Options.LenientNumbers = true;
    } else if (Argument == "--rfc4180") {
      Options.StandardQuoting = true;
    } else if (Argument == "--encoding") {
      Options.Encoding = Value();
      if (Options.Encoding != "auto") {
        try {
          // Called only for its exception on an unknown name; the name itself is what Options
          // keeps. Rethrown as TUsageError, the failure ends with status 2 and the usage text
          // instead of status 1.
          static_cast<void>(EncodingNamed(Options.Encoding));
        } catch (const Exception& e) {
          throw TUsageError(e.what());
        }
      }
    } else if (Argument == "--separator") {
      const std::string& Text = Value();
      Options.DetectSeparator = Text == "auto";
      // With "auto" this stays false, so Separator is still filled from the file's name at the
      // end, beside DetectSeparator. The last --separator decides both flags.
      SeparatorGiven = !Options.DetectSeparator;
      if (SeparatorGiven) Options.Separator = ParseSeparator(Text);
    } else if (Argument == "--page-size") {
      const std::string& Text = Value();
      if (!ReadInteger(Text, Options.PageSize))
        throw TUsageError("page size \"" + Text + "\" is not a whole number");
      if (Options.PageSize > MaxPageSize)
        throw TUsageError("page size \"" + Text + "\" is too large: at most " +
                          std::to_string(MaxPageSize) + " bytes");
    } else if (Argument == "--filter") {
      // Kept apart from the text so that an empty filter can be told from none.
      Options.FilterGiven = true;
      Options.FilterText = Value();
    } else if (Argument == "--header") {
      Options.PrintHeader = true;
    } else if (Argument == "--convert") {
      Options.Convert.push_back(Value());
    } else if (Argument == "--rename") {
      const std::string& Text = Value();
      // The first equals sign divides: "a=b=c" renames a to "b=c", so an old name containing one
      // cannot be given.
      const size_t Equals = Text.find('=');
      if (Equals == std::string::npos)
        throw TUsageError("rename \"" + Text + "\" is not of the form OLD=NEW");
      // The window refuses an empty name too: a column must be named to be found again.
      if (Equals + 1 == Text.size())
        throw TUsageError("rename \"" + Text + "\" gives the column an empty name");
      Options.Renames.emplace_back(Text.substr(0, Equals), Text.substr(Equals + 1));
    } else if (Argument == "--split") {
      Options.Split = true;
      Options.SizeLimit = ParseSplitSize(Value());
    } else if (Argument == "--quiet") {
      Options.Quiet = true;
    } else if (Argument == "--threads") {
      const std::string& Text = Value();
      // Read in 64 bits and checked against the range before it is narrowed to int.
      int64_t Threads = 0;
      if (!ReadInteger(Text, Threads) || Threads < 1 || Threads > 1024)
        throw TUsageError("threads \"" + Text + "\" is not a number from 1 to 1024");
      Options.Threads = static_cast<int>(Threads);
    } else if (Argument == "--column") {
      // find searches one column, so the last one given holds; the other commands gather a list,
      // whose length is checked for frequency at the end.
      if (Options.Command == TCommand::Find)
        Options.FindColumn = Value();
      else
        Options.Columns.push_back(Value());
    } else if (Argument == "--top") {
      const std::string& Text = Value();
      if (!ReadInteger(Text, Options.Top) || Options.Top < 1 || Options.Top > 10000)
        throw TUsageError("top \"" + Text + "\" is not a number from 1 to 10000");
    } else if (Argument == "--csv" || Argument == "--json") {
      const TTableFormat Format = Argument == "--csv" ? TTableFormat::Csv : TTableFormat::Json;
      // Text means that no format was chosen yet, so repeating the same option is allowed and only
      // the mixture is refused.
      if (Options.Format != TTableFormat::Text && Options.Format != Format)
        throw TUsageError("--csv and --json do not go together");
      Options.Format = Format;
    } else if (Argument == "--ignore-case") {
      Options.IgnoreCase = true;
    } else if (Argument == "--sort") {
      for (std::string& Key : CommaList(Value(), Argument)) {
        // Only a last part reading asc or desc is cut off, so names may hold colons: "a:b" sorts
        // by "a:b" ascending, "a:b:desc" by "a:b" descending. A column really named "x:desc" is
        // written "x:desc:asc".
        const size_t Colon = Key.rfind(':');
        bool Descending = false;
        if (Colon != std::string::npos) {
          const std::string Direction = Key.substr(Colon + 1);
          if (SameLetters(Direction, "desc") || SameLetters(Direction, "asc")) {
            Descending = SameLetters(Direction, "desc");
            Key.erase(Colon);
          }
        }
        Options.Sort.emplace_back(std::move(Key), Descending);
      }
    } else if (Argument == "--columns") {
      for (std::string& Name : CommaList(Value(), Argument)) Options.ShownColumns.push_back(Name);
    } else if (Argument == "--memory") {
      const std::string& Text = Value();
      Options.MemoryBudget = ParseByteSize(Text, "memory");
      if (Options.MemoryBudget < (int64_t{1} << 20))
        throw TUsageError("memory \"" + Text + "\" is less than 1MB");
    } else if (Argument == "--temp-dir") {
      Options.TempFolder = Value();
    } else if (Argument == "--max") {
      const std::string& Text = Value();
      if (!ReadInteger(Text, Options.MaxMatches) || Options.MaxMatches < 1)
        throw TUsageError("max \"" + Text + "\" is not a whole number of 1 or more");
    }
  }

  // export, row and find take exactly two positionals, page takes one or two, and the others take
  // FILE alone.
  const bool TwoNeeded = Options.Command == TCommand::Export || Options.Command == TCommand::Row ||
                         Options.Command == TCommand::Find;
  const size_t Least = TwoNeeded ? 2 : 1;
  const size_t Most = Options.Command == TCommand::Info || Options.Command == TCommand::Count ||
                              Options.Command == TCommand::Stats ||
                              Options.Command == TCommand::Frequency
                          ? 1
                          : 2;
  if (Positionals.size() < Least)
    throw TUsageError(Positionals.empty()                   ? "FILE is missing"
                      : Options.Command == TCommand::Export ? "OUT is missing"
                      : Options.Command == TCommand::Row    ? "N is missing"
                                                            : "TEXT is missing");
  if (Positionals.size() > Most)
    throw TUsageError("unexpected argument \"" + Positionals[Most] + "\"");
  Options.FileName = Positionals[0];
  if (Options.Command == TCommand::Export) Options.OutName = Positionals[1];
  // Checked only now because --split may stand before or after OUT.
  if (Options.Split && Options.OutName == "-")
    throw TUsageError("OUT \"-\" is standard output, which --split cannot cut into part files");
  // Without a second positional, Page keeps the value it had in a new TCliOptions.
  if (Options.Command == TCommand::Page && Positionals.size() == 2 &&
      !ReadInteger(Positionals[1], Options.Page))
    throw TUsageError("page number \"" + Positionals[1] + "\" is not a whole number");
  if (Options.Command == TCommand::Row && !ReadInteger(Positionals[1], Options.Row))
    throw TUsageError("row number \"" + Positionals[1] + "\" is not a whole number");
  if (Options.Command == TCommand::Find) Options.FindText = Positionals[1];
  if (Options.Command == TCommand::Frequency && Options.Columns.size() != 1)
    throw TUsageError(Options.Columns.empty() ? "--column is missing"
                                              : "frequency counts the values of one --column");
  // Left to the end, as FILE may come before or after --separator.
  if (!SeparatorGiven) Options.Separator = SeparatorForFile(Options.FileName);
  return Options;
}

}  // namespace marlow::cli
