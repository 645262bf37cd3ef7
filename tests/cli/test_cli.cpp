// Runs the built marlow-cli on fixture files and compares its standard output, standard error and
// exit status byte for byte. In the tables "@" stands for the fixture folder and "#" for the
// folder a case writes into, each with its trailing slash.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/usage.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// The usage is the program's own text: what is checked is when it is printed, and where.
const char* const Usage = cli::UsageText;

// MARLOW_VERSION must be a string literal or something else std::string can append; it is defined
// outside this source, so a new version number needs no edit here.
const std::string Version = std::string("marlow-cli ") + MARLOW_VERSION + "\n";

// 74 bytes: a 14-byte header, then rows at data offsets 0, 13, 35, 47 (blank) and 48.
const char* const People = testing::PeopleCsv;
// The same rows as People with the tab as separator. The comma in Bob's city is plain data here,
// so the field needs no quotes, which makes this text 72 bytes against the 74 of People. The Info
// case for people.txt states that size, so a change here must be carried there.
const char* const PeopleTabs =
    "Name\tCity\tAge\n"
    "Ann\tParis\t34\n"
    "Bob\tLyon, Rh\xc3\xb4ne\t28\n"
    "Cy\tParis\t41\n"
    "\n"
    "Di\tOslo\tabc\n";
// What page prints for the five rows: cells joined by tabs, each row ended by CR LF whatever the
// source uses. The blank line is a row of three empty cells, hence the two tabs alone. The cells
// are the same for people.csv and people.txt, so both are compared with this text.
const std::string PeopleRows =
    "Ann\tParis\t34\r\nBob\tLyon, Rh\xc3\xb4ne\t28\r\nCy\tParis\t41\r\n\t\t\r\nDi\tOslo\tabc\r\n";
const std::string PeopleHeader = "Name\tCity\tAge\r\n";
// The export's header line is 11 bytes, each row line 12.
const char* const Short = "ab,cd\n1,2345\n2,2345\n3,2345\n";
const std::string ShortHeader = "\"ab\",\"cd\"\r\n";
const std::string ShortRow1 = "\"1\",\"2345\"\r\n";
const std::string ShortRow2 = "\"2\",\"2345\"\r\n";
const std::string ShortRow3 = "\"3\",\"2345\"\r\n";

// Creates the fixture folder on first use and hands the same one to all later callers. Dir is
// initialised before Written, and Written's initialiser stores the files, so nobody gets the
// folder before it is filled. The files are shared by the tests, so a test that changes or
// overwrites its source must make a folder of its own.
const TTempDir& Fixtures() {
  static const TTempDir Dir;
  static const bool Written = [] {
    Dir.Write("people.csv", People);
    // The name in capitals is there for the extension rule: it must be read with the comma as
    // people.csv is. The bytes are the same, so on a file system that ignores case the second
    // write would change nothing.
    Dir.Write("PEOPLE.CSV", People);
    Dir.Write("people.txt", PeopleTabs);
    // The extension is neither csv nor txt. Read with the comma this file has one column named
    // "Name;City"; with the separator found or given as the semicolon it has two, and the Info
    // cases expect both readings.
    Dir.Write("people.dat", "Name;City\nAnn;Paris\n");
    Dir.Write("header.csv", "Name,City\n");
    // München once read as Windows Latin 1 and saved again as UTF-8.
    Dir.Write("mojibake.csv", "Name,Town\nx,M\xc3\x83\xc2\xbcnchen\n");
    // The quotes keep the comma inside the Price field. Whether "2,5" is a number then depends on
    // the locale's decimal sign, which is what the locale test needs.
    Dir.Write("decimal.csv", "Item,Price\nA,\"2,5\"\nB,1\n");
    Dir.Write("short.csv", Short);
    // The length is given because a byte zero would end a C string: 9 bytes of header line, then
    // "x,1", the zero, "2" and the line feed make 15. The literal is broken after \0 since "\02"
    // would be read as one octal escape.
    Dir.Write("nul.csv", std::string_view("Name,Age\nx,1\0"
                                          "2\n",
                                          15));
    // One field of 1000 bytes that is no number. The matching failure case expects the message to
    // quote its first 100 bytes followed by three dots.
    Dir.Write("long.csv", "Age\n" + std::string(1000, 'x') + "\n");
    // The literals are broken after \x9f because a hex escape takes in every hex digit that
    // follows, and the next letter, "e", is one. The rows hold an o with diaeresis, a sharp s and
    // a Greek word with capital and small letters for the case folding cases.
    Dir.Write("towns.csv",
              "Town,Street\nMalm\xc3\xb6,Stra\xc3\x9f"
              "e\nOslo,\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1\n");
    return true;
  }();
  // Written matters for its initialiser alone; the cast marks the variable as used so that no
  // warning is raised.
  static_cast<void>(Written);
  return Dir;
}

// Goes through the text byte by byte and does not look again at what it has put in, so a folder
// whose own name holds "@" or "#" does no harm. Tests apply it to arguments and expected output
// alike, so paths in messages match. The usage text passes through here too when it is expected
// output: an "@" or "#" added to it would be replaced and the comparison would fail.
std::string Expand(std::string Text, const std::string& OutDir) {
  const std::string In = Fixtures().Path().string() + "/";
  const std::string Out = OutDir + "/";
  std::string Result;
  for (char c : Text) Result += c == '@' ? In : c == '#' ? Out : std::string(1, c);
  return Result;
}

// What one run left behind. Code is the exit status, or 128 plus the signal number when a signal
// ended the program. Out stays empty when TRunSetup::StdoutTo sent the output elsewhere; the
// caller then reads that file itself.
struct TRun {
  std::string Out;
  std::string Err;
  int Code = -1;
};

// How a run differs from the plain one. By default the program runs in the C locale, so messages
// of the system are in English and the decimal sign is the point, and its standard input is at its
// end from the start, so a command that reads it cannot wait for the terminal the tests run on.
struct TRunSetup {
  std::string Locale = "C";
  bool ErrOnTerminal = false;           // standard error is a pseudo terminal in raw mode
  std::string StdoutTo;                 // a file that takes standard output instead of the capture
  std::string StdinFrom = "/dev/null";  // what standard input reads (a file or a FIFO)
};

// Starts the program with fork and execve and waits for its end. Standard output and standard
// error go into files that are read after the wait, so no amount of output can fill a pipe and
// block the program while nobody reads. A terminal has no such room, so in that mode the parent
// reads while the program runs.
TRun RunCli(const std::vector<std::string>& Args, const TRunSetup& Setup = {}) {
  const TTempDir Capture;
  const std::string OutName = Setup.StdoutTo.empty() ? Capture.File("stdout") : Setup.StdoutTo;
  const std::string ErrName = Capture.File("stderr");
  std::vector<std::string> Strings = {MARLOW_CLI_PATH};
  Strings.insert(Strings.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  // The pointers lead into the strings' own storage, so Strings must be complete before this loop:
  // an insertion later could move the texts and leave Argv dangling. execve needs the null pointer
  // at the end.
  for (std::string& s : Strings) Argv.push_back(s.data());
  Argv.push_back(nullptr);
  // This is the program's whole environment. LANG, PATH and the rest of the tester's settings do
  // not reach it, so results do not change from one machine to the next through them.
  std::string LcAll = "LC_ALL=" + Setup.Locale;
  char* Envp[] = {LcAll.data(), nullptr};

  int Master = -1;
  int Slave = -1;
  // The pair is opened before the fork so that both processes hold it: the child writes to the
  // slave end, the parent reads the master end.
  if (Setup.ErrOnTerminal) {
    if (::openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
      ADD_FAILURE() << "openpty failed";
    // Raw mode turns off the terminal's output processing. Otherwise each line feed would reach
    // the master as CR LF, and the carriage returns the progress line uses could not be compared
    // byte for byte.
    termios Mode{};
    ::tcgetattr(Slave, &Mode);
    ::cfmakeraw(&Mode);
    ::tcsetattr(Slave, TCSANOW, &Mode);
  }
  // The argument and environment arrays are built before this point, so that the child makes
  // nothing but plain system calls until execve. A second thread may be running here
  // (RunFeedingFifo starts one), and a lock it held at the fork, such as the allocator's, would
  // stay locked in the child for good.
  const pid_t Child = ::fork();
  if (Child == 0) {
    const int In = ::open(Setup.StdinFrom.c_str(), O_RDONLY);
    // O_TRUNC empties an existing StdoutTo file before the program starts, so a test that names a
    // file with content there must not count on that content later.
    const int Out = ::open(OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Err =
        Setup.ErrOnTerminal ? Slave : ::open(ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test program, which would otherwise run or be printed twice. 127 is the status a shell
    // gives for a command it cannot start.
    if (In < 0 || Out < 0 || Err < 0) ::_exit(127);
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    if (Master >= 0) ::close(Master);
    ::execve(Argv[0], Argv.data(), Envp);
    ::_exit(127);
  }
  TRun Run;
  // The parent must give up its copy of the slave end first: while any copy is open, the read
  // below would wait instead of failing at the program's end. The loop also has to come before
  // waitpid, since a program with more to write than the terminal holds would never end unread.
  if (Setup.ErrOnTerminal) {
    ::close(Slave);
    // Reads until the child's end closes the terminal (EIO).
    char Buffer[4096];
    for (;;) {
      const ssize_t n = ::read(Master, Buffer, sizeof Buffer);
      // A positive count is kept, an interrupted read is tried again, and end of file or another
      // error, EIO included, ends the loop.
      if (n > 0)
        Run.Err.append(Buffer, static_cast<size_t>(n));
      else if (!(n < 0 && errno == EINTR))
        break;
    }
    ::close(Master);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  // Follows the shell's convention, so a crash cannot pass for an ordinary failure: a segmentation
  // fault, signal 11, gives 139, while the cases expect 0, 1 or 2.
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  if (Setup.StdoutTo.empty()) Run.Out = ReadFile(OutName);
  if (!Setup.ErrOnTerminal) Run.Err = ReadFile(ErrName);
  return Run;
}

// One run of the program and what it must produce. Args, Out and Err may hold "@" and "#"; the
// test expands them, so the tables can be written without knowing the temporary folders.
struct TCliCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Out;
  std::string Err;
  int Code;
};

// The name becomes part of the test's name, so it must be made of letters, digits and underscores
// and be unique within its table.
std::string CaseName(const ::testing::TestParamInfo<TCliCase>& Info) {
  return Info.param.Name;
}

class CliOutput : public ::testing::TestWithParam<TCliCase> {};

TEST_P(CliOutput, MatchesBytesAndStatus) {
  const TCliCase& Case = GetParam();
  std::vector<std::string> Args;
  // "#" leads into a folder that does not exist, so the cases of this suite cannot leave files
  // behind. An export that gets as far as creating its output fails with "No such file or
  // directory", which one of the failure cases expects; a usage error has to be reported before
  // that point.
  for (const std::string& Arg : Case.Args) Args.push_back(Expand(Arg, "/nonexistent"));
  const TRun Run = RunCli(Args);
  EXPECT_EQ(Run.Out, Expand(Case.Out, "/nonexistent"));
  EXPECT_EQ(Run.Err, Expand(Case.Err, "/nonexistent"));
  EXPECT_EQ(Run.Code, Case.Code);
}

// Row N of the whole file, across pages; the errors exit 1 with the message alone.
INSTANTIATE_TEST_SUITE_P(
    Row, CliOutput,
    ::testing::Values(TCliCase{"First", {"row", "@people.csv", "1"}, "Ann\tParis\t34\r\n", "", 0},
                      TCliCase{"BlankLineIsARow", {"row", "@people.csv", "4"}, "\t\t\r\n", "", 0},
                      TCliCase{"LastOnAnotherPage",
                               {"row", "@people.csv", "5", "--page-size", "9", "--header"},
                               PeopleHeader + "Di\tOslo\tabc\r\n",
                               "",
                               0},
                      TCliCase{"WithoutHeaderTheHeaderLineIsRowOne",
                               {"row", "@people.csv", "1", "--no-header", "--threads", "2"},
                               "Name\tCity\tAge\r\n",
                               "",
                               0},
                      TCliCase{"Renamed",
                               {"row", "@people.csv", "2", "--rename", "City=Town", "--header"},
                               "Name\tTown\tAge\r\nBob\tLyon, Rh\xc3\xb4ne\t28\r\n",
                               "",
                               0},
                      TCliCase{"Zero",
                               {"row", "@people.csv", "0"},
                               "",
                               "Row 0 does not exist: rows count from 1\n",
                               1},
                      TCliCase{"PastTheEnd",
                               {"row", "@people.csv", "6"},
                               "",
                               "Row 6 does not exist: the file has 5 rows\n",
                               1},
                      TCliCase{"OfAFileWithoutData",
                               {"row", "@header.csv", "1"},
                               "",
                               "Row 1 does not exist: the file has 0 rows\n",
                               1}),
    CaseName);

// One line a match, in file order; nothing found exits 1 with "not found".
INSTANTIATE_TEST_SUITE_P(
    Find, CliOutput,
    ::testing::Values(
        TCliCase{"EveryColumn",
                 {"find", "@people.csv", "i"},
                 "row 1\tcolumn City\tParis\nrow 3\tcolumn City\tParis\nrow 5\tcolumn Name\tDi\n",
                 "",
                 0},
        TCliCase{"IgnoreCaseAcrossPages",
                 {"find", "@people.csv", "PARIS", "--ignore-case", "--page-size", "9"},
                 "row 1\tcolumn City\tParis\nrow 3\tcolumn City\tParis\n",
                 "",
                 0},
        TCliCase{"CaseKept", {"find", "@people.csv", "PARIS"}, "", "not found\n", 1},
        // Letters beyond A to Z fold too: Ö and ö, SS and ß, the final sigma and the other.
        TCliCase{"IgnoreCaseBeyondAscii",
                 {"find", "@towns.csv", "MALM\xc3\x96", "--ignore-case"},
                 "row 1\tcolumn Town\tMalm\xc3\xb6\n",
                 "",
                 0},
        TCliCase{"IgnoreCaseFullFolding",
                 {"find", "@towns.csv", "STRASSE", "--ignore-case", "--threads", "2"},
                 "row 1\tcolumn Street\tStra\xc3\x9f"
                 "e\n",
                 "",
                 0},
        TCliCase{
            "IgnoreCaseSigma",
            {"find", "@towns.csv", "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91", "--ignore-case"},
            "row 2\tcolumn Street\t\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1\n",
            "",
            0},
        TCliCase{
            "CaseKeptBeyondAscii", {"find", "@towns.csv", "MALM\xc3\x96"}, "", "not found\n", 1},
        TCliCase{"OneColumn",
                 {"find", "@people.csv", "n", "--column", "name"},
                 "row 1\tcolumn Name\tAnn\n",
                 "",
                 0},
        TCliCase{"AtMost",
                 {"find", "@people.csv", "Paris", "--max", "1"},
                 "row 1\tcolumn City\tParis\n",
                 "",
                 0},
        TCliCase{"QuotedCellAsTheGridShowsIt",
                 {"find", "@people.csv", "Lyon, Rh"},
                 "row 2\tcolumn City\tLyon, Rh\xc3\xb4ne\n",
                 "",
                 0},
        TCliCase{"Filtered",
                 {"find", "@people.csv", "Paris", "--filter", "Name = \"Cy\""},
                 "row 3\tcolumn City\tParis\n",
                 "",
                 0},
        TCliCase{"UnknownColumn",
                 {"find", "@people.csv", "a", "--column", "Town"},
                 "",
                 "Column not found: Town\n",
                 1}),
    CaseName);

// The rows of the whole file sorted, the columns chosen and put in order; names matched as the
// filter matches them, an unknown one a usage error.
INSTANTIATE_TEST_SUITE_P(
    Views, CliOutput,
    ::testing::Values(
        // "abc" makes Age a text column: bytes order it, the blank row's empty cell comes last.
        TCliCase{"SortedAsText",
                 {"page", "@people.csv", "--sort", "age"},
                 "Bob\tLyon, Rh\xc3\xb4ne\t28\r\nAnn\tParis\t34\r\nCy\tParis\t41\r\n"
                 "Di\tOslo\tabc\r\n\t\t\r\n",
                 "",
                 0},
        TCliCase{"TwoKeysAndColumns",
                 {"page", "@people.csv", "--sort", "City:desc,Name", "--columns", "Age,NAME",
                  "--header"},
                 "Age\tName\r\n34\tAnn\r\n41\tCy\r\nabc\tDi\r\n28\tBob\r\n\t\r\n",
                 "",
                 0},
        TCliCase{"FilteredSortedAsNumbers",
                 {"page", "@people.csv", "--filter", "Age > 30", "--lenient-numbers", "--sort",
                  "Age:desc"},
                 "Cy\tParis\t41\r\nAnn\tParis\t34\r\n",
                 "",
                 0},
        TCliCase{"ExportSorted",
                 {"export", "@people.csv", "/dev/stdout", "--sort", "Name:desc", "--columns",
                  "Name", "--quiet", "--memory", "1MB"},
                 "\"Name\"\r\n\"Di\"\r\n\"Cy\"\r\n\"Bob\"\r\n\"Ann\"\r\n\"\"\r\n",
                 "",
                 0},
        TCliCase{"RowColumns",
                 {"row", "@people.csv", "2", "--columns", "City,Name"},
                 "Lyon, Rh\xc3\xb4ne\tBob\r\n",
                 "",
                 0},
        TCliCase{"FindInTheColumnsShown",
                 {"find", "@people.csv", "i", "--columns", "Name"},
                 "row 5\tcolumn Name\tDi\n",
                 "",
                 0},
        TCliCase{"UnknownSortColumn",
                 {"export", "@people.csv", "#out.csv", "--sort", "Town"},
                 "",
                 std::string("marlow-cli: option --sort names no column of the file: \"Town\"\n") +
                     Usage,
                 2},
        TCliCase{
            "UnknownColumnsName",
            {"page", "@people.csv", "--columns", "Name,Town"},
            "",
            std::string("marlow-cli: option --columns names no column of the file: \"Town\"\n") +
                Usage,
            2},
        TCliCase{"SortNotOnCount",
                 {"count", "@people.csv", "--sort", "Name"},
                 "",
                 std::string("marlow-cli: option --sort does not apply to count\n") + Usage,
                 2},
        TCliCase{"MemoryTooSmall",
                 {"export", "@people.csv", "#out.csv", "--sort", "Name", "--memory", "1KB"},
                 "",
                 std::string("marlow-cli: memory \"1KB\" is less than 1MB\n") + Usage,
                 2}),
    CaseName);

// The "@" is still in the text and is replaced when a case is compared. 74 bytes less a header of
// 14 leave 60 bytes of data, the figure the page counts in the table follow from.
const std::string PeopleInfo = "file: @people.csv\nsize: 74\nheader length: 14\n";
const std::string PeopleColumns = "columns: 3\ncolumn 1: Name\ncolumn 2: City\ncolumn 3: Age\n";

// Pages divide the bytes after the header and are rounded up: 60 bytes at 25 a page are 3 pages,
// 60 at the default size are 1. With --no-header the header line is data too, so 74 bytes at 37 a
// page are exactly 2 pages and there are 6 rows. A file of nothing but a header has no page at
// all.
INSTANTIATE_TEST_SUITE_P(
    Info, CliOutput,
    ::testing::Values(
        TCliCase{"OnePage",
                 {"info", "@people.csv"},
                 PeopleInfo + "pages: 1\nrows: 5\n" + PeopleColumns,
                 "",
                 0},
        TCliCase{"PagesOfTheDataAfterTheHeaderRoundedUp",
                 {"info", "@people.csv", "--page-size", "25"},
                 PeopleInfo + "pages: 3\nrows: 5\n" + PeopleColumns,
                 "",
                 0},
        TCliCase{"NoHeaderGeneratesNames",
                 {"info", "@people.csv", "--no-header", "--page-size", "37"},
                 "file: @people.csv\nsize: 74\nheader length: 0\npages: 2\nrows: 6\n"
                 "columns: 3\ncolumn 1: Column_0\ncolumn 2: Column_1\ncolumn 3: Column_2\n",
                 "",
                 0},
        TCliCase{"HeaderOnlyHasNoPage",
                 {"info", "@header.csv"},
                 "file: @header.csv\nsize: 10\nheader length: 10\npages: 0\nrows: 0\ncolumns: 2\n"
                 "column 1: Name\ncolumn 2: City\n",
                 "",
                 0},
        TCliCase{"OtherExtensionIsReadWithTheComma",
                 {"info", "@people.dat"},
                 "file: @people.dat\nsize: 20\nheader length: 10\npages: 1\nrows: 1\ncolumns: "
                 "1\ncolumn 1: "
                 "Name;City\n",
                 "",
                 0},
        TCliCase{"SeparatorAutoFindsTheSemicolon",
                 {"info", "@people.dat", "--separator", "auto"},
                 "file: @people.dat\nsize: 20\nheader length: 10\npages: 1\nrows: 1\ncolumns: 2\n"
                 "column 1: Name\ncolumn 2: City\n",
                 "",
                 0},
        TCliCase{
            "SeparatorAutoKeepsTheExtensionsWhereItFits",
            {"info", "@people.txt", "--separator", "auto"},
            "file: @people.txt\nsize: 72\nheader length: 14\npages: 1\nrows: 5\n" + PeopleColumns,
            "",
            0},
        TCliCase{"SeparatorGiven",
                 {"info", "@people.dat", "--separator", "semicolon"},
                 "file: @people.dat\nsize: 20\nheader length: 10\npages: 1\nrows: 1\ncolumns: 2\n"
                 "column 1: Name\ncolumn 2: City\n",
                 "",
                 0}),
    CaseName);

// A page shows the rows that begin in its byte range. With 25 bytes a page the second covers data
// offsets 25 to 49, where the rows at 35, 47 and 48 begin: Cy, the blank one and Di. The third
// covers 50 to 59, where none begins. A filter thins each page and does not pull rows up from the
// next, so page 2 filtered to Paris holds Cy alone.
INSTANTIATE_TEST_SUITE_P(
    Page, CliOutput,
    ::testing::Values(
        TCliCase{"FirstByDefault", {"page", "@people.csv"}, PeopleRows, "", 0},
        TCliCase{"WithHeader",
                 {"page", "@people.csv", "1", "--header"},
                 PeopleHeader + PeopleRows,
                 "",
                 0},
        TCliCase{"TxtIsReadWithTheTab",
                 {"page", "@people.txt", "--header"},
                 PeopleHeader + PeopleRows,
                 "",
                 0},
        TCliCase{"CapitalCsvIsReadWithTheComma", {"page", "@PEOPLE.CSV"}, PeopleRows, "", 0},
        TCliCase{"SecondPage",
                 {"page", "@people.csv", "2", "--page-size", "25"},
                 "Cy\tParis\t41\r\n\t\t\r\nDi\tOslo\tabc\r\n",
                 "",
                 0},
        // Page 3 begins inside Di's row, which page 2 shows whole: no line begins in page 3.
        TCliCase{"PageStartingInsideARowShowsNoTail",
                 {"page", "@people.csv", "3", "--page-size", "25"},
                 "",
                 "",
                 0},
        TCliCase{"RowRunningPastThePageIsShownWhole",
                 {"page", "@people.csv", "2", "--page-size", "25"},
                 "Cy\tParis\t41\r\n\t\t\r\nDi\tOslo\tabc\r\n",
                 "",
                 0},
        TCliCase{"Filter",
                 {"page", "@people.csv", "--filter", "City=\"Paris\""},
                 "Ann\tParis\t34\r\nCy\tParis\t41\r\n",
                 "",
                 0},
        TCliCase{"FilterThinsOutEachPage",
                 {"page", "@people.csv", "2", "--page-size", "25", "--filter", "City=\"Paris\""},
                 "Cy\tParis\t41\r\n",
                 "",
                 0},
        TCliCase{"RenameComesBeforeTheFilter",
                 {"page", "@people.csv", "--rename", "City=Town", "--filter", "Town=\"Oslo\"",
                  "--header"},
                 "Name\tTown\tAge\r\nDi\tOslo\tabc\r\n",
                 "",
                 0},
        TCliCase{
            "RenamesInOrder",
            {"page", "@people.csv", "--rename", "Name=Who", "--rename", "who=Person", "--header"},
            "Person\tCity\tAge\r\n" + PeopleRows,
            "",
            0},
        TCliCase{"RenameOntoItsOwnNameInAnotherCase",
                 {"page", "@people.csv", "--rename", "Name=NAME", "--header"},
                 "NAME\tCity\tAge\r\n" + PeopleRows,
                 "",
                 0},
        TCliCase{"NoHeaderMakesTheFirstLineData",
                 {"page", "@people.csv", "--no-header", "--header"},
                 "Column_0\tColumn_1\tColumn_2\r\n" + PeopleHeader + PeopleRows,
                 "",
                 0},
        TCliCase{"NoDataPage", {"page", "@header.csv"}, "", "", 0},
        TCliCase{
            "NoDataPageWithHeader", {"page", "@header.csv", "--header"}, "Name\tCity\r\n", "", 0},
        TCliCase{"RawBytesWithoutConvert",
                 {"page", "@mojibake.csv"},
                 "x\tM\xc3\x83\xc2\xbcnchen\r\n",
                 "",
                 0},
        TCliCase{"ConvertRepairsTheColumn",
                 {"page", "@mojibake.csv", "--convert", "town"},
                 "x\tM\xc3\xbcnchen\r\n",
                 "",
                 0},
        TCliCase{"LenientNumbers",
                 {"page", "@people.csv", "--filter", "Age < 30", "--lenient-numbers"},
                 "Bob\tLyon, Rh\xc3\xb4ne\t28\r\n",
                 "",
                 0},
        TCliCase{"OptionsAfterDoubleDashAreArguments",
                 {"page", "--header", "--", "@people.csv"},
                 PeopleHeader + PeopleRows,
                 "",
                 0}),
    CaseName);

// Eight bytes a page is less than the length of every row but the blank one, so rows cross page
// ends and must still be counted once. The lenient cases differ by the negation: "Age > 30" holds
// for 34 and 41, which makes 2, while "NOT Age < 30" is true of everything but 28, the blank cell
// and "abc" included, which makes 4.
INSTANTIATE_TEST_SUITE_P(
    Count, CliOutput,
    ::testing::Values(
        TCliCase{"WholeFileBlankRowIncluded", {"count", "@people.csv"}, "5\n", "", 0},
        TCliCase{"AcrossTinyPages", {"count", "@people.csv", "--page-size", "8"}, "5\n", "", 0},
        TCliCase{"Filter",
                 {"count", "@people.csv", "--filter", "City=\"Paris\" OR Name=\"Di\""},
                 "3\n",
                 "",
                 0},
        TCliCase{
            "FilterOnTabs", {"count", "@people.txt", "--filter", "Age = \"28\""}, "1\n", "", 0},
        TCliCase{"NoHeader", {"count", "@people.csv", "--no-header"}, "6\n", "", 0},
        TCliCase{"HeaderOnly", {"count", "@header.csv"}, "0\n", "", 0},
        // The blank row and "abc" are no numbers: their comparisons are false.
        TCliCase{"LenientNumbers",
                 {"count", "@people.csv", "--filter", "Age > 30", "--lenient-numbers"},
                 "2\n",
                 "",
                 0},
        TCliCase{"LenientNumbersAcrossTinyPages",
                 {"count", "@people.csv", "--lenient-numbers", "--filter", "NOT Age < 30",
                  "--page-size", "8"},
                 "4\n",
                 "",
                 0}),
    CaseName);

// Failures of the system: its message alone on a line, status 1, nothing on standard output.
INSTANTIATE_TEST_SUITE_P(
    Failure, CliOutput,
    ::testing::Values(TCliCase{"MissingFile",
                               {"count", "@nope.csv"},
                               "",
                               "Unable to open file \"@nope.csv\": No such file or directory\n",
                               1},
                      TCliCase{"PagePastTheLast",
                               {"page", "@people.csv", "4", "--page-size", "25"},
                               "",
                               " Index Error3\n",
                               1},
                      TCliCase{"PageZero", {"page", "@people.csv", "0"}, "", " Index Error-1\n", 1},
                      TCliCase{"PageOfTheLeastNumber",
                               {"page", "@people.csv", "-9223372036854775808"},
                               "",
                               " Index Error-9223372036854775809\n",
                               1},
                      TCliCase{"MessageHoldingAByteZero",
                               {"count", "@nul.csv", "--filter", "Age > 1"},
                               "",
                               std::string("\"1\0"
                                           "2\" is not a valid number\n",
                                           28),
                               1},
                      TCliCase{"MessageOfAHugeFieldIsShortened",
                               {"count", "@long.csv", "--filter", "Age > 1"},
                               "",
                               "\"" + std::string(100, 'x') + "...\" is not a valid number\n",
                               1},
                      TCliCase{"SecondPageOfNoData",
                               {"page", "@header.csv", "2", "--header"},
                               "",
                               " Index Error1\n",
                               1},
                      TCliCase{"UnknownColumnInFilter",
                               {"page", "@people.csv", "--filter", "Town=\"Paris\""},
                               "",
                               "Express KeyWord Error:Town\n",
                               1},
                      TCliCase{"RowThatDoesNotEvaluate",
                               {"count", "@people.csv", "--filter", "Age > 30"},
                               "",
                               "\"\" is not a valid number\n",
                               1},
                      TCliCase{"RenameOntoAnotherColumn",
                               {"page", "@people.csv", "--rename", "Name=city"},
                               "",
                               "Column Exists!\n",
                               1},
                      TCliCase{"RenameOfAnUnknownColumn",
                               {"export", "@people.csv", "#o.csv", "--rename", "Town=X"},
                               "",
                               "Column not found: Town\n",
                               1},
                      TCliCase{"ConvertOfAnUnknownColumn",
                               {"page", "@people.csv", "--convert", "Town"},
                               "",
                               "Column not found: Town\n",
                               1},
                      TCliCase{"ExportIntoAMissingFolder",
                               {"export", "@people.csv", "#o.csv"},
                               "",
                               "Unable to create file \"#o.csv\": No such file or directory\n",
                               1}),
    CaseName);

// The profile of people.csv: one line a column, as text, CSV or JSON; frequency with a filter.
INSTANTIATE_TEST_SUITE_P(
    Stats, CliOutput,
    ::testing::Values(
        TCliCase{"AsCsv",
                 {"stats", "@people.csv", "--csv"},
                 "column,type,form,misfits,rows,empty,distinct,distinct_estimated,distinct_error,"
                 "min,max,numbers,sum,mean,stddev,shortest,longest,mean_length,top,top_count,"
                 "top_upper\n"
                 "Name,text,,0,5,1,4,false,,Ann,Di,0,,,,2,3,2.5,Ann,1,1\n"
                 "City,text,,0,5,1,3,false,,\"Lyon, Rh\xc3\xb4ne\",Paris,0,,,,4,11,6.25,Paris,2,2\n"
                 "Age,integer,,1,5,1,4,false,,28,41,3,103,34.333333333333336,6.506407098647712,2,"
                 "3,2.25,28,1,1\n",
                 "",
                 0},
        TCliCase{
            "AlignedText",
            {"stats", "@people.csv", "--column", "city", "--threads", "2"},
            "column  type  misfits  rows  empty  distinct  min          max    sum  mean  "
            "stddev  length        top\n"
            "City    text        0     5      1         3  Lyon, Rh\xc3\xb4ne  Paris               "
            "      4..11 (6.25)  Paris (2, 40.00%)\n",
            "",
            0},
        TCliCase{"JsonOfOneColumn",
                 {"stats", "@people.csv", "--column", "Age", "--json", "--filter", "Age < 40",
                  "--lenient-numbers"},
                 "{\"column\":\"Age\",\"type\":\"integer\",\"misfits\":0,\"rows\":2,\"empty\":0,"
                 "\"distinct\":2,\"distinct_estimated\":false,\"min\":\"28\",\"max\":\"34\","
                 "\"numbers\":2,\"sum\":62,\"mean\":31,\"stddev\":4.242640687119285,\"shortest\":2,"
                 "\"longest\":2,\"mean_length\":2,\"top_bounded\":false,\"top\":[{\"value\":\"28\","
                 "\"count\":1,\"share\":0.5},{\"value\":\"34\",\"count\":1,\"share\":0.5}],"
                 "\"histogram\":[{\"from\":28,\"to\":29,\"count\":1},{\"from\":29,\"to\":30,"
                 "\"count\":0},{\"from\":30,\"to\":31,\"count\":0},{\"from\":31,\"to\":32,"
                 "\"count\":0},{\"from\":32,\"to\":33,\"count\":0},{\"from\":33,\"to\":34,"
                 "\"count\":0},{\"from\":34,\"to\":35,\"count\":1}]}\n",
                 "",
                 0},
        TCliCase{"OfAFileWithoutData",
                 {"stats", "@header.csv", "--csv"},
                 "column,type,form,misfits,rows,empty,distinct,distinct_estimated,distinct_error,"
                 "min,max,numbers,sum,mean,stddev,shortest,longest,mean_length,top,top_count,"
                 "top_upper\n"
                 "Name,empty,,0,0,0,0,false,,,,0,,,,0,0,0,,,\n"
                 "City,empty,,0,0,0,0,false,,,,0,,,,0,0,0,,,\n",
                 "",
                 0},
        TCliCase{"Frequency",
                 {"frequency", "@people.csv", "--column", "City", "--top", "2"},
                 "value        count   share\n"
                 "Paris            2  40.00%\n"
                 "Lyon, Rh\xc3\xb4ne      1  20.00%\n",
                 "",
                 0},
        TCliCase{"FrequencyFilteredAsCsv",
                 {"frequency", "@people.csv", "--column", "City", "--csv", "--filter",
                  "Name <> \"Bob\""},
                 "value,count,upper,share\nParis,2,2,0.5\nOslo,1,1,0.25\n",
                 "",
                 0}),
    CaseName);

// Builds the case of a command line the program must reject: nothing on standard output, the
// reason on one line of standard error followed by the whole usage, and status 2, which sets it
// apart from the status 1 of a failure at work. Reason is given without the program's name and
// without the line feed.
TCliCase UsageCase(const char* Name, std::vector<std::string> Args, const std::string& Reason) {
  return {Name, std::move(Args), "", "marlow-cli: " + Reason + "\n" + Usage, 2};
}

// Help and version win over errors elsewhere on the line: "--split x --help" prints the help
// although "x" is no size, and of the two options the first decides. After "--" they are ordinary
// arguments, so "--version" there is one argument too many. The remaining cases each expect one
// reason, so a command line with two mistakes would also fix which is reported first.
INSTANTIATE_TEST_SUITE_P(
    Usage, CliOutput,
    ::testing::Values(
        TCliCase{"Help", {"--help"}, Usage, "", 0},
        TCliCase{
            "HelpAfterACommand", {"export", "@people.csv", "--split", "x", "--help"}, Usage, "", 0},
        TCliCase{"Version", {"--version"}, Version, "", 0},
        TCliCase{"VersionAfterACommand",
                 {"count", "@people.csv", "--bogus", "--version"},
                 Version,
                 "",
                 0},
        TCliCase{"FirstOfHelpAndVersion", {"--version", "--help"}, Version, "", 0},
        UsageCase("VersionAfterTheEndOfOptions", {"count", "@people.csv", "--", "--version"},
                  "unexpected argument \"--version\""),
        UsageCase("NoCommand", {}, "no command given"),
        UsageCase("StatsOfAColumnThatIsNone", {"stats", "@people.csv", "--column", "Town"},
                  "no column named \"Town\""),
        UsageCase("FrequencyWithoutAColumn", {"frequency", "@people.csv"}, "--column is missing"),
        UsageCase("CsvAndJson", {"stats", "@people.csv", "--csv", "--json"},
                  "--csv and --json do not go together"),
        UsageCase("UnknownCommand", {"view", "@people.csv"}, "unknown command \"view\""),
        UsageCase("NoFile", {"info"}, "FILE is missing"),
        UsageCase("NoOut", {"export", "@people.csv"}, "OUT is missing"),
        UsageCase("SurplusArgument", {"count", "@people.csv", "2"}, "unexpected argument \"2\""),
        UsageCase("UnknownOption", {"count", "@people.csv", "--bogus"}, "unknown option --bogus"),
        UsageCase("OptionOfAnotherCommand", {"info", "@people.csv", "--filter", "x"},
                  "option --filter does not apply to info"),
        UsageCase("HeaderIsForPageOnly", {"export", "@people.csv", "#o.csv", "--header"},
                  "option --header does not apply to export"),
        UsageCase("MissingValue", {"page", "@people.csv", "--filter"},
                  "option --filter needs a value"),
        UsageCase("PageNotANumber", {"page", "@people.csv", "two"},
                  "page number \"two\" is not a whole number"),
        UsageCase("PageSizeNotANumber", {"count", "@people.csv", "--page-size", "1MB"},
                  "page size \"1MB\" is not a whole number"),
        UsageCase("PageSizeOfTheGreatestNumber",
                  {"count", "@people.csv", "--page-size", "9223372036854775807"},
                  "page size \"9223372036854775807\" is too large: at most 1099511627776 bytes"),
        UsageCase("SeparatorOfTwoCharacters", {"count", "@people.csv", "--separator", "ab"},
                  "separator \"ab\" is none of comma, tab, semicolon, pipe or one character"),
        UsageCase("ThreadsZero", {"count", "@people.csv", "--threads", "0"},
                  "threads \"0\" is not a number from 1 to 1024"),
        UsageCase("ThreadsForPage", {"page", "@people.csv", "--threads", "2"},
                  "option --threads does not apply to page"),
        UsageCase("RenameWithoutEquals", {"page", "@people.csv", "--rename", "Name"},
                  "rename \"Name\" is not of the form OLD=NEW"),
        UsageCase("RenameToAnEmptyName", {"page", "@people.csv", "--rename", "Name="},
                  "rename \"Name=\" gives the column an empty name"),
        UsageCase("SplitToStandardOutput", {"export", "@people.csv", "-", "--split", "1KB"},
                  "OUT \"-\" is standard output, which --split cannot cut into part files"),
        UsageCase("SplitUnitUnknown", {"export", "@people.csv", "#o.csv", "--split", "2TB"},
                  "split size \"2TB\" is not a whole number of bytes, KB, MB or GB"),
        UsageCase("SplitUnitAlone", {"export", "@people.csv", "#o.csv", "--split", "KB"},
                  "split size \"KB\" is not a whole number of bytes, KB, MB or GB"),
        UsageCase("SplitNegative", {"export", "@people.csv", "#o.csv", "--split", "-1"},
                  "split size \"-1\" is not a whole number of bytes, KB, MB or GB"),
        UsageCase("RowMissing", {"row", "@people.csv"}, "N is missing"),
        UsageCase("RowNotANumber", {"row", "@people.csv", "3rd"},
                  "row number \"3rd\" is not a whole number"),
        UsageCase("FindTextMissing", {"find", "@people.csv"}, "TEXT is missing"),
        UsageCase("MaxZero", {"find", "@people.csv", "a", "--max", "0"},
                  "max \"0\" is not a whole number of 1 or more"),
        UsageCase("ColumnIsForFindOnly", {"row", "@people.csv", "1", "--column", "City"},
                  "option --column does not apply to row"),
        UsageCase("SplitTooLarge", {"export", "@people.csv", "#o.csv", "--split", "8589934592GB"},
                  "split size \"8589934592GB\" is too large")),
    CaseName);

// OUT "-" is standard output, as it is to the tools around; the report stays on standard error.
INSTANTIATE_TEST_SUITE_P(ExportToStandardOutput, CliOutput,
                         ::testing::Values(TCliCase{"Whole",
                                                    {"export", "@short.csv", "-"},
                                                    ShortHeader + ShortRow1 + ShortRow2 + ShortRow3,
                                                    "Export completed!\nrows written: 3\nfile: -\n",
                                                    0},
                                           TCliCase{"FilteredOnThreads",
                                                    {"export", "@short.csv", "-", "--filter",
                                                     "ab > 1", "--threads", "3", "--quiet"},
                                                    ShortHeader + ShortRow2 + ShortRow3,
                                                    "",
                                                    0}),
                         CaseName);

// The file is recognised though no name of it is given as OUT: the program gets it as its already
// open standard output. RunCli's O_TRUNC has emptied the file by the time the program looks at it,
// so the test checks the refusal and its message, not the file's content.
TEST(CliExport, StandardOutputThatIsTheFileBeingReadIsRefused) {
  const TTempDir Dir;
  const std::string Source = Dir.Write("short.csv", Short);
  TRunSetup Setup;
  Setup.StdoutTo = Source;
  const TRun Run = RunCli({"export", Source, "-"}, Setup);
  EXPECT_EQ(Run.Err, "Unable to create file \"-\": it is the file being read\n");
  EXPECT_EQ(Run.Code, 1);
}

// The file is called .txt, which is read with the tab by default, so the other separators show
// that the option overrides the extension. The word "tab" means the tab, while "t" is the letter
// itself: "atb" then splits into "a" and "b". Output is joined by tabs whichever separator was
// read, so one expected text serves the whole list.
TEST(CliSeparator, NamedAndSingleCharacters) {
  const std::pair<const char*, char> Cases[] = {{"comma", ','}, {"tab", '\t'}, {"semicolon", ';'},
                                                {"pipe", '|'},  {"|", '|'},    {":", ':'},
                                                {"t", 't'}};
  const TTempDir Dir;
  for (const auto& [Name, Separator] : Cases) {
    SCOPED_TRACE(Name);
    const std::string File =
        Dir.Write("sep.txt", std::string("a") + Separator + "b\n1" + Separator + "2\n");
    const TRun Run = RunCli({"page", File, "--separator", Name, "--header"});
    EXPECT_EQ(Run.Out, "a\tb\r\n1\t2\r\n");
    EXPECT_EQ(Run.Code, 0);
  }
}

// An export that succeeds: standard output must stay empty and the status be 0, so neither is a
// field here. Err is compared as a whole, which makes the order of the reported files part of the
// expectation.
struct TExportCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Err;
  std::vector<std::pair<std::string, std::string>> Files;  // name in "#", content
  std::vector<std::string> Absent;                         // names in "#" that must not exist
};

class CliExport : public ::testing::TestWithParam<TExportCase> {};

TEST_P(CliExport, WritesTheFilesAndReports) {
  const TExportCase& Case = GetParam();
  // A new folder for each case, so that Absent tells of this run and not of parts another case
  // wrote. It is also what "#" means in both the arguments and the expected report.
  const TTempDir Out;
  std::vector<std::string> Args;
  for (const std::string& Arg : Case.Args) Args.push_back(Expand(Arg, Out.Path().string()));
  const TRun Run = RunCli(Args);
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(Run.Err, Expand(Case.Err, Out.Path().string()));
  EXPECT_EQ(Run.Code, 0);
  for (const auto& [Name, Content] : Case.Files)
    EXPECT_EQ(ReadFile(Out.File(Name)), Content) << Name;
  for (const std::string& Name : Case.Absent)
    EXPECT_FALSE(std::filesystem::exists(Out.File(Name))) << Name;
}

// The limit is looked at before a row is written, and a row is not cut, so a part may pass it:
// with 25 bytes part 1 ends at 35. With a limit of 0 the 11 bytes of the header already pass it,
// so part 1 is the header alone and each row then gets a part of its own, four in total. Without
// data rows part 1 is still written.
INSTANTIATE_TEST_SUITE_P(
    Export, CliExport,
    ::testing::Values(
        TExportCase{"Whole",
                    {"export", "@short.csv", "#out.csv"},
                    "Export completed!\nrows written: 3\nfile: #out.csv\n",
                    {{"out.csv", ShortHeader + ShortRow1 + ShortRow2 + ShortRow3}},
                    {"out_Part1.csv"}},
        TExportCase{"Quiet",
                    {"export", "@short.csv", "#out.csv", "--quiet"},
                    "",
                    {{"out.csv", ShortHeader + ShortRow1 + ShortRow2 + ShortRow3}},
                    {}},
        TExportCase{"Filter",
                    {"export", "@people.txt", "#p.csv", "--filter", "City=\"Paris\""},
                    "Export completed!\nrows written: 2\nfile: #p.csv\n",
                    {{"p.csv",
                      "\"Name\",\"City\",\"Age\"\r\n\"Ann\",\"Paris\",\"34\"\r\n\"Cy\",\"Paris\","
                      "\"41\"\r\n"}},
                    {}},
        TExportCase{"RenameAndConvert",
                    {"export", "@mojibake.csv", "#l.csv", "--rename", "Town=City", "--convert",
                     "City", "--quiet"},
                    "",
                    {{"l.csv", "\"Name\",\"City\"\r\n\"x\",\"M\xc3\xbcnchen\"\r\n"}},
                    {}},
        // 11 bytes of header, 23 after row 1, 35 after row 2: row 3 begins part 2.
        TExportCase{
            "SplitIntoParts",
            {"export", "@short.csv", "#out.csv", "--split", "25"},
            "Export completed!\nrows written: 3\nfile: #out_Part1.csv\nfile: #out_Part2.csv\n",
            {{"out_Part1.csv", ShortHeader + ShortRow1 + ShortRow2},
             {"out_Part2.csv", ShortHeader + ShortRow3}},
            {"out.csv", "out_Part3.csv"}},
        TExportCase{"SplitLimitBelowTheHeader",
                    {"export", "@short.csv", "#out.csv", "--split", "0", "--quiet"},
                    "",
                    {{"out_Part1.csv", ShortHeader},
                     {"out_Part2.csv", ShortHeader + ShortRow1},
                     {"out_Part3.csv", ShortHeader + ShortRow2},
                     {"out_Part4.csv", ShortHeader + ShortRow3}},
                    {"out_Part5.csv"}},
        TExportCase{"SplitUnitInAnyCase",
                    {"export", "@short.csv", "#out.csv", "--split", "1kB", "--quiet"},
                    "",
                    {{"out_Part1.csv", ShortHeader + ShortRow1 + ShortRow2 + ShortRow3}},
                    {"out_Part2.csv"}},
        TExportCase{"NoDataRows",
                    {"export", "@header.csv", "#h.csv", "--split", "2GB"},
                    "Export completed!\nrows written: 0\nfile: #h_Part1.csv\n",
                    {{"h_Part1.csv", "\"Name\",\"City\"\r\n"}},
                    {}}),
    [](const ::testing::TestParamInfo<TExportCase>& Info) { return std::string(Info.param.Name); });

// The full name of Program in a folder of PATH, or the empty text.
std::string OnPath(const std::string& Program) {
  // Asks the environment of the test program, not the bare one RunCli gives to the program under
  // test. Two usual folders stand in when PATH is not set.
  const char* Path = std::getenv("PATH");
  std::string_view Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  while (!Folders.empty()) {
    const size_t Colon = Folders.find(':');
    // Without a colon left Colon is npos, and substr then takes the whole rest, so the last folder
    // needs no case of its own. Folders becomes empty after it, which ends the loop.
    const std::string Name = std::string(Folders.substr(0, Colon)) + "/" + Program;
    if (::access(Name.c_str(), X_OK) == 0) return Name;
    Folders = Colon == std::string_view::npos ? std::string_view() : Folders.substr(Colon + 1);
  }
  return {};
}

// Exports read back by Python's csv module give the fields the program shows, and under
// standard quoting the fields that module reads from the source (readback.py).
TEST(CliExport, ReadBackByPythonCsv) {
  const std::string Python = OnPath("python3");
  if (Python.empty()) GTEST_SKIP() << "python3 is not installed (scripts/deps.sh installs it)";
  // The single quotes keep paths with blanks together in the shell; a path that itself holds a
  // single quote would break the command. Standard error is sent into the pipe as well, so a
  // traceback of the script ends up in Report.
  const std::string Command =
      "'" + Python + "' '" MARLOW_READBACK_SCRIPT "' '" MARLOW_CLI_PATH "' 2>&1";
  FILE* Pipe = ::popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Report;
  char Buffer[4096];
  // Reads to the end before pclose: closing early would leave the script writing into a pipe
  // without a reader, and its status would then tell of that instead of the comparison.
  for (size_t n; (n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Report.append(Buffer, n);
  const int Status = ::pclose(Pipe);
  // The script's verdict is its exit status; what it printed is shown only when the test fails.
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Report;
}

// A split export into fewer parts than an earlier one names each part it leaves in place.
TEST(CliExport, WarnsOfThePartsOfAnEarlierExportItLeaves) {
  const TTempDir Dir;
  const std::string Source = Dir.Write("s.csv", Short);
  const std::string Out = Dir.File("o.csv");
  // With a limit of one byte the header fills part 1 and the three rows go to parts 2, 3 and 4.
  // The second export fits in part 1 and replaces that one, which leaves the other three for the
  // warnings.
  TRun Run = RunCli({"export", Source, Out, "--split", "1", "--quiet"});
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  ASSERT_TRUE(std::filesystem::exists(Dir.File("o_Part4.csv")));
  Run = RunCli({"export", Source, Out, "--split", "1KB"});
  EXPECT_EQ(Run.Code, 0);
  std::string Expected =
      "Export completed!\nrows written: 3\nfile: " + Dir.File("o_Part1.csv") + "\n";
  // One warning a part, in rising order and after the list of files written. The second run is
  // made without --quiet, so the whole report is compared.
  for (int Part = 2; Part <= 4; ++Part)
    Expected += "warning: " + Dir.File("o_Part" + std::to_string(Part) + ".csv") +
                " is from an earlier export and was not overwritten\n";
  EXPECT_EQ(Run.Err, Expected);
  // Left as they were: the last row alone.
  EXPECT_EQ(ReadFile(Dir.File("o_Part4.csv")), ShortHeader + ShortRow3);
}

// Runs marlow-cli while another thread writes Content into the FIFO Fifo. The writer opens the
// FIFO's other end, which blocks until the program opens its own.
TRun RunFeedingFifo(const std::string& Fifo, const std::string& Content,
                    const std::vector<std::string>& Args) {
  // The writer needs a thread of its own because opening a FIFO for writing and filling it both
  // block until the program reads, while this thread is busy waiting for the program's end.
  std::thread Writer([&] {
    // This open returns once the program itself has opened the FIFO, which is after its execve.
    // The child therefore cannot inherit this descriptor; if it did, it would hold a writing end
    // of its own input and never see the end of the data.
    const int End = ::open(Fifo.c_str(), O_WRONLY);
    if (End < 0) return;
    for (size_t Done = 0; Done < Content.size();) {
      // A write may take part of the bytes, so the loop continues from Done. When the reader is
      // gone the call fails here only if SIGPIPE is ignored; with the default action the signal
      // would end the whole test program, so a test whose program stops reading early has to
      // ignore it first.
      const ssize_t n = ::write(End, Content.data() + Done, Content.size() - Done);
      if (n <= 0) break;  // the program stopped reading
      Done += static_cast<size_t>(n);
    }
    ::close(End);
  });
  // The lambda refers to this function's parameters, so the thread must be joined before
  // returning. If the program ended without opening the FIFO at all, the join would wait without
  // end.
  TRun Run = RunCli(Args);
  Writer.join();
  return Run;
}

// Standard input and a FIFO are read in order, once, with the results the file gives; the
// commands that page refuse them.
TEST(CliStreams, CountAndExportReadAPipeAsTheFile) {
  const TTempDir Dir;
  const std::string Source = Dir.Write("people.csv", testing::PeopleCsv);
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  auto ThroughFifo = [&](const std::vector<std::string>& Args) {
    return RunFeedingFifo(Fifo, testing::PeopleCsv, Args);
  };
  // The reading from the plain file is the reference, and the "-" and FIFO runs must print the
  // same. The lists leave out FILE, which is inserted straight after the command, so the three
  // runs differ in nothing but the source.
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"count"},
                                               {"count", "--filter", "City=\"Paris\""},
                                               {"count", "--no-header"}}) {
    std::vector<std::string> OnFile = Args, OnStdin = Args;
    OnFile.insert(OnFile.begin() + 1, Source);
    OnStdin.insert(OnStdin.begin() + 1, "-");
    TRunSetup FromSource;
    FromSource.StdinFrom = Source;
    const TRun Expected = RunCli(OnFile);
    ASSERT_EQ(Expected.Code, 0) << Expected.Err;
    EXPECT_EQ(RunCli(OnStdin, FromSource).Out, Expected.Out) << Args.back();
    std::vector<std::string> OnFifo = Args;
    OnFifo.insert(OnFifo.begin() + 1, Fifo);
    EXPECT_EQ(ThroughFifo(OnFifo).Out, Expected.Out) << Args.back();
  }
  // Here standard input is the file itself, opened for reading, and "-" names it on the command
  // line; the FIFO run is the one with a true pipe. All three exports must give identical files.
  TRunSetup FromSource;
  FromSource.StdinFrom = Source;
  ASSERT_EQ(RunCli({"export", Source, Dir.File("file.csv"), "--quiet"}).Code, 0);
  ASSERT_EQ(RunCli({"export", "-", Dir.File("stdin.csv"), "--quiet"}, FromSource).Code, 0);
  ASSERT_EQ(ThroughFifo({"export", Fifo, Dir.File("fifo.csv"), "--quiet"}).Code, 0);
  EXPECT_EQ(ReadFile(Dir.File("stdin.csv")), ReadFile(Dir.File("file.csv")));
  EXPECT_EQ(ReadFile(Dir.File("fifo.csv")), ReadFile(Dir.File("file.csv")));
  // The program refuses the FIFO unread: the writer's end then finds no reader.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE stays ignored from here on in the test program, and since ignored signals survive
  // execve, also in programs it starts later. The helper returns because the program opens the
  // FIFO before refusing it, which releases the writer from its blocking open.
  for (const char* Command : {"info", "page"}) {
    const TRun Run = ThroughFifo({Command, Fifo});
    EXPECT_EQ(Run.Code, 1) << Command;
    EXPECT_EQ(Run.Err, "Unable to open file \"" + Fifo +
                           "\": it is not a regular file (a pipe, a FIFO or a device), which can "
                           "be counted, exported or searched but not paged\n")
        << Command;
  }
}

// A pseudo-file whose size reads 0 is counted as the pipe of its bytes is, whether named or
// standard input, and the commands that page refuse it.
TEST(CliStreams, AFileWhoseSizeReadsZeroIsReadOnce) {
  const std::string Name = "/proc/self/limits";  // the same bytes in the program as here
  const TTempDir Dir;
  // An ordinary file with the same bytes gives the expected count, so the test need not know how
  // many limits the system lists.
  const std::string Copy = Dir.Write("limits.csv", ReadFile(Name));
  // Without this the comparison could succeed on two empty inputs and prove nothing.
  ASSERT_FALSE(ReadFile(Copy).empty()) << Name << " is not there to read";
  const TRun Expected = RunCli({"count", Copy});
  ASSERT_EQ(Expected.Code, 0) << Expected.Err;
  EXPECT_EQ(RunCli({"count", Name}).Out, Expected.Out);
  TRunSetup FromPseudoFile;
  FromPseudoFile.StdinFrom = Name;
  EXPECT_EQ(RunCli({"count", "-"}, FromPseudoFile).Out, Expected.Out);
  EXPECT_EQ(RunCli({"info", Name}).Code, 1);
}

// Standard quoting (--rfc4180): a fixture and the header and rows the mode reads from it, with a
// text to find. Every command must give those fields, on one thread and on several, and with
// pages so small that records cross them.
struct TQuotingCase {
  // Content is the file's raw text and Rows the fields that standard quoting finds in it, with
  // quotes removed and missing fields filled with empty ones. The expected output of every command
  // is derived from Rows, so a new case needs nothing else.
  const char* Name;
  std::string Content;
  std::vector<std::vector<std::string>> Rows;  // the header first
  std::string Find;
};

using TRows = std::vector<std::vector<std::string>>;

// GoogleTest finds this overload by the argument's type and uses it when it prints a parameter.
// Without it a failing case would be described by a dump of the structure's bytes.
void PrintTo(const TQuotingCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

// A cell as page, row and find print it in the mode: between quotes, its quotes doubled, when it
// holds a tab, a line break or a quote.
std::string Shown(const std::string& Cell) {
  // Output cells are separated by tabs, so a comma alone calls for no quotes: "a,b" is printed as
  // it stands, while say "hi" becomes "say ""hi""".
  if (Cell.find_first_of("\t\r\n\"") == std::string::npos) return Cell;
  std::string Text = "\"";
  for (char c : Cell) Text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return Text + "\"";
}

// The row as page and row print it. Line breaks inside a cell are kept within its quotes, so one
// row may cover several lines of the output, and the CR LF at the end is the row's own.
std::string CopyLine(const std::vector<std::string>& Row) {
  std::string Line;
  for (size_t c = 0; c < Row.size(); ++c) Line += (c == 0 ? "" : "\t") + Shown(Row[c]);
  return Line + "\r\n";
}

// Unlike Shown, the export puts quotes around every field, empty ones included, and separates by
// commas. The fields 2 and y" give "2","y""" and CR LF.
std::string ExportLine(const std::vector<std::string>& Row) {
  std::string Line;
  for (size_t c = 0; c < Row.size(); ++c) {
    Line += c == 0 ? "\"" : ",\"";
    for (char Byte : Row[c]) Line += Byte == '"' ? std::string("\"\"") : std::string(1, Byte);
    Line += '"';
  }
  return Line + "\r\n";
}

// The header goes through the same rule as the data, so Rows[0] needs no special treatment.
std::string ExportOf(const TRows& Rows) {
  std::string Text;
  for (const auto& Row : Rows) Text += ExportLine(Row);
  return Text;
}

// What find prints for Text in Rows (the header first), and its exit status.
std::pair<std::string, int> FindOf(const TRows& Rows, const std::string& Text) {
  // Counting starts at 1 to pass over the header, which makes r the row number as find prints it.
  // A cell gives one line however often it holds Text, case matters, and the search is made in the
  // field itself, not in its quoted form.
  std::string Out;
  for (size_t r = 1; r < Rows.size(); ++r)
    for (size_t c = 0; c < Rows[r].size(); ++c)
      if (Rows[r][c].find(Text) != std::string::npos)
        Out += "row " + std::to_string(r) + "\tcolumn " + Shown(Rows[0][c]) + "\t" +
               Shown(Rows[r][c]) + "\n";
  return {Out, Out.empty() ? 1 : 0};
}

// The number after "NAME: " on its line of info's output, or -1.
int64_t InfoValue(const std::string& Info, const std::string& Name) {
  // The leading line feed ties the name to the start of a line; the very first line of the output
  // can therefore not be asked for. For "rows" the 4 letters plus 3 skip "\nrows: ", and stoll
  // stops at the end of the number's line.
  const size_t At = Info.find("\n" + Name + ": ");
  return At == std::string::npos ? -1 : std::stoll(Info.substr(At + Name.size() + 3));
}

// Every command on File, whose header and rows are Rows, at each thread count and page size.
void ExpectReadAs(const std::string& File, const TRows& Rows, const std::string& FindText,
                  const std::vector<std::string>& PageSizes) {
  // The expected texts are built once, before the loops, because neither page size nor thread
  // count may change any result. Every run below is measured against them, so a difference points
  // at the setting named in the trace.
  const TTempDir Out;
  const auto Data = static_cast<int64_t>(Rows.size()) - 1;
  std::string Columns = "columns: " + std::to_string(Rows[0].size()) + "\n";
  for (size_t c = 0; c < Rows[0].size(); ++c)
    Columns += "column " + std::to_string(c + 1) + ": " + Shown(Rows[0][c]) + "\n";
  std::string AllRows;
  for (const auto& Row : Rows) AllRows += CopyLine(Row);
  const auto [Found, FoundCode] = FindOf(Rows, FindText);
  for (const std::string& PageSize : PageSizes) {
    const std::vector<std::string> Mode = {"--rfc4180", "--page-size", PageSize};
    // Adds the mode's options behind the command and its arguments. On, further down, builds on it
    // and appends the thread count.
    auto Args = [&](std::vector<std::string> Command) {
      Command.insert(Command.end(), Mode.begin(), Mode.end());
      return Command;
    };
    // The pages in order, the first with the header, give every row once.
    const TRun Info = RunCli(Args({"info", File}));
    ASSERT_EQ(Info.Code, 0) << Info.Err;
    // Pages are checked outside the thread loop since page does not accept --threads. With pages
    // smaller than a record some of them print nothing, which adds nothing to the text; a record
    // shown twice or lost at a page's end would make it differ from AllRows.
    std::string Pages = RunCli(Args({"page", File, "--header"})).Out;
    for (int64_t Page = 2; Page <= InfoValue(Info.Out, "pages"); ++Page)
      Pages += RunCli(Args({"page", File, std::to_string(Page)})).Out;
    EXPECT_EQ(Pages, AllRows) << "pages of " << PageSize << " bytes";
    for (const char* Threads : {"1", "7"}) {
      SCOPED_TRACE(std::string("page size ") + PageSize + ", threads " + Threads);
      auto On = [&](std::vector<std::string> Command) {
        Command = Args(std::move(Command));
        Command.insert(Command.end(), {"--threads", Threads});
        return Command;
      };
      // Checks the number of rows and the list of columns. The columns come last in the output, so
      // ends_with covers them to the final byte, while the file's name, size and page count before
      // them are left to the Info cases.
      const TRun Indexed = RunCli(On({"info", File}));
      EXPECT_EQ(InfoValue(Indexed.Out, "rows"), Data);
      EXPECT_TRUE(Indexed.Out.ends_with(Columns)) << Indexed.Out;
      EXPECT_EQ(RunCli(On({"count", File})).Out, std::to_string(Data) + "\n");
      // Rows[0] is the header and the program counts rows from 1, so the row number serves as the
      // index without a shift.
      for (int64_t Row = 1; Row <= Data; ++Row)
        EXPECT_EQ(RunCli(On({"row", File, std::to_string(Row)})).Out,
                  CopyLine(Rows[static_cast<size_t>(Row)]))
            << "row " << Row;
      const TRun Find = RunCli(On({"find", File, FindText}));
      EXPECT_EQ(Find.Out, Found);
      EXPECT_EQ(Find.Code, FoundCode);
      // The same name in each turn, so each export replaces the one before it and must leave none
      // of its bytes.
      const std::string Target = Out.File("out.csv");
      const TRun Export = RunCli(On({"export", File, Target, "--quiet"}));
      EXPECT_EQ(Export.Code, 0) << Export.Err;
      EXPECT_EQ(ReadFile(Target), ExportOf(Rows));
    }
  }
}

class CliStandardQuoting : public ::testing::TestWithParam<TQuotingCase> {};

// Sixteen bytes a page makes records cross page ends and leaves pages in which no record begins;
// 16777216 bytes, 16 MiB, holds any of these fixtures in a single page.
TEST_P(CliStandardQuoting, EveryCommandGivesTheFields) {
  const TTempDir Dir;
  ExpectReadAs(Dir.Write("q.csv", GetParam().Content), GetParam().Rows, GetParam().Find,
               {"16", "16777216"});
}

// Each Rows is what remains after the quotes are taken away. In the surplus case the record
// 5,"6,7",8,"9\n0" has four fields for three columns, so the last two are joined by a comma into
// "8,9\n0", without their quotes. In the unclosed case the quote after "1," takes in the line
// feeds and the commas up to the end of the file, and the doubled quote in it stands for one.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CliStandardQuoting,
    ::testing::Values(
        TQuotingCase{"LineBreaksInQuotes",
                     "id,text\n1,\"one\ntwo\"\n2,\"x\n\ny,z\"\n3,plain\n",
                     {{"id", "text"}, {"1", "one\ntwo"}, {"2", "x\n\ny,z"}, {"3", "plain"}},
                     "\n"},
        TQuotingCase{"DoubledQuotes",
                     "id,text\n1,\"say \"\"hi\"\"\"\n2,\"\"\"\"\n3,\"a\"\"\nb\"\n",
                     {{"id", "text"}, {"1", "say \"hi\""}, {"2", "\""}, {"3", "a\"\nb"}},
                     "\""},
        TQuotingCase{"CrLfInsideQuotesAndAtLineEnds",
                     "id,text\r\n1,\"cr\r\nlf\"\r\n2,x\r\n",
                     {{"id", "text"}, {"1", "cr\r\nlf"}, {"2", "x"}},
                     "r\r\nl"},
        TQuotingCase{"EmptyQuotedFields",
                     "a,b,c\n\"\",x,\"\"\n,\"\",\n",
                     {{"a", "b", "c"}, {"", "x", ""}, {"", "", ""}},
                     "x"},
        // Bytes after a closing quote belong to the field; a quote inside an unquoted one is data.
        TQuotingCase{"QuoteAfterContent",
                     "a,b\n\"x\"tail,1\nab\"cd,2\n\"q\" r ,\"3\"\"\"4\n",
                     {{"a", "b"}, {"xtail", "1"}, {"ab\"cd", "2"}, {"q r ", "3\"4"}},
                     "\""},
        TQuotingCase{"QuotesAtTheEndOfTheFile",
                     "a,b\n1,\"x\"\n2,\"y\"\"\"",
                     {{"a", "b"}, {"1", "x"}, {"2", "y\""}},
                     "y"},
        TQuotingCase{"UnclosedQuoteRunsToTheEnd",
                     "a,b\n1,\"open\n2,z\n3,\"\"w",
                     {{"a", "b"}, {"1", "open\n2,z\n3,\"w"}},
                     "z"},
        // Surplus fields join the last column, missing ones are empty; a separator that ends a
        // record begins no field.
        TQuotingCase{"SurplusAndMissingFields",
                     "a,b,c\n1,2,3,4\n5,\"6,7\",8,\"9\n0\"\n1\n\n2,3,\n4,5,6,\n",
                     {{"a", "b", "c"},
                      {"1", "2", "3,4"},
                      {"5", "6,7", "8,9\n0"},
                      {"1", "", ""},
                      {"", "", ""},
                      {"2", "3", ""},
                      {"4", "5", "6"}},
                     ","},
        TQuotingCase{"HeaderByTheSameRules",
                     "\"na\nme\",\"q\"\"t\",plain\n1,2,3\n",
                     {{"na\nme", "q\"t", "plain"}, {"1", "2", "3"}},
                     "2"}),
    [](const ::testing::TestParamInfo<TQuotingCase>& Info) {
      return std::string(Info.param.Name);
    });

// A field whose text ends in a comma, a CR or an LF is exported whole: the default rules trim
// that last byte, standard quoting does not.
INSTANTIATE_TEST_SUITE_P(
    ExportOfAFieldEndingInACommaOrALineBreak, CliStandardQuoting,
    ::testing::Values(TQuotingCase{
        "LastByteOfAField",
        "a,b\n\"x,\",1\n\"y\r\",2\n\"z\n\",3\n4,\"unclosed\n",
        {{"a", "b"}, {"x,", "1"}, {"y\r", "2"}, {"z\n", "3"}, {"4", "unclosed\n"}},
        ","}),
    [](const ::testing::TestParamInfo<TQuotingCase>& Info) {
      return std::string(Info.param.Name);
    });

// Records of several lines, a third of them with a line inside quotes that reads as a record of
// its own when the quote state is lost, over more than a few of the walk's 1 MiB ranges: the
// ranges, the pages and the row index must each begin where a record begins.
TRows GeneratedRecords(int Count) {
  // The records depend on the number i alone, so each call with the same Count gives the same rows
  // and a failure can be repeated. Only Description varies in its number of lines; the fields hold
  // plain content, and quoting is left to SourceOf.
  TRows Rows = {{"id", "name", "description", "tags"}};
  for (int i = 1; i <= Count; ++i) {
    const std::string n = std::to_string(i);
    std::string Description = "Package " + n + " does things.\n";
    if (i % 3 == 0) Description += n + ",\"fake\",row," + n + "\n";
    // Puts quotes, to be doubled in the source, and a CR LF inside the field, so that a search for
    // line ends by either form meets false ones.
    if (i % 5 == 0) Description += "It says \"hello\" twice: \"hello\".\r\n";
    // Never a line break last: the export's fault with those has a test of its own, above.
    Description += std::string(static_cast<size_t>(1 + i % 40), 'x');
    // Tags is empty for every seventh record, and the filter in StreamsReadAsTheFile counts on it.
    // The other records hold a comma, so they need quotes in the source.
    Rows.push_back({n, "pkg-" + n, Description, i % 7 == 0 ? "" : "a,b"});
  }
  // The one cell that holds this word, placed near the end so that find has to go through nearly
  // the whole file: with 60000 records it is row 59998. Count must be at least 3, or the index
  // would hit the header or fall outside the rows.
  Rows[static_cast<size_t>(Count - 2)][1] = "needle";
  return Rows;
}

// The reverse of reading: turns the rows into a file from which standard quoting must get them
// back. The forms are mixed on purpose, and the last record ends with a line break.
std::string SourceOf(const TRows& Rows) {
  std::string Text;
  for (size_t r = 0; r < Rows.size(); ++r) {
    const auto& Row = Rows[r];
    // Quoted as a writer would, some fields without need, CR LF after every fourth record.
    for (size_t c = 0; c < Row.size(); ++c) {
      // Odd records have all their fields in quotes; in even ones, the header among them, quotes
      // appear where a comma, a quote or a line break demands them. An empty tags field is thus
      // written as "" in record 7 and as nothing in record 14.
      const bool Quote = r % 2 == 1 || Row[c].find_first_of(",\"\r\n") != std::string::npos;
      std::string Field = Row[c];
      if (Quote) {
        Field.clear();
        // The doubling has to come before the outer quotes are added, or those would be doubled
        // too.
        for (char Byte : Row[c]) Field += Byte == '"' ? std::string("\"\"") : std::string(1, Byte);
        Field = "\"" + Field + "\"";
      }
      Text += (c == 0 ? "" : ",") + Field;
    }
    Text += r % 4 == 3 ? "\r\n" : "\n";
  }
  return Text;
}

// Takes Args by value, so the caller's list is left alone and calls can be nested to add one group
// of options after another.
std::vector<std::string> Plus(std::vector<std::string> Args, const std::vector<std::string>& More) {
  Args.insert(Args.end(), More.begin(), More.end());
  return Args;
}

TEST(CliStandardQuoting, ManyRangesAndPages) {
  const TTempDir Dir;
  const TRows Rows = GeneratedRecords(60000);
  const std::string File = Dir.Write("big.csv", SourceOf(Rows));
  // Guards the premise of the test: above 5 MiB the file spans several 1 MiB ranges. If the
  // generated text shrank below that, the runs might pass without a range beginning in mid-file.
  ASSERT_GT(std::filesystem::file_size(File), 5u << 20);
  const auto Data = static_cast<int64_t>(Rows.size()) - 1;
  const std::string Expected = ExportOf(Rows);
  // 262144 bytes are 256 KiB, so a file above 5 MiB has more than 20 pages, which is the number
  // asserted further down.
  const std::vector<std::string> Paged = {"--rfc4180", "--page-size", "262144"};
  for (const char* Threads : {"1", "7"}) {
    SCOPED_TRACE(std::string("threads ") + Threads);
    const std::vector<std::string> Walked = {"--rfc4180", "--threads", Threads};
    const std::string Target = Dir.File(std::string("out-") + Threads + ".csv");
    const TRun Export = RunCli(Plus({"export", File, Target}, Walked));
    EXPECT_EQ(Export.Err, "Export completed!\nrows written: " + std::to_string(Data) +
                              "\nfile: " + Target + "\n");
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of both texts on a
    // mismatch.
    EXPECT_TRUE(ReadFile(Target) == Expected);
    EXPECT_EQ(RunCli(Plus({"count", File}, Walked)).Out, std::to_string(Data) + "\n");
    // The plain walk commands run at the default page size; find and row also get the small pages,
    // so a row number has to be right across many of them.
    EXPECT_EQ(RunCli(Plus(Plus({"find", File, "needle"}, Walked), Paged)).Out,
              FindOf(Rows, "needle").first);
    // The first row, the middle one and the last: 1, 30000 and 60000.
    for (const int64_t Row : {int64_t{1}, Data / 2, Data})
      EXPECT_EQ(RunCli(Plus(Plus({"row", File, std::to_string(Row)}, Walked), Paged)).Out,
                CopyLine(Rows[static_cast<size_t>(Row)]))
          << "row " << Row;
  }
  // The pages in order give every record once, each page's first from the row index.
  const int64_t Pages = InfoValue(RunCli(Plus({"info", File}, Paged)).Out, "pages");
  // Also stops the test when info prints no page count: InfoValue then gives -1, and the loop over
  // the pages would quietly do nothing.
  ASSERT_GT(Pages, 20);
  // This string hides the function Shown for the rest of the test; CopyLine still calls the
  // function, since its body was bound to it earlier.
  std::string Shown = RunCli(Plus({"page", File, "--header"}, Paged)).Out;
  for (int64_t Page = 2; Page <= Pages; ++Page)
    Shown += RunCli(Plus({"page", File, std::to_string(Page)}, Paged)).Out;
  std::string AllRows;
  for (const auto& Row : Rows) AllRows += CopyLine(Row);
  EXPECT_TRUE(Shown == AllRows);
}

// Standard input and a FIFO in the mode give what the file gives.
TEST(CliStandardQuoting, StreamsReadAsTheFile) {
  const TTempDir Dir;
  const TRows Rows = GeneratedRecords(30000);
  const std::string Content = SourceOf(Rows);
  const std::string Source = Dir.Write("big.csv", Content);
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  TRunSetup FromSource;
  FromSource.StdinFrom = Source;
  // The header is the first of Rows and is no data, so 30001 rows make a count of 30000.
  const std::string Count = std::to_string(Rows.size() - 1) + "\n";
  EXPECT_EQ(RunCli({"count", "-", "--rfc4180"}, FromSource).Out, Count);
  EXPECT_EQ(RunFeedingFifo(Fifo, Content, {"count", Fifo, "--rfc4180"}).Out, Count);
  // Every seventh of 30000 records has empty tags: 7, 14 and so on up to 29995, which the whole
  // division gives as 4285. Half of them are written as "" and the others as an empty place after
  // the comma, and the filter must treat both alike.
  EXPECT_EQ(
      RunFeedingFifo(Fifo, Content, {"count", Fifo, "--rfc4180", "--filter", "tags=\"\""}).Out,
      std::to_string((Rows.size() - 1) / 7) + "\n");
  // A stream cannot be read a second time, so these exports must find the header and the rows in
  // the same pass. The file in memory, not another run of the program, is the measure here.
  const std::string Expected = ExportOf(Rows);
  ASSERT_EQ(RunCli({"export", "-", Dir.File("stdin.csv"), "--rfc4180", "--quiet"}, FromSource).Code,
            0);
  EXPECT_TRUE(ReadFile(Dir.File("stdin.csv")) == Expected);
  ASSERT_EQ(
      RunFeedingFifo(Fifo, Content, {"export", Fifo, Dir.File("fifo.csv"), "--rfc4180", "--quiet"})
          .Code,
      0);
  EXPECT_TRUE(ReadFile(Dir.File("fifo.csv")) == Expected);
  EXPECT_EQ(RunCli({"find", "-", "needle", "--rfc4180"}, FromSource).Out,
            FindOf(Rows, "needle").first);
}

// Find reads a FIFO, once, as count and export do.
TEST(CliStandardQuoting, FindReadsAFifo) {
  const TTempDir Dir;
  const TRows Rows = GeneratedRecords(100);
  const std::string Fifo = Dir.File("fifo");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // With 100 records the word is in the name of row 98, so the expected output is a single line
  // and the status 0.
  const TRun Run = RunFeedingFifo(Fifo, SourceOf(Rows), {"find", Fifo, "needle", "--rfc4180"});
  EXPECT_EQ(Run.Out, FindOf(Rows, "needle").first);
  EXPECT_EQ(Run.Code, 0);
}

// Without the option the same bytes read by the default rules: a line ends at every LF.
TEST(CliStandardQuoting, OffByDefault) {
  const TTempDir Dir;
  const std::string File = Dir.Write("q.csv", "id,text\n1,\"one\ntwo\"\n");
  EXPECT_EQ(RunCli({"count", File}).Out, "2\n");
  EXPECT_EQ(RunCli({"count", File, "--rfc4180"}).Out, "1\n");
}

TEST(CliExportFailure, NeverOntoTheOpenFile) {
  const TTempDir Dir;
  const std::string Source = Dir.Write("s.csv", Short);
  // Source and target are the same path. The last check matters most: the refusal must come before
  // the output is created, because creating it would empty the file that is still to be read.
  const TRun Run = RunCli({"export", Source, Source});
  EXPECT_EQ(Run.Err, "Unable to create file \"" + Source + "\": it is the file being read\n");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(ReadFile(Source), Short);
}

// Standard output by name is written in order on any number of threads (it may be a file opened
// for appending, or a pipe), and a file of its own at the rows' places: the same bytes every way.
TEST(CliExport, StandardOutputAndFilesHoldTheSameBytesOnAnyThreads) {
  // The field with the comma is quoted in the source, and the text runs to about 4 MB, so that
  // several threads find work. The output of one thread is the measure for the runs with 2 and 7.
  const TTempDir Dir;
  std::string Big = "n,v\n";
  for (int i = 0; i < 200000; ++i)
    Big += std::to_string(i) + ",\"row, " + std::to_string(i) + "\"\n";
  const std::string Source = Dir.Write("big.csv", Big);
  const TRun One = RunCli({"export", Source, "/dev/stdout", "--quiet", "--threads", "1"});
  ASSERT_EQ(One.Code, 0);
  // The export quotes every field and ends rows with CR LF, so it must be longer than its source.
  // A short or empty output would otherwise serve as the reference and make the comparisons
  // worthless.
  ASSERT_GT(One.Out.size(), Big.size());
  for (const char* Threads : {"2", "7"}) {
    EXPECT_EQ(RunCli({"export", Source, "/dev/stdout", "--quiet", "--threads", Threads}).Out,
              One.Out)
        << Threads;
    const std::string Out = Dir.File(std::string("out") + Threads + ".csv");
    EXPECT_EQ(RunCli({"export", Source, Out, "--quiet", "--threads", Threads}).Code, 0);
    EXPECT_EQ(ReadFile(Out), One.Out) << Threads;
  }
}

// Each write to /dev/full fails with ENOSPC. The page is a few dozen bytes and may sit in a buffer
// until the end, so the program must also look at the result of its last flush to report the error
// and return 1.
TEST(CliOutputFailure, FullStandardOutputIsAWriteError) {
  TRunSetup Setup;
  Setup.StdoutTo = "/dev/full";
  const TRun Run = RunCli({"page", Expand("@people.csv", "")}, Setup);
  EXPECT_EQ(Run.Err, "Stream write error: No space left on device\n");
  EXPECT_EQ(Run.Code, 1);
}

// SIGINT, SIGTERM and SIGHUP during an export stop it as the window's cancel does. The output is
// a FIFO, so the export is held at a full pipe while the signal arrives and for longer than the
// export waits between two looks at it; then the pipe is drained to its end.
TEST(CliSignals, StopTheExportWithTheRowsSoFarWhole) {
  // RunCli is not used here because it returns only after the program has ended, while this test
  // needs the process id and the reading end of the FIFO during the run.
  const TTempDir Dir;
  std::string Big = "n,v\n";
  // Several megabytes, far more than a pipe holds, so the export cannot finish before the test
  // drains the FIFO.
  for (int i = 0; i < 400000; ++i) Big += std::to_string(i) + ",row" + std::to_string(i) + "\n";
  const std::string Source = Dir.Write("big.csv", Big);
  // The expected status is 128 plus the signal's number: 2 gives 130, 15 gives 143 and 1 gives
  // 129.
  const std::pair<int, int> Cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [Signal, Status] : Cases) {
    SCOPED_TRACE("signal " + std::to_string(Signal));
    const std::string Fifo = Dir.File("out-" + std::to_string(Signal) + ".csv");
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const std::string ErrName = Dir.File("err-" + std::to_string(Signal));
    std::vector<std::string> Strings = {MARLOW_CLI_PATH, "export", Source, Fifo};
    std::vector<char*> Argv;
    for (std::string& Text : Strings) Argv.push_back(Text.data());
    Argv.push_back(nullptr);
    char LcAll[] = "LC_ALL=C";
    char* Envp[] = {LcAll, nullptr};
    // As in RunCli, the arrays are ready before the fork. Standard input and output are the test
    // program's own here; only standard error is sent to a file, from which the report is read
    // afterwards.
    const pid_t Child = ::fork();
    if (Child == 0) {
      const int Err = ::open(ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (Err < 0) ::_exit(127);
      ::dup2(Err, 2);
      ::execve(Argv[0], Argv.data(), Envp);
      ::_exit(127);
    }
    // Opening waits until the program opens the FIFO for writing.
    const int Pipe = ::open(Fifo.c_str(), O_RDONLY);
    ASSERT_GE(Pipe, 0);
    std::string Out(4096, '\0');
    // The first bytes prove that the export is under way, so the signal does not strike a program
    // that is still starting. They belong to the output and are kept as its beginning.
    ssize_t Got = ::read(Pipe, Out.data(), Out.size());
    ASSERT_GT(Got, 0);
    Out.resize(static_cast<size_t>(Got));
    ::kill(Child, Signal);
    ::usleep(500000);
    char Buffer[65536];
    // Reading on until end of file lets a program stuck in a full pipe finish its write, and end
    // of file comes when the program closes its end. Waiting for the child first would leave both
    // sides waiting for each other.
    while ((Got = ::read(Pipe, Buffer, sizeof Buffer)) > 0)
      Out.append(Buffer, static_cast<size_t>(Got));
    ::close(Pipe);
    int WaitStatus = 0;
    ASSERT_EQ(::waitpid(Child, &WaitStatus, 0), Child);
    // The program has to catch the signal and exit by itself. A shell would show the same number
    // for a process the signal killed, but WIFEXITED tells the two apart.
    ASSERT_TRUE(WIFEXITED(WaitStatus)) << "ended by signal " << WTERMSIG(WaitStatus);
    EXPECT_EQ(WEXITSTATUS(WaitStatus), Status);

    // Whole rows, the export's first ones, fewer than all, and as many as the report says.
    size_t Rows = 0;
    // No field in this file holds a line feed, so their number is the number of finished lines,
    // the header's included.
    for (char c : Out) Rows += c == '\n';
    // At least the header and one row; the subtraction that follows then leaves 1 or more.
    ASSERT_GT(Rows, 1u);
    --Rows;  // the header
    // All 400000 rows would mean that the signal had not stopped anything.
    EXPECT_LT(Rows, 400000u);
    std::string Expected = "\"n\",\"v\"\r\n";
    // Rebuilds the output from the count alone. A last row cut in the middle would leave bytes
    // behind the last line feed, and a missing or repeated row would shift the numbers, so either
    // makes the texts differ.
    for (size_t i = 0; i < Rows; ++i)
      Expected += "\"" + std::to_string(i) + "\",\"row" + std::to_string(i) + "\"\r\n";
    EXPECT_EQ(Out, Expected);
    // The count reported must be that of the rows which reached the pipe, not of rows still held
    // back when the export stopped.
    EXPECT_EQ(ReadFile(ErrName), "Export cancelled\nrows written: " + std::to_string(Rows) + "\n");
  }
}

TEST(CliProgress, ShownAndClearedOnATerminalOnly) {
  TRunSetup Setup;
  Setup.ErrOnTerminal = true;
  const TTempDir Dir;
  const std::string Out = Dir.File("out.csv");
  // A file this small is walked at once: the one line shown is the one before the first row.
  TRun Run = RunCli({"export", Expand("@short.csv", ""), Out}, Setup);
  // The progress line is written over itself: a carriage return, the text, another return, blanks
  // to cover it and a final return, so that the report begins at the left edge of an empty line.
  EXPECT_EQ(Run.Err,
            "\r  0%  0.0 MB/s\r              \r"
            "Export completed!\nrows written: 3\nfile: " +
                Out + "\n");
  EXPECT_EQ(Run.Code, 0);
  // --quiet silences the progress line as well as the report, even on a terminal.
  Run = RunCli({"export", Expand("@short.csv", ""), Out, "--quiet"}, Setup);
  EXPECT_EQ(Run.Err, "");
  // A failing export wipes the line before its message.
  Run = RunCli({"export", Expand("@people.csv", ""), Out, "--filter", "Age > 30"}, Setup);
  // The filter meets the blank row's empty Age and fails there. The same wiping has to come before
  // the message, which would otherwise be printed over the remains of the progress line.
  EXPECT_EQ(Run.Err, "\r  0%  0.0 MB/s\r              \r\"\" is not a valid number\n");
  EXPECT_EQ(Run.Code, 1);
}

// Numbers in fields are read in the locale the environment names, as in the window.
TEST(CliLocale, TakenFromTheEnvironment) {
  const std::vector<std::string> Args = {"count", Expand("@decimal.csv", ""), "--filter",
                                         "Price > 2"};
  // In the C locale the decimal sign is the point, so "2,5" is no number and the filter fails on
  // the first row.
  TRun Run = RunCli(Args);
  EXPECT_EQ(Run.Err, "\"2,5\" is not a valid number\n");
  EXPECT_EQ(Run.Code, 1);
  // Sets the locale in the test program merely to learn whether it is installed, and goes back to
  // "C" at once so that later tests are not affected. The program under test takes its locale from
  // the LC_ALL that RunCli passes.
  const bool HasGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::setlocale(LC_ALL, "C");
  if (!HasGerman) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  TRunSetup German;
  German.Locale = "de_DE.UTF-8";
  Run = RunCli(Args, German);
  // With the comma as decimal sign "2,5" is two and a half, which is above 2, while the second
  // row's 1 is not, so one row is counted.
  EXPECT_EQ(Run.Out, "1\n");
  EXPECT_EQ(Run.Code, 0);
}

}  // namespace
}  // namespace marlow
