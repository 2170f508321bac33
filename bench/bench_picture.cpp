// A day switch on a photo diary: showing a 3200 x 2400 JPEG of about 4 MB in the picture
// window, which decodes only the part in view, beside decoding it whole into a pixmap (as it
// was shown before). CPU medians in this process; the resident size of a fresh process of this
// program with the picture shown, each way; and VEL itself (offscreen), started with a diary
// whose today holds that picture beside started without a diary: CPU until it is idle and its
// resident size then.
//
//   bench_picture [RUNS] [--vel PATH]   (default 15 runs of each, turn about; --vel starts
//                                        another build's VEL)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cases.h"
#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "day/Jpeg.h"
#include "views/PictureTiles.h"
#include "views/PictureUnit.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: bench_picture [RUNS] [--vel PATH]\n"
    "  Showing a 3200 x 2400 JPEG (about 4 MB) in the picture window, decoded where it is\n"
    "  seen, beside decoding it whole; CPU medians of RUNS runs of each (default 15), the\n"
    "  resident size of a process with the picture shown, each way; and VEL started with a\n"
    "  diary whose today holds the picture beside VEL started without one (CPU until idle,\n"
    "  resident size then); --vel PATH starts that VEL instead of this build's.\n";

// A photograph's worth of detail: smooth colour with fine noise, about 3 MB as a JPEG.
QByteArray Photo() {
  QImage image(3200, 2400, QImage::Format_RGB32);
  QRandomGenerator random(20110101);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int n = int(random.bounded(48));
      line[x] = qRgb((x / 13 + n) & 0xFF, (y / 9 + n) & 0xFF, ((x + y) / 21 + n) & 0xFF);
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 92);
  return bytes;
}

// The way pictures were shown before: the whole picture decoded into a pixmap.
void ShowWhole(QLabel& label, const QByteArray& bytes) {
  QImage image;
  if (vel::JpegPixels({bytes.constData(), std::size_t(bytes.size())}, vel::RowsOf(image)) != 0)
    vel::bench::Die("bench_picture", "the picture does not decode");
  label.setPixmap(QPixmap::fromImage(std::move(image)));
}

long ProcessCpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long ProcessResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

// VEL started offscreen (with a diary, or none), timed until it has used no CPU for 0.5 s:
// its CPU then (ticks of 10 ms), the wall time to its last use, its resident size.
struct Start {
  double cpuMs = 0;
  double ms = 0;
  long residentKb = 0;
};

Start StartVel(const std::string& vel, const fs::path& home, const std::string& diary) {
  fs::remove_all(home);
  fs::create_directories(home);
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) vel::bench::Die("bench_picture", "fork");
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    if (diary.empty())
      execl(vel.c_str(), vel.c_str(), static_cast<char*>(nullptr));
    else
      execl(vel.c_str(), vel.c_str(), diary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  long ticks = -1;
  auto changed = begin;
  Start start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long now = ProcessCpuTicks(pid);
    if (now < 0) vel::bench::Die("bench_picture", "VEL ended by itself");
    const auto at = std::chrono::steady_clock::now();
    if (now != ticks) {
      ticks = now;
      changed = at;
    } else if (at - changed > std::chrono::milliseconds(500)) {
      break;
    }
  }
  start.cpuMs = 1000.0 * double(ticks) / double(ticksPerSecond);
  start.ms = std::chrono::duration<double, std::milli>(changed - begin).count();
  start.residentKb = ProcessResidentKb(pid);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return start;
}

}  // namespace

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const vel::bench::WorkFolder folder("vel-bench-picture");
  const fs::path photo = folder / "photo.jpg";
  vel::TPictureForm form;
  form.show();
  QLabel label;
  // Child: "bench_picture --resident seen|whole FILE" shows the picture one way and reports.
  if (argc == 4 && std::strcmp(argv[1], "--resident") == 0) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (std::strcmp(argv[2], "seen") == 0) {
      vel::TDayBook book;
      book.SetImage(bytes.data(), std::int32_t(bytes.size()), vel::kImageJpeg);
      form.ShowDayPicture(book);
    } else {
      label.show();
      ShowWhole(label, QByteArray::fromStdString(bytes));
    }
    QCoreApplication::processEvents();
    std::printf("%ld\n", ProcessResidentKb(getpid()));
    return 0;
  }
  int runs = 15;
  std::string vel = VEL_APP;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vel") == 0 && i + 1 < argc)
      vel = argv[++i];
    else
      runs = std::max(3, std::atoi(argv[i]));
  }
  const QByteArray bytes = Photo();
  std::ofstream(photo, std::ios::binary).write(bytes.constData(), bytes.size());
  vel::TDayBook book;
  book.SetImage(bytes.constData(), std::int32_t(bytes.size()), vel::kImageJpeg);
  std::vector<double> seen, whole;
  for (int i = 0; i < runs; ++i) {
    seen.push_back(vel::bench::MeasureWork([&] {
                     form.ShowDayPicture(book);
                     QCoreApplication::processEvents();
                     form.ClearPicture();
                   }).cpuMs);
    whole.push_back(vel::bench::MeasureWork([&] {
                      ShowWhole(label, bytes);
                      QCoreApplication::processEvents();
                      label.clear();
                    }).cpuMs);
  }
  auto resident = [&](const char* how) {
    const std::string command = "'" + fs::canonical("/proc/self/exe").string() + "' --resident " +
                                how + " '" + photo.string() + "'";
    FILE* child = popen(command.c_str(), "r");
    long kb = 0;
    if (!child || std::fscanf(child, "%ld", &kb) != 1 || pclose(child) != 0)
      vel::bench::Die("bench_picture", "the resident case failed");
    return kb;
  };
  const long seenKb = resident("seen"), wholeKb = resident("whole");

  // A diary whose today holds the picture, opened by VEL at its start.
  {
    const fs::path days = folder / "days";
    fs::create_directories(days);
    vel::TDayBook today;
    today.Diary = "photo";
    today.SetImage(bytes.constData(), std::int32_t(bytes.size()), vel::kImageJpeg);
    vel::SaveDayFile(days / vel::DayFileName(vel::LocalToday()), today);
    vel::bench::QuietDialogs dialogs;
    vel::SetUi(&dialogs);
    vel::SetArchiveContext({[days] { return days.string(); }, [] { return false; }});
    vel::bench::Check(vel::ZipAllDays((folder / "photos.VEL").string()), "ZipAllDays");
    vel::SetUi(nullptr);
  }
  const int starts = std::max(3, runs / 3);
  std::vector<double> openCpu, openMs, bareCpu, bareMs;
  long openKb = 0, bareKb = 0;
  for (int i = 0; i < starts; ++i) {
    const Start open = StartVel(vel, folder / "home-open", (folder / "photos.VEL").string());
    const Start bare = StartVel(vel, folder / "home-bare", "");
    openCpu.push_back(open.cpuMs);
    openMs.push_back(open.ms);
    bareCpu.push_back(bare.cpuMs);
    bareMs.push_back(bare.ms);
    openKb = std::max(openKb, open.residentKb);
    bareKb = std::max(bareKb, bare.residentKb);
  }
  using vel::bench::Median;
  std::printf("picture: 3200 x 2400 JPEG, %.2f MB; %d runs of each, turn about; load %.2f\n\n",
              bytes.size() / 1e6, runs, vel::bench::LoadAverage());
  std::printf("%-44s %10s %10s %8s   %s\n", "", "seen part", "whole", "ratio", "goal");
  std::printf("%-44s %10.1f %10.1f %7.2fx   %s\n", "day switch: show the picture, CPU ms",
              Median(seen), Median(whole), Median(seen) / Median(whole), "<= 40 ms");
  std::printf("%-44s %10.1f %10.1f %7.2fx   %s\n", "process with it shown, resident MB",
              seenKb / 1024.0, wholeKb / 1024.0, double(seenKb) / double(wholeKb), "<= 50 MB");
  std::printf("\n%s started offscreen, %d starts of each, turn about, until idle for 0.5 s:\n",
              vel.c_str(), starts);
  std::printf("%-44s %10s %10s %8s   %s\n", "", "diary", "none", "ratio", "goal");
  std::printf("%-44s %10.0f %10.0f %7.2fx   %s\n", "start until idle, CPU ms (10 ms ticks)",
              Median(openCpu), Median(bareCpu), Median(openCpu) / Median(bareCpu), "<= 1.3x");
  std::printf("%-44s %10.0f %10.0f %7.2fx\n", "start until the last CPU use, wall ms",
              Median(openMs), Median(bareMs), Median(openMs) / Median(bareMs));
  std::printf("%-44s %10.1f %10.1f %7.2fx   %s\n", "VEL idle, resident MB (largest)",
              openKb / 1024.0, bareKb / 1024.0, double(openKb) / double(bareKb), "<= 50 MB");
  std::printf("load after: %.2f\n", vel::bench::LoadAverage());
  return 0;
}
