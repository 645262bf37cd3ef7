#pragma once
// Small helpers the tests share.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csvreader.h"
#include "csv/exception.h"

namespace marlow::testing {

// The message of what Action raises, or "(no exception)".
inline std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// The message of the cancel Action raises; anything else it raises is named as not a cancel.
inline std::string CancelMessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const ECancelled& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("(not a cancel) ") + e.what();
  }
  return "(no exception)";
}

inline std::string LineText(const TRowIndex& Line) {
  return std::string(Line.LineStart, Line.LineEnd);
}

// Every line the walk delivers, from the start.
inline std::vector<std::string> WalkedLines(TCsvReader& Reader) {
  std::vector<std::string> Lines;
  Reader.Rewind();
  while (Reader.NextRow()) Lines.push_back(LineText(Reader.CurLine()));
  return Lines;
}

// The lines page Page records.
inline std::vector<std::string> PageLines(TCsvReader& Reader, int64_t Page) {
  Reader.GotoPage(Page);
  Reader.LoadPage();
  std::vector<std::string> Lines;
  for (const TRowIndex& Line : Reader.RowIndex()) Lines.push_back(LineText(Line));
  return Lines;
}

// The lines of Data worked out the plain way: each ends at a LF, without a CR directly before
// it; a last line without a LF ends with the data. The fuzz targets share it.
inline std::vector<std::string_view> ReferenceLineViews(std::string_view Data) {
  std::vector<std::string_view> Lines;
  size_t s = 0;
  while (s < Data.size()) {
    const size_t f = Data.find('\n', s);
    const size_t e = f == std::string_view::npos ? Data.size() : f;
    const size_t t = (f != std::string_view::npos && e > s && Data[e - 1] == '\r') ? e - 1 : e;
    Lines.push_back(Data.substr(s, t - s));
    if (f == std::string_view::npos) break;
    s = f + 1;
  }
  return Lines;
}

// The same lines as strings.
inline std::vector<std::string> ReferenceLines(std::string_view Data) {
  std::vector<std::string> Lines;
  for (std::string_view Line : ReferenceLineViews(Data)) Lines.emplace_back(Line);
  return Lines;
}

}  // namespace marlow::testing
