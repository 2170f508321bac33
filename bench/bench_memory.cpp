// Peak memory of vel-cli show, search and export on a diary whose one day is a small member (a
// few MB) that inflates to about 2 GB, declared as such: a day file with a picture of that
// size, and bytes that are no day file at all. Each command runs as a child process and its
// peak resident size comes from wait4; the figures are set beside what a member of that size
// may cost (show: 1.1 times its size + 50 MB; search and export: 64 MB).
// Usage: bench_memory [--cli PATH] [--size BYTES] [--folder DIR]
// (--cli runs another build's vel-cli; the diaries are written to DIR, by default /tmp.)
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Cases.h"
#include "archive/zipformat/Records.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"

namespace fs = std::filesystem;
using vel::bench::Die;

namespace {

constexpr const char* kProgram = "bench_memory";
constexpr const char* kMember = "20110101.DAY";
constexpr const char* kDate = "2011/01/01";
constexpr std::size_t kPiece = 1 << 20;

// The bytes of the day, made a piece at a time: a head, so many zero bytes, a tail.
struct Content {
  std::string head;
  uint64_t zeros = 0;
  std::string tail;
  uint64_t Size() const { return head.size() + zeros + tail.size(); }
};

// A day file as the program writes it, with texts and a JPEG picture of pictureSize bytes
// (its start marker, then zeros).
Content DayWithPicture(uint64_t pictureSize) {
  vel::TDayBook book;
  book.Weather = "\x90\xB0\x82\xEA";                // 晴れ
  book.Diary = "\x8E\xCA\x90\x5E\x82\xCC\x93\xFA";  // 写真の日
  std::string head = vel::WriteDayFile(book);
  head.resize(head.size() - 2);  // the two list ends come after the picture
  const auto size = static_cast<uint32_t>(pictureSize);
  head += std::string(1, char(vel::kImageEntry.size())) + std::string(vel::kImageEntry);
  head += "\x09\x04";  // a picture follows; its size as a 32-bit integer
  for (int shift = 0; shift < 32; shift += 8) head += char(size >> shift);
  head += "\x02\x02";  // kind: JPEG
  head += "\xFF\xD8";
  return {head, pictureSize - 2, std::string(2, '\0')};
}

// Writes a one-member archive of the content, deflated as it is made.
void WriteArchive(const fs::path& path, const Content& content) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) Die(kProgram, "cannot write " + path.string());
  vel::zipfmt::RecordFields fields;
  fields.versionNeeded = 20;
  fields.madeBy = 20;
  fields.method = 8;
  fields.dosDate = (31 << 9) | (1 << 5) | 1;
  fields.name = kMember;
  fields.originalSize = content.Size();
  const std::size_t headerSize = vel::zipfmt::LocalHeaderRecord(fields).size();
  std::fseek(out, long(headerSize), SEEK_SET);

  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    Die(kProgram, "deflateInit2");
  std::vector<unsigned char> output(kPiece);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t compressed = 0;
  auto deflatePiece = [&](const std::string& bytes, int flush) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    do {
      zs.next_out = output.data();
      zs.avail_out = uInt(output.size());
      deflate(&zs, flush);
      const std::size_t made = output.size() - zs.avail_out;
      if (std::fwrite(output.data(), 1, made, out) != made) Die(kProgram, "write failed");
      compressed += made;
    } while (zs.avail_out == 0);
  };
  deflatePiece(content.head, Z_NO_FLUSH);
  const std::string zeros(kPiece, '\0');
  for (uint64_t left = content.zeros; left > 0;) {
    const std::size_t piece = std::size_t(std::min<uint64_t>(left, kPiece));
    deflatePiece(zeros.substr(0, piece), Z_NO_FLUSH);
    left -= piece;
  }
  deflatePiece(content.tail, Z_FINISH);
  deflateEnd(&zs);

  fields.crc = uint32_t(crc);
  fields.compressedSize = compressed;
  const std::string central = vel::zipfmt::CentralRecord(fields, 0);
  const std::string end = vel::zipfmt::EndRecord(1, central.size(), headerSize + compressed);
  std::fwrite(central.data(), 1, central.size(), out);
  std::fwrite(end.data(), 1, end.size(), out);
  std::fseek(out, 0, SEEK_SET);
  const std::string header = vel::zipfmt::LocalHeaderRecord(fields);
  if (header.size() != headerSize) Die(kProgram, "header size changed");
  std::fwrite(header.data(), 1, header.size(), out);
  if (std::fclose(out) != 0) Die(kProgram, "write failed");
}

void Report(const char* command, const vel::bench::ProgramRun& run, double limitMb) {
  const double peakMb = double(run.maxRssKb) / 1024;
  std::printf("  %-7s peak %8.1f MB  (limit %7.1f MB: %s)  %7.0f ms  exit %d\n", command, peakMb,
              limitMb, peakMb <= limitMb ? "within" : "OVER", run.ms, run.exitCode);
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_memory [--cli PATH] [--size BYTES] [--folder DIR]\n"
    "  Peak memory of vel-cli show, search and export on a day that inflates to about 2 GB\n"
    "  (--size) from a small member. --cli runs another build's vel-cli; the diaries are\n"
    "  written under DIR (default the temporary folder).\n";

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  if (argc % 2 == 0) Die(kProgram, kUsage);  // an option without its value
  std::string cli = VEL_CLI;
  uint64_t size = 2'000'000'000;
  fs::path folder = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--cli") {
      cli = argv[i + 1];
    } else if (option == "--size") {
      size = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (option == "--folder") {
      folder = argv[i + 1];
    } else {
      Die(kProgram, kUsage);
    }
  }
  if (size < 16 || size > vel::kMaxImageSize) Die(kProgram, "size out of range");
  const vel::bench::WorkFolder workFolder("vel-bench-memory", "", folder);
  const fs::path& work = workFolder.path();
  std::printf("vel-cli: %s\n", cli.c_str());
  const double mb = 1024.0 * 1024.0;
  struct Diary {
    const char* what;
    Content content;
  };
  const Diary diaries[] = {{"a day file with a picture", DayWithPicture(size)},
                           {"bytes that are no day file", {std::string(), size, std::string()}}};
  for (const Diary& diary : diaries) {
    const fs::path archive = work / "big.VEL";
    WriteArchive(archive, diary.content);
    const double realMb = double(diary.content.Size()) / mb;
    std::printf("%s: inflates to %.1f MB from a member of %.1f MB\n", diary.what, realMb,
                double(fs::file_size(archive)) / mb);
    const fs::path out = work / "export";
    Report("show", vel::bench::RunProgram({cli, "show", archive.string(), kDate}, work, true),
           1.1 * realMb + 50);
    Report("search",
           vel::bench::RunProgram({cli, "search", archive.string(), "\xE5\x86\x99"}, work, true),
           64);
    Report("export",
           vel::bench::RunProgram({cli, "export", archive.string(), out.string()}, work, true), 64);
    fs::remove_all(out);
    fs::remove(archive);
  }
  return 0;
}
