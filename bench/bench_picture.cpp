// A day switch on a photo diary: showing a 3200 x 2400 JPEG of about 3 MB in the picture
// window, beside what it cost when the bytes were checked by one decode and shown by a second
// (Qt's), with the pixels copied into the pixmap. CPU medians in this process, and the resident
// size of a fresh process of this program with the picture shown, each way.
//
//   bench_picture [RUNS]          (default 15 runs of each, turn about)
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Cases.h"
#include "day/DiaryClassUnit.h"
#include "day/Jpeg.h"
#include "views/PictureUnit.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: bench_picture [RUNS]\n"
    "  Showing a 3200 x 2400 JPEG (about 3 MB) in the picture window beside checking it with\n"
    "  one decode and showing it with a second; CPU medians of RUNS runs of each (default\n"
    "  15), and the resident size of a process with the picture shown, each way.\n";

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

// The way pictures were shown before: a checking decode, Qt's decode, a copy into the pixmap.
void ShowTwice(QLabel& label, const QByteArray& bytes) {
  if (vel::JpegErrorNumber({bytes.constData(), std::size_t(bytes.size())}) != 0)
    vel::bench::Die("bench_picture", "the picture does not decode");
  QImage image;
  if (!image.loadFromData(bytes, "JPEG")) vel::bench::Die("bench_picture", "Qt's decode");
  label.setPixmap(QPixmap::fromImage(image));
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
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
  // Child: "bench_picture --resident once|twice FILE" shows the picture one way and reports.
  if (argc == 4 && std::strcmp(argv[1], "--resident") == 0) {
    std::ifstream in(argv[3], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (std::strcmp(argv[2], "once") == 0) {
      vel::TDayBook book;
      book.SetImage(bytes.data(), std::int32_t(bytes.size()), vel::kImageJpeg);
      form.ShowDayPicture(book);
    } else {
      ShowTwice(label, QByteArray::fromStdString(bytes));
    }
    QCoreApplication::processEvents();
    std::printf("%ld\n", ResidentKb());
    return 0;
  }
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const QByteArray bytes = Photo();
  std::ofstream(photo, std::ios::binary).write(bytes.constData(), bytes.size());
  vel::TDayBook book;
  book.SetImage(bytes.constData(), std::int32_t(bytes.size()), vel::kImageJpeg);
  std::vector<double> once, twice;
  for (int i = 0; i < runs; ++i) {
    once.push_back(vel::bench::MeasureWork([&] {
                     form.ShowDayPicture(book);
                     form.ClearPicture();
                   }).cpuMs);
    twice.push_back(vel::bench::MeasureWork([&] {
                      ShowTwice(label, bytes);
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
  const long onceKb = resident("once"), twiceKb = resident("twice");
  std::printf("picture: 3200 x 2400 JPEG, %.2f MB; %d runs of each, turn about; load %.2f\n\n",
              bytes.size() / 1e6, runs, vel::bench::LoadAverage());
  std::printf("%-40s %10s %10s %8s   %s\n", "", "one pass", "two", "ratio", "goal");
  std::printf("%-40s %10.1f %10.1f %7.2fx   %s\n", "day switch: show the picture, CPU ms",
              vel::bench::Median(once), vel::bench::Median(twice),
              vel::bench::Median(once) / vel::bench::Median(twice), "<= 40 ms");
  std::printf("%-40s %10.1f %10.1f %7.2fx   %s\n", "process with it shown, resident MB",
              onceKb / 1024.0, twiceKb / 1024.0, double(onceKb) / double(twiceKb), "<= 50 MB");
  return 0;
}
