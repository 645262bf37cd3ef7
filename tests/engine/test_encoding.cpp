// Files in other encodings than UTF-8 through the engine: pages, the row index, count, find and
// the export see the same UTF-8 text as for the file saved in UTF-8, at every page size and on
// any number of threads, and the export is UTF-8.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/csvengine.h"
#include "support/enginelook.h"
#include "support/expect.h"
#include "support/iconvtext.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::Iconv;
using testing::ReadFile;
using testing::TTempDir;

struct TSeen {
  std::vector<std::string> Names;
  std::vector<std::string> Rows;  // every page's cells, joined
  int64_t TotalRows = 0;
  int64_t Counted = 0;  // with the filter
  std::string Exported;
  std::vector<int64_t> Found;  // rows of the find
};

// What the engine shows of File, read in Encoding with separator D, with pages of PageSize and
// Threads threads.
TSeen Look(const TTempDir& Dir, const std::string& File, const std::string& Encoding, char D,
           int64_t PageSize, int Threads, const std::string& Filter, const std::string& Find) {
  TCSVEngine Engine;
  Engine.SetSeparator(D);
  Engine.SetThreads(Threads);
  Engine.SetEncoding(Encoding);
  Engine.OpenFile(File, true, PageSize);
  TSeen Seen;
  for (int32_t c = 0; c < Engine.ColumnCount(); ++c) Seen.Names.push_back(Engine.ColumnName(c));
  Seen.Rows = testing::PageRowsOf(Engine);
  Engine.WaitForIndex();
  Seen.TotalRows = Engine.TotalRows();
  Seen.Found = testing::RowsFound(Engine, Find);
  Engine.SetFilterText(Filter);
  Engine.SetFilterEnabled(true);
  Seen.Counted = Engine.CountRows();
  const std::string Out = Dir.File("out.csv");
  Engine.ExportCsv(Out, false, 0);
  Seen.Exported = ReadFile(Out);
  return Seen;
}

void ExpectSame(const TSeen& a, const TSeen& b) {
  // The twin's filter and find take some rows, not none: the cases test something.
  EXPECT_GT(b.Counted, 0);
  EXPECT_FALSE(b.Found.empty());
  EXPECT_EQ(a.Names, b.Names);
  EXPECT_EQ(a.Rows, b.Rows);
  EXPECT_EQ(a.TotalRows, b.TotalRows);
  EXPECT_EQ(a.Counted, b.Counted);
  EXPECT_EQ(a.Exported, b.Exported);
  EXPECT_EQ(a.Found, b.Found);
}

struct TFileCase {
  const char* Name;
  const char* Encoding;  // as written by iconv
  const char* ReadAs;    // as the engine is told
  std::string Mark;      // written before the text
  std::string Text;      // UTF-8
  std::string Filter;
  std::string Find;
};

std::string Rows(const std::string& Header, const std::string& Row, int Times) {
  std::string Text = Header;
  for (int i = 0; i < Times; ++i) Text += std::to_string(i) + Row;
  return Text;
}

std::vector<TFileCase> FileCases() {
  const std::string Latin =
      Rows("id,name,city\n", ",Jos\xC3\xA9,M\xC3\xBCnchen\n", 30) + "99,\xC3\x85sa,K\xC3\xB8ge\n";
  const std::string Tabs = Rows("id\tname\tcity\n", "\tChen\t\xE6\x9D\xB1\xE4\xBA\xAC\n", 30) +
                           "99\tEmoji\t\xF0\x9F\x98\x80\n";
  const std::string Japanese =
      Rows("id,name,city\n", ",\xE5\xB1\xB1\xE7\x94\xB0,\xE6\x9D\xB1\xE4\xBA\xAC\n", 30) +
      "99,\xEF\xBD\xB1,x\n";
  const std::string Chinese =
      Rows("id,name,city\n", ",\xE7\x8E\x8B,\xE5\x8C\x97\xE4\xBA\xAC\n", 30) +
      "99,z,\xF0\x9F\x98\x80\n";
  const std::string Cyrillic = Rows(
      "id,name,city\n",
      ",\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD,\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\n", 30);
  const std::string Central = Rows("id,name,city\n",
                                   ",Zd\xC4\x9Bn\xC4\x9Bk,\xC5\x81\xC3\xB3"
                                   "d\xC5\xBA\n",
                                   30);
  return {
      {"Utf16LeMark", "UTF-16LE", "auto", "\xFF\xFE", Tabs, "city=\"\xF0\x9F\x98\x80\"", "Chen"},
      {"Utf16BeMark", "UTF-16BE", "auto", "\xFE\xFF", Tabs, "name=\"Emoji\"", "\xE6\x9D\xB1"},
      {"Utf16LeNoMark", "UTF-16LE", "auto", "", Latin, "id > 20", "K\xC3\xB8ge"},
      {"Utf16BeNoMark", "UTF-16BE", "auto", "", Latin, "id < 3", "99"},
      {"Utf16LeNamed", "UTF-16LE", "UTF-16LE", "", Latin, "id = 5", "M\xC3\xBC"},
      {"Windows1252", "WINDOWS-1252", "Windows-1252", "", Latin, "id = 7", "Jos\xC3\xA9"},
      {"Latin1", "ISO-8859-1", "ISO-8859-1", "", Latin, "city=\"K\xC3\xB8ge\"", "\xC3\x85"},
      {"Latin9", "ISO-8859-15", "ISO-8859-15", "", Latin, "id > 28", "sa"},
      {"Windows1250", "WINDOWS-1250", "Windows-1250", "", Central, "id = 2", "\xC5\x81"},
      {"Windows1251", "WINDOWS-1251", "Windows-1251", "", Cyrillic, "id = 2", "\xD0\x98"},
      {"ShiftJis", "SHIFT_JIS", "Shift_JIS", "", Japanese, "id > 10", "\xE6\x9D\xB1"},
      {"Gb18030", "GB18030", "GB18030", "", Chinese, "id = 99", "\xF0\x9F\x98\x80"},
  };
}

class EncodedFiles : public ::testing::TestWithParam<TFileCase> {};

TEST_P(EncodedFiles, ReadAsTheirUtf8Twin) {
  const TFileCase& Case = GetParam();
  const TTempDir Dir;
  const std::string Encoded = Iconv(Case.Text, Case.Encoding);
  ASSERT_FALSE(Encoded.empty());
  const std::string Name = std::string(Case.Encoding).find("16") != std::string::npos &&
                                   Case.Text.find('\t') != std::string::npos
                               ? "text.txt"
                               : "text.csv";
  const std::string File = Dir.Write(Name, Case.Mark + Encoded);
  const std::string Twin = Dir.Write("twin" + Name, Case.Text);
  const char D = Name == "text.txt" ? '\t' : ',';
  for (const int64_t PageSize : {int64_t{9}, int64_t{64}, int64_t{0}}) {
    for (const int Threads : {1, 3}) {
      SCOPED_TRACE("page size " + std::to_string(PageSize) + ", threads " +
                   std::to_string(Threads));
      ExpectSame(Look(Dir, File, Case.ReadAs, D, PageSize, Threads, Case.Filter, Case.Find),
                 Look(Dir, Twin, "UTF-8", D, PageSize, Threads, Case.Filter, Case.Find));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedFiles, ::testing::ValuesIn(FileCases()),
                         [](const ::testing::TestParamInfo<TFileCase>& Info) {
                           return std::string(Info.param.Name);
                         });

TEST(EncodedFile, TheStatusSaysWhichEncodingAndWhy) {
  const TTempDir Dir;
  TCSVEngine Engine;
  Engine.SetEncoding("auto");
  Engine.OpenFile(Dir.Write("le.csv", "\xFF\xFE" + Iconv("a,b\n1,2\n", "UTF-16LE")), true, 0);
  EXPECT_EQ(Engine.EncodingInUse(), "UTF-16LE (byte-order mark)");
  EXPECT_EQ(Engine.ColumnName(0), "a");
  Engine.OpenFile(Dir.Write("plain.csv", "a,b\n1,2\n"), true, 0);
  EXPECT_EQ(Engine.EncodingInUse(), "UTF-8 (valid UTF-8)");
  Engine.SetEncoding("UTF-8");
  Engine.OpenFile(Dir.Write("plain.csv", "a,b\n1,2\n"), true, 0);
  EXPECT_EQ(Engine.EncodingInUse(), "UTF-8");
}

// A byte that is no character is refused when the file is opened, with its offset in the file:
// the text is never shown or exported with something else in its place.
TEST(EncodedFile, ABadByteIsRefusedAtOpen) {
  const TTempDir Dir;
  TCSVEngine Engine;
  Engine.SetEncoding("Windows-1252");
  const std::string File = Dir.Write("bad.csv", "a,b\n1,\x81\n");
  EXPECT_EQ(testing::MessageOf([&] { Engine.OpenFile(File, true, 0); }),
            "The file is not valid WINDOWS-1252 text: the bytes at byte offset 6 are not a "
            "character in it");
  EXPECT_FALSE(Engine.FileOpened());
}

}  // namespace
}  // namespace marlow
