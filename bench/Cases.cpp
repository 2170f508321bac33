/*
 * Builds the diaries the benchmarks work on, looks after their working folder and turns timed runs
 * into table rows. Figures from RunProgram can pass through Alternate and MedianOf to Report.
 * WorkFolder and the signal handler share SignalledFolder: a path in it is what the handler
 * removes, and an empty string leaves it nothing to remove. A build that fails, or a program whose
 * failure the caller did not allow, ends the whole process through Die.
 */
#include "Cases.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "platform/Dialogs.h"
#include "platform/Secret.h"

namespace fs = std::filesystem;

namespace vel::bench {

void Die(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::exit(1);
}

namespace {

// Gives the password of the diary being built to every question for it.
class BuildDialogs : public QuietDialogs {
 public:
  explicit BuildDialogs(std::string password) : password_(std::move(password)) {}
  std::optional<Secret> Password() override { return Secret(password_); }

 private:
  std::string password_;
};

// The folder a signal removes: kept in plain bytes, since the handler may use nothing else.
char SignalledFolder[4096];

// Removes the folder through rm, as little as a handler may do, then ends as the signal would.
void RemoveAndEnd(int signal) {
  if (SignalledFolder[0]) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/rm", "rm", "-rf", "--", SignalledFolder, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, which must not run or be written twice.
      _exit(127);
    }
    int status = 0;
    // Waits for rm, so that the folder is gone before this process ends.
    if (pid > 0) waitpid(pid, &status, 0);
  }
  ::signal(signal, SIG_DFL);
  // The signal is blocked while its own handler runs, so this one stays pending and takes the
  // default action once the handler returns.
  raise(signal);
}

}  // namespace

void AnswerHelp(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      std::exit(0);
    }
  }
}

WorkFolder::WorkFolder(const std::string& prefix, const std::string& kept, const fs::path& parent) {
  if (!kept.empty()) {
    path_ = fs::absolute(kept);
    remove_ = false;
  } else {
    path_ = (parent.empty() ? fs::temp_directory_path() : parent) /
            (prefix + "-" + std::to_string(getpid()));
    // Only the variable's presence counts: set to an empty value, it still keeps the folder.
    remove_ = !std::getenv("VEL_BENCH_KEEP");
  }
  fs::create_directories(path_);
  // The path must fit with its closing null, so 4095 bytes is the longest. A longer one gets no
  // handlers and is left to the destructor.
  if (!remove_ || path_.string().size() >= sizeof SignalledFolder) return;
  std::strcpy(SignalledFolder, path_.c_str());
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void WorkFolder::Keep() {
  // Disarms the handler, which stays installed and from now on only ends the process.
  SignalledFolder[0] = '\0';
  remove_ = false;
}

WorkFolder::~WorkFolder() {
  SignalledFolder[0] = '\0';
  std::error_code ignored;
  if (remove_) fs::remove_all(path_, ignored);
}

// Everything under work is deleted at the end, so it must hold nothing else worth keeping. The
// archive context set here stays in force after the return and still names that folder.
void BuildDiaryArchive(const fs::path& work, const fs::path& archive, int days, int pictureEvery,
                       const std::string& password) {
  WriteDecadeDays(work, days, pictureEvery);
  const std::string folder = work.string();
  const bool encrypt = !password.empty();
  SetArchiveContext({[folder] { return folder; }, [encrypt] { return encrypt; }});
  BuildDialogs dialogs(password);
  Dialogs* before = SetUi(&dialogs);
  const bool zipped = ZipAllDays(archive.string());
  // dialogs is a local, so the earlier one is put back before it goes out of scope.
  SetUi(before);
  if (!zipped) Die("bench", "ZipAllDays failed");
  fs::remove_all(work);
}

ProgramRun RunProgram(const std::vector<std::string>& argv, const fs::path& folder, bool mayFail) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child's stderr is not redirected, so what was printed so far goes out ahead of its
  // messages. Done before the clock starts.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Die("bench", "cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child; RUSAGE_CHILDREN would add up all those waited for so
  // far.
  wait4(pid, &status, 0, &usage);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A child ended by a signal counts as failed, with the code a shell would give: SIGKILL (9)
  // becomes 137.
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exitCode != 0 && !mayFail) Die("bench", argv[0] + " failed");
  auto msOf = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms, msOf(usage.ru_utime) + msOf(usage.ru_stime), usage.ru_maxrss, exitCode};
}

// Wall and CPU medians are taken separately, so they may come from different runs. runs must not
// be empty, since Median reads an element.
Medians MedianOf(const std::vector<ProgramRun>& runs) {
  Medians m;
  std::vector<double> ms, cpu;
  for (const ProgramRun& run : runs) {
    ms.push_back(run.ms);
    cpu.push_back(run.cpuMs);
    m.maxRssKb = std::max(m.maxRssKb, run.maxRssKb);
  }
  m.ms = Median(ms);
  m.cpuMs = Median(cpu);
  return m;
}

std::pair<Medians, Medians> Alternate(int runs, const std::function<ProgramRun(int)>& ours,
                                      const std::function<ProgramRun(int)>& peer) {
  std::vector<ProgramRun> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours(i));
    if (peer) b.push_back(peer(i));
  }
  return {MedianOf(a), b.empty() ? Medians{} : MedianOf(b)};
}

void ReportHeader(const char* ours) {
  std::printf("%-26s %8s %7s %-16s %8s %7s %7s %7s   %s\n", "", ours, "cpu", "peer", "ms", "cpu",
              "ratio", "cpu", "goal (wall)");
}

void Report(const char* what, const char* peerName, const std::pair<Medians, Medians>& m,
            const char* goal) {
  const auto& [ours, peer] = m;
  // Zero wall time is how Alternate marks a missing peer; leaving here also avoids dividing by it.
  if (peer.ms == 0) {
    std::printf("%-26s %8.2f %7.2f %-16s %8s %7s %7s %7s   %s\n", what, ours.ms, ours.cpuMs, "", "",
                "", "", "", goal);
    return;
  }
  // Ratios are ours over the peer's: 50 ms against 100 ms prints 0.50x, so below 1 means ours is
  // faster.
  std::printf("%-26s %8.2f %7.2f %-16s %8.2f %7.2f %6.2fx %6.2fx   %s\n", what, ours.ms, ours.cpuMs,
              peerName, peer.ms, peer.cpuMs, ours.ms / peer.ms, ours.cpuMs / peer.cpuMs, goal);
}

void BuildDiaryArchiveOnce(const std::filesystem::path& archive, int days, int pictureEvery,
                           const std::string& password) {
  // An archive already there is used as it is, even if it was built with other days, pictures or
  // password.
  if (std::filesystem::exists(archive)) return;
  const std::filesystem::path partial = archive.string() + ".part";
  std::filesystem::remove(partial);
  BuildDiaryArchive(archive.parent_path() / "build", partial, days, pictureEvery, password);
  // The partial file lies in the same folder, so the rename puts the finished archive in place in
  // one step.
  std::filesystem::rename(partial, archive);
}

double LoadAverage() {
  double load[1] = {0};
  // getloadavg returns how many averages it filled in; -1 tells the caller there is none.
  return getloadavg(load, 1) == 1 ? load[0] : -1;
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
  // Four values give index 2, the third smallest. values is a copy, so sorting leaves the caller's
  // order alone.
  return values[values.size() / 2];
}

}  // namespace vel::bench
