// AES-encrypted members: what our writer makes 7-Zip reads, what 7-Zip makes we read, and
// every damaged or foreign member ends in its error, never in garbage.
#include <zlib.h>

#include <QTest>
#include <map>
#include <random>

#include "archive/zipformat/ZipFormat.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;
namespace fs = std::filesystem;

namespace {

// DayBytes repeats this text, and SevenZipReadsWhatWeWrite searches the raw archive for it: a hit
// there means that member data was written in the clear.
constexpr const char* kSecret = "kyou-wa-hare";

// Like a day file: the fixed signature, then text that deflates well.
std::string DayBytes(int day) {
  std::string bytes = "TPF0\x08TDayBook\x00\x05" + std::string("Diary");
  // The day number stands in every repetition, so DayBytes(3) and DayBytes(4) differ and a test
  // that gets the wrong member cannot pass.
  for (int i = 0; i < 200; ++i) bytes += std::string(kSecret) + " day " + std::to_string(day);
  return bytes;
}

// Like a JPEG: bytes that do not shrink, so they are stored.
std::string PictureBytes() {
  // The fixed seed yields the same bytes on every call, so a test can call PictureBytes() again
  // for the expected content instead of keeping a copy.
  std::mt19937 random(13);
  std::string bytes(40000, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

uint16_t Get16(const std::string& b, size_t at) {
  return vel::zipfmt::Get16(reinterpret_cast<const unsigned char*>(b.data() + at));
}
uint32_t Get32(const std::string& b, size_t at) {
  return vel::zipfmt::Get32(reinterpret_cast<const unsigned char*>(b.data() + at));
}
// Low byte first, as zip stores its numbers: 0x9902 becomes 02 99. It overwrites in place, so the
// positions held in a Layout stay valid.
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, uint16_t(v));
  Put16(b, at + 2, uint16_t(v >> 16));
}

// The archive's single member, as positions in its bytes.
struct Layout {
  size_t extra = 0;  // the local header's extra field
  size_t data = 0;   // salt, verifier, encrypted data, code
  uint32_t size = 0;
  size_t central = 0;
  // Expects the first local header at offset 0 and an end record without a comment, which is then
  // the last 22 bytes. The name 20010203.DAY has 12 bytes, so its extra field starts at 30 + 12 =
  // 42.
  explicit Layout(const std::string& b) {
    extra = 30 + Get16(b, 26);
    data = extra + Get16(b, 28);
    // The compressed size counts everything from the salt to the last byte of the code, so data +
    // size is the end of the member.
    size = Get32(b, 18);
    central = Get32(b, b.size() - 22 + 16);
  }
  // Changes what both headers declare and moves no bytes. The two copies must agree, or a reader
  // could fail on the mismatch instead of on the length under test. The size field of this Layout
  // keeps the old value.
  void SetSizes(std::string& b, uint32_t compressed) const {
    Put32(b, 18, compressed);
    Put32(b, central + 20, compressed);
  }
};

// A temporary folder with an archive and a "work" folder for its source files. Each test makes its
// own, so no archive passes from one test to the next.
class Diary {
 public:
  Diary() : archive((dir / "diary.VEL").string()) { fs::create_directories(dir / "work"); }
  // Writes the files into the archive under password, with AES unless told otherwise.
  int Write(const std::map<std::string, std::string>& files, const std::string& password,
            bool aes = true) {
    ZipRun run;
    run.archive = archive;
    run.root = (dir / "work").string() + "/";
    for (const auto& [name, bytes] : files) {
      WriteFile(dir / "work" / name, bytes);
      run.names.push_back(name);
    }
    // Encryption is on for every run; the aes argument only picks the cipher, so false still gives
    // a member that needs the password.
    run.encrypt = true;
    run.aes = aes;
    run.passwords = {password, password};
    return run.Execute();
  }
  // 7-Zip's exit code; extracted files land in the folder "out".
  int SevenZip(const std::vector<std::string>& args, std::string* output = nullptr) const {
    std::string ignored;
    // The diary's folder goes along so that relative names, such as -oout or a bare 20010203.DAY,
    // are found inside it.
    return RunProgram("7z", args, output ? output : &ignored, dir.path().string());
  }

  // Must stay declared before archive: members are initialised in the order of declaration, and
  // the constructor builds archive from dir.
  TempDir dir;
  std::string archive;
};

}  // namespace

class TestAes : public QObject {
  Q_OBJECT

 private slots:
  void SevenZipReadsWhatWeWrite() {
    Diary diary;
    const std::map<std::string, std::string> files = {{"20010203.DAY", DayBytes(3)},
                                                      {"20010204.DAY", PictureBytes()}};
    QCOMPARE(diary.Write(files, "pw-write"), 0);
    const std::string bytes = ReadFile(diary.archive);
    QVERIFY2(bytes.find(kSecret) == std::string::npos, "plain text in the archive");
    QVERIFY(bytes.find("TDayBook") == std::string::npos);
    // AE-2: method 99, version 5.1, no CRC, the 0x9901 field for AES-256.
    QCOMPARE(Get16(bytes, 4), uint16_t(51));
    QCOMPARE(Get16(bytes, 6) & 1, 1);
    QCOMPARE(Get16(bytes, 8), uint16_t(99));
    QCOMPARE(Get32(bytes, 14), uint32_t(0));
    // This archive has two members, but extra depends on the local header at offset 0 alone, which
    // is the first file's.
    const Layout layout(bytes);
    // The length 11 keeps the zero bytes, at which a plain literal would end: 2 for the id, 2 for
    // the length and 7 of content. The literal is split before "AE" because A and E are hex digits
    // and would be read as part of the \x00 escape.
    QCOMPARE(bytes.substr(layout.extra, 11), std::string("\x01\x99\x07\x00\x02\x00"
                                                         "AE\x03\x08\x00",
                                                         11));

    std::string output;
    // The wrong password goes first: only if 7-Zip refuses it does the success below show that the
    // password matters.
    QVERIFY2(diary.SevenZip({"t", "-pwrong", diary.archive}, &output) != 0, output.c_str());
    QVERIFY2(diary.SevenZip({"t", "-ppw-write", diary.archive}, &output) == 0, output.c_str());
    QVERIFY2(diary.SevenZip({"x", "-ppw-write", "-oout", diary.archive}, &output) == 0,
             output.c_str());
    for (const auto& [name, content] : files) {
      QCOMPARE(ReadFile(diary.dir / "out" / name), content);
    }
  }

  void ReadsWhatSevenZipWrites_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("level");
    // Three key lengths at two levels make six rows. The salt is 8, 12 or 16 bytes long depending
    // on the key, so the reader has to find the start of the data from the strength; level 0
    // stores and level 5 compresses.
    for (const char* method : {"AES256", "AES128", "AES192"}) {
      for (const char* level : {"0", "5"}) {
        QTest::addRow("%s, level %s", method, level) << method << level;
      }
    }
  }
  void ReadsWhatSevenZipWrites() {
    QFETCH(QString, method);
    QFETCH(QString, level);
    Diary diary;
    // Each row has its own password, so one remembered from an earlier row cannot open these
    // members and spoil the count of questions.
    const std::string password = "pw-7z-" + method.toStdString() + level.toStdString();
    WriteFile(diary.dir / "20010203.DAY", DayBytes(3));
    WriteFile(diary.dir / "20010204.DAY", PictureBytes());
    std::string output;
    QVERIFY2(
        diary.SevenZip({"a", "-tzip", "-mem=" + method.toStdString(), "-mx=" + level.toStdString(),
                        "-p" + password, diary.archive, "20010203.DAY", "20010204.DAY"},
                       &output) == 0,
        output.c_str());
    UnzipPasswords::Install({password});
    const Extracted day = ExtractMember(diary.archive, "20010203.DAY");
    QCOMPARE(day.code, 0);
    QCOMPARE(day.bytes, DayBytes(3));
    // The password that worked serves the next member without a question.
    QCOMPARE(ExtractMember(diary.archive, "20010204.DAY").bytes, PictureBytes());
    QCOMPARE(UnzipPasswords::requests, 1);
  }

  // One password per diary, whichever cipher each member has.
  void OnePasswordForBothCiphers() {
    Diary diary;
    QCOMPARE(diary.Write({{"20010203.DAY", DayBytes(3)}}, "pw-mixed", false), 0);
    // The second run adds to the archive the first one made, which leaves one member of each
    // cipher in it.
    QCOMPARE(diary.Write({{"20010204.DAY", DayBytes(4)}}, "pw-mixed", true), 0);
    UnzipPasswords::Install({"pw-mixed"});
    QCOMPARE(ExtractMember(diary.archive, "20010203.DAY").bytes, DayBytes(3));
    QCOMPARE(ExtractMember(diary.archive, "20010204.DAY").bytes, DayBytes(4));
    QCOMPARE(UnzipPasswords::requests, 1);
  }

  // AE-1 keeps the CRC, and a reader checks it as well as the code.
  void ReadsAe1AndChecksItsCrc() {
    Diary diary;
    QCOMPARE(diary.Write({{"20010203.DAY", DayBytes(3)}}, "pw-ae1"), 0);
    std::string bytes = ReadFile(diary.archive);
    const Layout layout(bytes);
    const std::string plain = DayBytes(3);
    const auto crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), uInt(plain.size())));
    // The CRC is at offset 14 in a local header and at 16 in a central one; starting the latter at
    // central + 2 lets the same + 14 reach both.
    for (size_t header : {size_t(0), layout.central + 2}) Put32(bytes, header + 14, crc);
    Put16(bytes, layout.extra + 4, 1);
    // 46 fixed bytes and the 12 of the name lead to the extra field; its version number comes
    // after 4 bytes of id and length.
    Put16(bytes, layout.central + 46 + 12 + 4, 1);  // the central copy of the field
    WriteFile(diary.archive, bytes);
    UnzipPasswords::Install({"pw-ae1"});
    QCOMPARE(ExtractMember(diary.archive, "20010203.DAY").bytes, plain);

    const std::string wrongCrc = (diary.dir / "wrong-crc.VEL").string();
    // The authentication code covers the encrypted data, not the headers, so it still matches here
    // and only the CRC comparison can refuse the member.
    Put32(bytes, 14, crc ^ 1);
    Put32(bytes, layout.central + 16, crc ^ 1);
    WriteFile(wrongCrc, bytes);
    QCOMPARE(ExtractMember(wrongCrc, "20010203.DAY").code, int(UNZIP_ERROR_CHECKSUM));
  }

  void BadInputs_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("code");
    // How often the password is asked for tells where reading stopped: 0 for a header refused
    // beforehand, 1 when the verifier matched and the data failed later, 3 when every answer was
    // turned down.
    QTest::addColumn<int>("questions");
    // A wrong password and a changed salt look alike: the verifier differs.
    QTest::newRow("wrong password") << "password" << int(UNZIP_ERROR_PASSWORD) << 3;
    QTest::newRow("salt") << "salt" << int(UNZIP_ERROR_PASSWORD) << 3;
    QTest::newRow("data") << "data" << int(UNZIP_ERROR_CHECKSUM) << 1;
    QTest::newRow("code") << "code" << int(UNZIP_ERROR_CHECKSUM) << 1;
    QTest::newRow("cut before the code") << "cut" << int(UNZIP_ERROR_CHECKSUM) << 1;
    QTest::newRow("shorter than salt and code") << "short" << int(UNZIP_ERROR_HEADER) << 0;
    QTest::newRow("unknown strength") << "strength" << int(UNZIP_ERROR_METHOD) << 0;
    QTest::newRow("unknown method inside") << "method" << int(UNZIP_ERROR_METHOD) << 0;
    QTest::newRow("no AES field") << "field" << int(UNZIP_ERROR_METHOD) << 0;
  }
  void BadInputs() {
    QFETCH(QString, damage);
    QFETCH(int, code);
    QFETCH(int, questions);
    Diary diary;
    const std::string password = "pw-bad-" + damage.toStdString();
    QCOMPARE(diary.Write({{"20010203.DAY", DayBytes(3)}}, password), 0);
    std::string bytes = ReadFile(diary.archive);
    const Layout layout(bytes);
    // AES-256 puts 16 bytes of salt and 2 of verifier before the encrypted data.
    const size_t dataStart = layout.data + 16 + 2;
    if (damage == "salt") bytes[layout.data + 3] ^= 1;
    if (damage == "data") bytes[dataStart + 7] ^= 1;
    if (damage == "code") bytes[layout.data + layout.size - 1] ^= 1;
    // Ten bytes is the length of the code, so the reader now takes the last ten encrypted bytes
    // for it and the comparison fails.
    if (damage == "cut") layout.SetSizes(bytes, layout.size - 10);
    // One less than the 16 + 2 + 10 = 28 bytes that salt, verifier and code need even for an empty
    // member.
    if (damage == "short") layout.SetSizes(bytes, 27);
    // Strengths 1 to 3 are defined. This edit and the next two change only the local copy of the
    // field and leave the central one intact.
    if (damage == "strength") bytes[layout.extra + 8] = 4;
    if (damage == "method") Put16(bytes, layout.extra + 9, 98);  // PPMd
    if (damage == "field") Put16(bytes, layout.extra, 0x9902);
    WriteFile(diary.archive, bytes);
    if (damage == "password") {
      UnzipPasswords::Install({"a", "b", "c"});
    } else {
      // The right password three times over: a needless second question would get its answer and
      // show up in the count.
      UnzipPasswords::Install({password, password, password});
    }
    const Extracted result = ExtractMember(diary.archive, "20010203.DAY");
    QCOMPARE(result.code, code);
    QVERIFY(result.bytes.empty());
    QCOMPARE(UnzipPasswords::requests, questions);
  }

  // Repair keeps an AES member's bytes as they are, and 7-Zip still reads the result.
  void RepairKeepsAesMembers() {
    Diary diary;
    QCOMPARE(
        diary.Write({{"20010203.DAY", DayBytes(3)}, {"20010204.DAY", DayBytes(4)}}, "pw-repair"),
        0);
    std::string bytes = ReadFile(diary.archive);
    // Cuts ten bytes into the first central record, so no usable directory or end record is left
    // and repair has to work from the local headers.
    bytes.resize(bytes.find("PK\x01\x02") + 10);
    // Four bytes in front shift every member, so offsets from before no longer fit. The repair run
    // below is given no password.
    WriteFile(diary.archive, "junk" + bytes);
    ZipRun repair;
    repair.archive = diary.archive;
    repair.repair = true;
    QCOMPARE(repair.Execute(), 0);
    std::string output;
    QVERIFY2(diary.SevenZip({"t", "-ppw-repair", diary.archive}, &output) == 0, output.c_str());
    UnzipPasswords::Install({"pw-repair"});
    QCOMPARE(ExtractMember(diary.archive, "20010204.DAY").bytes, DayBytes(4));
  }
};

// Runs without a GUI application, so no display is needed. The moc file included below defines the
// meta-object of TestAes, whose Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestAes)
#include "test_aes.moc"
