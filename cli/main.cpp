// marlow-cli: the window's open, page, copy, filter and export commands, for scripts.

#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "csv/exception.h"
#include "engine/version.h"

namespace {

// Written by its length, so that a byte 0 inside (from a field) does not end the message there.
void PrintFailure(const std::string& Message) {
  std::fflush(stdout);
  std::fwrite(Message.data(), 1, Message.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace marlow::cli;
  // Numbers and dates in filters are read in the user's locale, as in the window.
  std::setlocale(LC_ALL, "");

  TCliOptions Options;
  try {
    Options = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "marlow-cli: %s\n%s", e.what(), UsageText);
    return 2;
  }
  if (Options.Help) {
    std::fputs(UsageText, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (Options.Version) {
    std::printf("marlow-cli %s\n", marlow::MarlowVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  try {
    return RunCommand(Options);
  } catch (const TUsageError& e) {
    // A column name is checked against the file's header, once it is open.
    std::fflush(stdout);
    std::fprintf(stderr, "marlow-cli: %s\n%s", e.what(), UsageText);
    return 2;
  } catch (const marlow::Exception& e) {
    PrintFailure(e.Message());
    return 1;
  } catch (const std::bad_alloc&) {
    PrintFailure(marlow::NotEnoughMemoryMessage);
    return 1;
  } catch (const std::exception& e) {
    PrintFailure(e.what());
    return 1;
  }
}
