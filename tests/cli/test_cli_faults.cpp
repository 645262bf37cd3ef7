// The built marlow-cli on inputs and outputs that fail: each failure is its message on standard
// error and exit status 1, and whatever was written before the failure stays.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

struct TRun {
  std::string Out;
  std::string Err;
  int Code = -1;
  // Why marlow-cli could not be started at all (the user nobody cannot reach it, ...): a problem
  // of the machine the test runs on, never a result of the program.
  std::string SetupError;
};

// A copy of marlow-cli that the user nobody can run wherever the checkout is: a build folder
// inside a private folder (mode 0700, /root) is out of nobody's reach.
const std::string& CliForNobody() {
  static const TTempDir Dir;
  static const std::string Copy = [] {
    std::filesystem::permissions(
        Dir.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    const std::string Name = Dir.File("marlow-cli");
    std::filesystem::copy_file(MARLOW_CLI_PATH, Name);
    std::filesystem::permissions(
        Name, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    return Name;
  }();
  return Copy;
}

// The child's report of a failed start, through a pipe that a successful exec closes.
[[noreturn]] void FailStart(int Report, const char* What) {
  const std::string Text = std::string(What) + ": " + std::strerror(errno);
  if (::write(Report, Text.data(), Text.size()) < 0) ::_exit(127);
  ::_exit(127);
}

// Runs marlow-cli with Args; as the unprivileged user nobody when AsNobody is set and the test
// runs as root (which file permissions do not stop).
TRun RunCli(const std::vector<std::string>& Args, bool AsNobody = false) {
  const TTempDir Capture;
  std::filesystem::permissions(Capture.Path(), std::filesystem::perms::all);
  const std::string OutName = Capture.File("stdout"), ErrName = Capture.File("stderr");
  const bool SwitchUser = AsNobody && ::geteuid() == 0;
  std::vector<std::string> Strings = {SwitchUser ? CliForNobody() : std::string(MARLOW_CLI_PATH)};
  Strings.insert(Strings.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& s : Strings) Argv.push_back(s.data());
  Argv.push_back(nullptr);
  char LcAll[] = "LC_ALL=C";
  char* Envp[] = {LcAll, nullptr};
  int Report[2];
  if (::pipe2(Report, O_CLOEXEC) != 0) return TRun{"", "", -1, "pipe2 failed"};
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Report[0]);
    const int In = ::open("/dev/null", O_RDONLY);
    const int Out = ::open(OutName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int Err = ::open(ErrName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (In < 0 || Out < 0 || Err < 0) FailStart(Report[1], "opening the captures");
    ::dup2(In, 0);
    ::dup2(Out, 1);
    ::dup2(Err, 2);
    if (SwitchUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      FailStart(Report[1], "becoming nobody");
    ::execve(Argv[0], Argv.data(), Envp);
    FailStart(Report[1], (std::string("starting ") + Argv[0]).c_str());
  }
  ::close(Report[1]);
  TRun Run;
  char Buffer[512];
  for (ssize_t n; (n = ::read(Report[0], Buffer, sizeof Buffer)) > 0;)
    Run.SetupError.append(Buffer, static_cast<size_t>(n));
  ::close(Report[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  Run.Out = ReadFile(OutName);
  Run.Err = ReadFile(ErrName);
  return Run;
}

const char* const People =
    "Name,City,Age\n"
    "Ann,Paris,34\n"
    "Bob,Lyon,28\n"
    "\n"
    "Cy,Paris,41\n";

class CliFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable for nobody, so that only the permission a case takes away stops it.
    std::filesystem::permissions(Dir.Path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    Source = Dir.Write("people.csv", People);
    std::filesystem::permissions(Source, std::filesystem::perms::all);
  }
  std::string At(const std::string& Name) const { return Dir.File(Name); }

  TTempDir Dir;
  std::string Source;
};

// Inputs that cannot be read: the message names the file and the reason.
TEST_F(CliFaults, UnreadableInputs) {
  const std::string Locked = Dir.Write("locked.csv", People);
  std::filesystem::permissions(Locked, std::filesystem::perms::none);
  const std::string Folder = At("folder");
  std::filesystem::create_directory(Folder);
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
  } Cases[] = {
      {"no permission",
       {"info", Locked},
       "Unable to open file \"" + Locked + "\": Permission denied\n"},
      {"no permission, export",
       {"export", Locked, At("o.csv")},
       "Unable to open file \"" + Locked + "\": Permission denied\n"},
      {"a folder", {"count", Folder}, "Unable to open file \"" + Folder + "\": Is a directory\n"},
      {"missing",
       {"page", At("missing.csv")},
       "Unable to open file \"" + At("missing.csv") + "\": No such file or directory\n"},
  };
  for (const auto& c : Cases) {
    const TRun Run = RunCli(c.Args, true);
    if (!Run.SetupError.empty()) GTEST_SKIP() << "marlow-cli did not start: " << Run.SetupError;
    EXPECT_EQ(Run.Err, c.Err) << c.Name;
    EXPECT_EQ(Run.Code, 1) << c.Name;
    EXPECT_EQ(Run.Out, "") << c.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(At("o.csv")));
}

// Odd inputs are read, not refused: their rows are counted and exported.
TEST_F(CliFaults, OddInputsAreRead) {
  const std::string Wide = testing::WideHeader(100000);
  const struct {
    const char* Name;
    std::string Content;
    const char* Count;
  } Cases[] = {
      {"empty", "", "0\n"},
      {"only line feeds", std::string(300, '\n'), "299\n"},
      {"only CRs", std::string(300, '\r'), "0\n"},
      {"UTF-16", testing::Utf16Csv, "1\n"},  // read as text, from its byte-order mark
      {"NULs", testing::BinaryCsv, "3\n"},
      {"100,000 columns", Wide + "\n1,2\n", "1\n"},
  };
  for (const auto& c : Cases) {
    const std::string File = Dir.Write("odd.csv", c.Content);
    TRun Run = RunCli({"count", File});
    EXPECT_EQ(Run.Out, c.Count) << c.Name;
    EXPECT_EQ(Run.Code, 0) << c.Name << ": " << Run.Err;
    Run = RunCli({"export", File, At("odd-out.csv"), "--quiet"});
    EXPECT_EQ(Run.Code, 0) << c.Name << ": " << Run.Err;
  }
}

// Outputs that fail: a full disk, a folder without write permission, the open file itself.
TEST_F(CliFaults, OutputFaults) {
  TRun Run = RunCli({"export", Source, "/dev/full", "--quiet"});
  EXPECT_EQ(Run.Err, "Stream write error: No space left on device\n");
  EXPECT_EQ(Run.Code, 1);

  const std::string ReadOnly = At("readonly");
  std::filesystem::create_directory(ReadOnly);
  std::filesystem::permissions(
      ReadOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  for (const std::vector<std::string>& Split :
       {std::vector<std::string>{}, std::vector<std::string>{"--split", "1KB"}}) {
    std::vector<std::string> Args = {"export", Source, ReadOnly + "/out.csv", "--quiet"};
    Args.insert(Args.end(), Split.begin(), Split.end());
    Run = RunCli(Args, true);
    if (!Run.SetupError.empty()) GTEST_SKIP() << "marlow-cli did not start: " << Run.SetupError;
    EXPECT_EQ(Run.Err, "Unable to create file \"" + ReadOnly +
                           (Split.empty() ? "/out.csv" : "/out_Part1.csv") +
                           "\": Permission denied\n");
    EXPECT_EQ(Run.Code, 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(ReadOnly));

  // The open file as the target, directly and as the second part of a split.
  Run = RunCli({"export", Source, Source, "--quiet"});
  EXPECT_EQ(Run.Err, "Unable to create file \"" + Source + "\": it is the file being read\n");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(ReadFile(Source), People);
  const std::string Part2 = At("p_Part2.csv");
  std::filesystem::copy_file(Source, Part2);
  Run = RunCli({"export", Part2, At("p.csv"), "--split", "1", "--quiet"});
  EXPECT_EQ(Run.Err, "Unable to create file \"" + Part2 + "\": it is the file being read\n");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(ReadFile(Part2), People);
  // The header alone is over the limit: part 1 holds it, and the first row would begin part 2.
  EXPECT_EQ(ReadFile(At("p_Part1.csv")), "\"Name\",\"City\",\"Age\"\r\n");
}

// A 64 KiB filesystem fills up: the message, and the file keeps the export's first bytes.
TEST_F(CliFaults, SmallFilesystemFillsUp) {
  std::string Big = "id,v\n";
  for (int i = 0; i < 8000; ++i) Big += std::to_string(i) + ",row" + std::to_string(i) + "\n";
  const std::string File = Dir.Write("big.csv", Big);
  std::filesystem::permissions(File, std::filesystem::perms::all);
  const TRun Whole = RunCli({"export", File, At("whole.csv"), "--quiet"});
  ASSERT_EQ(Whole.Code, 0) << Whole.Err;
  const std::string Expected = ReadFile(At("whole.csv"));

  const std::string Small = At("small");
  std::filesystem::create_directory(Small);
  if (::geteuid() != 0 || ::mount("tmpfs", Small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "a small filesystem needs root and mount";
  const TRun Run = RunCli({"export", File, Small + "/out.csv", "--quiet"});
  const std::string Kept = ReadFile(Small + "/out.csv");
  ::umount2(Small.c_str(), MNT_DETACH);
  EXPECT_EQ(Run.Err, "Stream write error: No space left on device\n");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_GT(Kept.size(), 0u);
  EXPECT_LT(Kept.size(), Expected.size());
  EXPECT_EQ(Kept, Expected.substr(0, Kept.size()));
}

// A filter that fails on some row: its message in the page view and in the export, and the
// export keeps the rows written before the failing one.
TEST_F(CliFaults, FilterThatFailsOnARow) {
  TRun Run = RunCli({"page", Source, "--filter", "Age > 30"});
  EXPECT_EQ(Run.Err, "\"\" is not a valid number\n");
  EXPECT_EQ(Run.Code, 1);
  Run = RunCli({"count", Source, "--filter", "Age > 30"});
  EXPECT_EQ(Run.Err, "\"\" is not a valid number\n");
  EXPECT_EQ(Run.Code, 1);
  const std::string Out = At("f.csv");
  Run = RunCli({"export", Source, Out, "--filter", "Age > 30", "--quiet"});
  EXPECT_EQ(Run.Err, "\"\" is not a valid number\n");
  EXPECT_EQ(Run.Code, 1);
  EXPECT_EQ(ReadFile(Out), "\"Name\",\"City\",\"Age\"\r\n\"Ann\",\"Paris\",\"34\"\r\n");
}

}  // namespace
}  // namespace marlow
