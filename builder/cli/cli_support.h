// What the qsfx commands share: exit statuses, the version line, a wrong
// command line answered in one line, and the progress line of long runs.
#ifndef QSFX_BUILDER_CLI_SUPPORT_H
#define QSFX_BUILDER_CLI_SUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

static const int kCliExitOk = 0;
static const int kCliExitRefused = 2;

// "qsfx 1.1.0": the product's version (the VERSION file).
const char* QsfxVersion();

// Prints "qsfx: TEXT" and "see 'qsfx COMMAND --help'" (or "see 'qsfx --help'"
// for an empty command) to stderr; returns 2.
int CommandLineError(const std::string& text, const char* command);

// One progress line, rewritten in place with a carriage return: shown only
// when enabled (the commands enable it when stderr is a terminal and
// --quiet is not given), and only once the run has taken a second; Finish
// clears it. `clock` gives monotonic seconds (the real clock by default).
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled, FILE* out = stderr, double (*clock)() = nullptr);
  ~ProgressLine() { Finish(); }
  // `stage` says what is being done ("zipping", "writing").
  void Update(const char* stage, uint64_t files, uint64_t totalFiles, uint64_t bytes,
              uint64_t totalBytes);
  void Finish();

 private:
  bool enabled_;
  FILE* out_;
  double (*clock_)();
  bool shown_ = false;
  double start_ = 0;
  double last_ = 0;
  std::string stage_;
  double stageStart_ = 0;
  size_t width_ = 0;
};

// "12.3 MB" (decimal units, as the rate is given).
std::string ByteCount(uint64_t bytes);

#endif
