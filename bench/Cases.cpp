#include "Cases.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"

namespace fs = std::filesystem;

namespace vel::bench {

void Die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

void BuildDiaryArchive(const fs::path& work, const fs::path& archive, int days) {
  WriteDecadeDays(work, days);
  const std::string folder = work.string();
  SetArchiveContext({[folder] { return folder; }, [] { return false; }});
  if (!ZipAllDays(archive.string())) Die("bench", "ZipAllDays failed");
  fs::remove_all(work);
}

int ReportCase(const std::function<int()>& run) {
  const auto start = std::chrono::steady_clock::now();
  const int count = run();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto msOf = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  std::printf("%.1f %.1f %ld %d\n", ms, msOf(usage.ru_utime) + msOf(usage.ru_stime),
              usage.ru_maxrss, count);
  return 0;
}

Figures MeasureCase(const std::string& self, const std::string& which, const fs::path& archive,
                    int runs) {
  std::vector<Figures> measured;
  for (int i = 0; i < runs; ++i) {
    const std::string command = "'" + self + "' " + which + " '" + archive.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) Die("bench", "cannot start " + command);
    Figures f;
    const int read = std::fscanf(child, "%lf %lf %ld %d", &f.ms, &f.cpuMs, &f.maxRssKb, &f.count);
    if (pclose(child) != 0 || read != 4) Die("bench", which + " failed");
    measured.push_back(f);
  }
  auto median = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& f : measured) values.push_back(f.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Figures result = measured.front();
  result.ms = median(&Figures::ms);
  result.cpuMs = median(&Figures::cpuMs);
  for (const Figures& f : measured) result.maxRssKb = std::max(result.maxRssKb, f.maxRssKb);
  return result;
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const fs::path& folder, bool mayFail) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Die("bench", "cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exitCode != 0 && !mayFail) Die("bench", argv[0] + " failed");
  auto msOf = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms, msOf(usage.ru_utime) + msOf(usage.ru_stime), usage.ru_maxrss, exitCode};
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

double Ms(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

namespace {

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

WorkTimes MeasureWork(const std::function<void()>& work) {
  const double cpuStart = CpuMs();
  const double wall = Ms(work);
  return {wall, CpuMs() - cpuStart};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace vel::bench
