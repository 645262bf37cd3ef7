#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "csv/columns.h"
#include "csv/csvreader.h"
#include "csv/csvwriter.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// Columns whose current row is a set of texts the fixture owns.
class TRowSource {
 public:
  explicit TRowSource(std::initializer_list<const char*> Names) {
    for (const char* Name : Names) FColumns.AddColumn(Name);
  }
  TColumns& Columns() { return FColumns; }
  // Makes Texts the current row; a text must not end in CR, LF or comma (the plain text drops it).
  TColumns& Row(std::vector<std::string> Texts) {
    FTexts.clear();
    FFields.clear();
    // A byte before each text, as a separator in the reader's buffer, for an empty field's Last.
    for (const std::string& Text : Texts) FTexts.push_back("," + Text);
    for (const std::string& Text : FTexts)
      FFields.push_back({Text.data() + 1, Text.data() + Text.size() - 1});
    FColumns.BindFields(FFields);
    return FColumns;
  }

 private:
  TColumns FColumns;
  std::vector<std::string> FTexts;
  TCsvDataArr FFields;
};

int64_t SizeOnDisk(const std::string& FileName) {
  struct stat Info {};
  return ::stat(FileName.c_str(), &Info) == 0 ? static_cast<int64_t>(Info.st_size) : -1;
}

template <typename TError>
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const TError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(CsvWriter, ExampleHeaderAndRow) {
  TTempDir Dir;
  const std::string Name = Dir.File("out.csv");
  TRowSource Source({"id", "name"});
  TCsvWriter Writer;
  Writer.Open(Name);
  EXPECT_EQ(Writer.WrittenSize(), 0);
  Writer.WriteLine(Source.Columns().GetHeaderLine());
  EXPECT_EQ(Writer.WrittenSize(), 13);
  Writer.WriteRow(Source.Row({"7", ""}));
  EXPECT_EQ(Writer.WrittenSize(), 21);
  Writer.Close();
  EXPECT_EQ(ReadFile(Name), "\"id\",\"name\"\r\n\"7\",\"\"\r\n");
}

TEST(CsvWriter, LinesAreQuotedWithTheirQuotesDoubled) {
  const struct {
    const char* Name;
    std::initializer_list<const char*> Names;
    std::vector<std::string> Texts;
    const char* Expected;
  } Cases[] = {
      {"no columns", {}, {}, "\r\n\r\n"},
      {"empty names and texts", {"", "b"}, {"", ""}, "\"\",\"b\"\r\n\"\",\"\"\r\n"},
      {"quote inside", {"q"}, {"say \"hi\""}, "\"q\"\r\n\"say \"\"hi\"\"\"\r\n"},
      {"quotes alone", {"\"\""}, {"\""}, "\"\"\"\"\"\"\r\n\"\"\"\"\r\n"},
      {"comma and line breaks inside",
       {"a,b", "c\"d"},
       {"1,2", "x\r\ny"},
       "\"a,b\",\"c\"\"d\"\r\n\"1,2\",\"x\r\ny\"\r\n"},
      {"bytes unchanged",
       {"\xef\xbb\xbfid"},
       {"\xff\xc3\xa9\t"},
       "\"\xef\xbb\xbfid\"\r\n\"\xff\xc3\xa9\t\"\r\n"},
  };
  TTempDir Dir;
  for (const auto& c : Cases) {
    const std::string Name = Dir.File("out.csv");
    TRowSource Source(c.Names);
    TCsvWriter Writer;
    Writer.Open(Name);
    Writer.WriteLine(Source.Columns().GetHeaderLine());
    Writer.WriteRow(Source.Row(c.Texts));
    Writer.Close();
    EXPECT_EQ(ReadFile(Name), c.Expected) << c.Name;
    EXPECT_EQ(Writer.WrittenSize(), SizeOnDisk(Name)) << c.Name;
  }
}

// Rows cut by a walk under the default rules are formatted in one pass, quotes in any field
// doubled, as the line built field by field from their texts: rows with no quote, with one in the
// first, a middle or the last field, quoted fields, short rows and surplus fields.
TEST(CsvWriter, WalkedRowsFormatAsTheirTexts) {
  TTempDir Dir;
  const std::string Input =
      Dir.Write("in.csv",
                "a,b,c\n1,2,3\nx\"y,2,3\n1,m\"id,3\n1,2,end\"\n\"q, r\",\"\"\"\",3\n"
                "only\n\n1,2,3,4,\"5\"\n,,\r\n");
  TCsvReader Reader;
  Reader.Open(Input, true);
  TCsvRowBuffer Rows;
  std::string Expected;
  for (Reader.Rewind(); Reader.NextRow();) {
    const TCSVDataRec& Row = Reader.Row();
    const auto N = static_cast<int32_t>(Row.Fields.size());
    Rows.AddRow(Row.Fields.data(), N);
    AppendQuotedFields(Expected, N, [&](int32_t i, std::string& Out) {
      Out.append(PlainView(Row.Fields[static_cast<size_t>(i)]));
    });
    Expected += "\r\n";
  }
  EXPECT_EQ(std::string(Rows.Data(), Rows.Size()), Expected);
  EXPECT_EQ(Rows.RowCount(), 9u);
}

// Texts of every length up to past two blocks, with quotes at random places, are formatted as
// the reference builds them, under either rules; with a byte less room than the line needs
// nothing is written whole.
TEST(CsvWriter, QuotesAreDoubledAtEveryPlace) {
  std::mt19937 Random(3);
  for (int Round = 0; Round < 4000; ++Round) {
    const TDialect Rules(',', Round % 2 == 0);
    std::vector<std::string> Texts(1 + Random() % 4);
    for (std::string& Text : Texts) {
      Text.assign(Random() % 70, 'x');
      for (char& c : Text) c = Random() % 9 == 0 ? '"' : static_cast<char>('a' + Random() % 26);
    }
    std::vector<TCsvDataItem> Fields;
    for (const std::string& Text : Texts)
      Fields.push_back(Text.empty() ? TCsvDataItem{}
                                    : TCsvDataItem{Text.data(), Text.data() + Text.size() - 1});
    std::string Expected;
    const auto N = static_cast<int32_t>(Fields.size());
    AppendQuotedFields(Expected, N,
                       [&](int32_t i, std::string& Out) { Out += Texts[static_cast<size_t>(i)]; });
    Expected += "\r\n";
    std::string Line(Expected.size() + 32, '?');
    ASSERT_EQ(FormatPlainRow(Line.data(), Line.size(), Fields.data(), N, Rules), Expected.size())
        << Expected;
    EXPECT_EQ(Line.substr(0, Expected.size()), Expected);
    EXPECT_EQ(FormatPlainRow(Line.data(), Expected.size() - 1, Fields.data(), N, Rules), 0u)
        << Expected;
  }
}

// The chosen columns of an export come in their own order, not the line's: a quote is doubled in
// whichever field holds it, wherever that field stands in the line.
TEST(CsvWriter, FieldsInAnotherOrderThanTheLineKeepTheirQuotesDoubled) {
  const std::string Line = "1,say \"hi\",x";
  const char* const p = Line.data();
  const TCsvDataItem Id{p, p}, Note{p + 2, p + 9}, Last{p + 11, p + 11};
  const struct {
    std::vector<TCsvDataItem> Fields;
    const char* Expected;
  } Cases[] = {
      {{Note, Id}, "\"say \"\"hi\"\"\",\"1\"\r\n"},
      {{Last, Note}, "\"x\",\"say \"\"hi\"\"\"\r\n"},
      {{Last, Id}, "\"x\",\"1\"\r\n"},
      {{Last, Note, Id}, "\"x\",\"say \"\"hi\"\"\",\"1\"\r\n"},
  };
  for (const auto& c : Cases) {
    std::string Out(64, '?');
    const auto N = static_cast<int32_t>(c.Fields.size());
    Out.resize(FormatPlainRow(Out.data(), Out.size(), c.Fields.data(), N));
    EXPECT_EQ(Out, c.Expected);
  }
}

// A field is looked over for quotes by the word as it is copied: one quote at each place of texts
// of each length up to past the longest word is found and doubled, and the bytes around it kept.
TEST(CsvWriter, AQuoteAtEachPlaceOfEachLengthIsDoubled) {
  for (const bool Standard : {false, true}) {
    for (size_t Length = 1; Length <= 40; ++Length) {
      for (size_t At = 0; At < Length; ++At) {
        std::string Text;
        for (size_t k = 0; k < Length; ++k) Text += static_cast<char>('a' + k % 26);
        Text[At] = '"';
        const TCsvDataItem Fields[] = {{Text.data(), Text.data() + Length - 1}};
        std::string Expected = "\"" + Text.substr(0, At + 1) + Text.substr(At) + "\"\r\n";
        std::string Line(Expected.size() + 8, '?');
        ASSERT_EQ(FormatPlainRow(Line.data(), Line.size(), Fields, 1, TDialect(',', Standard)),
                  Expected.size())
            << Text;
        EXPECT_EQ(Line.substr(0, Expected.size()), Expected) << Text;
      }
    }
  }
}

// Short fields are copied by word: each length up to past the longest word is copied whole.
TEST(CsvWriter, EveryFieldLengthIsCopiedWhole) {
  TTempDir Dir;
  const std::string Name = Dir.File("out.csv");
  std::vector<std::string> Texts;
  std::string Expected;
  for (size_t Length = 0; Length <= 40; ++Length) {
    std::string Text;
    for (size_t k = 0; k < Length; ++k) Text += static_cast<char>('a' + (Length + k) % 26);
    Expected += (Length ? ",\"" : "\"") + Text + "\"";
    Texts.push_back(Text);
  }
  TRowSource Source({});
  for (size_t k = 0; k < Texts.size(); ++k) Source.Columns().AddColumn("c" + std::to_string(k));
  TCsvWriter Writer;
  Writer.Open(Name);
  Writer.WriteRow(Source.Row(Texts));
  Writer.Close();
  EXPECT_EQ(ReadFile(Name), Expected + "\r\n");
}

// The export's road: the reader's walk answers for each row, one column repaired on the way.
TEST(CsvWriter, WritesTheRowsOfAReaderWalk) {
  TTempDir Dir;
  const std::string Input =
      Dir.Write("in.csv", "name,id\r\n\xc3\x83\xc2\xa9,1\r\n\"a,b\",2\r\nplain,3\n,\n");
  const std::string Output = Dir.File("out.csv");
  for (int64_t PageSize : {0, 8}) {
    TCsvReader Reader;
    Reader.Open(Input, true, PageSize);
    TColumnItem& Name = Reader.Columns().Items(0);
    Name.SetSouceCodePage(cp_Western_Windows_Latin1);
    Name.SetDesCodePage(cp_UTF8);
    Name.SetEnableCodeConvert(true);
    TCsvWriter Writer;
    Writer.Open(Output);
    Writer.WriteLine(Reader.Columns().GetHeaderLine());
    Reader.Rewind();
    while (Reader.NextRow()) Writer.WriteRow(Reader.Columns());
    Writer.Close();
    EXPECT_EQ(ReadFile(Output),
              "\"name\",\"id\"\r\n\"\xc3\xa9\",\"1\"\r\n\"a,b\",\"2\"\r\n\"plain\",\"3\"\r\n"
              "\"\",\"\"\r\n")
        << "page size " << PageSize;
    EXPECT_EQ(Writer.WrittenSize(), SizeOnDisk(Output));
  }
}

TEST(CsvWriter, ReopeningReplacesTheFile) {
  TTempDir Dir;
  const std::string Name = Dir.Write("out.csv", std::string(5000, 'x'));
  TCsvWriter Writer;
  Writer.Open(Name);
  EXPECT_EQ(SizeOnDisk(Name), 0);
  Writer.WriteLine("first");
  Writer.Open(Name);  // the same name again, while open
  EXPECT_EQ(Writer.WrittenSize(), 0);
  Writer.WriteLine("second");
  Writer.Close();
  EXPECT_EQ(ReadFile(Name), "second\r\n");
}

// Enough rows to fill the buffer several times, into two parts; the second without Close, so the
// destructor writes it out.
TEST(CsvWriter, ManyRowsAcrossBufferAndParts) {
  TTempDir Dir;
  const std::string First = Dir.File("part1.csv"), Second = Dir.File("part2.csv");
  TRowSource Source({"n", "text"});
  std::string Expected = "\"n\",\"text\"\r\n";
  int64_t SizeWhenOpened = -1;
  {
    TCsvWriter Writer;
    Writer.Open(First);
    Writer.WriteLine(Source.Columns().GetHeaderLine());
    for (int i = 0; i < 60000; ++i) {
      const std::string n = std::to_string(i);
      Writer.WriteRow(Source.Row({n, "some text for row " + n}));
      Expected += "\"" + n + "\",\"some text for row " + n + "\"\r\n";
    }
    const int64_t OnDisk = SizeOnDisk(First);
    EXPECT_GT(OnDisk, 0) << "a full buffer is written out before Close";
    EXPECT_LT(OnDisk, Writer.WrittenSize());
    EXPECT_EQ(Writer.WrittenSize(), static_cast<int64_t>(Expected.size()));
    const int64_t FirstSize = Writer.WrittenSize();
    Writer.Open(Second);
    SizeWhenOpened = SizeOnDisk(First);
    EXPECT_EQ(SizeWhenOpened, FirstSize);
    Writer.WriteLine("tail");
  }
  EXPECT_TRUE(ReadFile(First) == Expected);
  EXPECT_EQ(ReadFile(Second), "tail\r\n");
}

TEST(CsvWriter, CreationErrors) {
  TTempDir Dir;
  const std::string Held = Dir.File("held.csv");
  const std::string Missing = Dir.File("missing/out.csv");
  TCsvWriter Writer;
  Writer.Open(Held);
  Writer.WriteLine("kept");
  const struct {
    const char* Name;
    std::string FileName;
    const char* Reason;
  } Cases[] = {{"missing folder", Missing, "No such file or directory"},
               {"a folder", Dir.Path().string(), "Is a directory"},
               {"empty name", "", "No such file or directory"}};
  for (const auto& c : Cases) {
    EXPECT_EQ(MessageOf<EFCreateError>([&] { Writer.Open(c.FileName); }),
              "Unable to create file \"" + c.FileName + "\": " + c.Reason)
        << c.Name;
    EXPECT_FALSE(Writer.IsOpen()) << c.Name;
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer.WriteLine("x"); }), "Stream write error")
        << c.Name;
  }
  EXPECT_FALSE(std::filesystem::exists(Missing));
  // The file held before was closed, with what it had been given.
  EXPECT_EQ(ReadFile(Held), "kept\r\n");
}

TEST(CsvWriter, RefusesTheProtectedFile) {
  TTempDir Dir;
  const std::string Source = Dir.Write("source.csv", "a,b\r\n1,2\r\n");
  const std::string Link = Dir.File("link.csv"), Hard = Dir.File("hard.csv");
  std::filesystem::create_symlink(Source, Link);
  std::filesystem::create_hard_link(Source, Hard);
  struct stat Info {};
  ASSERT_EQ(::stat(Source.c_str(), &Info), 0);

  TCsvWriter Writer;
  Writer.SetProtectedFile(Info.st_dev, Info.st_ino);
  for (const std::string& Name : {Source, Link, Hard}) {
    EXPECT_EQ(MessageOf<EFCreateError>([&] { Writer.Open(Name); }),
              "Unable to create file \"" + Name + "\": it is the file being read");
    EXPECT_EQ(ReadFile(Source), "a,b\r\n1,2\r\n") << Name;
  }
  const std::string Other = Dir.File("other.csv");
  Writer.Open(Other);
  Writer.WriteLine("x");
  Writer.ClearProtectedFile();
  Writer.Open(Hard);
  Writer.Close();
  EXPECT_EQ(ReadFile(Source), "");
  EXPECT_EQ(ReadFile(Other), "x\r\n");
}

// "-" is standard output as it stands: a file opened for appending keeps what it held, and the
// rows go after it in order, never at places of their own from the file's start.
TEST(CsvWriter, StandardOutputIsWrittenInOrderWhereItStands) {
  TTempDir Dir;
  const std::string Name = Dir.Write("out.csv", "before\n");
  std::fflush(stdout);
  const int Saved = ::dup(STDOUT_FILENO);
  const int Appending = ::open(Name.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(Appending, 0);
  ::dup2(Appending, STDOUT_FILENO);
  ::close(Appending);
  bool Placed = true;
  {
    TCsvWriter Writer;
    Writer.Open("-");
    Placed = Writer.BeginPlacedWrites(2);
    Writer.WriteLine("\"a\"");
    Writer.Close();
  }
  ::dup2(Saved, STDOUT_FILENO);
  ::close(Saved);
  EXPECT_FALSE(Placed);
  EXPECT_EQ(ReadFile(Name), "before\n\"a\"\r\n");
}

TEST(CsvWriter, DiskFullRaisesStreamWriteError) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TRowSource Source({"a"});
  {
    // A short export: the failure comes from Close, which writes the rest out.
    TCsvWriter Writer;
    Writer.Open("/dev/full");
    Writer.WriteLine("header");
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer.Close(); }),
              "Stream write error: No space left on device");
    EXPECT_FALSE(Writer.IsOpen());
    EXPECT_NO_THROW(Writer.Close());
  }
  {
    // A long one: the row that fills the buffer reports it, later rows too; then Close is quiet.
    TCsvWriter Writer;
    Writer.Open("/dev/full");
    const std::string Row = MessageOf<EWriteError>([&] {
      for (int i = 0; i < 1000000; ++i) Writer.WriteRow(Source.Row({std::string(100, 'x')}));
    });
    EXPECT_EQ(Row, "Stream write error: No space left on device");
    EXPECT_THROW(Writer.WriteRow(Source.Row({"y"})), EWriteError);
    EXPECT_THROW(Writer.WriteLine("z"), EWriteError);
    EXPECT_NO_THROW(Writer.Close());
  }
  EXPECT_NO_THROW({
    TCsvWriter Writer;
    Writer.Open("/dev/full");
    Writer.WriteLine("left for the destructor");
  });
}

// A file size limit makes the file stop taking bytes part of the way through a write: the bytes
// it took stay, nothing after them is written.
TEST(CsvWriter, AcceptedBytesStayAfterAFailedWrite) {
  TTempDir Dir;
  const std::string Name = Dir.File("out.csv");
  constexpr rlim_t Limit = 1536 * 1024;
  rlimit Saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
  if (Saved.rlim_max != RLIM_INFINITY && Saved.rlim_max < Limit) GTEST_SKIP() << "low hard limit";
  const auto SavedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit Limited = Saved;
  Limited.rlim_cur = Limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);

  TRowSource Source({"a"});
  std::string Expected;
  std::string Message;
  {
    TCsvWriter Writer;
    Writer.Open(Name);
    Message = MessageOf<EWriteError>([&] {
      for (int i = 0; i < 100000; ++i) {
        const std::string Text = std::to_string(i) + std::string(40, 'x');
        Expected += "\"" + Text + "\"\r\n";
        Writer.WriteRow(Source.Row({Text}));
      }
    });
  }
  setrlimit(RLIMIT_FSIZE, &Saved);
  std::signal(SIGXFSZ, SavedSignal);

  EXPECT_EQ(Message, "Stream write error: File too large");
  const std::string Written = ReadFile(Name);
  EXPECT_EQ(Written.size(), Limit);
  EXPECT_TRUE(Written == Expected.substr(0, Limit));
}

}  // namespace
}  // namespace marlow
