#pragma once
// Generated input for the benchmarks: a 10-column CSV with a header and some quoted fields.

#include <cstdint>
#include <string>

namespace marlow::bench {

// Writes (once; an existing file of the right size is reused) a CSV of at least Bytes bytes to
// /tmp and returns its name. Columns: Id,Name,City,Age,Email,Amount,Date,Country,Note,Score.
std::string GeneratedCsv(int64_t Bytes);

}  // namespace marlow::bench
