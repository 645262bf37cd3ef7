#pragma once
// The command line of marlow-cli, read into one options record. Reading does no file work: the
// separator is chosen from FILE's name, every value is checked for its form only.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/usage.h"
#include "engine/csvengine.h"

namespace marlow::cli {

enum class TCommand { Info, Page, Count, Export, Row, Find, Stats, Frequency };

// How stats and frequency print: aligned text, CSV with a header line, or JSON Lines.
enum class TTableFormat { Text, Csv, Json };

struct TCliOptions {
  TCommand Command = TCommand::Info;
  bool Help = false;
  bool Version = false;
  std::string FileName;
  std::string OutName;  // export only
  int64_t Page = 1;     // page only; from 1, as the window's page selector counts
  bool HasHeader = true;
  bool LenientNumbers = false;
  bool StandardQuoting = false;   // --rfc4180
  std::string Encoding = "auto";  // --encoding: an iconv name or auto
  char Separator = ',';
  bool DetectSeparator = false;  // --separator auto: Separator, unless the first lines want another
  int64_t PageSize = TCSVEngine::DefaultPageSize;
  bool FilterGiven = false;
  std::string FilterText;
  bool PrintHeader = false;
  std::vector<std::string> Convert;                          // column names, in the order given
  std::vector<std::pair<std::string, std::string>> Renames;  // OLD, NEW, in the order given
  bool Split = false;
  int64_t SizeLimit = 0;
  bool Quiet = false;
  int Threads = 0;  // count and export; 0: one per hardware thread
  int64_t Row = 0;  // row only; from 1, in the whole file
  std::string FindText;
  std::string FindColumn;  // find only; empty: every column
  bool IgnoreCase = false;
  int64_t MaxMatches = 0;            // find only; 0: all
  std::vector<std::string> Columns;  // stats and frequency, in the order given
  int64_t Top = 10;                  // frequency only
  TTableFormat Format = TTableFormat::Text;
  // --sort: column names, each with descending; matched against the header once it is read.
  std::vector<std::pair<std::string, bool>> Sort;
  std::vector<std::string> ShownColumns;  // --columns, in the order given
  int64_t MemoryBudget = 0;               // --memory; 0: the engine's default
  std::string TempFolder;                 // --temp-dir
};

// A command line that does not fit the usage; the message says what is wrong with it.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A --sort, --columns or --convert name that the file has no column of: a usage error, as the
// option is, though it is found only once the header is read.
class TUnknownColumn : public TUsageError {
 public:
  using TUsageError::TUsageError;
};

// The largest --page-size taken: the page and its margin are one buffer, whose size must stay far
// from the 64-bit limit.
inline constexpr int64_t MaxPageSize = int64_t{1} << 40;

// Reads Arguments (without the program name). "--help" or "--version" anywhere before "--" sets
// Help or Version, whichever comes first, and nothing else is checked. Raises TUsageError.
TCliOptions ParseArguments(const std::vector<std::string>& Arguments);

// "comma", "tab", "semicolon", "pipe" or one character. Raises TUsageError.
char ParseSeparator(const std::string& Text);
// The separator the window's open command gives a file: tab for ".txt", otherwise the comma, the
// extension compared in any letter case.
char SeparatorForFile(const std::string& FileName);
// Whole bytes, or followed by KB, MB or GB in any letter case, 1024-based: "2GB" is 2147483648.
// Raises TUsageError, also when the size does not fit 64 bits.
int64_t ParseSplitSize(const std::string& Text);
// The same for What ("memory"), which the messages name.
int64_t ParseByteSize(const std::string& Text, const std::string& What);

}  // namespace marlow::cli
