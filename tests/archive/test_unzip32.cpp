// The reading library: archives of Debian's zip and of our writer, every error path, the
// password cache and the directory cache.
#include <QTest>
#include <map>
#include <random>

#include "archive/zipformat/ZipFormat.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;
namespace fs = std::filesystem;

namespace {

// The odd tail makes a cut or shifted copy differ from the original, and the 5000 equal bytes make
// sure that deflate shrinks the 5003.
const std::string kLong = std::string(5000, 'x') + "end";

// An archive written by Debian's zip from the files given, with its arguments.
std::string PeerArchive(const TempDir& dir, const std::map<std::string, std::string>& files,
                        std::vector<std::string> options = {}) {
  // The files go into a directory of their own and zip runs inside it, so the members carry bare
  // names such as "a.DAY" without any path.
  const fs::path source = dir / "source";
  fs::create_directories(source);
  const std::string archive = (dir / "peer.zip").string();
  // With -X zip writes no extra file attributes, so a member's data follows its name directly. The
  // fixed data offset in BadArchivesAndLiesEndInTheirCode depends on this.
  std::vector<std::string> args = {"-q", "-X"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archive);
  // The map hands out its names in byte order, so zip gets them sorted, whatever order the test
  // wrote them in.
  for (const auto& [name, bytes] : files) {
    WriteFile(source / name, bytes);
    args.push_back(name);
  }
  // An empty path stands for a failed zip run; PasswordAnswers tests for it before it reads the
  // archive.
  if (RunProgram("zip", args, nullptr, source.string()) != 0) return {};
  return archive;
}

// Whether password passes the check byte of the first member of a one-member archive.
bool PassesCheckByte(const std::string& archive, const std::string& password) {
  using namespace vel::zipfmt;
  // The offsets are those of the ZIP local header: flags at 6, time at 10, name length at 26,
  // extra length at 28. The pointer looks into this string, which therefore has to stay alive and
  // unchanged down to the return.
  const std::string bytes = ReadFile(archive);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t central = bytes.find("PK\x01\x02");
  // The encryption header opens the member's data, after the fixed part, the name and the extra
  // field. For "a.DAY" without extra field that is 30 + 5 = 35.
  const size_t data = kLocalHeaderSize + Get16(p + 26) + Get16(p + 28);
  unsigned char header[kEncryptionHeaderSize];
  // Decrypt works in place, so it gets a copy. Only the last of the 12 decrypted bytes tells
  // anything about the password.
  std::memcpy(header, p + data, sizeof header);
  TraditionalCipher(password).Decrypt(header, sizeof header);
  // The CRC is taken from the directory record, since a local header may leave it zero when the
  // sizes and CRC follow the data. CheckByteMatches gets the flags, CRC and time together, because
  // the flags decide which of the two the byte is compared with.
  return CheckByteMatches(header[11], Get16(p + 6), Get32(p + central + 16), Get16(p + 10));
}

// ZIP numbers are little-endian, so the low byte goes first: 0x7FFFFFF0 becomes F0 FF FF 7F. The
// string keeps its length, and all four bytes must already exist.
void Patch32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (8 * i));
}
void Patch16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = char(value);
  bytes[at + 1] = char(value >> 8);
}

// What UnZipExtractChunks gave: the last pass's bytes, and how they came.
struct Pieces {
  // Holds -1 until UnZipExtractChunks has returned, so an unfinished run does not look like
  // success, which is 0.
  int code = -1;
  std::string bytes;
  int passes = 0;
  // Once false it stays false, also across passes; like the largest size, it is not reset when a
  // new pass begins.
  bool inOrder = true;
  size_t largest = 0;
  // The default is never reached, so the sink takes the whole member.
  size_t stopAfter = SIZE_MAX;
};

// A call with offset 0 and size 0 carries no data but opens a pass. The bytes so far are dropped
// there, because they may come from a password that turned out wrong, and only the last pass is
// kept.
int TakePiece(void* context, uint64_t offset, const unsigned char* data, uint32_t size) {
  auto& pieces = *static_cast<Pieces*>(context);
  if (offset == 0 && size == 0) {
    pieces.bytes.clear();
    ++pieces.passes;
    return 0;
  }
  // This has to come before the append: the offset must equal the number of bytes already
  // received. Pieces of 100 and 50 bytes arrive with offsets 0 and 100.
  pieces.inOrder = pieces.inOrder && offset == pieces.bytes.size();
  pieces.bytes.append(reinterpret_cast<const char*>(data), size);
  pieces.largest = std::max<size_t>(pieces.largest, size);
  // A result other than 0 asks the library to stop. With stopAfter 1 that happens at the first
  // piece that holds data.
  return pieces.bytes.size() >= pieces.stopAfter ? 1 : 0;
}

// The member's bytes come back through TakePiece, which finds the record through the context
// pointer. The record is a local of this function, so it is complete only once UnZipExtractChunks
// has returned.
Pieces ExtractPieces(const std::string& archive, const std::string& member,
                     size_t stopAfter = SIZE_MAX) {
  Pieces pieces;
  pieces.stopAfter = stopAfter;
  const std::string command = Quoted(archive) + " \"/tmp/work/\" " + Quoted(member);
  pieces.code = UnZipExtractChunks(nullptr, command.c_str(), &TakePiece, &pieces);
  return pieces;
}

// Bytes that deflate barely shrinks, so that the compressed data spans many pieces too.
std::string Noise(size_t size) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each call with
  // the same size gives the same bytes and a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

}  // namespace

// QtTest runs each private slot as a test, once for each row its _data partner adds. Every test
// builds its archives in its own TempDir, but the library's state outlives a test: it remembers
// passwords that worked. A test that counts prompts or expects a refusal therefore needs a
// password no other test or row has used, and installs its answers before it extracts.
class TestUnzip32 : public QObject {
  Q_OBJECT

 private slots:
  void ReadsWhatDebianZipWrote() {
    TempDir dir;
    const std::string archive =
        PeerArchive(dir, {{"20010203.DAY", kLong}, {"20010105.DAY", "short"}, {"empty.DAY", ""}});
    QVERIFY(UnZipCheckArchive(Quoted(archive).c_str(), 1) != 0);
    QCOMPARE(ListMembers(archive, "*.DAY"),
             (std::vector<std::string>{"20010105.DAY", "20010203.DAY", "empty.DAY"}));
    QCOMPARE(ExtractMember(archive, "20010203.DAY").bytes, kLong);
    QCOMPARE(ExtractMember(archive, "20010105.DAY").bytes, std::string("short"));
    // An empty member must succeed with no bytes. The code is checked as well, since a failed
    // extraction could leave the bytes empty too.
    const Extracted empty = ExtractMember(archive, "empty.DAY");
    QCOMPARE(empty.code, 0);
    QCOMPARE(empty.bytes, std::string());

    UnZipHandle handle = UnZipOpenArchive(nullptr, Quoted(archive).c_str(), 6389778);
    QVERIFY(handle);
    // Zeroed first, so that the checks below see only what UnZipFindFirst filled in.
    UnZipMemberInfo record{};
    QCOMPARE(UnZipFindFirst(handle, "20010203.DAY", &record), 0);
    QCOMPARE(record.originalSize, uint32_t(kLong.size()));
    QVERIFY(record.compressedSize < record.originalSize);
    // Method 8 is deflate in the ZIP format, and bit 0 of the flags marks an encrypted member; no
    // password was given to zip here.
    QCOMPARE(record.method, uint16_t(8));
    QCOMPARE(std::string(record.methodName), std::string("Deflate"));
    QCOMPARE(record.flags & 1, 0);
    QCOMPARE(UnZipCloseArchive(handle), 0);
    QVERIFY(UnZipCloseArchive(handle) != 0);  // a stale handle is refused, not followed
    QVERIFY(UnZipFindFirst(nullptr, "*", &record) != 0);
    // The size pins the record's layout for callers that share it in binary form. With 32-bit
    // fields aligned to 4 bytes the size would be a multiple of 4, and 558 is not, so the packing
    // matters.
    QCOMPARE(sizeof(UnZipMemberInfo), size_t(558));
  }

  void ReadsEncryptedMembersOfDebianZip() {
    TempDir dir;
    const std::string archive =
        PeerArchive(dir, {{"a.DAY", kLong}, {"b.DAY", "second day"}}, {"-P", "peer-pw"});
    // One answer is installed for two extractions, so the second member can be read only with the
    // remembered password.
    UnzipPasswords::Install({"peer-pw"});
    QCOMPARE(ExtractMember(archive, "a.DAY").bytes, kLong);
    QCOMPARE(ExtractMember(archive, "b.DAY").bytes, std::string("second day"));
    QCOMPARE(UnzipPasswords::requests, 1);  // the password that worked is tried first
  }

  void PasswordAnswers_data() {
    QTest::addColumn<QString>("right");        // each row its own, so none is remembered
    QTest::addColumn<QStringList>("answers");  // "-" cancels
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("right at once") << "answer-1" << QStringList{"answer-1"} << 0 << 1;
    QTest::newRow("wrong, then right") << "answer-2" << QStringList{"nope", "answer-2"} << 0 << 2;
    // The fourth answer would be right, but it must never be asked for: three wrong ones end the
    // extraction, so the count stays at 3.
    QTest::newRow("third wrong answer ends it")
        << "answer-3" << QStringList{"n1", "n2", "n3", "answer-3"} << int(UNZIP_ERROR_PASSWORD)
        << 3;
    // A cancelled prompt ends the extraction at once, though the next answer would have worked.
    QTest::newRow("cancelled") << "answer-4" << QStringList{"-", "answer-4"}
                               << int(UNZIP_ERROR_PASSWORD) << 1;
    // An empty answer is not a cancel: it counts as a wrong password, so the prompt returns until
    // the third.
    QTest::newRow("empty answers")
        << "answer-5" << QStringList{"", "", ""} << int(UNZIP_ERROR_PASSWORD) << 3;
  }
  void PasswordAnswers() {
    QFETCH(QString, right);
    QFETCH(QStringList, answers);
    QFETCH(int, code);
    QFETCH(int, requests);
    TempDir dir;
    // The header is random: one wrong answer in 256 passes the check byte, which is another
    // row's business (below), so such an archive is made again.
    std::string archive;
    // The lambda captures by reference and so judges the newest archive. The right password and
    // the cancel mark are skipped, as neither is a wrong answer that could slip through.
    const auto wrongPasses = [&] {
      for (const QString& a : answers)
        if (a != right && a != "-" && PassesCheckByte(archive, a.toStdString())) return true;
      return false;
    };
    // The empty test comes first, so no check runs before there is an archive. With three wrong
    // answers about 3 archives in 256 are made again; the limit of 100 keeps a persistent failure
    // from looping forever.
    for (int tries = 0; tries < 100 && (archive.empty() || wrongPasses()); ++tries)
      archive = PeerArchive(dir, {{"a.DAY", kLong}}, {"-P", right.toStdString()});
    QVERIFY(!wrongPasses());
    // A missing value stands for a cancelled prompt, which an empty string could not express,
    // since that is an answer of its own.
    std::deque<std::optional<std::string>> script;
    for (const QString& a : answers) {
      script.push_back(a == "-" ? std::nullopt : std::optional<std::string>(a.toStdString()));
    }
    UnzipPasswords::Install(script);
    const Extracted result = ExtractMember(archive, "a.DAY");
    QCOMPARE(result.code, code);
    QCOMPARE(UnzipPasswords::requests, requests);
    if (code == 0) QCOMPARE(result.bytes, kLong);
  }

  // The check byte lets one wrong password in 256 through: only the data tells, and each
  // try must start clean. The same password failing the data twice is damage, not a typo.
  void PasswordsThatPassTheCheckByte_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    // With -0 zip stores the bytes as they are, so a wrong password shows only in the checksum;
    // with -6 the decoder may already stumble over the garbled data.
    for (const char* level : {"-0", "-6"}) {
      const QString method = level == QString("-0") ? "stored" : "deflated";
      QTest::addRow("%s: impostor, then right", qPrintable(method))
          << level << "impostor, right" << 0 << 2;
      QTest::addRow("%s: impostor, then cancelled", qPrintable(method))
          << level << "impostor, cancel" << int(UNZIP_ERROR_PASSWORD) << 2;
      // Here -1 is no library code but tells the test to accept either of two. Two requests are
      // expected because the second failure of the same password ends it.
      QTest::addRow("%s: right on damaged data", qPrintable(method))
          << level << "damaged" << int(level == QString("-0") ? UNZIP_ERROR_CHECKSUM : -1) << 2;
    }
  }
  void PasswordsThatPassTheCheckByte() {
    QFETCH(QString, level);
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(int, requests);
    TempDir dir;
    // Level and kind make the password unique to its row, as in "right--6damaged". A password
    // remembered from an earlier row would be tried without a prompt and upset the count.
    const std::string right = "right-" + level.toStdString() + kind.toStdString();
    const std::string archive =
        PeerArchive(dir, {{"a.DAY", kLong}}, {level.toStdString(), "-P", right});
    std::string bytes = ReadFile(archive);
    using namespace vel::zipfmt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t data = kLocalHeaderSize + Get16(p + 26) + Get16(p + 28);
    std::string impostor;
    // One candidate in 256 passes, so about 256 tries are needed on average. The prefix keeps the
    // impostor from ever being the right password.
    for (int i = 0; impostor.empty(); ++i) {
      const std::string candidate = "guess" + std::to_string(i);
      if (PassesCheckByte(archive, candidate)) impostor = candidate;
    }
    if (kind == "damaged") {
      // The flipped bit lies in the fourth byte after the encryption header, so the right password
      // still passes the check byte. In this cipher the same bit flips in the plain byte ('x'
      // becomes 'X'), and as the keys follow the plain text, the bytes after it are garbled too.
      bytes[data + kEncryptionHeaderSize + 3] ^= 0x20;
      WriteFile(archive, bytes);
      // Three answers are ready but only two may be used; the third shows up in the count if the
      // library asks once too often.
      UnzipPasswords::Install({right, right, right});
    } else if (kind == "impostor, cancel") {
      UnzipPasswords::Install({impostor, std::nullopt});
    } else {
      UnzipPasswords::Install({impostor, right});
    }
    const Extracted result = ExtractMember(archive, "a.DAY");
    if (code < 0)  // damaged deflate data shows as broken codes or as a wrong checksum
      QVERIFY2(result.code == UNZIP_ERROR_HUFFMAN || result.code == UNZIP_ERROR_CHECKSUM,
               qPrintable(QString::number(result.code, 16)));
    else
      QCOMPARE(result.code, code);
    QCOMPARE(UnzipPasswords::requests, requests);
    if (code == 0) QCOMPARE(result.bytes, kLong);
  }

  // The pieces make the member, whatever its method or cipher; a password that passes the
  // check byte and then fails starts a new pass; a sink that has enough stops the rest, and
  // gets the first piece after the first small read (a search that stops at a day's picture
  // reads and decrypts a few KB of it, not a whole chunk).
  void ChunksGiveTheMemberPieceByPiece_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("cipher");  // "", "impostor" (traditional), "aes"
    for (const char* level : {"-0", "-6"}) {
      for (const char* cipher : {"", "impostor", "aes"})
        QTest::addRow("%s %s", level, cipher) << level << cipher;
    }
  }
  void ChunksGiveTheMemberPieceByPiece() {
    QFETCH(QString, level);
    QFETCH(QString, cipher);
    TempDir dir;
    // The member has 5003 + 150000 + 100000 = 255003 bytes, at least four pieces of 64 KB. The
    // noise keeps the compressed side large, while the run of 'z' makes much output from little
    // input.
    const std::string member = kLong + Noise(150000) + std::string(100000, 'z');
    const std::string right = "pieces" + level.toStdString() + cipher.toStdString();
    std::string archive;
    if (cipher == "aes") {
      ZipRun run;
      run.archive = (dir / "aes.zip").string();
      run.root = (dir / "work").string() + "/";
      fs::create_directories(dir / "work");
      WriteFile(dir / "work" / "a.DAY", member);
      run.names = {"a.DAY"};
      run.encrypt = run.aes = true;
      // The level is passed as its digit alone: "-6" gives '6'.
      run.level = level[1].toLatin1();
      run.passwords = {right, right};
      QCOMPARE(run.Execute(), 0);
      archive = run.archive;
      UnzipPasswords::Install({right});
    } else {
      std::vector<std::string> options = {level.toStdString()};
      if (cipher == "impostor") options.insert(options.end(), {"-P", right});
      archive = PeerArchive(dir, {{"a.DAY", member}}, options);
      std::string impostor;
      // The loop runs only for the impostor rows. In the plain rows the impostor stays empty and
      // the member is not encrypted, so the answers installed below play no part.
      for (int i = 0; cipher == "impostor" && impostor.empty(); ++i) {
        if (PassesCheckByte(archive, "chunk" + std::to_string(i)))
          impostor = "chunk" + std::to_string(i);
      }
      UnzipPasswords::Install({impostor, right});
    }
    // The whole member has to be read first. This run uses up the impostor and leaves the right
    // password remembered. If the run that stops early came first, it would stop on the impostor's
    // bytes, before the data could prove them wrong.
    const Pieces whole = ExtractPieces(archive, "a.DAY");
    QCOMPARE(whole.code, 0);
    QVERIFY(whole.bytes == member);
    QCOMPARE(whole.passes, cipher == "impostor" ? 2 : 1);
    QVERIFY(whole.inOrder);
    QVERIFY(whole.largest <= 64 * 1024);

    // With a limit of 1 the sink stops at the first piece, so its size is that of the first small
    // read: at most 16 KB, where later pieces may reach 64 KB. Stopping is reported as skipped,
    // not as success.
    const Pieces first = ExtractPieces(archive, "a.DAY", 1);
    QCOMPARE(first.code, int(UNZIP_ERROR_SKIPPED));
    QVERIFY2(!first.bytes.empty() && first.bytes.size() <= 16 * 1024,
             std::to_string(first.bytes.size()).c_str());
    QVERIFY(member.starts_with(first.bytes));
  }

  void NoPasswordCallbackMeansNoPassword() {
    TempDir dir;
    // No other test uses this password. A remembered one would open the member without a callback
    // and hide the refusal.
    const std::string archive = PeerArchive(dir, {{"a.DAY", kLong}}, {"-P", "unasked"});
    UnZipSetPasswordCallback(nullptr);
    QCOMPARE(ExtractMember(archive, "a.DAY").code, int(UNZIP_ERROR_PASSWORD));
  }

  void BusyWhileAnExtractionRuns() {
    TempDir dir;
    // The password must be new to the library, because the nested call is made from the prompt,
    // and a remembered password would bring no prompt.
    const std::string archive = PeerArchive(dir, {{"a.DAY", kLong}}, {"-P", "busy-pw"});
    int running = 0, nested = 0;
    UnzipPasswords::Install({"busy-pw"});
    // The hook runs inside the outer extraction, on its call stack. Both results start at 0, so
    // the checks below fail if the prompt never comes. One byte of buffer is enough, since the
    // nested call has to be refused before it writes.
    UnzipPasswords::duringPrompt = [&] {
      running = UnZipGetRunning();
      unsigned char byte;
      nested = UnZipExtractMem(nullptr, (Quoted(archive) + " \"a.DAY\"").c_str(), &byte, 1, nullptr,
                               nullptr, nullptr);
    };
    QCOMPARE(ExtractMember(archive, "a.DAY").code, 0);
    QVERIFY(running != 0);
    QCOMPARE(nested, int(UNZIP_ERROR_BUSY));
    QCOMPARE(UnZipGetRunning(), 0);
  }

  void BadArchivesAndLiesEndInTheirCode_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("code");
    QTest::newRow("not a zip") << "text" << int(UNZIP_ERROR_NOT_ARCHIVE);
    QTest::newRow("truncated") << "truncate" << int(UNZIP_ERROR_NOT_ARCHIVE);
    QTest::newRow("no such file") << "remove" << int(UNZIP_ERROR_ARCHIVE_OPEN);
    QTest::newRow("no such member") << "other member" << int(UNZIP_ERROR_NOT_FOUND);
    QTest::newRow("buffer smaller than the member") << "small buffer" << int(UNZIP_ERROR_DISK_FULL);
    QTest::newRow("unsupported method") << "method" << int(UNZIP_ERROR_METHOD);
    QTest::newRow("declared size too small") << "size -1" << int(UNZIP_ERROR_CHECKSUM);
    QTest::newRow("declared size too large") << "size +1" << int(UNZIP_ERROR_CHECKSUM);
    QTest::newRow("enormous compressed size") << "compressed" << int(UNZIP_ERROR_HEADER);
    QTest::newRow("original size more than the data can make")
        << "original" << int(UNZIP_ERROR_HEADER);
    QTest::newRow("wrong CRC") << "crc" << int(UNZIP_ERROR_CHECKSUM);
    QTest::newRow("broken deflate data") << "data" << int(UNZIP_ERROR_HUFFMAN);
    QTest::newRow("local header moved") << "offset" << int(UNZIP_ERROR_HEADER);
    QTest::newRow("directory cut") << "directory" << int(UNZIP_ERROR_HEADER);
  }
  void BadArchivesAndLiesEndInTheirCode() {
    QFETCH(QString, damage);
    QFETCH(int, code);
    TempDir dir;
    const std::string archive = PeerArchive(dir, {{"a.DAY", kLong}});
    std::string bytes = ReadFile(archive);
    // The offsets patched below are those of the directory record: method at 10, CRC at 16,
    // compressed size at 20, original size at 24, local header position at 42. The local header
    // keeps its true values, so the expected codes also show that the directory's are the ones
    // used.
    const size_t central = bytes.find("PK\x01\x02");
    const size_t end = bytes.find("PK\x05\x06");
    // The fixed local header has 30 bytes and the name "a.DAY" 5; zip was told to add no extra
    // field.
    const size_t data = 30 + 5;
    std::string member = "a.DAY";
    std::optional<uint32_t> buffer;
    if (damage == "text") bytes = "Dear diary, this is no archive.";
    // The end record lies in the last bytes of the file, so half of the archive has none and is
    // not recognised as an archive at all.
    if (damage == "truncate") bytes.resize(bytes.size() / 2);
    if (damage == "other member") member = "b.DAY";
    if (damage == "small buffer") buffer = uint32_t(kLong.size() - 1);
    if (damage == "method") Patch16(bytes, central + 10, 9);  // Deflate64
    if (damage == "size -1") Patch32(bytes, central + 24, uint32_t(kLong.size() - 1));
    if (damage == "size +1") Patch32(bytes, central + 24, uint32_t(kLong.size() + 1));
    if (damage == "compressed") Patch32(bytes, central + 20, 0x7FFFFFF0);
    // A size just below 0xFFFFFFFF, which would refer to a ZIP64 field instead. A few dozen bytes
    // of deflate data cannot grow to 4 GB, so the lie is caught before anything is unpacked.
    if (damage == "original") Patch32(bytes, central + 24, 0xFFFFFFF0);
    if (damage == "crc") bytes[central + 16] ^= 1;
    // Deflate reads from the low bits: in 0xFF the first says last block, and the next two are 11,
    // the type that does not exist.
    if (damage == "data") bytes[data] = char(0xFF);  // a block of the reserved type
    if (damage == "offset") Patch32(bytes, central + 42, 7);
    // Three bytes too far, the directory starts inside its first record, where no signature is
    // found.
    if (damage == "directory") Patch32(bytes, end + 16, uint32_t(central + 3));
    WriteFile(archive, bytes);
    if (damage == "remove") fs::remove(archive);

    QCOMPARE(ExtractMember(archive, member, buffer).code, code);
    // UnZipCheckArchive answers for the archive and its directory, not for the members: a wrong
    // CRC or a missing member still leaves it readable.
    const bool readable = code != UNZIP_ERROR_NOT_ARCHIVE && code != UNZIP_ERROR_ARCHIVE_OPEN &&
                          code != UNZIP_ERROR_HEADER;
    // These three also end in the header code, but the damage sits in the fields of one member, so
    // nothing is asserted here about the check of the whole archive.
    if (damage != "offset" && damage != "compressed" && damage != "original")
      QCOMPARE(UnZipCheckArchive(Quoted(archive).c_str(), 1) != 0, readable);
  }

  void RefusesCommandsItCannotRead_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("empty") << "";
    // The switches and both quoted paths can be read, but no member follows them.
    QTest::newRow("no member") << " -x -s --i -C   \"/tmp/a.VEL\"   \"/tmp/w/\"";
    QTest::newRow("unterminated quote") << " -x \"/tmp/a.VEL";
  }
  void RefusesCommandsItCannotRead() {
    QFETCH(QString, command);
    unsigned char byte = 0;
    QCOMPARE(
        UnZipExtractMem(nullptr, command.toUtf8().constData(), &byte, 1, nullptr, nullptr, nullptr),
        int(UNZIP_ERROR_COMMAND));
  }

  void FindsNamesAsTheOriginalPlatformDid_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArrayList>("found");
    const QByteArray katakana("\x83\x41.DAY");  // its second byte is an 'A'
    QTest::newRow("wildcard, any case")
        << QByteArray("*.DAY") << QByteArrayList{"20010105.DAY", "20010203.day", katakana};
    QTest::newRow("star and a tail in the other case")
        << QByteArray("*.day") << QByteArrayList{"20010105.DAY", "20010203.day", katakana};
    // The star takes only the "2"; the rest has to match to the end, with ".DAY" equal to ".day".
    QTest::newRow("star and a tail of all but a name's first byte")
        << QByteArray("*0010203.DAY") << QByteArrayList{"20010203.day"};
    QTest::newRow("question marks")
        << QByteArray("2001????.DAY") << QByteArrayList{"20010105.DAY", "20010203.day"};
    QTest::newRow("exact name, other case")
        << QByteArray("20010203.DAY") << QByteArrayList{"20010203.day"};
    // The question mark takes both bytes of the character; matched byte by byte, the name would be
    // one too long.
    QTest::newRow("one double-byte character") << QByteArray("?.DAY") << QByteArrayList{katakana};
    // 0x61 is the small letter of 0x41, but as a second byte it belongs to a different character,
    // so folding its case would find the wrong file.
    QTest::newRow("second byte not folded") << QByteArray("\x83\x61.DAY") << QByteArrayList{};
    // In "20010105.DAY" the first star takes "2" and the second "01010", which leaves "5.DAY" for
    // the tail. Taking the nearest match for each part without going back would not always get
    // there.
    QTest::newRow("star that backtracks")
        << QByteArray("*0*5.DAY") << QByteArrayList{"20010105.DAY"};
    // Compared as bytes, the tail "A.DAY" would fit from the second byte of the katakana on.
    QTest::newRow("star never stops inside a double-byte character")
        << QByteArray("*A.DAY") << QByteArrayList{};
  }
  void FindsNamesAsTheOriginalPlatformDid() {
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArrayList, found);
    // Written by our own library: a command line cannot carry a name that is not UTF-8.
    TempDir dir;
    ZipRun run;
    run.archive = (dir / "names.zip").string();
    run.root = dir.path().string() + "/";
    // "notes.txt" is in no row's result, so it shows that a pattern also leaves names out. The
    // expected lists keep the order in which the names are added here.
    for (const char* name : {"20010105.DAY", "20010203.day", "notes.txt", "\x83\x41.DAY"}) {
      WriteFile(dir / name, name);
      run.names.push_back(name);
    }
    QCOMPARE(run.Execute(), 0);
    const std::string& archive = run.archive;
    std::vector<std::string> expected;
    for (const auto& name : found) expected.push_back(name.toStdString());
    // The first look-ups of a directory scan its names, later ones its table: both agree.
    for (int round = 0; round < 4; ++round)
      QCOMPARE(ListMembers(archive, pattern.toStdString()), expected);
  }

  void AChangedArchiveIsReadAgain() {
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work);
    ZipRun run;
    run.archive = (dir / "diary.VEL").string();
    run.root = work.string() + "/";
    run.names = {"20010101.DAY"};
    // All three texts have 13 bytes, so the member's size never gives a change away.
    WriteFile(work / "20010101.DAY", "first version");
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("first version"));
    // Replaced by rename: a new file under the same name.
    WriteFile(work / "20010101.DAY", "other version");
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("other version"));
    // Rewritten in place with an archive of the same size.
    const std::string renamed = (dir / "copy.VEL").string();
    fs::copy_file(run.archive, renamed);
    // This copy keeps "other version" for the last part of the test, where it replaces the held
    // archive.
    fs::copy_file(run.archive, renamed + ".old");
    WriteFile(work / "20010101.DAY", "third version");
    QCOMPARE(run.Execute(), 0);
    const std::string newest = ReadFile(run.archive);
    // Reading the copy before it is overwritten puts its directory in the cache; without this step
    // the next read would prove nothing.
    QCOMPARE(ExtractMember(renamed, "20010101.DAY").bytes, std::string("other version"));
    WriteFile(renamed, newest);
    QCOMPARE(ExtractMember(renamed, "20010101.DAY").bytes, std::string("third version"));

    // Held for a command, the archive is looked up once: a file put in its place meanwhile
    // (by something that does not take the guard) is read once the last hold has ended.
    UnZipHold outer = UnZipHoldArchive(Quoted(run.archive).c_str());
    // Holds on one archive nest: releasing the inner one must not end the outer, so the replaced
    // file stays unseen until the second release.
    UnZipHold inner = UnZipHoldArchive(Quoted(run.archive).c_str());
    QVERIFY(outer && inner);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("third version"));
    fs::rename(renamed + ".old", run.archive);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("third version"));
    UnZipReleaseArchive(inner);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("third version"));
    UnZipReleaseArchive(outer);
    QCOMPARE(ExtractMember(run.archive, "20010101.DAY").bytes, std::string("other version"));
  }

  // End layouts the format allows: the end record is the one whose comment reaches the end of
  // the file and whose directory reads, whatever the comment holds, and full fields of the
  // plain end record (disk numbers included) defer to the ZIP64 one. Python builds each
  // archive of two days.
  void ReadsEveryEndLayout_data() {
    QTest::addColumn<QString>("make");  // the Python expression of the archive's bytes
    // The signature and 18 zero bytes make a full end record of 22 bytes that claims no comment.
    // It would end 4 bytes before the end of the file, because of "tail", and so is not the one.
    QTest::newRow("comment holding an end signature")
        << "plain(b\"PK\\x05\\x06\" + bytes(18) + b\"tail\")";
    // The inner archive's end record does reach the end of the file, but its directory offset
    // counts from the start of the inner archive. At that place in the whole file there is no
    // directory, so the search must go on to the outer record.
    QTest::newRow("comment holding a whole ZIP") << "plain(inner())";
    QTest::newRow("ZIP64 end, full disk fields") << "zip64(plain())";
    QTest::newRow("ZIP64 end, comment holding a ZIP") << "zip64(plain(), inner())";
  }
  void ReadsEveryEndLayout() {
    QFETCH(QString, make);
    TempDir dir;
    const std::string archive = (dir / "diary.VEL").string();
    // zip64 expects data without a comment, as it looks for the end record in the last 22 bytes.
    // It moves the true count, size and offset into a ZIP64 record of 56 bytes, whose size field
    // says 44 since it leaves out its own first 12, and the locator points to that record at e.
    const std::string script = R"(import io, struct, sys, zipfile
def plain(comment=b""):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("20010101.DAY", "one")
        z.writestr("20010102.DAY", "two")
        z.comment = comment
    return b.getvalue()
def inner():
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("inner.txt", "not a day")
    return b.getvalue()
def zip64(data, comment=b""):
    e = len(data) - 22
    n, size, off = struct.unpack("<HII", data[e + 10:e + 20])
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, n, n, size, off)
    locator = struct.pack("<IIQI", 0x07064b50, 0, e, 1)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                      0xFFFFFFFF, len(comment))
    return data[:e] + end64 + locator + end + comment
open(sys.argv[1], "wb").write()" +
                               make.toStdString() + ")\n";
    QCOMPARE(RunProgram("python3", {"-c", script, archive}), 0);
    // 7-Zip reads it so; unzip and Python take the last signature, the comment's.
    std::string ignored;
    QCOMPARE(RunProgram("7z", {"t", archive}, &ignored), 0);
    QVERIFY(UnZipCheckArchive(Quoted(archive).c_str(), 1) != 0);
    QCOMPARE(ListMembers(archive, "*"), (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
    QCOMPARE(ExtractMember(archive, "20010102.DAY").bytes, std::string("two"));
  }

  // BZip2, LZMA, XZ and Zstandard members read as deflate ones do, in pieces, as the peers
  // write them: Python's zipfile, 7-Zip (LZMA with and without its end marker, inside AES too),
  // and a Zstandard member Debian's zstd packs. A method that cannot be read is reported as
  // such, inside AES before any password is asked. The data spans many pieces.
  void ReadsTheMethodsOtherToolsWrite_data() {
    // For Python the method is the ZIP number (12 BZip2, 14 LZMA, 93 Zstandard) that the script
    // converts with int(); for 7-Zip it is the text after -mm=.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::newRow("BZip2, Python") << "python"
                                   << "12"
                                   << "" << 0;
    QTest::newRow("LZMA with end marker, Python") << "python"
                                                  << "14"
                                                  << "" << 0;
    QTest::newRow("BZip2, 7-Zip") << "7z"
                                  << "BZip2"
                                  << "" << 0;
    QTest::newRow("LZMA, 7-Zip") << "7z"
                                 << "LZMA"
                                 << "" << 0;
    QTest::newRow("LZMA without end marker, 7-Zip") << "7z"
                                                    << "LZMA:eos=off"
                                                    << "" << 0;
    QTest::newRow("XZ, 7-Zip") << "7z"
                               << "XZ"
                               << "" << 0;
    QTest::newRow("AES over LZMA, 7-Zip") << "7z"
                                          << "LZMA"
                                          << "pw" << 0;
    QTest::newRow("Zstandard, zstd") << "zstd"
                                     << "93"
                                     << "" << 0;
    QTest::newRow("Deflate64, 7-Zip") << "7z"
                                      << "Deflate64"
                                      << "" << int(UNZIP_ERROR_METHOD);
    QTest::newRow("PPMd, 7-Zip") << "7z"
                                 << "PPMd"
                                 << "" << int(UNZIP_ERROR_METHOD);
    QTest::newRow("AES over PPMd, 7-Zip") << "7z"
                                          << "PPMd"
                                          << "pw" << int(UNZIP_ERROR_METHOD);
  }
  void ReadsTheMethodsOtherToolsWrite() {
    QFETCH(QString, tool);
    QFETCH(QString, method);
    QFETCH(QString, password);
    QFETCH(int, code);
    TempDir dir;
    const std::string archive = (dir / "methods.zip").string();
    const std::string data = Noise(100000) + std::string(100000, 'x');
    WriteFile(dir / "data", data);
    // zipfile for what it writes itself; a member packed by zstd, by hand, for the rest.
    const std::string script = R"(import struct, subprocess, sys, zipfile, zlib
archive, name, method = sys.argv[1], sys.argv[2], int(sys.argv[3])
if method != 93:
    zipfile.ZipFile(archive, "w", compression=method).write(name, name)
    sys.exit(0)
data = open(name, "rb").read()
packed = subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout
n, crc = name.encode(), zlib.crc32(data)
local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 63, 0, 93, 0, 0x2a21, crc, len(packed),
                    len(data), len(n), 0) + n + packed
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031e, 63, 0, 93, 0, 0x2a21, crc,
                      len(packed), len(data), len(n), 0, 0, 0, 0, 0o100644 << 16, 0) + n
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open(archive, "wb").write(local + central + end)
)";
    std::vector<std::string> args;
    std::string program = "7z";
    if (tool == "7z") {
      args = {"a", "-tzip", "-mm=" + method.toStdString(), archive, "data"};
      if (!password.isEmpty())
        args.insert(args.begin() + 2, {"-p" + password.toStdString(), "-mem=AES256"});
    } else {
      program = "python3";
      args = {"-c", script, archive, "data", method.toStdString()};
    }
    std::string output;
    QVERIFY2(RunProgram(program, args, &output, dir.path().string()) == 0, output.c_str());

    UnzipPasswords::Install({password.toStdString()});
    const Extracted whole = ExtractMember(archive, "data");
    QCOMPARE(whole.code, code);
    if (code != 0) {
      // The count also covers the AES row: its password is installed, yet nothing may ask for it
      // when the method cannot be read anyway.
      QCOMPARE(UnzipPasswords::requests, 0);
      return;
    }
    QVERIFY(whole.bytes == data);
    // The only answer was used above, so the AES row depends on the remembered password here.
    const Pieces pieces = ExtractPieces(archive, "data");
    QCOMPARE(pieces.code, 0);
    // A largest piece below the 200000 bytes of the data shows that it did not come in one go.
    QVERIFY(pieces.bytes == data && pieces.passes == 1 && pieces.largest < data.size());
  }

  void ReportsItsVersionAndKeepsTheBackgroundMode() {
    QVERIFY(UnZipGetVersion() >= 540);
    UnZipSetBackGroundMode(1);
    QCOMPARE(UnZipGetBackGroundMode(), 1);
    // The mode belongs to the library and outlasts the test, so 0 is set again at the end, which
    // also shows that it can be switched both ways.
    UnZipSetBackGroundMode(0);
    QCOMPARE(UnZipGetBackGroundMode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestUnzip32)
#include "test_unzip32.moc"
