// Writes that change the archive in place, the rollback journal that makes them safe against a
// kill at any instant, and ZIP64 archives: every archive written must pass Debian's unzip,
// 7-Zip and Python's zipfile.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QTest>
#include <fstream>
#include <map>
#include <random>

#include "archive/zipformat/ZipFormat.h"
#include "platform/TailRewrite.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;
namespace fs = std::filesystem;

namespace {

std::string DayName(int day) {
  char name[16];
  snprintf(name, sizeof name, "2001%04d.DAY", day);
  return name;
}

std::string DayBytes(int day, int version) {
  std::string bytes = "day " + std::to_string(day) + " version " + std::to_string(version) + ":";
  for (int i = 0; i < 150 + (day * 37 + version * 11) % 300; ++i)
    bytes += char('a' + (i * (day + version)) % 26);
  return bytes;
}

struct Diary {
  TempDir dir;
  std::string archive = (dir / "diary.VEL").string();
  fs::path work = dir / "work";

  Diary() { fs::create_directories(work); }
  void Day(int day, int version) { WriteFile(work / DayName(day), DayBytes(day, version)); }
  int Add(const std::string& pattern) const {
    ZipRun run;
    run.archive = archive;
    run.root = work.string() + "/";
    run.names = {pattern};
    run.quiet = true;
    return run.Execute();
  }
  int Delete(const std::string& name) const {
    ZipRun run;
    run.archive = archive;
    run.names = {name};
    run.deleteMembers = true;
    run.quiet = true;
    return run.Execute();
  }
  int Repair() const {
    ZipRun run;
    run.archive = archive;
    run.repair = true;
    run.quiet = true;
    return run.Execute();
  }
  void Fill(int days) {
    for (int day = 1; day <= days; ++day) Day(day, 0);
    QCOMPARE(Add("*.DAY"), 0);
    for (int day = 1; day <= days; ++day) fs::remove(work / DayName(day));
  }
  // Only the archive: no journal, no temporary file.
  std::vector<std::string> Litter() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "diary.VEL" && name != "work") names.push_back(name);
    }
    return names;
  }
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// Debian's unzip, 7-Zip and Python's zipfile all test the archive (or only the members named)
// and find no fault.
void CheckWithPeers(const std::string& archive, const std::vector<std::string>& only = {}) {
  std::vector<std::string> unzip = {"-t", "-qq", archive};
  std::vector<std::string> sevenZip = {"t", "-bd", archive};
  std::string python =
      "import sys, zipfile, zlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "names = sys.argv[2:] or z.namelist()\n"
      "for n in names:\n"
      "  z.read(n)\n";
  std::vector<std::string> pythonArgs = {"-c", python, archive};
  for (const auto& name : only) {
    unzip.push_back(name);
    sevenZip.push_back(name);
    pythonArgs.push_back(name);
  }
  std::string output;
  QVERIFY2(RunProgram("unzip", unzip, &output) == 0, output.c_str());
  QVERIFY2(RunProgram("7z", sevenZip, &output) == 0, output.c_str());
  QVERIFY2(RunProgram("python3", pythonArgs, &output) == 0, output.c_str());
}

// Where the directory starts beside where it would start with no dead space, as Python reads
// the archive.
std::pair<uint64_t, uint64_t> DirectoryStartAndLiveBytes(const std::string& archive) {
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "live = sum(30 + len(i.orig_filename.encode()) + len(i.extra) + i.compress_size"
      " for i in z.infolist())\n"
      "print(z.start_dir, live)\n";
  std::string output;
  RunProgram("python3", {"-c", script, archive}, &output);
  uint64_t start = 0, live = 0;
  sscanf(output.c_str(), "%lu %lu", &start, &live);
  return {start, live};
}

class TestZip32InPlace : public QObject {
  Q_OBJECT

 private slots:
  // Saving, adding and deleting a day leave the archive's file and every other member where
  // they are; each write's result passes every peer, and small archives carry no ZIP64 record.
  void SavesChangeOnlyTheEndOfTheArchive() {
    Diary diary;
    diary.Fill(40);
    const ino_t inode = Inode(diary.archive);
    const std::string before = ReadFile(diary.archive);
    std::map<int, int> versions;
    for (int day = 1; day <= 40; ++day) versions[day] = 0;

    diary.Day(20, 1);
    QCOMPARE(diary.Add(DayName(20)), 0);
    versions[20] = 1;
    diary.Day(41, 0);
    QCOMPARE(diary.Add(DayName(41)), 0);
    versions[41] = 0;
    QCOMPARE(diary.Delete(DayName(7)), 0);
    versions.erase(7);
    diary.Day(41, 1);  // the last member
    QCOMPARE(diary.Add(DayName(41)), 0);
    versions[41] = 1;

    QCOMPARE(Inode(diary.archive), inode);
    const std::string after = ReadFile(diary.archive);
    // Members that stay keep their bytes and place; the old copy of day 20 and deleted day 7
    // are overwritten.
    const size_t oldDirectory = before.find("PK\x01\x02");
    for (int day = 1; day <= 40; ++day) {
      const size_t at = before.find(DayName(day)) - vel::zipfmt::kLocalHeaderSize;
      const size_t next = std::min(before.find("PK\x03\x04", at + 4), oldDirectory);
      if (day == 7 || day == 20) {
        QCOMPARE(after.substr(at, next - at), "PK\x03\x04" + std::string(next - at - 4, '\0'));
      } else {
        QCOMPARE(after.substr(at, next - at), before.substr(at, next - at));
      }
    }
    QVERIFY(after.find("PK\x06\x06") == std::string::npos);
    QVERIFY(after.find("PK\x06\x07") == std::string::npos);
    std::vector<std::string> names;
    for (const auto& [day, version] : versions) {
      names.push_back(DayName(day));
      QCOMPARE(ExtractMember(diary.archive, DayName(day)).bytes, DayBytes(day, version));
    }
    std::sort(names.begin(), names.end());
    auto listed = ListMembers(diary.archive, "*");
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, names);
    CheckWithPeers(diary.archive);
    QCOMPARE(diary.Litter(), std::vector<std::string>{});
  }

  // Another name of the archive (a hard link) keeps the old archive, as before.
  void HardLinkedArchiveIsWrittenWhole() {
    Diary diary;
    diary.Fill(3);
    const std::string before = ReadFile(diary.archive);
    fs::create_hard_link(diary.archive, diary.dir / "backup.VEL");
    diary.Day(4, 0);
    QCOMPARE(diary.Add(DayName(4)), 0);
    QCOMPARE(ReadFile(diary.dir / "backup.VEL"), before);
    QCOMPARE(int(ListMembers(diary.archive, "*").size()), 4);
  }

  // Dead space goes by a full rewrite once it passes a quarter of the file, and by a repair,
  // which brings no deleted day back: a deleted day's bytes are overwritten at once. Dead space
  // in front of the first live member counts like any other.
  void DeadSpaceIsReclaimed_data() {
    QTest::addColumn<int>("first");
    QTest::newRow("from the middle") << 2;
    QTest::newRow("from the front") << 1;
  }
  void DeadSpaceIsReclaimed() {
    QFETCH(int, first);
    Diary diary;
    std::mt19937 random(4);
    std::map<int, std::string> bytes;
    for (int day = 1; day <= 10; ++day) {
      std::string incompressible(4000, '\0');
      for (char& c : incompressible) c = char(random());
      WriteFile(diary.work / DayName(day), incompressible);
      bytes[day] = incompressible;
    }
    QCOMPARE(diary.Add("*.DAY"), 0);
    QCOMPARE(diary.Delete(DayName(first)), 0);
    QCOMPARE(diary.Delete(DayName(first + 1)), 0);  // a fifth dead
    auto [start, live] = DirectoryStartAndLiveBytes(diary.archive);
    QCOMPARE(start - live, uint64_t(2 * 4042));
    const std::string file = ReadFile(diary.archive);
    for (int day : {first, first + 1}) {
      QVERIFY(file.find(bytes[day].substr(0, 64)) == std::string::npos);
      QVERIFY(file.find(DayName(day)) == std::string::npos);
    }
    CheckWithPeers(diary.archive);
    QCOMPARE(diary.Delete(DayName(first + 2)), 0);  // past a quarter
    std::tie(start, live) = DirectoryStartAndLiveBytes(diary.archive);
    QCOMPARE(start, live);
    CheckWithPeers(diary.archive);

    QCOMPARE(diary.Delete(DayName(6)), 0);
    std::tie(start, live) = DirectoryStartAndLiveBytes(diary.archive);
    QVERIFY(start > live);
    QCOMPARE(diary.Repair(), 0);
    std::tie(start, live) = DirectoryStartAndLiveBytes(diary.archive);
    QCOMPARE(start, live);
    std::vector<std::string> kept;
    for (int day = 1; day <= 10; ++day) {
      if (day != 6 && (day < first || day > first + 2)) kept.push_back(DayName(day));
    }
    QCOMPARE(ListMembers(diary.archive, "*"), kept);
  }

  // A writer killed after changing the archive leaves it unreadable until the next open or
  // write rolls it back from the journal; a damaged journal is never applied.
  void InterruptedWritesRollBack_data() {
    QTest::addColumn<QString>("next");
    QTest::newRow("read") << "read";
    QTest::newRow("write") << "write";
    QTest::newRow("repair") << "repair";
  }
  void InterruptedWritesRollBack() {
    QFETCH(QString, next);
    Diary diary;
    diary.Fill(5);
    const std::string before = ReadFile(diary.archive);
    const pid_t pid = fork();
    if (pid == 0) {
      auto* write = new vel::TailRewrite;
      if (write->Begin(diary.archive, before.find("PK\x01\x02")) && write->Write("half a day"))
        _exit(0);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(ReadFile(diary.archive) != before);
    QVERIFY(fs::exists(vel::JournalOf(diary.archive)));

    const std::vector<std::string> days = {DayName(1), DayName(2), DayName(3), DayName(4),
                                           DayName(5)};
    if (next == "read") {
      QCOMPARE(ListMembers(diary.archive, "*"), days);
      QCOMPARE(ReadFile(diary.archive), before);
    } else if (next == "write") {
      QCOMPARE(diary.Delete(DayName(5)), 0);
      QCOMPARE(ListMembers(diary.archive, "*"),
               std::vector<std::string>(days.begin(), days.end() - 1));
    } else {
      QCOMPARE(diary.Repair(), 0);
      QCOMPARE(ListMembers(diary.archive, "*"), days);
    }
    QCOMPARE(diary.Litter(), std::vector<std::string>{});
    CheckWithPeers(diary.archive);
  }

  void DamagedJournalIsNotApplied() {
    Diary diary;
    diary.Fill(3);
    const std::string before = ReadFile(diary.archive);
    const pid_t pid = fork();
    if (pid == 0) {
      auto* write = new vel::TailRewrite;
      _exit(write->Begin(diary.archive, before.find("PK\x01\x02")) ? 0 : 1);
    }
    waitpid(pid, nullptr, 0);
    const fs::path journal = vel::JournalOf(diary.archive);
    std::string bytes = ReadFile(journal);
    bytes[bytes.size() / 2] ^= 0x20;
    WriteFile(journal, bytes);
    QCOMPARE(diary.Delete(DayName(1)), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), before);
    QCOMPARE(diary.Repair(), 0);
    QCOMPARE(diary.Litter(), std::vector<std::string>{});
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{DayName(1), DayName(2), DayName(3)}));
  }

  // A journal is applied only to the file and the state it was written for: a backup copied
  // over the diary after a kill, or another diary's journal beside it, leaves the file as it
  // is and the journal set aside under another name.
  void ForeignJournalIsSetAside_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("next");
    for (const char* how : {"backup copied over", "other diary's journal"}) {
      for (const char* next : {"read", "write"})
        QTest::newRow((std::string(how) + ", " + next).c_str()) << how << next;
    }
  }
  void ForeignJournalIsSetAside() {
    QFETCH(QString, how);
    QFETCH(QString, next);
    Diary diary;
    diary.Fill(5);
    const std::string backup = ReadFile(diary.archive);
    diary.Day(6, 0);
    QCOMPARE(diary.Add(DayName(6)), 0);
    Diary other;
    other.Fill(4);
    const std::string& crashed = how == "backup copied over" ? diary.archive : other.archive;
    const pid_t pid = fork();
    if (pid == 0) {
      auto* write = new vel::TailRewrite;
      const std::string bytes = ReadFile(crashed);
      if (write->Begin(crashed, bytes.find("PK\x01\x02")) && write->Write("half a day")) _exit(0);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);
    if (how == "backup copied over") {
      // As cp does it: the same file, truncated and rewritten.
      std::ofstream(diary.archive, std::ios::binary | std::ios::trunc) << backup;
    } else {
      fs::copy_file(vel::JournalOf(other.archive), vel::JournalOf(diary.archive));
    }
    const std::string present = ReadFile(diary.archive);
    std::vector<std::string> days = {DayName(1), DayName(2), DayName(3), DayName(4), DayName(5)};
    if (how != "backup copied over") days.push_back(DayName(6));
    if (next == "read") {
      QCOMPARE(ListMembers(diary.archive, "*"), days);
      QCOMPARE(ReadFile(diary.archive), present);
    } else {
      QCOMPARE(diary.Delete(DayName(1)), 0);
      days.erase(days.begin());
      QCOMPARE(ListMembers(diary.archive, "*"), days);
    }
    QCOMPARE(diary.Litter(), std::vector<std::string>{"diary.VEL.vel-journal.set-aside-1"});
    CheckWithPeers(diary.archive);
  }

  // A writer killed at random moments, again and again: every day is there afterwards, in
  // one of the versions written, and the next write leaves no journal or temporary file.
  void KillsAtAnyMomentLoseNoDay() {
    constexpr int kDays = 300;
    constexpr int kKills = 120;
    Diary diary;
    diary.Fill(kDays);
    std::mt19937 random(14);
    for (int kill = 0; kill < kKills; ++kill) {
      const unsigned seed = random();
      const pid_t pid = fork();
      if (pid == 0) {
        std::mt19937 own(seed);
        for (int version = 1;; ++version) {
          const int day = 1 + int(own() % kDays);
          fs::remove(diary.work / DayName(day));
          diary.Day(day, version);
          diary.Add(DayName(day));
          // A spare day comes and goes: deletions and additions past the last day.
          diary.Day(kDays + 1, version);
          diary.Add(DayName(kDays + 1));
          diary.Delete(DayName(kDays + 1));
        }
      }
      usleep(useconds_t(500 + random() % 20000));
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      std::vector<std::string> listed = ListMembers(diary.archive, "2001????.DAY");
      listed.erase(std::remove(listed.begin(), listed.end(), DayName(kDays + 1)), listed.end());
      QCOMPARE(int(listed.size()), kDays);
      for (int day = 1; day <= kDays; ++day) {
        const std::string bytes = ExtractMember(diary.archive, DayName(day)).bytes;
        const std::string prefix = "day " + std::to_string(day) + " version ";
        QVERIFY2(bytes.starts_with(prefix), DayName(day).c_str());
        const int version = std::atoi(bytes.c_str() + prefix.size());
        QCOMPARE(bytes, DayBytes(day, version));
      }
    }
    diary.Day(1, 0);
    QCOMPARE(diary.Add(DayName(1)), 0);
    QCOMPARE(diary.Litter(), std::vector<std::string>{});
    CheckWithPeers(diary.archive);
  }

  // More members than a plain archive counts: the ZIP64 end record and its locator, written
  // whole and then in place.
  void MoreThan65535Members() {
    Diary diary;
    constexpr int kMembers = 70000;
    for (int i = 0; i < kMembers; ++i) WriteFile(diary.work / (std::to_string(i) + ".txt"), "x");
    QCOMPARE(diary.Add("*.txt"), 0);
    WriteFile(diary.work / "last.txt", "the last one");
    QCOMPARE(diary.Add("last.txt"), 0);
    QCOMPARE(diary.Delete("17.txt"), 0);
    QCOMPARE(int(ListMembers(diary.archive, "*").size()), kMembers);
    QCOMPARE(ExtractMember(diary.archive, "last.txt").bytes, std::string("the last one"));
    CheckWithPeers(diary.archive, {"0.txt", "69999.txt", "last.txt"});
    QCOMPARE(RunProgram("unzip", {"-tqq", diary.archive}), 0);  // every member, and quickly
  }

  // A member whose local header lies past 4 GiB (after a sparse member of zeros): its offset
  // and the directory's go to ZIP64 fields, which every peer reads.
  void OffsetsPastFourGiB() {
    Diary diary;
    constexpr uint64_t kPadSize = (uint64_t(4) << 30) + (1 << 20);
    if (!WriteSparseArchive(diary.archive, kPadSize)) QSKIP("no room for a sparse file here");
    diary.Day(1, 1);
    QCOMPARE(diary.Add(DayName(1)), 0);
    diary.Day(2, 1);
    QCOMPARE(diary.Add(DayName(2)), 0);
    QCOMPARE(diary.Delete(DayName(1)), 0);
    QCOMPARE(ListMembers(diary.archive, "*"), (std::vector<std::string>{"pad.bin", DayName(2)}));
    QCOMPARE(ExtractMember(diary.archive, DayName(2)).bytes, DayBytes(2, 1));
    QVERIFY(fs::file_size(diary.archive) > kPadSize);
    CheckWithPeers(diary.archive, {DayName(2)});
    std::string output;
    QVERIFY2(RunProgram("unzip", {"-Z1", diary.archive}, &output) == 0, output.c_str());
    QCOMPARE(QString::fromStdString(output).trimmed(),
             QString::fromStdString("pad.bin\n" + DayName(2)));
  }

 private:
  // An archive of one stored member of size zero bytes, left a hole on disk.
  static bool WriteSparseArchive(const std::string& path, uint64_t size) {
    using namespace vel::zipfmt;
    std::string zeros(1 << 20, '\0');
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
    uint64_t covered = zeros.size();
    const uLong block = crc;
    while (covered * 2 <= size) {
      crc = crc32_combine(crc, crc, z_off_t(covered));
      covered *= 2;
    }
    while (covered < size) {
      crc = crc32_combine(crc, block, z_off_t(zeros.size()));
      covered += zeros.size();
    }
    const std::string name = "pad.bin";
    std::string extra;
    Put16(extra, kZip64ExtraId);
    Put16(extra, 16);
    Put64(extra, size);
    Put64(extra, size);
    std::string local;
    Put32(local, kLocalHeaderSig);
    Put16(local, 45);
    Put16(local, 0);
    Put16(local, kMethodStored);
    Put32(local, 0);  // time and date
    Put32(local, uint32_t(crc));
    Put32(local, 0xFFFFFFFF);
    Put32(local, 0xFFFFFFFF);
    Put16(local, uint16_t(name.size()));
    Put16(local, uint16_t(extra.size()));
    local += name + extra;
    std::string tail;
    Put32(tail, kCentralHeaderSig);
    Put16(tail, 45);
    Put16(tail, 45);
    Put16(tail, 0);
    Put16(tail, kMethodStored);
    Put32(tail, 0);
    Put32(tail, uint32_t(crc));
    Put32(tail, 0xFFFFFFFF);
    Put32(tail, 0xFFFFFFFF);
    Put16(tail, uint16_t(name.size()));
    Put16(tail, uint16_t(extra.size()));
    Put16(tail, 0);
    Put16(tail, 0);
    Put16(tail, 0);
    Put32(tail, 0);
    Put32(tail, 0);  // at the start
    tail += name + extra;
    const uint64_t centralAt = local.size() + size;
    const uint64_t centralSize = tail.size();
    Put32(tail, kZip64EndSig);
    Put64(tail, 44);
    Put16(tail, 45);
    Put16(tail, 45);
    Put32(tail, 0);
    Put32(tail, 0);
    Put64(tail, 1);
    Put64(tail, 1);
    Put64(tail, centralSize);
    Put64(tail, centralAt);
    Put32(tail, kZip64LocatorSig);
    Put32(tail, 0);
    Put64(tail, centralAt + centralSize);
    Put32(tail, 1);
    Put32(tail, kEndSig);
    Put32(tail, 0);
    Put16(tail, 1);
    Put16(tail, 1);
    Put32(tail, uint32_t(centralSize));
    Put32(tail, 0xFFFFFFFF);
    Put16(tail, 0);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, local.data(), local.size(), 0) == ssize_t(local.size()) &&
                    pwrite(fd, tail.data(), tail.size(), off_t(centralAt)) == ssize_t(tail.size());
    struct stat st {};
    const bool sparse = ok && fstat(fd, &st) == 0 && uint64_t(st.st_blocks) * 512 < size / 2;
    close(fd);
    return sparse;
  }
};

}  // namespace

QTEST_GUILESS_MAIN(TestZip32InPlace)
#include "test_zip32_inplace.moc"
