// Shared pieces of the qsfx commands: version, one-line usage errors, the
// progress line.
#include "builder/cli/cli_support.h"

#include "builder/zip/file_io.h"

#include <stdio.h>
#include <time.h>

#include "qsfx_version.h"

namespace {

// A build that ends within the first second never shows the line; after that, redraws come at most
// every quarter second.
const double kProgressDelay = 1.0;    // seconds before the line first shows
const double kProgressPeriod = 0.25;  // seconds between redraws

// Monotonic, so the delays above are not upset by changes to the wall clock.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

}  // namespace

const char* QsfxVersion() { return "qsfx " QSFX_VERSION_TEXT; }

int CommandLineError(const std::string& text, const char* command) {
  // With no command name, or an empty one, the hint points at qsfx's general help.
  if (command && *command)
    fprintf(stderr, "qsfx: %s\nsee 'qsfx %s --help'\n", ShownText(text).c_str(), command);
  else
    fprintf(stderr, "qsfx: %s\nsee 'qsfx --help'\n", ShownText(text).c_str());
  return kCliExitRefused;
}

// Uses decimal units; for example, 1536 gives "1.5 kB" and 2500000 gives "2.5 MB".
std::string ByteCount(uint64_t bytes) {
  char text[32];
  if (bytes < 1000)
    snprintf(text, sizeof text, "%u B", (unsigned)bytes);
  else if (bytes < 1000000)
    snprintf(text, sizeof text, "%.1f kB", (double)bytes / 1e3);
  else if (bytes < 1000000000)
    snprintf(text, sizeof text, "%.1f MB", (double)bytes / 1e6);
  else
    snprintf(text, sizeof text, "%.2f GB", (double)bytes / 1e9);
  return text;
}

ProgressLine::ProgressLine(bool enabled, FILE* out, double (*clock)())
    : enabled_(enabled), out_(out), clock_(clock ? clock : Now) {
  start_ = clock_();
  stageStart_ = start_;
}

void ProgressLine::Update(const char* stage, uint64_t files, uint64_t totalFiles, uint64_t bytes,
                          uint64_t totalBytes) {
  if (!enabled_) return;
  double now = clock_();
  // The rate counts from the start, or from when a later stage began.
  if (stage_ != stage) {
    // The first stage keeps the construction time as its start; only later stage changes restart
    // the rate's clock.
    if (!stage_.empty()) stageStart_ = now;
    stage_ = stage;
  }
  // A completed count skips the quarter-second throttle so the final numbers appear, but it does
  // not skip the one-second delay.
  bool done = files == totalFiles && bytes == totalBytes;
  if (now - start_ < kProgressDelay || (!done && shown_ && now - last_ < kProgressPeriod)) return;
  last_ = now;
  double seconds = now - stageStart_;
  // No rate is shown for the first 0.05 s of a stage.
  std::string rate = seconds > 0.05 ? ByteCount((uint64_t)((double)bytes / seconds)) + "/s" : "";
  char line[200];
  int n =
      snprintf(line, sizeof line, "qsfx: %s %llu/%llu files, %s of %s%s%s", stage,
               (unsigned long long)files, (unsigned long long)totalFiles, ByteCount(bytes).c_str(),
               ByteCount(totalBytes).c_str(), rate.empty() ? "" : ", ", rate.c_str());
  if (n < 0) return;
  // snprintf returns the untruncated length, so it is clamped to what fits in line.
  size_t length = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
  // Blanks over what is left of a longer earlier line.
  fprintf(out_, "\r%s%*s", line, (int)(width_ > length ? width_ - length : 0), "");
  fflush(out_);
  // width_ is the widest line drawn so far, which Finish blanks out.
  if (length > width_) width_ = length;
  shown_ = true;
}

void ProgressLine::Finish() {
  if (!shown_) return;
  // Overwrites the widest line with blanks and returns to column 0, so the next output starts on
  // an empty line.
  fprintf(out_, "\r%*s\r", (int)width_, "");
  fflush(out_);
  shown_ = false;
}
