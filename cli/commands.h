#pragma once
// The six commands of marlow-cli (info, page, count, export, row, find), each a few engine
// calls. Results go to standard output, the export's report to standard error; failures are
// raised as marlow::Exception.

#include "cli/options.h"

namespace marlow::cli {

// Runs Options.Command; returns the exit status: 0 for a success, 128 + the signal for an export
// stopped by SIGINT, SIGTERM or SIGHUP (its rows so far kept whole).
int RunCommand(const TCliOptions& Options);

}  // namespace marlow::cli
