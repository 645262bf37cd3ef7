#include "engine/separator.h"

#include <algorithm>
#include <vector>

#include "csv/openfile.h"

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

// The number of columns Separator cuts every line into, or 0 when the lines disagree.
int32_t SteadyCount(const std::vector<std::string_view>& Lines, char Separator) {
  const int32_t First = FieldCount(Lines.front(), Separator);
  const bool Steady = std::all_of(Lines.begin(), Lines.end(), [&](std::string_view Line) {
    return FieldCount(Line, Separator) == First;
  });
  return Steady ? First : 0;
}

}  // namespace

char ChooseSeparator(std::string_view Sample, bool AtEnd, char Wanted) {
  const std::vector<std::string_view> Lines = SampleLines(Sample, AtEnd);
  if (Lines.empty()) return Wanted;
  const bool OneColumn = std::all_of(Lines.begin(), Lines.end(), [&](std::string_view Line) {
    return FieldCount(Line, Wanted) == 1;
  });
  if (!OneColumn) return Wanted;
  for (char Candidate : DetectedSeparators)
    if (Candidate != Wanted && SteadyCount(Lines, Candidate) > 1) return Candidate;
  return Wanted;
}

char DetectSeparator(const std::string& FileName, char Wanted) {
  TOpenFile File;
  File.Open(FileName);
  std::string Sample(static_cast<size_t>(std::min<int64_t>(File.Size(), SeparatorSampleBytes)),
                     '\0');
  Sample.resize(File.ReadAt(Sample.data(), Sample.size(), 0));
  return ChooseSeparator(Sample, static_cast<int64_t>(Sample.size()) >= File.Size(), Wanted);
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
