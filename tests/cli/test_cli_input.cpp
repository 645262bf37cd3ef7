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

// "Unicode text" as a spreadsheet saves it: UTF-16 LE with a mark, tab separated.
const std::string UnicodeText = std::string(
    "\xFF\xFE"
    "n\0a\0m\0e\0\t\0c\0i\0t\0y\0\n\0"
    "J\0o\0s\0\xE9\0\t\0K\0\xF8\0g\0e\0\n\0"
    "A\0n\0n\0\t\0\x71\x67\xAC\x4E\n\0",
    56);

TEST(CliEncoding, UnicodeTextIsReadAsText) {
  TTempDir Dir;
  const std::string File = Dir.Write("unicode.txt", UnicodeText);
  TShellRun Run = RunCli(Dir, {"count", File, "--filter", "city=\"K\xC3\xB8ge\""});
  EXPECT_EQ(Run.Err, "");
  EXPECT_EQ(Run.Out, "1\n");
  Run = RunCli(Dir, {"page", File, "--header"});
  EXPECT_EQ(Run.Out, "name\tcity\r\nJos\xC3\xA9\tK\xC3\xB8ge\r\nAnn\t\xE6\x9D\xB1\xE4\xBA\xAC\r\n");
  // The export is UTF-8, without a mark.
  Run = RunCli(Dir, {"export", File, Dir.File("out.csv"), "--quiet", "--threads", "3"});
  EXPECT_EQ(Run.Code, 0) << Run.Err;
  EXPECT_EQ(ReadFile(Dir.File("out.csv")),
            "\"name\",\"city\"\r\n\"Jos\xC3\xA9\",\"K\xC3\xB8ge\"\r\n\"Ann\",\"\xE6\x9D\xB1\xE4\xBA"
            "\xAC\"\r\n");
  // Fed through a pipe, the stream's first bytes choose the encoding.
  Run = RunCli(Dir, {"count", "-", "--separator", "tab", "--filter", "name=\"Ann\""}, File);
  EXPECT_EQ(Run.Err, "");
  EXPECT_EQ(Run.Out, "1\n");
  Run = RunCli(Dir, {"info", File});
  EXPECT_NE(Run.Out.find("encoding: UTF-16LE (byte-order mark)\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("size: 56\n"), std::string::npos) << Run.Out;
}

TEST(CliEncoding, ANamedEncodingIsUsedAndAnUnknownOneIsAUsageError) {
  TTempDir Dir;
  const std::string File = Dir.Write("latin.csv", "name,city\nJos\xE9,M\xFCnchen\n");
  TShellRun Run = RunCli(Dir, {"page", File, "--encoding", "windows-1252"});
  EXPECT_EQ(Run.Out, "Jos\xC3\xA9\tM\xC3\xBCnchen\r\n");
  // Read as the bytes they are, they are not the text; auto guesses a Latin encoding.
  Run = RunCli(Dir, {"count", File, "--encoding", "auto", "--filter", "city=\"M\xC3\xBCnchen\""});
  EXPECT_EQ(Run.Out, "1\n") << Run.Err;
  for (const char* Command : {"info", "count"}) {
    Run = RunCli(Dir, {Command, File, "--encoding", "Klingon-8"});
    EXPECT_EQ(Run.Code, 2);
    EXPECT_EQ(Run.Err.substr(0, Run.Err.find('\n') + 1),
              "marlow-cli: Unknown encoding: Klingon-8\n");
    EXPECT_EQ(Run.Out, "");
  }
  // A byte the named encoding has no character for is refused, with its offset in the file.
  Run = RunCli(Dir, {"count", Dir.Write("bad.csv", "a\n\x81\n"), "--encoding", "Windows-1252"});
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(Run.Err,
            "The file is not valid WINDOWS-1252 text: the bytes at byte offset 2 are not a "
            "character in it\n");
}

}  // namespace
}  // namespace marlow
