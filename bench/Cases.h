#pragma once
// What the benchmark programs share: the diaries they build, their working folder, whole
// processes run and timed beside their peers, and the table the figures go to.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DecadeDiary.h"

namespace vel::bench {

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

// Answers --help or -h anywhere among the arguments with the program's usage, and exits.
void AnswerHelp(int argc, char** argv, const char* usage);

// The benchmark's working folder: made under the system's temporary folder (or at a given
// path, then kept), removed when the program ends, also by SIGINT, SIGTERM or SIGHUP, unless
// VEL_BENCH_KEEP is set. One per program.
class WorkFolder {
 public:
  // A fresh folder named prefix-PID (in parent, by default the temporary folder); with `kept`
  // given, that folder, made when missing.
  explicit WorkFolder(const std::string& prefix, const std::string& kept = {},
                      const std::filesystem::path& parent = {});
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Leaves the folder at the end, for a look with other tools.
  void Keep();

 private:
  std::filesystem::path path_;
  bool remove_ = true;
};

// Day files of the decade diary's first `days` days written into work, zipped into archive by
// the archive operations; work is removed afterwards.
// With a password, the days are encrypted with the traditional cipher under it.
void BuildDiaryArchive(const std::filesystem::path& work, const std::filesystem::path& archive,
                       int days, int pictureEvery = kPictureEvery,
                       const std::string& password = {});

// The same, unless archive is there already (a kept FOLDER of an earlier run): built under a
// temporary name first, so an interrupted build is never taken for a diary.
void BuildDiaryArchiveOnce(const std::filesystem::path& archive, int days,
                           int pictureEvery = kPictureEvery, const std::string& password = {});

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

// Median wall and CPU times of runs, and the largest peak.
struct Medians {
  double ms = 0;
  double cpuMs = 0;
  long maxRssKb = 0;
};
Medians MedianOf(const std::vector<ProgramRun>& runs);

// Runs ours and the peer's turn about, `runs` times each, so that a busy machine weighs on
// both alike; no peer gives zero medians for it.
std::pair<Medians, Medians> Alternate(int runs, const std::function<ProgramRun(int)>& ours,
                                      const std::function<ProgramRun(int)>& peer);

// One row of the table Alternate's figures go to, under ReportHeader's columns.
void ReportHeader(const char* ours);
void Report(const char* what, const char* peerName, const std::pair<Medians, Medians>& m,
            const char* goal);

// The machine's load, as the kernel averages it over the last minute.
double LoadAverage();

}  // namespace vel::bench
