#include "engine/separator.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "csv/decompress.h"
#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/textencoding.h"

namespace marlow {

namespace {

// The records of Sample up to SeparatorSampleLines, blank ones left out, each as its bytes
// without the line end.
std::vector<std::string_view> SampleLines(std::string_view Sample, bool AtEnd) {
  std::vector<std::string_view> Lines;
  bool Quoted = false;
  size_t Start = 0;
  for (size_t i = 0; i < Sample.size() && Lines.size() < SeparatorSampleLines; ++i) {
    if (Sample[i] == '"') Quoted = !Quoted;
    if (Sample[i] != '\n' || Quoted) continue;
    std::string_view Line = Sample.substr(Start, i - Start);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (!Line.empty()) Lines.push_back(Line);
    Start = i + 1;
  }
  if (AtEnd && Start < Sample.size() && Lines.size() < SeparatorSampleLines) {
    std::string_view Line = Sample.substr(Start);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (!Line.empty()) Lines.push_back(Line);
  }
  return Lines;
}

int32_t FieldCount(std::string_view Line, char Separator) {
  int32_t Count = 1;
  bool Quoted = false;
  for (char c : Line) {
    if (c == '"')
      Quoted = !Quoted;
    else if (c == Separator && !Quoted)
      ++Count;
  }
  return Count;
}

// How many lines after the header Separator cuts into the header's number of columns, or -1
// when it does not cut the header at all, or cuts fewer than most of them so.
int32_t LinesLikeTheHeader(const std::vector<std::string_view>& Lines, char Separator) {
  const int32_t Columns = FieldCount(Lines.front(), Separator);
  if (Columns < 2) return -1;
  const auto Alike = std::count_if(Lines.begin() + 1, Lines.end(), [&](std::string_view Line) {
    return FieldCount(Line, Separator) == Columns;
  });
  const auto Others = static_cast<int64_t>(Lines.size()) - 1;
  return Others == 0 || 2 * Alike > Others ? static_cast<int32_t>(Alike) : -1;
}

}  // namespace

char ChooseSeparator(std::string_view Sample, bool AtEnd, char Wanted) {
  const std::vector<std::string_view> Lines = SampleLines(Sample, AtEnd);
  if (Lines.empty()) return Wanted;
  // The wanted one first, so that it wins a tie; then the others in their order.
  char Best = Wanted;
  int32_t BestAlike = LinesLikeTheHeader(Lines, Wanted);
  for (char Candidate : DetectedSeparators) {
    const int32_t Alike = Candidate == Wanted ? -1 : LinesLikeTheHeader(Lines, Candidate);
    if (Alike > BestAlike) {
      Best = Candidate;
      BestAlike = Alike;
    }
  }
  return Best;
}

namespace {

// The start of File's text as the reader will see it, and whether it is the whole text; the
// bytes as they are where they are no text in the encoding or no compressed data after all,
// which opening the file will then tell.
std::string SampleText(const TOpenFile& File, const std::string& EncodingName, bool& Whole) {
  std::string Raw(static_cast<size_t>(std::min<int64_t>(File.Size(), SeparatorSampleBytes)), '\0');
  Raw.resize(File.ReadAt(Raw.data(), Raw.size(), 0));
  Whole = static_cast<int64_t>(Raw.size()) >= File.Size();
  try {
    if (const TCompression Kind = CompressionOf(Raw); Kind != TCompression::None) {
      const std::unique_ptr<TDecompressor> Inflate = TDecompressor::Make(Kind, File, {});
      Raw.assign(SeparatorSampleBytes, '\0');
      size_t Got = 0;
      while (Got < Raw.size()) {
        const size_t n = Inflate->Read(Raw.data() + Got, Raw.size() - Got);
        if (n == 0) break;
        Got += n;
      }
      Whole = Got < Raw.size();
      Raw.resize(Got);
    }
    std::string Why;
    const TTextEncoding Encoding =
        EncodingName == "auto" ? DetectEncoding(Raw, Whole, Why) : EncodingNamed(EncodingName);
    if (Encoding.IsUtf8()) return Raw;
    std::string Text(TTextDecoder::MaxOutput(Raw.size()), '\0');
    Text.resize(MakeDecoder(Encoding)->Decode(Raw.data(), Raw.size(), Text.data(), Whole, 0));
    return Text;
  } catch (const Exception&) {
    return Raw;
  }
}

}  // namespace

char DetectSeparator(const std::string& FileName, char Wanted, const std::string& Encoding) {
  TOpenFile File;
  File.Open(FileName);
  bool Whole = false;
  const std::string Sample = SampleText(File, Encoding, Whole);
  return ChooseSeparator(Sample, Whole, Wanted);
}

std::string SeparatorName(char Separator) {
  switch (Separator) {
    case ',':
      return "comma";
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    case '|':
      return "pipe";
    default:
      return std::string(1, Separator);
  }
}

}  // namespace marlow
