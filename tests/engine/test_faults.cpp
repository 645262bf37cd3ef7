// Faults around the engine: source files that change or vanish while open, inputs that cannot or
// should not be read, and outputs that fail part-way. Each reports its message, and what was
// written or shown before stays.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "support/expect.h"
#include "support/fixtures.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

std::string Message(const std::function<void()>& Action) {
  return testing::MessageOf(Action);
}

std::string Rows(int From, int To) {
  std::string Text;
  for (int i = From; i < To; ++i) Text += std::to_string(i) + ",row" + std::to_string(i) + "\n";
  return Text;
}

// What the export writes for "id,v" rows From..To-1.
std::string Exported(int From, int To) {
  std::string Text = "\"id\",\"v\"\r\n";
  for (int i = From; i < To; ++i)
    Text += "\"" + std::to_string(i) + "\",\"row" + std::to_string(i) + "\"\r\n";
  return Text;
}

// Runs as the unprivileged user nobody while it lives, when the test runs as root (which file
// permissions do not stop); the saved user id brings root back.
class TAsNobody {
 public:
  TAsNobody() {
    if (::geteuid() != 0) return;
    FGroups.resize(static_cast<size_t>(::getgroups(0, nullptr)));
    ::getgroups(static_cast<int>(FGroups.size()), FGroups.data());
    FSwitched = ::setgroups(0, nullptr) == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    EXPECT_TRUE(FSwitched) << "cannot act as nobody";
  }
  ~TAsNobody() {
    if (!FSwitched) return;
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
    EXPECT_EQ(::setgroups(FGroups.size(), FGroups.data()), 0);
  }
  TAsNobody(const TAsNobody&) = delete;
  TAsNobody& operator=(const TAsNobody&) = delete;

 private:
  std::vector<gid_t> FGroups;
  bool FSwitched = false;
};

// A tmpfs of Size bytes mounted on Folder while it lives; Mounted() is false where mounting is
// not allowed.
class TSmallDisk {
 public:
  TSmallDisk(const std::string& Folder, const char* Size) : FFolder(Folder) {
    std::filesystem::create_directory(Folder);
    FMounted = ::geteuid() == 0 && ::mount("tmpfs", Folder.c_str(), "tmpfs", 0,
                                           (std::string("size=") + Size).c_str()) == 0;
  }
  ~TSmallDisk() {
    if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;
  bool Mounted() const { return FMounted; }

 private:
  std::string FFolder;
  bool FMounted = false;
};

class FaultTest : public ::testing::Test {
 protected:
  std::vector<std::string> Column(int32_t c) {
    std::vector<std::string> Cells;
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) Cells.push_back(Engine.GetCell(r, c));
    return Cells;
  }
  void Load(int64_t Page) {
    Engine.GotoPage(Page);
    Engine.LoadPage();
  }

  TTempDir Dir;
  TCSVEngine Engine;
};

// Shrunk, grown and deleted while open: pages past the real end say so, a walk that meets it
// fails after the whole rows before it, and a file grown or deleted is read as it was opened.
TEST_F(FaultTest, SourceChangesWhileOpen) {
  const std::string Name = Dir.Write("live.csv", "id,v\n" + Rows(0, 100));
  const int64_t PageSize = 64;
  Engine.OpenFile(Name, true, PageSize);
  const int64_t Pages = Engine.PageCount();
  Load(0);
  const std::vector<std::string> Page0 = Column(1);

  // Shrunk to the first 40 rows: the pages after them fail, those before show as before.
  const int64_t Cut = 5 + static_cast<int64_t>(Rows(0, 40).size());
  ASSERT_EQ(::truncate(Name.c_str(), Cut), 0);
  const int64_t Gone = (Cut - 5 + PageSize - 1) / PageSize;
  EXPECT_EQ(Engine.PageCount(), Pages);
  EXPECT_EQ(Message([&] { Load(Pages - 1); }), "Page " + std::to_string(Pages) +
                                                   " lies past the end of \"" + Name +
                                                   "\": the file has shrunk since it was opened");
  EXPECT_EQ(Message([&] { Load(Gone); }), "Page " + std::to_string(Gone + 1) +
                                              " lies past the end of \"" + Name +
                                              "\": the file has shrunk since it was opened");
  Load(0);
  EXPECT_EQ(Column(1), Page0);
  // The export and the count meet the new end short of the size the file was opened with: they
  // fail, the export having written the 40 whole rows before it, rather than report success.
  const std::string Out = Dir.File("out.csv");
  const std::string CutShort =
      "Unable to read file \"" + Name + "\": the file was cut short while it was being read";
  for (int Threads : {1, 4}) {
    Engine.SetThreads(Threads);
    Engine.SetWalkRangeBytes(300);
    EXPECT_EQ(Message([&] { Engine.ExportCsv(Out, false, 0); }), CutShort) << Threads;
    EXPECT_EQ(ReadFile(Out), Exported(0, 40)) << Threads;
    EXPECT_EQ(Message([&] { Engine.CountRows(); }), CutShort) << Threads;
  }
  Engine.SetThreads(0);
  EXPECT_EQ(Column(1), Page0) << "the page is back after the export";

  // Grown again past its old size: the walk still ends where the file ended when it was opened.
  ASSERT_EQ(::truncate(Name.c_str(), 0), 0);
  Dir.Write("live.csv", "id,v\n" + Rows(0, 100) + Rows(100, 150));
  EXPECT_EQ(Engine.ExportCsv(Out, false, 0).RowsWritten, 100);
  EXPECT_EQ(ReadFile(Out), Exported(0, 100));
  EXPECT_EQ(Engine.PageCount(), Pages);

  // Deleted: the open descriptor keeps the data.
  std::filesystem::remove(Name);
  Load(Pages - 1);
  EXPECT_GT(Engine.VisibleRowCount(), 0);
  EXPECT_EQ(Engine.ExportCsv(Out, false, 0).RowsWritten, 100);
  EXPECT_EQ(ReadFile(Out), Exported(0, 100));
}

// Cut short while the walk is under way, on many threads over the one mapping: the pages cut off
// read as zeros rather than raise SIGBUS, and the export and the count fail as one thread does,
// the export having written every whole row before the new end and nothing after.
TEST_F(FaultTest, CutShortUnderAWalkOnManyThreads) {
  const int Lines = 60000;
  const std::string Data = "id,v\n" + Rows(0, Lines);
  const std::string Out = Dir.File("out.csv");
  const std::string CutShort = "the file was cut short while it was being read";
  for (int Threads : {1, 7}) {
    const std::string Name = Dir.Write("live.csv", Data);
    Engine.SetThreads(Threads);
    Engine.SetWalkRangeBytes(16384);
    Engine.OpenFile(Name, true, 0);
    // Cut inside row 20000 as the export begins, while the workers walk their first ranges.
    const auto Cut = static_cast<int64_t>(("id,v\n" + Rows(0, 20000)).size()) + 3;
    bool Done = false;
    const std::string Said = Message([&] {
      Engine.ExportCsv(Out, false, 0, [&](const TExportProgress&) {
        if (!Done) Done = ::truncate(Name.c_str(), Cut) == 0;
        return true;
      });
    });
    ASSERT_TRUE(Done);
    EXPECT_NE(Said.find(CutShort), std::string::npos) << Threads << ": " << Said;
    EXPECT_EQ(ReadFile(Out), Exported(0, 20000)) << Threads;
    EXPECT_NE(Message([&] { Engine.CountRows(); }).find(CutShort), std::string::npos) << Threads;
    Engine.CloseFile();
  }
  Engine.SetThreads(0);
}

// Inputs that cannot be opened: the message names the file and the reason, and no file is open
// afterwards, also when one was open before.
TEST_F(FaultTest, UnreadableInputs) {
  std::filesystem::permissions(Dir.Path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec |
                                               std::filesystem::perms::group_exec);
  const std::string Locked = Dir.Write("locked.csv", "a,b\n1,2\n");
  const std::string Folder = Dir.File("folder");
  std::filesystem::create_directory(Folder);
  std::filesystem::permissions(Locked, std::filesystem::perms::none);
  const struct {
    const char* Name;
    std::string File;
    const char* Reason;
  } Cases[] = {
      {"no permission", Locked, "Permission denied"},
      {"a folder", Folder, "Is a directory"},
      {"missing", Dir.File("missing.csv"), "No such file or directory"},
  };
  const std::string Good = Dir.Write("good.csv", "a,b\n1,2\n");
  for (const auto& c : Cases) {
    Engine.OpenFile(Good, true, 0);
    Load(0);
    std::string Got;
    {
      TAsNobody Nobody;
      Got = Message([&] { Engine.OpenFile(c.File, true, 0); });
    }
    EXPECT_EQ(Got, "Unable to open file \"" + c.File + "\": " + c.Reason) << c.Name;
    EXPECT_FALSE(Engine.FileOpened()) << c.Name;
    EXPECT_EQ(Engine.PageCount(), -1) << c.Name;
    EXPECT_EQ(Engine.VisibleRowCount(), 0) << c.Name;
    EXPECT_EQ(Message([&] { Engine.ExportCsv(Dir.File("x.csv"), false, 0); }),
              "you didn't open csv file")
        << c.Name;
  }
}

// Odd inputs through the engine: each opens, shows its pages and exports every row it has.
TEST_F(FaultTest, OddInputsOpenPageAndExport) {
  const std::string Wide = testing::WideHeader(100000);
  const std::string WideRow = "1" + std::string(99999, ',') + "last";
  const struct {
    const char* Name;
    std::string Content;
    int32_t Columns;
    int64_t Pages;
    int64_t Rows;
  } Cases[] = {
      {"empty file", "", 1, 0, 0},
      {"only line feeds", std::string(500, '\n'), 1, 1, 499},
      {"only CRs", std::string(500, '\r'), 1, 0, 0},
      {"UTF-16", testing::Utf16Csv, 2, 1, 2},
      {"NULs and binary", testing::BinaryCsv, 2, 1, 3},
      {"100,000 columns", Wide + "\n" + WideRow + "\n", 100000, 1, 1},
  };
  for (const auto& c : Cases) {
    Engine.OpenFile(Dir.Write("odd.csv", c.Content), true, 0);
    EXPECT_EQ(Engine.ColumnCount(), c.Columns) << c.Name;
    ASSERT_EQ(Engine.PageCount(), c.Pages) << c.Name;
    if (c.Pages > 0) {
      Load(0);
      EXPECT_EQ(Engine.VisibleRowCount(), c.Rows) << c.Name;
      for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r)
        for (int32_t col = 0; col < Engine.ColumnCount(); ++col) Engine.GetCell(r, col);
    }
    const std::string Out = Dir.File("odd-out.csv");
    EXPECT_EQ(Engine.ExportCsv(Out, false, 0).RowsWritten, c.Rows) << c.Name;
    const std::string Written = ReadFile(Out);
    EXPECT_EQ(Written.substr(0, Written.find("\r\n")), Engine.Reader().Columns().GetHeaderLine())
        << c.Name;
  }
  // The wide row's last field lands in the last column, in the page and in the export.
  EXPECT_EQ(Engine.GetCell(0, 99999), "last");
  const std::string Written = ReadFile(Dir.File("odd-out.csv"));
  EXPECT_EQ(Written.substr(Written.size() - 9), ",\"last\"\r\n");
}

// A full disk: /dev/full and a 64 KiB filesystem. The export fails with "Stream write error" and
// the reason;
// the bytes the disk took are the export's own first bytes, and split parts before are whole.
TEST_F(FaultTest, FullDisk) {
  const std::string Name = Dir.Write("big.csv", "id,v\n" + Rows(0, 8000));
  Engine.OpenFile(Name, true, 0);
  Load(0);
  const std::string Full = "Stream write error: No space left on device";
  EXPECT_EQ(Message([&] { Engine.ExportCsv("/dev/full", false, 0); }), Full);
  EXPECT_EQ(Engine.GetCell(7999, 1), "row7999");

  const std::string Reference = Dir.File("reference.csv");
  const TExportSummary Whole = Engine.ExportCsv(Reference, true, 20000);
  ASSERT_GT(Whole.Files.size(), 4u);

  const std::string Small = Dir.File("small");
  TSmallDisk Disk(Small, "64k");
  if (!Disk.Mounted()) GTEST_SKIP() << "a small filesystem needs root and mount";
  const std::string Out = Small + "/out.csv";
  EXPECT_EQ(Message([&] { Engine.ExportCsv(Out, false, 0); }), Full);
  const std::string Kept = ReadFile(Out);
  EXPECT_GT(Kept.size(), 0u);
  EXPECT_EQ(Kept, Exported(0, 8000).substr(0, Kept.size()));
  std::filesystem::remove(Out);

  EXPECT_EQ(Message([&] { Engine.ExportCsv(Small + "/reference.csv", true, 20000); }), Full);
  size_t WholeParts = 0;
  for (size_t p = 0; p < Whole.Files.size(); ++p) {
    const std::string Part = Small + "/reference_Part" + std::to_string(p + 1) + ".csv";
    if (!std::filesystem::exists(Part)) break;
    const std::string Got = ReadFile(Part), Want = ReadFile(Whole.Files[p]);
    if (Got == Want) {
      ++WholeParts;
      continue;
    }
    EXPECT_EQ(Got, Want.substr(0, Got.size()))
        << "the failing part holds the export's first bytes, part " << p + 1;
    EXPECT_FALSE(
        std::filesystem::exists(Small + "/reference_Part" + std::to_string(p + 2) + ".csv"));
    break;
  }
  EXPECT_GE(WholeParts, 2u) << "the parts before the full disk are whole";
  EXPECT_EQ(Engine.GetCell(7999, 1), "row7999");
}

// An output folder that cannot be written, and one that disappears during the export.
TEST_F(FaultTest, OutputFolderFaults) {
  const std::string Name = Dir.Write("src.csv", "id,v\n" + Rows(0, 20000));
  Engine.OpenFile(Name, true, 0);
  Load(0);

  std::filesystem::permissions(Dir.Path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_exec |
                                               std::filesystem::perms::group_exec);
  const std::string ReadOnly = Dir.File("readonly");
  std::filesystem::create_directory(ReadOnly);
  std::filesystem::permissions(
      ReadOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  for (bool Split : {false, true}) {
    const std::string Target = ReadOnly + "/out.csv";
    const std::string First = Split ? ReadOnly + "/out_Part1.csv" : Target;
    std::string Got;
    {
      TAsNobody Nobody;
      Got = Message([&] { Engine.ExportCsv(Target, Split, 1000); });
    }
    EXPECT_EQ(Got, "Unable to create file \"" + First + "\": Permission denied");
    EXPECT_TRUE(std::filesystem::is_empty(ReadOnly));
  }

  // The folder is moved away once the export is under way: the next part cannot be created, and
  // the parts written before, the one open at the time included, are whole where the folder went.
  const std::string Reference = Dir.File("reference");
  std::filesystem::create_directory(Reference);
  const TExportSummary Whole = Engine.ExportCsv(Reference + "/data.csv", true, 8192);
  const std::string Live = Dir.File("live"), Moved = Dir.File("moved");
  std::filesystem::create_directory(Live);
  int Calls = 0;
  int32_t PartWhenMoved = 0;
  // Progress is told between ranges: ranges far smaller than the file let the next report come
  // with the export under way.
  Engine.SetWalkRangeBytes(8192);
  const std::string Failure = Message([&] {
    Engine.ExportCsv(Live + "/data.csv", true, 8192, [&](const TExportProgress& p) {
      // The first report comes before any row; lingering in it makes the next one come after
      // the first few thousand rows.
      if (++Calls == 1) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (Calls == 2) {
        PartWhenMoved = p.PartNo;
        std::filesystem::rename(Live, Moved);
      }
      return true;
    });
  });
  ASSERT_GE(Calls, 2);
  ASSERT_GT(PartWhenMoved, 1);
  EXPECT_EQ(Failure, "Unable to create file \"" + Live + "/data_Part" +
                         std::to_string(PartWhenMoved + 1) + ".csv\": No such file or directory");
  for (int32_t p = 1; p <= PartWhenMoved; ++p)
    EXPECT_EQ(ReadFile(Moved + "/data_Part" + std::to_string(p) + ".csv"),
              ReadFile(Whole.Files[static_cast<size_t>(p - 1)]))
        << "part " << p;
  EXPECT_FALSE(std::filesystem::exists(Live));
  EXPECT_EQ(Engine.GetCell(19999, 1), "row19999");
}

}  // namespace
}  // namespace marlow
