#pragma once
// Benchmark cases that run in a fresh process of the benchmark program, so that each case's
// peak resident size is its own: the parent starts "PROGRAM CASE ARCHIVE" and reads back one
// line of figures, which the child prints with ReportCase.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vel::bench {

struct Figures {
  double ms = 0;
  double cpuMs = 0;  // user + system: steadier than wall time on a busy machine
  long maxRssKb = 0;
  int count = 0;
};

[[noreturn]] void Die(const char* program, const std::string& what);
// Ends the benchmark when a step it measures failed: no figure stands on a failed run.
void Check(bool ok, const char* what);
// Wall time of work, in milliseconds.
double Ms(const std::function<void()>& work);
// Wall and CPU (user + system) milliseconds of work done in this process.
struct WorkTimes {
  double ms = 0;
  double cpuMs = 0;
};
WorkTimes MeasureWork(const std::function<void()>& work);
// The middle value (the upper one of an even count).
double Median(std::vector<double> values);

// Day files of the decade diary's first `days` days written into work, zipped into archive by
// the archive operations; work is removed afterwards.
void BuildDiaryArchive(const std::filesystem::path& work, const std::filesystem::path& archive,
                       int days);

// In the child: runs the case and prints its figures; count is what the case returns.
int ReportCase(const std::function<int()>& run);

// In the parent: runs a case `runs` times; median times, largest peak.
Figures MeasureCase(const std::string& self, const std::string& which,
                    const std::filesystem::path& archive, int runs);

// One run of another program in folder, its output to /dev/null: wall time, the child's CPU
// time (user + system), its peak resident size and exit code. Exits when it fails, unless
// told that it may, so that no figure stands on a failed run.
struct ProgramRun {
  double ms = 0;
  double cpuMs = 0;
  long maxRssKb = 0;
  int exitCode = 0;
};
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      bool mayFail = false);

}  // namespace vel::bench
