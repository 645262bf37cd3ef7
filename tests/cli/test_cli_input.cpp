// marlow-cli on files as they arrive: a byte-order mark, other encodings. Each case runs the
// built binary through the shell, standard input from a file, and compares the output bytes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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
  // The index of a gzip file is kept in the test's own folder, not the user's cache.
  std::string Command =
      std::string("LC_ALL=C XDG_CACHE_HOME='") + Dir.File("cache") + "' '" + MARLOW_CLI_PATH + "'";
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

// Compressed files as gzip and zstd write them, made by the tools themselves: read as they are
// decompressed, from a file or a pipe, they count and export as the plain file does.
TEST(CliCompressed, ReadAsThePlainFile) {
  TTempDir Dir;
  std::string Plain = "id,name\n";
  for (int i = 0; i < 3000; ++i) Plain += std::to_string(i) + ",n" + std::to_string(i % 7) + "\n";
  const std::string Half = Plain.substr(0, Plain.find('\n', Plain.size() / 2) + 1);
  const std::string Rest = Plain.substr(Half.size());
  const std::string PlainFile = Dir.Write("plain.csv", Plain);
  Dir.Write("half.csv", Half);
  Dir.Write("rest.csv", Rest);
  const std::string D = Dir.Path().string() + "/";
  const struct {
    const char* Name;
    std::string Make;         // a shell command writing the compressed file
    const char* Compression;  // as info names it
  } Cases[] = {
      {"gzip.gz", "gzip -6 -c '" + D + "plain.csv' >'" + D + "gzip.gz'", "gzip"},
      {"members.gz",
       "(gzip -c '" + D + "half.csv'; gzip -1 -c '" + D + "rest.csv') >'" + D + "members.gz'",
       "gzip"},
      {"frame.zst", "zstd -q -c '" + D + "plain.csv' >'" + D + "frame.zst'",
       "zstd, one frame, read as a stream"},
      {"frames.zst",
       "(zstd -q -c '" + D + "half.csv'; zstd -q -c '" + D + "rest.csv') >'" + D + "frames.zst'",
       "zstd, 2 frames"},
      // pzstd begins with a skippable frame, not the magic of a frame of data.
      {"pzstd.zst", "pzstd -q -p 2 -c '" + D + "plain.csv' >'" + D + "pzstd.zst'",
       "zstd, one frame, read as a stream"},
  };
  const TShellRun Expected = RunCli(Dir, {"count", PlainFile, "--filter", "name=\"n3\""});
  ASSERT_EQ(Expected.Out, "429\n");
  RunCli(Dir, {"export", PlainFile, D + "plain-out.csv", "--quiet"});
  const std::string PlainExport = ReadFile(D + "plain-out.csv");
  for (const auto& c : Cases) {
    if (std::system(c.Make.c_str()) != 0) GTEST_SKIP() << "could not run: " << c.Make;
    const std::string File = D + c.Name;
    for (const char* Threads : {"1", "4"}) {
      for (const char* PageSize : {"9", "16777216"}) {
        const std::vector<std::string> Settings = {"--threads", Threads, "--page-size", PageSize};
        std::vector<std::string> Args = {"count", File, "--filter", "name=\"n3\""};
        Args.insert(Args.end(), Settings.begin(), Settings.end());
        EXPECT_EQ(RunCli(Dir, Args).Out, Expected.Out) << c.Name;
        Args[1] = "-";
        EXPECT_EQ(RunCli(Dir, Args, File).Out, Expected.Out) << c.Name << " from a pipe";
        Args = {"export", File, D + "out.csv", "--quiet"};
        Args.insert(Args.end(), Settings.begin(), Settings.end());
        const TShellRun Run = RunCli(Dir, Args);
        EXPECT_EQ(Run.Err, "") << c.Name;
        EXPECT_EQ(ReadFile(D + "out.csv"), PlainExport) << c.Name;
      }
    }
    // Info names the compression and counts the rows as the plain file's; a file read as a
    // stream has no pages, nor a text size before it is read.
    const bool Paged = std::string_view(c.Compression).find("stream") == std::string_view::npos;
    const std::string Info =
        "file: " + File + "\nsize: " + std::to_string(std::filesystem::file_size(File)) +
        "\ncompression: " + c.Compression + "\nencoding: UTF-8 (valid UTF-8)\n" +
        (Paged ? "text size: " + std::to_string(Plain.size()) + "\nheader length: 8\npages: 1\n"
               : std::string("header length: 8\n")) +
        "rows: 3000\ncolumns: 2\ncolumn 1: id\ncolumn 2: name\n";
    EXPECT_EQ(RunCli(Dir, {"info", File}).Out, Info) << c.Name;
    // A gzip file is paged through its index, a zstd file of several frames through its
    // frames, each of which decompresses on its own, and one of a single frame from a copy of
    // its text.
    const TShellRun Page = RunCli(Dir, {"page", File, "3", "--page-size", "9000"});
    EXPECT_EQ(Page.Err, "") << c.Name;
    EXPECT_EQ(Page.Out, RunCli(Dir, {"page", PlainFile, "3", "--page-size", "9000"}).Out) << c.Name;
    EXPECT_EQ(RunCli(Dir, {"row", File, "2999"}).Out, RunCli(Dir, {"row", PlainFile, "2999"}).Out)
        << c.Name;
  }
}

// A page near the start of a gzip file whose index is not kept yet is read from its text
// inflated as a stream and makes no index; one past that start, or one its stretch may have cut
// (a header longer than the stretch's spare quarter page), goes through the index.
TEST(CliCompressed, PageNearTheStartNeedsNoIndex) {
  TTempDir Dir;
  std::string Plain = "id,name,note\n";
  for (int i = 0; i < 300000; ++i)
    Plain += std::to_string(i) + ",n" + std::to_string(i % 7) + ",x\n";
  const std::string PlainFile = Dir.Write("plain.csv", Plain);
  const std::string D = Dir.Path().string() + "/";
  if (std::system(("gzip -6 -c '" + PlainFile + "' >'" + D + "plain.csv.gz'").c_str()) != 0)
    GTEST_SKIP() << "gzip did not run";
  // Pages of 600,000 bytes read a margin (131,072) within the quarter page the stretch holds.
  const struct {
    const char* Page;
    const char* PageSize;
    bool Indexed;
  } Cases[] = {
      {"1", "16777216", false},  // the whole text in the stretch
      {"1", "600000", false},   {"4", "600000", false}, {"4", "1000000", false},
      {"5", "600000", true},    {"3", "9000", true},
  };
  for (const auto& c : Cases) {
    std::filesystem::remove_all(Dir.File("cache"));
    const std::vector<std::string> Args = {"page",        D + "plain.csv.gz", c.Page,
                                           "--page-size", c.PageSize,         "--header"};
    const TShellRun Run = RunCli(Dir, Args);
    EXPECT_EQ(Run.Err, "") << c.Page << " of " << c.PageSize;
    std::vector<std::string> OfPlain = Args;
    OfPlain[1] = PlainFile;
    EXPECT_EQ(Run.Out, RunCli(Dir, OfPlain).Out) << c.Page << " of " << c.PageSize;
    EXPECT_EQ(std::filesystem::exists(Dir.File("cache") + "/marlow-csv"), c.Indexed)
        << c.Page << " of " << c.PageSize;
  }
}

// Cut short, or with bytes that are no compressed data, the command fails naming the offset.
TEST(CliCompressed, CutShortOrCorruptFailsWithTheOffset) {
  TTempDir Dir;
  std::string Plain = "id\n";
  for (int i = 0; i < 2000; ++i) Plain += std::to_string(i) + "\n";
  Dir.Write("plain.csv", Plain);
  const std::string D = Dir.Path().string() + "/";
  if (std::system(("gzip -c '" + D + "plain.csv' | head -c 100 >'" + D + "cut.gz'").c_str()) != 0 ||
      std::system(("zstd -q -c '" + D + "plain.csv' | head -c 100 >'" + D + "cut.zst'").c_str()) !=
          0)
    GTEST_SKIP() << "gzip or zstd did not run";
  for (const char* Name : {"cut.gz", "cut.zst"}) {
    const TShellRun Run = RunCli(Dir, {"count", D + Name});
    EXPECT_EQ(Run.Code, 1) << Name;
    EXPECT_EQ(Run.Err, "The compressed file ends early at byte offset 100\n") << Name;
  }
  const std::string Bad = Dir.Write("bad.gz", std::string("\x1F\x8B\x08\x00", 4) + "not deflate");
  const TShellRun Run = RunCli(Dir, {"count", Bad});
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(Run.Err.rfind("The compressed file is corrupt at byte offset ", 0), 0u) << Run.Err;
}

}  // namespace
}  // namespace marlow
