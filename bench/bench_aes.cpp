// What AES-256 members cost beside the traditional cipher: writing and reading one picture day
// (about 300 KB), one key derivation, and extracting every day of the decade diary as the
// search does, the first time (one derivation per member) and again (keys kept per salt).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "archive/zipformat/AesFormat.h"
#include "day/DiaryClassUnit.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vel::bench::kDecadeDays;

// The same password for every question, as a user who types it each time.
class PasswordDialogs : public vel::bench::QuietDialogs {
 public:
  std::optional<vel::Secret> Password() override { return vel::Secret("bench-password"); }
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_aes: %s\n", what.c_str());
  std::exit(1);
}

double Ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times each run separately and returns the middle one, so a few slow runs do not shift the
// figure: of 15 runs it is the eighth fastest. runs must be at least 1.
double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(Ms(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Makes the archive operations that follow encrypt, with AES-256 or the traditional cipher. The
// setting holds until the next call, so it comes before the writes of each round. The lambdas own
// copies of work and aes and do not depend on the caller's variables.
void UseCipher(const std::string& work, bool aes) {
  vel::SetArchiveContext(
      {[work] { return work; }, [] { return true; }, nullptr, [aes] { return aes; }});
}

// The largest day of the folder: the one with a picture.
std::string PictureDay(const fs::path& work, const std::vector<std::string>& days) {
  // Compares sizes on disk, so the day files must still be in work; days must not be empty.
  return *std::max_element(days.begin(), days.end(), [&](const auto& a, const auto& b) {
    return fs::file_size(work / a) < fs::file_size(work / b);
  });
}

// Total time for one pass over the days in the given order, each into a fresh string. One failed
// extraction ends the benchmark, since a shorter pass would look faster.
double ExtractAllMs(const std::string& archive, const fs::path& work,
                    const std::vector<std::string>& days) {
  const auto start = Clock::now();
  for (const std::string& day : days) {
    std::string stream;
    if (!vel::ExtractDayToStream(archive, (work / day).string(), stream)) Die("extract " + day);
  }
  return Ms(start);
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_aes\n"
    "  AES-256 members beside the traditional cipher: writing and reading one picture day,\n"
    "  one key derivation, and extracting every day of the decade diary as the search does.\n";

int main(int argc, char** argv) {
  // Comes first, so that asking for help neither makes a folder nor writes the decade of days.
  vel::bench::AnswerHelp(argc, argv, kUsage);
  PasswordDialogs dialogs;
  // dialogs is declared before folder and so outlives it; it stays the program's dialogs to the
  // end.
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-aes");
  const fs::path& root = folder.path();
  const fs::path work = root / "work";
  const std::vector<std::string> days = vel::bench::WriteDecadeDays(work, kDecadeDays);
  const std::string picture = PictureDay(work, days);
  const std::string pictureFile = (work / picture).string();

  std::printf("median milliseconds, one picture day of %.0f KB\n",
              fs::file_size(pictureFile) / 1e3);
  std::printf("%-28s %12s %12s\n", "", "traditional", "AES-256");
  double write[2], read[2];
  // aes doubles as the array index: false fills element 0, the traditional column, and true
  // element 1, the AES-256 column.
  for (bool aes : {false, true}) {
    const std::string archive = (root / (aes ? "one-aes.VEL" : "one.VEL")).string();
    UseCipher(work.string(), aes);
    // The first run finds no archive; the other 14 write the same day into the one it left, so the
    // median stands for saving into an existing archive.
    write[aes] = MedianMs(15, [&] {
      if (!vel::ZipDay(archive, pictureFile)) Die("ZipDay");
    });
    // Reads the archive the writes above have left, so it cannot come before them.
    read[aes] = MedianMs(15, [&] {
      std::string stream;
      if (!vel::ExtractDayToStream(archive, pictureFile, stream)) Die("extract");
    });
  }
  std::printf("%-28s %12.2f %12.2f\n", "write the day (ZipDay)", write[0], write[1]);
  std::printf("%-28s %12.2f %12.2f\n", "read the day (extract)", read[0], read[1]);

  unsigned char salt[vel::zipaes::kMaxSaltSize] = {1, 2, 3};
  // Each run has its own Keys object, so nothing held in one carries over to the next derivation.
  const double derive = MedianMs(101, [&] {
    vel::zipaes::Keys keys;
    if (!keys.Derive("bench-password", salt, vel::zipaes::kStrength256)) Die("derive");
  });
  std::printf("%-28s %12s %12.3f\n", "one key derivation", "-", derive);

  std::printf("\nevery day of the decade diary (%zu days), extracted as the search does\n",
              days.size());
  std::printf("%-28s %12s %12s\n", "", "traditional", "AES-256");
  double writeAll[2], first[2], again[2];
  for (bool aes : {false, true}) {
    const std::string archive = (root / (aes ? "decade-aes.VEL" : "decade.VEL")).string();
    UseCipher(work.string(), aes);
    auto start = Clock::now();
    if (!vel::ZipAllDays(archive)) Die("ZipAllDays");
    writeAll[aes] = Ms(start);
    // The order of the two passes matters: this one must be the first to read the new archive, and
    // the next must follow on the same archive to find the keys already kept. An extraction in
    // between would move derivations out of the first figure.
    first[aes] = ExtractAllMs(archive, work, days);
    again[aes] = ExtractAllMs(archive, work, days);
  }
  std::printf("%-28s %12.0f %12.0f\n", "write all (ZipAllDays)", writeAll[0], writeAll[1]);
  std::printf("%-28s %12.0f %12.0f\n", "first search's extractions", first[0], first[1]);
  std::printf("%-28s %12.0f %12.0f\n", "later searches' extractions", again[0], again[1]);

  // Closed while the files still exist: folder's destructor removes them only after main returns.
  vel::CloseArchive();
  return 0;
}
