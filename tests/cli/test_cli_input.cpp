// marlow-cli on files as they arrive: a byte-order mark, other encodings. Each case runs the
// built binary through the shell, standard input from a file, and compares the output bytes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

struct TShellRun {
  std::string Out;
  std::string Err;
  int Code = -1;
};

// Runs marlow-cli with Args (each quoted for the shell), standard input from Input.
TShellRun RunCli(const TTempDir& Dir, const std::vector<std::string>& Args,
                 const std::string& Input = "/dev/null") {
  std::string Command = std::string("LC_ALL=C '") + MARLOW_CLI_PATH + "'";
  for (const std::string& Arg : Args) {
    Command += " '";
    for (char c : Arg) Command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    Command += "'";
  }
  Command += " <'" + Input + "' >'" + Dir.File("stdout") + "' 2>'" + Dir.File("stderr") + "'";
  const int Status = std::system(Command.c_str());
  TShellRun Run;
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Out = ReadFile(Dir.File("stdout"));
  Run.Err = ReadFile(Dir.File("stderr"));
  return Run;
}

const std::string Mark = "\xEF\xBB\xBF";

struct TMarkCliCase {
  const char* Name;
  std::vector<std::string> Args;  // "@" is the marked file, "#" the export's name
  bool FromStdin;
  std::string Out;  // standard output, or with "#" in Args the exported file
};

class CliByteOrderMark : public ::testing::TestWithParam<TMarkCliCase> {};

TEST_P(CliByteOrderMark, IsNotData) {
  const TMarkCliCase& Case = GetParam();
  TTempDir Dir;
  const std::string File = Dir.Write("marked.csv", Mark + "name,city\nAnn,Paris\nBob,Lyon\n");
  const std::string Out = Dir.File("out.csv");
  bool Exports = false;
  std::vector<std::string> Args;
  for (const std::string& Arg : Case.Args) {
    Exports = Exports || Arg == "#";
    Args.push_back(Arg == "@" ? (Case.FromStdin ? "-" : File) : Arg == "#" ? Out : Arg);
  }
  const TShellRun Run = RunCli(Dir, Args, Case.FromStdin ? File : "/dev/null");
  EXPECT_EQ(Run.Err, "");
  EXPECT_EQ(Run.Code, 0);
  EXPECT_EQ(Exports ? ReadFile(Out) : Run.Out, Case.Out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliByteOrderMark,
    ::testing::Values(
        TMarkCliCase{"CountByName", {"count", "@", "--filter", "name=\"Bob\""}, false, "1\n"},
        TMarkCliCase{
            "CountByNameFromAPipe", {"count", "@", "--filter", "name=\"Bob\""}, true, "1\n"},
        TMarkCliCase{"CountWithoutHeader",
                     {"count", "@", "--no-header", "--filter", "Column_0=\"name\""},
                     false,
                     "1\n"},
        TMarkCliCase{"CountWithoutHeaderFromAPipe",
                     {"count", "@", "--no-header", "--filter", "Column_0=\"name\""},
                     true,
                     "1\n"},
        TMarkCliCase{"Export",
                     {"export", "@", "#", "--quiet"},
                     false,
                     "\"name\",\"city\"\r\n\"Ann\",\"Paris\"\r\n\"Bob\",\"Lyon\"\r\n"},
        TMarkCliCase{"ExportWithoutHeader",
                     {"export", "@", "#", "--quiet", "--no-header", "--threads", "2"},
                     false,
                     "\"Column_0\",\"Column_1\"\r\n\"name\",\"city\"\r\n\"Ann\",\"Paris\"\r\n"
                     "\"Bob\",\"Lyon\"\r\n"},
        TMarkCliCase{
            "FirstRowWithoutHeader", {"row", "@", "1", "--no-header"}, false, "name\tcity\r\n"},
        TMarkCliCase{"PageWithHeader",
                     {"page", "@", "--header"},
                     false,
                     "name\tcity\r\nAnn\tParis\r\nBob\tLyon\r\n"}),
    [](const ::testing::TestParamInfo<TMarkCliCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace marlow
