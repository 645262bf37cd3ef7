#pragma once
// marlow-cli stats and frequency: the column profile as aligned text, CSV or JSON Lines.

#include <string>

#include "cli/options.h"
#include "engine/profile.h"

namespace marlow::cli {

// The profile of Options.Columns (all without any) of the open engine, as Options.Format says.
// A name that is no column raises TUsageError naming it.
std::string StatsText(TCSVEngine& Engine, const TCliOptions& Options);
// The Options.Top most frequent values of the one column in Options.Columns.
std::string FrequencyText(TCSVEngine& Engine, const TCliOptions& Options);

// Text in double quotes with the escapes of JSON; bytes from 0x80 on are kept as they are.
std::string JsonString(std::string_view Text);

}  // namespace marlow::cli
