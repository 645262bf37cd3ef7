#pragma once
// What an engine shows of its open file, gathered the same way by every test that compares a
// file read one way (decoded, decompressed) with its plain twin.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/csvengine.h"

namespace marlow::testing {

// Every row of every page, in order, its cells each followed by '|'.
inline std::vector<std::string> PageRowsOf(TCSVEngine& Engine) {
  std::vector<std::string> Rows;
  for (int64_t p = 0; p < Engine.PageCount(); ++p) {
    Engine.GotoPage(p);
    Engine.LoadPage();
    for (int32_t r = 0; r < Engine.VisibleRowCount(); ++r) {
      std::string Row;
      for (int32_t c = 0; c < Engine.ColumnCount(); ++c) Row += Engine.GetCell(r, c) + "|";
      Rows.push_back(Row);
    }
  }
  return Rows;
}

// The rows a search of the whole file for Text finds, in order.
inline std::vector<int64_t> RowsFound(TCSVEngine& Engine, const std::string& Text) {
  std::vector<int64_t> Found;
  Engine.FindAll(TFindOptions{Text, -1, false}, 1, [&](const TFindMatch& Match) {
    Found.push_back(Match.Row);
    return true;
  });
  return Found;
}

}  // namespace marlow::testing
