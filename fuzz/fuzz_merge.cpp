// libFuzzer target for merge: two archives in one input (the first four bytes, little-endian,
// give the diary's length; the rest is the other copy). Never a crash, and the diary never
// receives a member that is no day file VEL reads: whatever the merge adds or replaces must
// read as a day. Run with the seed corpus, e.g.
//   fuzz_merge -dict=fuzz/archive.dict NEW_DIR tests/data/archive/corpus
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "archive/BackupFormat.h"
#include "archive/DiaryMerge.h"
#include "archive/zipformat/ZipFormat.h"
#include "day/DayFile.h"
#include "platform/Dialogs.h"

namespace {

// Answers every question No and every password with none: a fuzzed merge runs unattended.
class Unattended : public vel::Dialogs {
 public:
  void Beep() override {}
  vel::Answer Message(vel::MessageKind, const std::string&, vel::Buttons) override {
    return vel::Answer::No;
  }
  std::optional<int> Choose(vel::MessageKind, const std::string&, const std::vector<std::string>&,
                            int) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileName(const vel::FileDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFileName(const vel::FileDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<std::string> FolderName(const std::string&) override { return std::nullopt; }
  std::optional<vel::Secret> Password() override { return std::nullopt; }
  std::optional<vel::Secret> NewPassword() override { return std::nullopt; }
  void Notice(const std::string&) override {}
};

bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

// Each member of the archive as its name and CRC; none when it does not read.
std::set<std::pair<std::string, uint32_t>> MembersOf(const std::string& path) {
  std::set<std::pair<std::string, uint32_t>> members;
  vel::history::ArchiveFile file;
  try {
    if (!file.Open(path)) return members;
  } catch (const vel::history::HistoryError&) {
    return members;
  }
  for (const auto& entry : file.structure.entries) members.emplace(entry.name, entry.crc);
  return members;
}

// Whether each member the diary did not hold before is a plain day file VEL reads.
bool OnlyDaysCameIn(const std::string& path,
                    const std::set<std::pair<std::string, uint32_t>>& before) {
  vel::history::ArchiveFile file;
  try {
    if (!file.Open(path)) return true;
  } catch (const vel::history::HistoryError&) {
    return true;  // the merge wrote nothing it could not read back, or nothing at all
  }
  for (const auto& entry : file.structure.entries) {
    if (before.count({entry.name, entry.crc})) continue;
    if (entry.flags & vel::zipfmt::kFlagEncrypted) continue;  // no password: never taken
    const std::optional<std::string> bytes = file.PlainBytes(entry);
    if (!bytes || !entry.regularFile()) return false;
    try {
      vel::TDayBook book;
      vel::ReadDayFile(*bytes, book);
    } catch (const vel::DayFileError&) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    std::string pattern = "/dev/shm/vel-fuzz-merge-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);  // backups and merge folders stay in here
    return pattern;
  }();
  static Unattended ui;
  vel::SetUi(&ui);
  if (size < 4) return 0;
  uint32_t mineSize = 0;
  std::memcpy(&mineSize, data, 4);
  const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (mineSize > input.size()) return 0;
  const std::string mine = folder + "/mine.VEL", theirs = folder + "/theirs.VEL";
  if (!WriteWhole(mine, input.substr(0, mineSize)) || !WriteWhole(theirs, input.substr(mineSize)))
    return 0;
  const auto before = MembersOf(mine);
  try {
    vel::DiaryMerge merge(mine, theirs, vel::MergePrefer::Theirs);
    merge.Apply(merge.Plan());
  } catch (const vel::Error&) {
  } catch (const std::exception&) {
  }
  if (!OnlyDaysCameIn(mine, before)) __builtin_trap();
  return 0;
}
