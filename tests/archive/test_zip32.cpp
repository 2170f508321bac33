// The writing library: what it writes must pass Debian's unzip, and a failed run must leave
// the archive exactly as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>

#include "archive/zipformat/ZipFormat.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;
namespace fs = std::filesystem;

namespace {

// Builds a day's content from a seed: a 14-byte header, then 200 + seed * 37 letters. The length
// 14 is passed explicitly because the header ends in a null byte that a plain C string would drop.
// Seed 1 gives 14 + 237 = 251 bytes and seed 2 gives 288, so days of different seeds never compare
// equal.
std::string DayBytes(int seed) {
  std::string bytes("TPF0\x09TDayBook\x00", 14);
  for (int i = 0; i < 200 + seed * 37; ++i) bytes += char('a' + (i * seed) % 26);
  return bytes;
}

// A diary folder: the archive path and a working folder holding day files.
struct Diary {
  // Must stay the first member: archive and work are initialised from it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  std::string archive = (dir / "diary.VEL").string();
  fs::path work = dir / "work";

  // Creates the working folder only. The archive does not exist until a run writes it, and several
  // tests rely on that.
  Diary() { fs::create_directories(work); }
  void Day(const std::string& name, const std::string& bytes) { WriteFile(work / name, bytes); }
  // Prepares an adding run but does not execute it, so a test can still set recursion, level or
  // passwords. The name may be a pattern such as *.DAY. The root ends in a slash and is the folder
  // the stored names are relative to.
  ZipRun Add(const std::string& name) const {
    ZipRun run;
    run.archive = archive;
    run.root = work.string() + "/";
    run.names = {name};
    return run;
  }
  // Sets no root, because the names of a deleting run are matched against the members of the
  // archive and not against files.
  ZipRun Delete(const std::string& name) const {
    ZipRun run;
    run.archive = archive;
    run.names = {name};
    run.deleteMembers = true;
    return run;
  }
  ZipRun Repair() const {
    ZipRun run;
    run.archive = archive;
    run.repair = true;
    return run;
  }
  // Three days stored plainly.
  void Fill() {
    // The seed equals the last digit of the date. Tests that loop over members count on this
    // pairing: for 20010103.DAY, name[7] - '0' is 3, and DayBytes(3) is the expected content.
    Day("20010101.DAY", DayBytes(1));
    Day("20010102.DAY", DayBytes(2));
    Day("20010103.DAY", DayBytes(3));
    ZipRun run = Add("*.DAY");
    run.recurse = true;
    // A failing QCOMPARE returns from Fill alone, so the calling test would carry on after the
    // failure is recorded.
    QCOMPARE(run.Execute(), 0);
  }
};

// Returns the exit status of unzip's own integrity check: 0 for a sound archive, 1 for one that
// was read with warnings. The password option is inserted at the front, since options have to
// precede the archive name.
int UnzipTest(const std::string& archive, const std::string& password = {}) {
  std::vector<std::string> args = {"-t", "-qq"};
  if (!password.empty()) args.insert(args.begin(), {"-P", password});
  args.push_back(archive);
  return RunProgram("unzip", args);
}

// Returns the member's content as unzip sends it to standard output. The exit status is dropped,
// so a failure shows up as bytes that differ from the expected ones.
std::string UnzipPrint(const std::string& archive, const std::string& member,
                       const std::string& password = {}) {
  std::vector<std::string> args = {"-p"};
  if (!password.empty()) args.insert(args.begin(), {"-P", password});
  args.push_back(archive);
  args.push_back(member);
  std::string output;
  RunProgram("unzip", args, &output);
  return output;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the slot of the same name without that ending. Tests that need an archive build their own Diary,
// so they share no files and can be run singly.
class TestZip32 : public QObject {
  Q_OBJECT

 private slots:
  void AddsDayFilesThatUnzipAccepts_data() {
    QTest::addColumn<char>("level");
    QTest::addColumn<QString>("method");
    // The text for level 6 stops after the opening words, "(compressed", because what follows in
    // the report is not checked. Level 0 has to report the whole "(no compression)".
    QTest::newRow("level 6") << '6' << "（圧縮 ";
    QTest::newRow("level 0") << '0' << "（無圧縮）";
  }
  // Stores days at both levels and reads them back twice, once with unzip and once with the
  // reading library, so that an error shared by the writer and its own reader cannot hide.
  void AddsDayFilesThatUnzipAccepts() {
    QFETCH(char, level);
    QFETCH(QString, method);
    Diary diary;
    diary.Day("20010203.DAY", DayBytes(1));
    diary.Day("20010105.DAY", DayBytes(2));
    // Does not match *.DAY, so the exact listing below fails if the pattern lets it in.
    diary.Day("notes.txt", "not a day");
    ZipRun run = diary.Add("*.DAY");
    run.recurse = true;
    run.level = level;
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010203.DAY"), DayBytes(1));
    // The later day was created first, yet the listing is expected in date order.
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010105.DAY", "20010203.DAY"}));
    QCOMPARE(ExtractMember(diary.archive, "20010105.DAY").bytes, DayBytes(2));
    // Joins "added: ", the member name and the method, so all three have to stand together in one
    // piece of the report.
    const std::string line = "追加しました: 20010203.DAY" + method.toStdString();
    QVERIFY2(run.printed.find(line) != std::string::npos, run.printed.c_str());
  }

  void RecursionStoresRelativePathsAndNoFolders() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    fs::create_directories(diary.work / "old");
    diary.Day("old/19991231.DAY", DayBytes(2));
    // Without recursion the pattern reaches only the top of the working folder, so the day under
    // old stays out.
    ZipRun flat = diary.Add("*.DAY");
    QCOMPARE(flat.Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"), std::vector<std::string>{"20010101.DAY"});
    ZipRun deep = diary.Add("*.DAY");
    deep.recurse = true;
    // The second run meets 20010101.DAY in the archive already. The exact listing shows that it
    // was replaced and not stored twice, and that no entry for the folder old itself was added.
    QCOMPARE(deep.Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "old/19991231.DAY"}));
  }

  void EncryptsWithTheConfirmedPassword() {
    Diary diary;
    diary.Day("20010203.DAY", DayBytes(4));
    ZipRun run = diary.Add("20010203.DAY");
    run.encrypt = true;
    // One answer for the password and one for its confirmation, which is why two requests are
    // counted below.
    run.passwords = {"himitsu", "himitsu"};
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(run.passwordRequests, 2);
    // The report may be shown to the user, so the password must not appear in it.
    QVERIFY(run.printed.find("himitsu") == std::string::npos);
    QCOMPARE(UnzipTest(diary.archive, "himitsu"), 0);
    // Shows that the member really is encrypted: had it been stored plainly, unzip would succeed
    // with any password.
    QVERIFY(UnzipTest(diary.archive, "wrong") != 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010203.DAY", "himitsu"), DayBytes(4));
    // The reading library gets its password from here, so this has to come before ExtractMember.
    UnzipPasswords::Install({"himitsu"});
    QCOMPARE(ExtractMember(diary.archive, "20010203.DAY").bytes, DayBytes(4));
  }

  // Each row lists the answers given to the prompts, the code the run must return and how many
  // prompts it may open. An empty password is refused after the first prompt, without asking for a
  // confirmation, while a mismatch can only be seen after the second.
  void PasswordProblemsWriteNothing_data() {
    QTest::addColumn<QStringList>("answers");  // "-" refuses
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("cancelled") << QStringList{"-"} << int(ZIP32_ERROR_PASSWORD) << 1;
    QTest::newRow("confirmation cancelled")
        << QStringList{"pw", "-"} << int(ZIP32_ERROR_PASSWORD) << 2;
    QTest::newRow("empty") << QStringList{""} << int(ZIP32_ERROR_PASSWORD_EMPTY) << 1;
    QTest::newRow("mismatch") << QStringList{"pw", "pv"} << int(ZIP32_ERROR_PASSWORD_MISMATCH) << 2;
  }
  void PasswordProblemsWriteNothing() {
    QFETCH(QStringList, answers);
    QFETCH(int, code);
    QFETCH(int, requests);
    Diary diary;
    diary.Fill();
    const std::string before = ReadFile(diary.archive);
    // Changes a day on disk, so a run that wrote in spite of the password problem would change the
    // archive and be noticed.
    diary.Day("20010101.DAY", DayBytes(9));
    // The pass with the archive in place has to come first, because the second one removes it. The
    // first shows that the bytes stay the same, the second that a refused run does not leave a new
    // file behind.
    for (bool existing : {true, false}) {
      if (!existing) fs::remove(diary.archive);
      ZipRun run = diary.Add("*.DAY");
      run.encrypt = true;
      for (const QString& a : answers) {
        // A "-" becomes an empty optional, which stands for a cancelled prompt. An empty string
        // stays a real answer, so the two cases lead to different codes.
        run.passwords.push_back(a == "-" ? std::nullopt
                                         : std::optional<std::string>(a.toStdString()));
      }
      QCOMPARE(run.Execute(), code);
      QCOMPARE(run.passwordRequests, requests);
      if (existing)
        QCOMPARE(ReadFile(diary.archive), before);
      else
        QVERIFY(!fs::exists(diary.archive));
    }
  }

  // A prompt may stand open for as long as the user likes: readers and other writers of the
  // archive must not wait on it.
  void APasswordPromptHoldsNoLock() {
    Diary diary;
    diary.Fill();
    diary.Day("20010101.DAY", DayBytes(9));
    ZipRun run = diary.Add("20010101.DAY");
    run.encrypt = true;
    run.passwords = {"pw", "pw"};
    std::vector<bool> free;
    // Called while a prompt is open. Both the password and its confirmation trigger it, hence the
    // two results expected below.
    run.duringPrompt = [&] {
      const int folder = open(diary.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // An flock belongs to the open file description, so this fresh open conflicts with a lock
      // held through another descriptor even within the same process. LOCK_NB turns a wait, which
      // would hang the test, into a plain false.
      free.push_back(folder >= 0 && flock(folder, LOCK_EX | LOCK_NB) == 0);
      // Closing also drops the lock just taken. Left open, it would keep the folder locked for the
      // rest of the run that is being tested.
      if (folder >= 0) close(folder);
    };
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(free, (std::vector<bool>{true, true}));
    QCOMPARE(UnzipPrint(diary.archive, "20010101.DAY", "pw"), DayBytes(9));
  }

  // Replaces one day and deletes another, then checks that the untouched day has kept its content
  // and the replaced one has the new.
  void ReplaceAndDeleteKeepTheOtherMembers() {
    Diary diary;
    diary.Fill();
    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010103.DAY").Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
    QCOMPARE(ExtractMember(diary.archive, "20010101.DAY").bytes, DayBytes(1));
    QCOMPARE(ExtractMember(diary.archive, "20010102.DAY").bytes, DayBytes(7));

    // A member that differs only in case is the same day, as on the original platform.
    diary.Day("20010101.day", DayBytes(8));
    // On disk 20010101.day and 20010101.DAY are two files, but in the archive the new one takes
    // the place of the old. The member carries the new spelling afterwards.
    QCOMPARE(diary.Add("20010101.day").Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.day", "20010102.DAY"}));
  }

  void DeletingTheLastDayLeavesAnEmptyDiary() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    QCOMPARE(diary.Add("20010101.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), 0);
    // UnZipCheckArchive returns nonzero for a sound archive. An archive without members has to
    // count as sound, so that an emptied diary is not taken for a damaged one.
    QVERIFY(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1) != 0);
    QVERIFY(ListMembers(diary.archive, "*").empty());
  }

  // Covers a pattern that matches no file, first without an archive and then with one. The first
  // run creates an empty archive; the second has to leave the existing one byte for byte as it
  // was.
  void NothingToAddIsNoFailure() {
    Diary diary;
    QCOMPARE(diary.Add("*.DAY").Execute(), 0);  // a new diary starts empty
    QVERIFY(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1) != 0);
    diary.Fill();
    const std::string before = ReadFile(diary.archive);
    QCOMPARE(diary.Add("20991231.DAY").Execute(), 0);
    QCOMPARE(ReadFile(diary.archive), before);
  }

  void FailedRunsLeaveTheArchiveAsItWas() {
    Diary diary;
    diary.Fill();
    diary.Day("20010104.DAY", DayBytes(4));
    const std::string before = ReadFile(diary.archive);

    // Deleting a name the archive does not hold is an error, unlike adding a name for which there
    // is no file.
    QCOMPARE(diary.Delete("20990101.DAY").Execute(), int(ZIP32_ERROR_NO_MATCH));
    QCOMPARE(ReadFile(diary.archive), before);
    {
      // The braces end the guard's life after these three runs, because the steps that follow
      // write into the folder again.
      ReadOnlyFolder readOnly(diary.dir.path());
      if (readOnly.ok()) {
        ZipRun run = diary.Add("*.DAY");
        QCOMPARE(run.Execute(), int(ZIP32_ERROR_WRITE));
        ZipRun del = diary.Delete("20010101.DAY");
        QCOMPARE(del.Execute(), int(ZIP32_ERROR_WRITE));
        // The report must not say "deleted:" for a deletion that never reached the disk.
        QVERIFY2(del.printed.find("削除しました:") == std::string::npos, del.printed.c_str());
        QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_WRITE));
      }
    }
    QCOMPARE(ReadFile(diary.archive), before);

    // A directory that points at something other than a member cannot be trusted to copy
    // from: a write that rewrites the archive whole refuses; one in place leaves it as it is.
    std::string broken = before;
    // Searching from offset 4 skips the signature of the first member and finds the second.
    // Changing its third byte leaves the directory pointing at something that is no longer a local
    // header.
    broken[broken.find("PK\x03\x04", 4) + 2] = 'X';
    WriteFile(diary.archive, broken);
    // Deletes the first and third days, so the damaged second one is all that would be left to
    // copy.
    ZipRun compacting = diary.Delete("20010101.DAY");
    compacting.names.push_back("20010103.DAY");
    QCOMPARE(compacting.Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), broken);
    QCOMPARE(diary.Add("20010104.DAY").Execute(), 0);
    // Compares only the bytes in front of the old directory. The directory itself has to change,
    // as it gains an entry for the added day.
    QCOMPARE(ReadFile(diary.archive).substr(0, broken.find("PK\x01\x02")),
             broken.substr(0, broken.find("PK\x01\x02")));

    const std::string text = "this is a letter, not a diary\n";
    WriteFile(diary.archive, text);
    // A file that is no archive at all is refused by adding, deleting and repairing alike, even
    // though adding would create an archive if there were no file.
    QCOMPARE(diary.Add("*.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), text);

    fs::remove(diary.archive);
    // Without an archive, deleting and repairing have nothing to work on. They report that it
    // cannot be opened and must not create one.
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_OPEN));
    QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_OPEN));
    QVERIFY(!fs::exists(diary.archive));
  }

  // Extra fields, data descriptors, ZIP64 fields, a comment, encryption: the members that
  // stay are carried over exactly as stored.
  void UpdatesArchivesDebianZipWrote_data() {
    QTest::addColumn<QString>("command");  // run in the working folder
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "zip -q ../diary.VEL *.DAY"
                           << "";
    QTest::newRow("ZIP64 fields") << "zip -q -fz ../diary.VEL *.DAY"
                                  << "";
    QTest::newRow("data descriptors") << "zip -q - *.DAY > ../diary.VEL"
                                      << "";
    QTest::newRow("comment") << "zip -q ../diary.VEL *.DAY && echo diary | zip -q -z ../diary.VEL"
                             << "";
    // The end record lies further from the end than a short read reaches.
    QTest::newRow("long comment") << "zip -q ../diary.VEL *.DAY && (head -c 3000 /dev/zero | "
                                     "tr '\\0' x; echo diary) | zip -q -z ../diary.VEL"
                                  << "";
    QTest::newRow("encrypted") << "zip -q -P pw ../diary.VEL *.DAY"
                               << "pw";
  }
  void UpdatesArchivesDebianZipWrote() {
    QFETCH(QString, command);
    QFETCH(QString, password);
    Diary diary;
    for (int i = 1; i <= 3; ++i) diary.Day("2001010" + std::to_string(i) + ".DAY", DayBytes(i));
    // The command goes through a shell because the rows use patterns, pipes and redirection. It
    // runs in the working folder, so ../diary.VEL is the path held in diary.archive.
    QCOMPARE(RunProgram("sh", {"-c", command.toStdString()}, nullptr, diary.work.string()), 0);
    const std::string before = ReadFile(diary.archive);
    // Reaches from the start of the file to the second local header, and so takes in the first
    // member's header, extra field, data and any data descriptor.
    const std::string firstMember = before.substr(0, before.find("PK\x03\x04", 4));

    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010103.DAY").Execute(), 0);
    const std::string after = ReadFile(diary.archive);
    // The first day is neither replaced nor deleted, so its stored bytes must be identical after
    // both runs, whatever form zip gave them.
    QVERIFY(after.compare(0, firstMember.size(), firstMember) == 0);
    QCOMPARE(UnzipTest(diary.archive, password.toStdString()), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010101.DAY", password.toStdString()), DayBytes(1));
    // The new day is added without encryption, even in the encrypted row. unzip ignores the
    // password for such a member, so one call serves both kinds.
    QCOMPARE(UnzipPrint(diary.archive, "20010102.DAY", password.toStdString()), DayBytes(7));
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
    // Picks out the two rows with a comment; the option -fz does not contain "-z". The comment
    // ends in "diary", so finding the word in the last ten bytes shows that it is still at the end
    // of the file.
    if (command.contains("-z"))
      QVERIFY(after.find("diary", after.size() - 10) != std::string::npos);
  }

  // An end record with full fields leaves the figures to the ZIP64 one in front of it. What
  // fits a plain archive is updated; what does not is refused rather than written wrong.
  void ReadsZip64EndRecords_data() {
    QTest::addColumn<quint64>("entries");
    QTest::addColumn<int>("code");
    QTest::newRow("fits") << quint64(3) << 0;
    // The directory holds three records, so a claimed count of 70000 contradicts it and the
    // archive has to be refused.
    QTest::newRow("a count the directory's records do not fill")
        << quint64(70000) << int(ZIP32_ERROR_NOT_ZIP);
  }
  void ReadsZip64EndRecords() {
    QFETCH(quint64, entries);
    QFETCH(int, code);
    using namespace vel::zipfmt;
    // Writes the low half first, as ZIP stores its numbers in little-endian order.
    auto put64 = [](std::string& out, uint64_t v) {
      Put32(out, uint32_t(v));
      Put32(out, uint32_t(v >> 32));
    };
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    // Holds only for an archive without a comment, where the end record is the last thing in the
    // file. Fill writes such an archive.
    const size_t endAt = bytes.size() - kEndSize;
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data() + endAt);
    // Read before the resize below, since end points into the string that is about to change.
    const uint32_t centralSize = Get32(end + 12), centralOffset = Get32(end + 16);
    bytes.resize(endAt);
    Put32(bytes, kZip64EndSig);
    // The size field of the ZIP64 record leaves out the signature and the field itself, 4 + 8 = 12
    // bytes.
    put64(bytes, kZip64EndSize - 12);
    Put16(bytes, 45);
    Put16(bytes, 45);
    Put32(bytes, 0);
    Put32(bytes, 0);
    // The count appears twice, for this disk and for the whole archive. In an archive on one disk
    // the two are equal.
    put64(bytes, entries);
    put64(bytes, entries);
    put64(bytes, centralSize);
    put64(bytes, centralOffset);
    Put32(bytes, kZip64LocatorSig);
    Put32(bytes, 0);
    // The old end record was cut off at endAt, so this is where the ZIP64 record now begins.
    put64(bytes, endAt);
    Put32(bytes, 1);
    Put32(bytes, kEndSig);
    // Four zero bytes are the disk numbers. The twelve 0xFF bytes fill both counts (2 + 2), the
    // directory size (4) and its offset (4), which sends a reader to the ZIP64 record for the
    // figures. The last two say that there is no comment.
    bytes += std::string(4, '\0') + std::string(12, '\xFF') + std::string(2, '\0');
    WriteFile(diary.archive, bytes);

    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), code);
    if (code != 0) {
      // A refused update must not touch the archive, not even to normalise its end record.
      QCOMPARE(ReadFile(diary.archive), bytes);
      return;
    }
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(ExtractMember(diary.archive, "20010101.DAY").bytes, DayBytes(1));
    QCOMPARE(ExtractMember(diary.archive, "20010102.DAY").bytes, DayBytes(7));
  }

  // Archives of odd but sound shape read, update and repair alike; one whose end record and
  // directory disagree is damaged for all three: reads and writes refuse it untouched, and
  // repair recovers every day.
  void OneReadingOfTheStructure_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("sound");
    QTest::newRow("bytes before the archive") << "leading" << true;
    QTest::newRow("ZIP64 end record with real values") << "zip64 end" << true;
    QTest::newRow("end record counts fewer members") << "count low" << false;
    QTest::newRow("end record counts more members") << "count high" << false;
  }
  void OneReadingOfTheStructure() {
    QFETCH(QString, shape);
    QFETCH(bool, sound);
    using namespace vel::zipfmt;
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    // Taken before any change to the bytes. The shape with leading bytes moves the end record, but
    // it does not use this offset.
    const size_t endAt = bytes.size() - kEndSize;
    // The 29 bytes are put in front without adjusting anything, so each offset recorded in the
    // archive falls 29 short of the real position. A reader has to work out the shift for itself.
    if (shape == "leading") bytes = "#!/bin/sh\necho a stub\nexit 0\n" + bytes;
    // The usual end record stays as it is, with its real values, and the ZIP64 record and its
    // locator go in front of it. Both give the same figures, so a reader may use either.
    if (shape == "zip64 end") {
      std::string end64;
      Put32(end64, kZip64EndSig);
      Put32(end64, uint32_t(kZip64EndSize - 12));
      Put32(end64, 0);
      Put16(end64, 45);
      Put16(end64, 45);
      Put32(end64, 0);
      Put32(end64, 0);
      // Writes the count of three days twice as 64-bit values, low half first.
      for (int i = 0; i < 2; ++i) {
        Put32(end64, 3);
        Put32(end64, 0);
      }
      end64 += bytes.substr(endAt + 12, 4) + std::string(4, '\0');  // directory size
      end64 += bytes.substr(endAt + 16, 4) + std::string(4, '\0');  // and offset
      Put32(end64, kZip64LocatorSig);
      Put32(end64, 0);
      // The offset of the ZIP64 record, which is inserted exactly where the old end record stood.
      Put32(end64, uint32_t(endAt));
      Put32(end64, 0);
      Put32(end64, 1);
      bytes.insert(endAt, end64);
    }
    if (shape.startsWith("count")) {
      const char count = shape == "count low" ? 1 : 4;
      // Offsets 8 and 10 of the end record are the low bytes of its two counts. The true count is
      // 3, so 1 is too few and 4 too many; the high bytes are zero already.
      bytes[endAt + 8] = bytes[endAt + 10] = count;
    }
    WriteFile(diary.archive, bytes);
    const std::vector<std::string> all{"20010101.DAY", "20010102.DAY", "20010103.DAY"};

    QCOMPARE(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1) != 0, sound);
    if (!sound) {
      QVERIFY(ListMembers(diary.archive, "*").empty());  // never a silent short list
      diary.Day("20010104.DAY", DayBytes(4));
      QCOMPARE(diary.Add("20010104.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
      QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
      QCOMPARE(ReadFile(diary.archive), bytes);
      // Repair does not rely on the wrong count and brings back all three days.
      QCOMPARE(diary.Repair().Execute(), 0);
      QCOMPARE(ListMembers(diary.archive, "*"), all);
      return;
    }
    QCOMPARE(ListMembers(diary.archive, "*"), all);
    QCOMPARE(ExtractMember(diary.archive, "20010103.DAY").bytes, DayBytes(3));
    QCOMPARE(UnzipTest(diary.archive), shape == "leading" ? 1 : 0);  // 1: a warning of the stub
    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), 0);
    // Expected to be 0 for the shape with leading bytes too, where the first check gave 1: after
    // the updates the recorded offsets fit the real positions again, although the stub still leads
    // the file.
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010102.DAY"), DayBytes(7));
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010102.DAY", "20010103.DAY"}));
    if (shape == "leading") QVERIFY(ReadFile(diary.archive).starts_with("#!/bin/sh\n"));
    QCOMPARE(diary.Repair().Execute(), 0);
    auto repaired = ListMembers(diary.archive, "*");  // in the order the data lies
    std::sort(repaired.begin(), repaired.end());
    QCOMPARE(repaired, (std::vector<std::string>{"20010102.DAY", "20010103.DAY"}));
  }

  // Repair carries every member of a healthy archive over, whatever form Debian's zip gave it.
  void RepairKeepsEveryMemberOfSoundArchives_data() {
    QTest::addColumn<QString>("command");  // run in the working folder
    QTest::newRow("plain") << "zip -q ../diary.VEL *.DAY";
    QTest::newRow("ZIP64 members") << "zip -q -fz ../diary.VEL *.DAY";
    QTest::newRow("data descriptors") << "zip -q - *.DAY > ../diary.VEL";
    QTest::newRow("ZIP64 data descriptors") << "zip -q -fz - *.DAY > ../diary.VEL";
    // As Info-ZIP streams: the local header's ZIP64 field holds only the size it left full.
    QTest::newRow("ZIP64 field of the full size alone") << R"(python3 -c '
import glob, struct, zlib
out = central = b""
names = sorted(glob.glob("*.DAY"))
for name in names:
    data = open(name, "rb").read()
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = c.compress(data) + c.flush()
    crc, n = zlib.crc32(data), name.encode()
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031e, 45, 8, 8, 0, 0x2a21, crc,
                           len(packed), len(data), len(n), 0, 0, 0, 0, 0o100644 << 16,
                           len(out)) + n
    out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 8, 8, 0, 0x2a21, 0, 0, 0xFFFFFFFF,
                       len(n), 12) + n + struct.pack("<HHQ", 1, 8, 0)
    out += packed + struct.pack("<IIQQ", 0x08074b50, crc, len(packed), len(data))
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(names), len(names), len(central),
                  len(out), 0)
open("../diary.VEL", "wb").write(out + central + end)')";
  }
  // Repairs an archive that has nothing wrong with it, and then checks it with unzip, by its
  // listing and by the content of each day.
  void RepairKeepsEveryMemberOfSoundArchives() {
    QFETCH(QString, command);
    Diary diary;
    for (int i = 1; i <= 3; ++i) diary.Day("2001010" + std::to_string(i) + ".DAY", DayBytes(i));
    QCOMPARE(RunProgram("sh", {"-c", command.toStdString()}, nullptr, diary.work.string()), 0);
    ZipRun repair = diary.Repair();
    QCOMPARE(repair.Execute(), 0);
    QVERIFY2(UnzipTest(diary.archive) == 0, repair.printed.c_str());
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "20010102.DAY", "20010103.DAY"}));
    for (int i = 1; i <= 3; ++i)
      QCOMPARE(ExtractMember(diary.archive, "2001010" + std::to_string(i) + ".DAY").bytes,
               DayBytes(i));
  }

  // One day stored twice (two members of one name, or of names that differ only in case):
  // writes refuse the archive, and a repair keeps the copy the directory lists last and tells
  // the watch of the other as let go (the history keeps it).
  void ADayStoredTwiceIsSettledByRepair_data() {
    // The name under which the second copy is stored; the first is 20010101.DAY in both rows.
    QTest::addColumn<QString>("second");
    QTest::newRow("the same name") << "20010101.DAY";
    QTest::newRow("another case") << "20010101.day";
  }
  void ADayStoredTwiceIsSettledByRepair() {
    QFETCH(QString, second);
    Diary diary;
    // Python's zipfile writes a repeated name and merely warns of it, so the script silences the
    // warning. The three short contents tell the copies apart.
    const std::string script =
        "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "  z.writestr('20010101.DAY', 'first')\n  z.writestr(sys.argv[2], 'second')\n"
        "  z.writestr('20010102.DAY', 'other')\n";
    QCOMPARE(RunProgram("python3", {"-c", script, diary.archive, second.toStdString()}), 0);
    const std::string before = ReadFile(diary.archive);
    diary.Day("20010101.DAY", DayBytes(3));
    // Neither adding nor deleting may choose between the two copies, so both refuse and leave the
    // file as it was.
    QCOMPARE(diary.Add("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), before);
    QVERIFY(!UnZipCheckArchive(Quoted(diary.archive).c_str(), 1));

    ZipRun repair = diary.Repair();
    QCOMPARE(repair.Execute(), 0);
    // The name reported is that of the copy let go, the first one, even where the copy that stays
    // is spelled in lower case.
    QVERIFY2(repair.printed.find("second copy: 20010101.DAY") != std::string::npos,
             repair.printed.c_str());
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{second.toStdString(), "20010102.DAY"}));
    // Asks for the upper-case name in both rows, so in the second row the lookup has to find
    // 20010101.day regardless of case.
    QCOMPARE(ExtractMember(diary.archive, "20010101.DAY").bytes, std::string("second"));
    // With one copy left, the deletion refused above goes through.
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), 0);
  }

  // Writers of one archive take turns: every day each of them adds is there afterwards.
  void ConcurrentWritersAllLand() {
    Diary diary;
    diary.Fill();
    constexpr int kWriters = 6;
    for (int i = 0; i < kWriters; ++i)
      diary.Day("2002010" + std::to_string(i) + ".DAY", DayBytes(i));
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i) {
      const pid_t pid = fork();
      // The child leaves through _exit and so skips destructors and exit handlers. Otherwise it
      // would destroy its copy of the Diary, and of the test framework's state, while the parent
      // still uses them.
      if (pid == 0) _exit(diary.Add("2002010" + std::to_string(i) + ".DAY").Execute());
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      QCOMPARE(waitpid(pid, &status, 0), pid);
      QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Three days from Fill and one from each of the six writers make nine. A writer that started
    // from an outdated reading of the archive would drop another's day and lower the count.
    QCOMPARE(ListMembers(diary.archive, "*").size(), size_t(3 + kWriters));
    QCOMPARE(UnzipTest(diary.archive), 0);
  }

  // A writer killed at any moment leaves the archive whole (old or new day); the next write
  // clears what it left beside the archive, and nothing else.
  void KilledWritersLeaveNoLitter() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    std::string big(4 << 20, '\0');
    // Fills 4 MiB with bytes that vary from one to the next. A member of this size makes each
    // write last long enough for a kill to land in the middle of it.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
    diary.Day("20010102.DAY", big);
    QCOMPARE(diary.Add("*.DAY").Execute(), 0);
    const fs::path folder = diary.dir.path();
    // Two decoys that resemble leftovers of a write: one has seven characters after the marker
    // where six are expected, the other belongs to a different archive. Both have to survive the
    // clearing.
    WriteFile(folder / "diary.VEL.vel-tmp.keepme1", "not ours: wrong length");
    WriteFile(folder / "other.VEL.vel-tmp.ABCDEF", "another archive's");
    for (int round = 0; round < 12; ++round) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Replaces the day with the same content until it is killed. The old and new states
        // therefore look alike, and the checks below hold whichever of the two the kill left. The
        // loop never ends, so the child cannot run on into the parent's checks.
        for (;;) diary.Add("20010102.DAY").Execute();
      }
      // The delay grows from 3 ms in the first round to 30.5 ms in the twelfth, so the kills fall
      // at different points of a write.
      usleep(useconds_t(3000 + round * 2500));
      kill(pid, SIGKILL);
      // Waits until the child is really gone, which also releases its locks, before the archive is
      // read.
      waitpid(pid, nullptr, 0);
      QCOMPARE(ListMembers(diary.archive, "*"),
               (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
      QCOMPARE(ExtractMember(diary.archive, "20010102.DAY", uint32_t(big.size() + 128)).bytes, big);
    }
    // An ordinary write after the last kill, which has to remove whatever the killed writers left.
    QCOMPARE(diary.Add("20010101.DAY").Execute(), 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the exact comparison.
    // Any leftover file would appear as an extra name.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (std::vector<std::string>{"diary.VEL", "diary.VEL.vel-tmp.keepme1",
                                              "other.VEL.vel-tmp.ABCDEF", "work"}));
  }

  // A diary reached through a link is written where the link points; the link stays.
  void WritesThroughASymbolicLink() {
    Diary diary;
    diary.Fill();
    fs::create_directories(diary.dir / "real");
    fs::rename(diary.archive, diary.dir / "real" / "diary.VEL");
    // The link is relative and so resolves from the folder it lies in. The diary's usual path now
    // leads to the file under real.
    fs::create_symlink("real/diary.VEL", diary.archive);
    diary.Day("20010104.DAY", DayBytes(4));
    QCOMPARE(diary.Add("20010104.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), 0);
    QCOMPARE(diary.Repair().Execute(), 0);
    // Renaming a finished file over diary.archive would have turned the link into a regular file.
    // It has to remain a link after adding, deleting and repairing.
    QVERIFY(fs::is_symlink(diary.archive));
    QCOMPARE(fs::read_symlink(diary.archive), fs::path("real/diary.VEL"));
    QCOMPARE(ListMembers((diary.dir / "real" / "diary.VEL").string(), "*"),
             (std::vector<std::string>{"20010102.DAY", "20010103.DAY", "20010104.DAY"}));
    // Only diary.VEL may lie in the real folder; a temporary file left there would make the count
    // 2.
    QCOMPARE(std::distance(fs::directory_iterator(diary.dir / "real"), fs::directory_iterator()),
             1);
  }

  // A read-only diary in a writable folder is refused by every write and stays as it was;
  // so does the run's report of what it did.
  void ReadOnlyDiaryIsRefused() {
    Diary diary;
    diary.Fill();
    // Replaces all permission bits and leaves only the three read bits. The folder stays writable,
    // so the system itself would allow another file to be renamed over the diary; the refusal has
    // to come from a look at the diary's own permissions.
    fs::permissions(diary.archive,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = ReadFile(diary.archive);
    diary.Day("20010104.DAY", DayBytes(4));
    // Takes each run by value, since Execute changes the run it is called on and the elements of
    // the list are const.
    for (ZipRun run : {diary.Add("20010104.DAY"), diary.Delete("20010101.DAY"), diary.Repair()}) {
      QCOMPARE(run.Execute(), int(ZIP32_ERROR_OPEN));
      // The report has to contain the words "read-only", so the user learns why nothing was
      // written.
      QVERIFY2(run.printed.find("読み取り専用") != std::string::npos, run.printed.c_str());
      QVERIFY(run.printed.find("削除しました:") == std::string::npos);
    }
    QCOMPARE(ReadFile(diary.archive), before);
    QCOMPARE(fs::status(diary.archive).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  void RejectsBadCalls() {
    ZipRun run;
    QCOMPARE(run.Execute(), int(ZIP32_ERROR_ARGUMENTS));  // no archive path
    unsigned char block[60];
    ZpVersion(block);
    // Bytes 56 to 58 are weighed as hundreds, tens and ones, so 2, 3 and 0 give 230, the lowest
    // version that passes.
    QVERIFY(block[56] * 100 + block[57] * 10 + block[58] >= 230);
  }

  void RepairSalvagesIntactMembers_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("survivors");
    const QStringList all{"20010101.DAY", "20010102.DAY", "20010103.DAY"};
    QTest::newRow("sound") << "none" << all;
    QTest::newRow("central directory cut") << "cut directory" << all;
    QTest::newRow("cut inside the second member") << "cut member" << QStringList{"20010101.DAY"};
    QTest::newRow("garbage before and after") << "garbage" << all;
    QTest::newRow("second member's data damaged")
        << "flip" << QStringList{"20010101.DAY", "20010103.DAY"};
  }
  void RepairSalvagesIntactMembers() {
    QFETCH(QString, damage);
    QFETCH(QStringList, survivors);
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    const size_t second = bytes.find("PK\x03\x04", 4);
    const size_t central = bytes.find("PK\x01\x02");
    // A central directory record has 46 fixed bytes, so cutting after 30 leaves not even the first
    // one whole. Repair has to find the days by their local headers.
    if (damage == "cut directory") bytes.resize(central + 30);
    // Keeps the second member's 30-byte header, its 12-byte name and 18 bytes after them. The data
    // ends too early and the third day is gone, so only the first survives.
    if (damage == "cut member") bytes.resize(second + 60);
    // The bytes in front shift each member by 1000 from its recorded offset, and those behind put
    // 700 bytes after the end record.
    if (damage == "garbage") bytes = std::string(1000, '\x5a') + bytes + std::string(700, '\x17');
    // Skips the 30-byte header and the 12-byte name and changes a byte within the data. The header
    // stays readable, so only checking the content against its checksum can show the damage.
    if (damage == "flip") bytes[second + 30 + 12 + 5] ^= 0x55;  // in its data
    WriteFile(diary.archive, bytes);

    ZipRun repair = diary.Repair();
    // Repair counts as a success even when a damaged day had to be dropped.
    QCOMPARE(repair.Execute(), 0);
    QVERIFY2(UnzipTest(diary.archive) == 0, repair.printed.c_str());
    std::vector<std::string> expected;
    for (const QString& s : survivors) expected.push_back(s.toStdString());
    QCOMPARE(ListMembers(diary.archive, "*"), expected);
    for (const auto& name : expected) {
      QCOMPARE(ExtractMember(diary.archive, name).bytes, DayBytes(name[7] - '0'));
    }
  }

  // A directory that leaves intact members out is no empty or half diary: reads call the
  // archive damaged, writes refuse it and point to repair, and repair keeps every member.
  void DirectoryLeavingMembersOutIsDamaged_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("days");
    // Appends a complete end record that declares no members, so a reader that looks only at the
    // end of the file would see an empty diary.
    QTest::newRow("empty end record appended") << "end record" << 3;
    QTest::newRow("two diaries joined") << "joined" << 6;
  }
  void DirectoryLeavingMembersOutIsDamaged() {
    QFETCH(QString, damage);
    QFETCH(int, days);
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    if (damage == "end record") {
      bytes += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    } else {
      // Joins a second diary to the first. The last directory lists days 4 to 6 only and knows
      // nothing of days 1 to 3 in front of it, yet repair has to bring back all six.
      Diary other;
      for (int day = 4; day <= 6; ++day)
        other.Day("2001010" + std::to_string(day) + ".DAY", DayBytes(day));
      ZipRun run = other.Add("*.DAY");
      QCOMPARE(run.Execute(), 0);
      bytes += ReadFile(other.archive);
    }
    WriteFile(diary.archive, bytes);

    QCOMPARE(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1), 0);
    diary.Day("20010109.DAY", DayBytes(9));
    ZipRun add = diary.Add("20010109.DAY");
    QCOMPARE(add.Execute(), int(ZIP32_ERROR_NOT_ZIP));
    // The refusal has to tell the user to repair the archive.
    QVERIFY2(add.printed.find("修復してください") != std::string::npos, add.printed.c_str());
    QCOMPARE(ReadFile(diary.archive), bytes);

    ZipRun repair = diary.Repair();
    QCOMPARE(repair.Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive), 0);
    const auto listed = ListMembers(diary.archive, "*");
    QCOMPARE(int(listed.size()), days);
    for (const auto& name : listed)
      QCOMPARE(ExtractMember(diary.archive, name).bytes, DayBytes(name[7] - '0'));
  }

  void RepairKeepsEncryptedMembers() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    diary.Day("20010102.DAY", DayBytes(2));
    ZipRun run = diary.Add("*.DAY");
    run.encrypt = true;
    run.passwords = {"pw", "pw"};
    QCOMPARE(run.Execute(), 0);
    std::string bytes = ReadFile(diary.archive);
    // Cuts the file inside the first directory record and, below, puts four bytes in front, so
    // neither the directory nor the old offsets can be used.
    bytes.resize(bytes.find("PK\x01\x02") + 10);
    WriteFile(diary.archive, "junk" + bytes);
    // The repairing run is given no password, so it has to carry the members over still encrypted.
    // The checks below open them with the old one.
    QCOMPARE(diary.Repair().Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive, "pw"), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010102.DAY", "pw"), DayBytes(2));
  }
};

// Runs the tests without a graphical application, so no display is needed. The include after it
// brings in the code moc generates, as the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestZip32)
#include "test_zip32.moc"
