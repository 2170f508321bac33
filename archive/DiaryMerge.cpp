#include "archive/DiaryMerge.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>

#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "archive/BackupHistory.h"
#include "archive/DiaryCipher.h"
#include "archive/info_Zip_API.h"
#include "archive/zip32/Zip32.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/ZipFormat.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "platform/AsciiText.h"
#include "platform/Dialogs.h"
#include "platform/FileMove.h"
#include "platform/FileWrite.h"
#include "platform/OneLine.h"
#include "platform/Paths.h"
#include "platform/Secret.h"
#include "platform/TailRewrite.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using history::ArchiveFile;
using zipfmt::Entry;

namespace msg {
constexpr const char* kMergeFailed = "競合したコピーの統合中にエラーが発生しました。";
constexpr const char* kCannotOpen = "書庫を開けません。";
constexpr const char* kPasswordFor = "次の日記書庫のパスワードを入力してください: ";
constexpr const char* kNoPassword = "パスワードが入力されなかったため、統合をやめました。";
constexpr const char* kWrongPassword = "パスワードが違います: ";
constexpr const char* kUnreadableDay = "日記書庫の日を読めません: ";
constexpr const char* kSameFile = "統合する二つの日記書庫が同じファイルです。";
constexpr const char* kCannotSetAside = "統合したコピーをバックアップのフォルダに移せません: ";
}  // namespace msg

namespace why {
constexpr const char* kOnlyTheirs = "only in the other copy";
constexpr const char* kOnlyMine = "only in this diary";
constexpr const char* kSame = "the same day in both";
constexpr const char* kHadIt = "the other copy's version was in this diary before";
constexpr const char* kMineNewer = "this diary's version is newer";
constexpr const char* kTheirsNewer = "the other copy's version is newer";
constexpr const char* kSameTime = "both written at the same time; this diary's stays";
constexpr const char* kPreferMine = "--prefer mine";
constexpr const char* kPreferTheirs = "--prefer theirs";
constexpr const char* kNotRegular = "not a regular file (a link, a folder or a device)";
constexpr const char* kDamaged = "damaged: its data is not what its directory record says";
constexpr const char* kUnreadable =
    "cannot be read with the other copy's password: damaged, or under another password";
constexpr const char* kNotDay = "not a day file: ";
constexpr const char* kOtherPassword =
    "; the other copy's password is not this diary's: it comes in under this diary's";
constexpr const char* kKeepsItsPassword =
    "; it keeps the other copy's password, which this diary does not have";
}  // namespace why

constexpr int kPasswordTries = 3;

enum Side { kMine = 0, kTheirs = 1 };

Cipher CipherOfEntry(const Entry& e) {
  return CipherOf(e.flags & zipfmt::kFlagEncrypted, history::IsAes(e));
}

// A day's identity after decoding: what tells the same day file from another.
struct Identity {
  uint32_t crc = 0;
  uint64_t size = 0;
  bool operator==(const Identity&) const = default;
};

enum class Decoded { Ok, WrongPassword, Unreadable };

// The member's 0x9901 field, from its central record.
bool AesField(const ArchiveFile& file, const Entry& e, zipaes::ExtraField& field) {
  const auto* record =
      reinterpret_cast<const unsigned char*>(file.structure.central.data() + e.recordAt);
  const size_t nameSize = zipfmt::Get16(record + zipfmt::central::kNameSize);
  const size_t extraSize = zipfmt::Get16(record + zipfmt::central::kExtraSize);
  if (zipfmt::kCentralHeaderSize + nameSize + extraSize > e.recordSize) return false;
  return zipaes::FindExtra(record + zipfmt::kCentralHeaderSize + nameSize, extraSize, field) ==
         zipaes::ExtraStatus::Found;
}

// Authenticates and decrypts an AES member's data in place, leaving what it compressed.
Decoded DecryptAes(std::string_view password, const zipaes::ExtraField& field, std::string& data) {
  const size_t salt = zipaes::SaltSize(field.strength);
  if (salt == 0 || data.size() < salt + zipaes::kVerifierSize + zipaes::kMacSize)
    return Decoded::Unreadable;
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  zipaes::Keys keys;
  if (!keys.Derive(password, bytes, field.strength)) return Decoded::Unreadable;
  if (std::memcmp(keys.verifier(), bytes + salt, zipaes::kVerifierSize) != 0)
    return Decoded::WrongPassword;
  const size_t start = salt + zipaes::kVerifierSize;
  const size_t size = data.size() - start - zipaes::kMacSize;
  zipaes::Cipher cipher(keys);
  unsigned char mac[zipaes::kMacSize];
  if (!cipher.Ok() || !cipher.Authenticate(bytes + start, size) || !cipher.Finish(mac))
    return Decoded::Unreadable;
  // One wrong password in 65536 passes the verifier; the code tells it from damage no better.
  if (!zipaes::SameMac(mac, bytes + start + size)) return Decoded::WrongPassword;
  if (!cipher.Decrypt(bytes + start, size)) return Decoded::Unreadable;
  data = data.substr(start, size);
  return Decoded::Ok;
}

// Takes off the traditional cipher; false when the header's check byte tells a wrong password.
bool DecryptTraditional(std::string_view password, const Entry& e, std::string& data) {
  if (data.size() < zipfmt::kEncryptionHeaderSize) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  zipfmt::TraditionalCipher cipher(password);
  cipher.Decrypt(bytes, data.size());
  if (!zipfmt::CheckByteMatches(bytes[zipfmt::kEncryptionHeaderSize - 1], e.flags, e.crc,
                                e.dosTime))
    return false;
  data.erase(0, zipfmt::kEncryptionHeaderSize);
  return true;
}

// The day file a member holds, decrypted with password where it is encrypted (in each byte
// form a password may have been stored with); the CRC, where the member has one, is what
// tells a wrong traditional password from a right one.
Decoded Decode(const ArchiveFile& file, const Entry& e, const Secret* password, std::string& out) {
  try {
    const std::string stored = file.StoredData(e);
    const bool encrypted = e.flags & zipfmt::kFlagEncrypted;
    const bool aes = encrypted && history::IsAes(e);
    zipaes::ExtraField field;
    if (aes && !AesField(file, e, field)) return Decoded::Unreadable;
    const uint16_t method = aes ? field.method : e.method;
    const bool checkCrc = !aes || field.vendorVersion == zipaes::kVendorAe1;
    auto finish = [&](const std::string& data) {
      std::optional<std::string> plain = history::Decompressed(data, method, e.originalSize);
      if (!plain || plain->size() != e.originalSize ||
          (checkCrc && history::Crc32(*plain) != e.crc))
        return false;
      out = std::move(*plain);
      return true;
    };
    if (!encrypted) return finish(stored) ? Decoded::Ok : Decoded::Unreadable;
    if (!password) return Decoded::WrongPassword;
    for (const Secret& form : FormsToTry(*password, aes)) {
      std::string data = stored;
      if (aes) {
        const Decoded result = DecryptAes(form.View(), field, data);
        if (result == Decoded::Unreadable) return result;
        if (result == Decoded::Ok && finish(data)) return Decoded::Ok;
      } else if (DecryptTraditional(form.View(), e, data) && finish(data)) {
        return Decoded::Ok;
      }
    }
    return Decoded::WrongPassword;
  } catch (const history::HistoryError&) {
    return Decoded::Unreadable;
  }
}

uint32_t DosStamp(const Entry& e) { return (uint32_t(e.dosDate) << 16) | e.dosTime; }

time_t TimeOfDos(uint16_t dosDate, uint16_t dosTime) {
  std::tm local{};
  local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_mday = dosDate & 0x1F;
  local.tm_hour = (dosTime >> 11) & 0x1F;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_sec = (dosTime & 0x1F) * 2;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The day members of an archive by their name folded (day-file names compare without regard
// to ASCII case, as the reading library finds them); of names that differ only in case, the
// first stored. Sorted, so that the two sides are walked side by side.
using DayIndex = std::vector<std::pair<std::string, const Entry*>>;

DayIndex DaysOf(const ArchiveFile& file) {
  DayIndex days;
  days.reserve(file.structure.entries.size());
  for (const Entry& e : file.structure.entries) {
    if (IsDayFileName(e.name)) days.emplace_back(ascii::Folded(e.name), &e);
  }
  const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(days.begin(), days.end(), byName);
  days.erase(std::unique(days.begin(), days.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; }),
             days.end());
  return days;
}

const Entry* FindDay(const DayIndex& days, const std::string& folded) {
  const auto it =
      std::lower_bound(days.begin(), days.end(), folded,
                       [](const auto& day, const std::string& name) { return day.first < name; });
  return it != days.end() && it->first == folded ? it->second : nullptr;
}

std::string WithReason(int error) {
  return std::string(msg::kMergeFailed) + "\r\n(" + std::strerror(error) + ")";
}

// The work folders of merges: day files of an encrypted diary may lie there in the clear, so
// what a killed merge left goes at the next one. A merge holds a lock on its folder while it
// lives; folders are made and swept under one lock of them all, so that no sweep takes a
// folder between its making and its lock.
class WorkFolder {
 public:
  WorkFolder() {
    const int all = LockAll();
    std::string pattern = (paths::VelDataHome() / (std::string(kPrefix) + "XXXXXX")).string();
    const bool made = mkdtemp(pattern.data()) != nullptr;
    const int error = errno;
    if (made) {
      path_ = pattern;
      fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ::close(all);
    if (!made) throw Error(WithReason(error));
  }
  ~WorkFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (fd_ >= 0) ::close(fd_);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

  // Removes the folders no live merge holds.
  static void SweepStale() {
    const int all = LockAll();
    std::error_code error;
    for (fs::directory_iterator it(paths::VelDataHome(), error), end; !error && it != end;
         it.increment(error)) {
      if (!it->path().filename().string().starts_with(kPrefix)) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      std::error_code ignored;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(it->path(), ignored);
      ::close(fd);
    }
    ::close(all);
  }

 private:
  static constexpr const char* kPrefix = "merge.";

  // The lock of them all is on the data folder itself, so that no lock file stays in it.
  static int LockAll() {
    const fs::path base = paths::VelDataHome();
    if (!paths::MakePrivateFolder(base)) throw Error(WithReason(errno ? errno : EACCES));
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Error(WithReason(errno));
    ::flock(fd, LOCK_EX);
    // The lock file of earlier versions.
    std::error_code ignored;
    fs::remove(base / "merge.lock", ignored);
    return fd;
  }

  fs::path path_;
  int fd_ = -1;
};

// A file of a work folder, which goes when the merge ends: not synced, never renamed.
int WriteScratch(const fs::path& file, std::string_view bytes, time_t when) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool written = WriteAllAt(fd, bytes.data(), bytes.size(), 0);
  const int error = written ? 0 : errno;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ::futimens(fd, times);
  ::close(fd);
  return error;
}

const Secret* WritePassword = nullptr;

int GiveWritePassword(char* buffer, int size, const char* /*prompt*/, const char* /*name*/) {
  if (!WritePassword || !buffer || size <= 0) return 1;
  return WritePassword->CopyTo(buffer, size_t(size)) ? 0 : 1;
}

}  // namespace

const char* ActionName(MergeAction action) {
  switch (action) {
    case MergeAction::Add:
      return "add";
    case MergeAction::Same:
      return "same";
    case MergeAction::Keep:
      return "keep";
    case MergeAction::Replace:
      return "replace";
    case MergeAction::Mine:
      return "mine";
    case MergeAction::Skip:
      return "skip";
    case MergeAction::Refuse:
      return "refuse";
  }
  return "";
}

MergeCounts MergePlan::Counts() const {
  MergeCounts counts;
  for (const MergeStep& step : steps) {
    counts.added += step.action == MergeAction::Add;
    counts.kept += step.action == MergeAction::Keep;
    counts.replaced += step.action == MergeAction::Replace;
    counts.refused += step.action == MergeAction::Refuse;
  }
  counts.history = counts.kept + counts.replaced;
  return counts;
}

bool MergePlan::ChangesSomething() const {
  const MergeCounts counts = Counts();
  return counts.added + counts.history > 0;
}

struct DiaryMerge::State {
  std::string path[2];
  MergePrefer prefer;
  ArchiveFile file[2];
  DayIndex days[2];
  std::optional<KeptVersions> kept;  // the diary's history, opened at the first look
  std::optional<Secret> password[2];
  bool planned = false;

  // The side's password: the diary's is tried on the other copy before the user is asked.
  const Secret& PasswordOf(Side side, const Entry& probe) {
    if (password[side]) return *password[side];
    // The diary's password is asked first, and tried on the other copy.
    if (side == kTheirs && !password[kMine]) PasswordOfSide(kMine);
    if (side == kTheirs && password[kMine] &&
        TryPassword(side, probe, *password[kMine]) == Decoded::Ok) {
      password[side] = password[kMine]->Copy();
      return *password[side];
    }
    for (int tries = 0; tries < kPasswordTries; ++tries) {
      Ui().Notice(msg::kPasswordFor + path[side]);
      std::optional<Secret> typed = Ui().Password();
      if (!typed) throw Error(msg::kNoPassword);
      switch (TryPassword(side, probe, *typed)) {
        case Decoded::Ok:
          password[side] = std::move(typed);
          return *password[side];
        case Decoded::WrongPassword:
          Ui().Notice(msg::kWrongPassword + path[side]);
          continue;
        case Decoded::Unreadable:
          throw Error(msg::kUnreadableDay + path[side] + " " + probe.name);
      }
    }
    throw Error(msg::kWrongPassword + path[side]);
  }

  // Whether password opens the side: it decodes the probe, or else one of the side's first
  // other encrypted days (the probe may be damaged, or be what the merge refuses).
  Decoded TryPassword(Side side, const Entry& probe, const Secret& password) {
    constexpr int kProbes = 8;
    std::string ignored;
    Decoded result = Decode(file[side], probe, &password, ignored);
    int tried = 1;
    for (auto it = days[side].begin(); result != Decoded::Ok && it != days[side].end(); ++it) {
      const Entry& entry = *it->second;
      if (&entry == &probe || !(entry.flags & zipfmt::kFlagEncrypted) || !entry.regularFile())
        continue;
      if (tried++ == kProbes) break;
      const Decoded other = Decode(file[side], entry, &password, ignored);
      if (other != Decoded::Unreadable) result = other;
    }
    return result;
  }

  // The side's password, when any of its days is encrypted.
  const Secret* PasswordOfSide(Side side) {
    for (const auto& [folded, entry] : days[side]) {
      if (entry->flags & zipfmt::kFlagEncrypted) return &PasswordOf(side, *entry);
    }
    return nullptr;
  }

  std::string DayFile(Side side, const Entry& e) {
    const Secret* key = (e.flags & zipfmt::kFlagEncrypted) ? &PasswordOf(side, e) : nullptr;
    std::string bytes;
    if (Decode(file[side], e, key, bytes) != Decoded::Ok)
      throw Error(msg::kUnreadableDay + path[side] + " " + e.name);
    return bytes;
  }

  // The directory tells a day's identity unless it is AES-encrypted (no CRC): then it is read.
  Identity IdentityOf(Side side, const Entry& e) {
    if (!history::IsAes(e)) return {e.crc, e.originalSize};
    const std::string bytes = DayFile(side, e);
    return {history::Crc32(bytes), bytes.size()};
  }

  // A member of the other copy the plan would take, read whole: its identity, or why the
  // diary may not take it.
  struct Checked {
    Identity identity;
    std::string refusal;  // empty when it may come in
  };
  Checked Check(const Entry& e) {
    if (!e.regularFile()) return {{}, why::kNotRegular};
    const bool encrypted = e.flags & zipfmt::kFlagEncrypted;
    std::string bytes;
    switch (Decode(file[kTheirs], e, encrypted ? &PasswordOf(kTheirs, e) : nullptr, bytes)) {
      case Decoded::Ok:
        break;
      case Decoded::WrongPassword:
        return {{}, why::kUnreadable};
      case Decoded::Unreadable:
        return {{}, why::kDamaged};
    }
    try {
      TDayBook book;
      ReadDayFile(bytes, book);
    } catch (const DayFileError& error) {
      return {{}, why::kNotDay + text::OneLine(error.what())};
    }
    return {{history::Crc32(bytes), bytes.size()}, {}};
  }

  // Whether the diary's history keeps this very day file: the diary had it and let it go.
  bool HadBefore(const std::string& day, const Identity& theirs) {
    if (!kept) kept.emplace(path[kMine]);
    return kept->Keeps(day, theirs.crc, theirs.size);
  }

  // What the plan says of an encrypted day that comes in under a password not the diary's.
  std::string PasswordNote(const Entry& theirs) {
    if (!(theirs.flags & zipfmt::kFlagEncrypted)) return {};
    const Secret* mine = PasswordOfSide(kMine);
    if (!mine) return why::kKeepsItsPassword;
    return *mine == PasswordOf(kTheirs, theirs) ? std::string() : why::kOtherPassword;
  }

  // A step that takes the other copy's version in, or into the history (Keep).
  MergeStep Take(const std::string& day, const Entry& theirs, MergeAction action,
                 const std::string& reason) {
    if (action == MergeAction::Keep) return {day, action, reason};
    return {day, action, reason + PasswordNote(theirs)};
  }

  MergeStep Decide(const std::string& day, const Entry* mine, const Entry* theirs) {
    if (!theirs) return {day, MergeAction::Mine, why::kOnlyMine};
    if (!mine) {
      const Checked checked = Check(*theirs);
      if (!checked.refusal.empty()) return {theirs->name, MergeAction::Refuse, checked.refusal};
      if (HadBefore(theirs->name, checked.identity))
        return {theirs->name, MergeAction::Skip, why::kHadIt};
      return Take(theirs->name, *theirs, MergeAction::Add, why::kOnlyTheirs);
    }
    const Identity mineIdentity = IdentityOf(kMine, *mine);
    // The same directory record of a day needs no reading: nothing comes in.
    if (!history::IsAes(*theirs) && mineIdentity == Identity{theirs->crc, theirs->originalSize})
      return {mine->name, MergeAction::Same, why::kSame};
    const Checked checked = Check(*theirs);
    if (!checked.refusal.empty()) return {mine->name, MergeAction::Refuse, checked.refusal};
    if (mineIdentity == checked.identity) return {mine->name, MergeAction::Same, why::kSame};
    switch (prefer) {
      case MergePrefer::Mine:
        return Take(mine->name, *theirs, MergeAction::Keep, why::kPreferMine);
      case MergePrefer::Theirs:
        return Take(mine->name, *theirs, MergeAction::Replace, why::kPreferTheirs);
      case MergePrefer::Newer:
        break;
    }
    if (DosStamp(*theirs) > DosStamp(*mine))
      return Take(mine->name, *theirs, MergeAction::Replace, why::kTheirsNewer);
    return Take(mine->name, *theirs, MergeAction::Keep,
                DosStamp(*theirs) == DosStamp(*mine) ? why::kSameTime : why::kMineNewer);
  }
};

DiaryMerge::DiaryMerge(std::string Archive, std::string Other, MergePrefer Prefer)
    : state_(std::make_unique<State>()) {
  state_->path[kMine] = std::move(Archive);
  state_->path[kTheirs] = std::move(Other);
  state_->prefer = Prefer;
}

DiaryMerge::~DiaryMerge() = default;

MergePlan DiaryMerge::Plan() {
  State& s = *state_;
  std::error_code error;
  if (fs::equivalent(s.path[kMine], s.path[kTheirs], error)) throw Error(msg::kSameFile);
  for (int side : {kMine, kTheirs}) {
    // A write a kill left half done is undone first; one in progress is waited for.
    const ReadGuard guard(WriteTargetOf(s.path[side]));
    // Each copy is named, with the system's reason where there is one.
    try {
      if (!s.file[side].Open(s.path[side]))
        throw Error(std::string(msg::kCannotOpen) + ": " + s.path[side] + ": " +
                    std::strerror(ENOENT));
    } catch (const history::HistoryError& e) {
      if (e.error() == EILSEQ) throw Error(std::string(kNotArchiveMessage) + ": " + s.path[side]);
      throw Error(std::string(msg::kCannotOpen) + ": " + e.what());
    }
    s.days[side] = DaysOf(s.file[side]);
  }
  // Both sides in name order, walked side by side.
  MergePlan plan;
  const DayIndex& mine = s.days[kMine];
  const DayIndex& theirs = s.days[kTheirs];
  for (std::size_t m = 0, t = 0; m < mine.size() || t < theirs.size();) {
    const bool takeMine =
        t == theirs.size() || (m < mine.size() && mine[m].first <= theirs[t].first);
    const bool takeTheirs =
        m == mine.size() || (t < theirs.size() && theirs[t].first <= mine[m].first);
    const std::string& folded = takeMine ? mine[m].first : theirs[t].first;
    plan.steps.push_back(s.Decide(folded, takeMine ? mine[m].second : nullptr,
                                  takeTheirs ? theirs[t].second : nullptr));
    m += takeMine;
    t += takeTheirs;
  }
  s.planned = true;
  return plan;
}

namespace {

// Where the days coming in go: members copied as they are stored, and day files to be
// stored anew with the diary's cipher.
struct Incoming {
  std::vector<const Entry*> copied;
  std::vector<const Entry*> reencoded;
};

}  // namespace

void DiaryMerge::Apply(const MergePlan& plan) {
  State& s = *state_;
  if (!s.planned) Plan();
  WorkFolder::SweepStale();
  if (!plan.ChangesSomething()) return;
  DiaryCiphers diary;
  for (const auto& [folded, entry] : s.days[kMine]) diary.Note(CipherOfEntry(*entry));

  std::vector<std::string> toHistory;
  Incoming in;
  for (const MergeStep& step : plan.steps) {
    const Entry* found = FindDay(s.days[kTheirs], ascii::Folded(step.day));
    if (!found) continue;
    const Entry& theirs = *found;
    if (step.action == MergeAction::Keep) toHistory.push_back(theirs.name);
    if (step.action != MergeAction::Add && step.action != MergeAction::Replace) continue;
    const Cipher cipher = CipherOfEntry(theirs);
    // A day comes in as it is stored when the diary would store it so itself: under the
    // diary's password, no weaker than the diary's other days. Else it is stored anew.
    bool asStored = !diary.Encrypted();
    if (!asStored && SaveCipher(diary, cipher) == cipher)
      asStored = *s.PasswordOfSide(kMine) == s.PasswordOf(kTheirs, theirs);
    (asStored ? in.copied : in.reencoded).push_back(&theirs);
  }
  // Only an encrypted diary has days stored anew: with its own password, and its strongest
  // cipher or theirs where that is stronger.
  Cipher writeCipher = diary.Strongest();
  for (const Entry* e : in.reencoded) writeCipher = std::max(writeCipher, CipherOfEntry(*e));
  const Secret* writePassword = in.reencoded.empty() ? nullptr : s.PasswordOfSide(kMine);

  // Days stored anew go to the library as day files, in a folder of this merge's own.
  std::optional<WorkFolder> work;
  fs::path files;
  if (!in.reencoded.empty()) {
    work.emplace();
    files = work->path() / "days";
    if (::mkdir(files.c_str(), 0700) != 0) throw Error(WithReason(errno));
    for (const Entry* e : in.reencoded) {
      // The day keeps the time it was written, which decides a later merge.
      if (const int error = WriteScratch(files / e->name, s.DayFile(kTheirs, *e),
                                         TimeOfDos(e->dosDate, e->dosTime));
          error != 0)
        throw Error(WithReason(error));
    }
  }

  if (const int error = PutStoredDaysInHistory(s.path[kMine], s.path[kTheirs], toHistory))
    throw Error(WithReason(error));

  ResetZipRunState();
  const ZipCallbacks callbacks{&ZipPrintCallback, &ZipCommentCallback, &GiveWritePassword, nullptr};
  ZipRun run;
  run.Options.level = '6';
  run.Options.noFolderEntries = -1;
  run.Options.quiet = -1;
  if (writePassword) {
    run.Options.encrypt = -1;
    run.Options.aes = writeCipher == Cipher::Aes ? -1 : 0;
  }
  run.FileList.archivePath = run.Keep(s.path[kMine]);
  if (!in.reencoded.empty()) {
    run.Options.rootFolder = run.Keep(files.string() + "/");
    run.AddFileName("*.DAY");
  }
  std::vector<const char*> copied;
  for (const Entry* e : in.copied) copied.push_back(e->name.c_str());
  int result;
  {
    const HistoryScope history(s.path[kMine]);
    ZpInit(&callbacks);
    ZpSetOptions(&run.Options);
    ZpSetMemberSource(copied.empty() ? nullptr : s.path[kTheirs].c_str(), copied.data(),
                      int32_t(copied.size()));
    WritePassword = writePassword;
    result = ZpArchive(run.FileList);
    WritePassword = nullptr;
  }
  if (result != 0) {
    const int error = ZpLastSystemError();
    throw Error(error ? WithReason(error) : std::string(msg::kMergeFailed));
  }
}

fs::path SetAsideMergedCopy(const std::string& Archive, const fs::path& Copy) {
  const fs::path folder = BackupFolderOf(Archive);
  if (!paths::MakePrivateFolder(folder))
    throw Error(std::string(msg::kCannotSetAside) + folder.string());
  fs::path target = folder / Copy.filename();
  std::error_code error;
  for (int number = 2; fs::exists(target, error); ++number)
    target =
        folder / (Copy.stem().string() + "-" + std::to_string(number) + Copy.extension().string());
  // The copy may be the only place some days are: it is durable under one name or the other.
  if (!MoveDurably(Copy, target)) {
    throw Error(std::string(msg::kCannotSetAside) + Copy.string() + "\r\n(" + std::strerror(errno) +
                ")");
  }
  return target;
}

bool IsConflictCopyName(const std::string& FileName, const std::string& DiaryName) {
  const fs::path diary(DiaryName);
  const std::string stem = diary.stem().string();
  const std::string extension = diary.extension().string();
  const fs::path candidate(FileName);
  if (!ascii::SameFolded(candidate.extension().string(), extension)) return false;
  const std::string name = candidate.stem().string();
  if (!name.starts_with(stem) || name.size() == stem.size()) return false;
  const std::string rest = name.substr(stem.size());
  static const std::regex kPatterns(R"(\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7})"
                                    R"(| \((?:[^()]+'s )?conflicted copy \d{4}-\d{2}-\d{2}\))"
                                    R"(|_conflict-\d{8}-\d{6})");
  return std::regex_match(rest, kPatterns);
}

std::vector<fs::path> FindConflictCopies(const std::string& Archive) {
  std::vector<fs::path> copies;
  const fs::path diary(Archive);
  const fs::path folder = diary.has_parent_path() ? diary.parent_path() : fs::path(".");
  const std::string name = diary.filename().string();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && IsConflictCopyName(it->path().filename().string(), name))
      copies.push_back(it->path());
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

}  // namespace vel
