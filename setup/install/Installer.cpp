#include "Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "setup/common/Integration.h"
#include "setup/common/Registration.h"

namespace vel {
namespace {

constexpr const char* kInstallFolderName = "/VEL";

struct DeliveredFile {
  const char* source;
  const char* target;  // after InstallDir
};
// The first row is the program itself (ExePath). vel-cli and the two ZIP libraries travel with
// VEL; both programs find the libraries beside themselves.
constexpr DeliveredFile kFileSet[] = {
    {"VEL", "/VEL"},
    {"Purgo", "/Purgo"},
    {"vel-cli", "/vel-cli"},
    {"VEL.txt", "/VEL.TXT"},
    {"Vel.hlp", "/Vel.hlp"},
    {"Vel.cnt", "/Vel.cnt"},
    {"libzip32.so", "/libzip32.so"},
    {"libunzip32.so", "/libunzip32.so"},
};

namespace text {
constexpr const char* kFolderFailed = "ディレクトリーの作成に失敗しました。";
constexpr const char* kAlreadyThere = " はすでにあります。\n上書きしますか？";
constexpr const char* kNotCopied = " はコピーされませんでした。";
constexpr const char* kRegistryFailed = "レジストりーの操作に失敗しました。";
constexpr const char* kInstallFailed = "インストールに失敗しました。";
constexpr const char* kInstallDone =
    "インストールが完了しました。再起動後に、設定が有効になります。";
constexpr const char* kAtOnce =
    "\n（メニューの VEL と .VEL ファイルの関連づけは、再起動しなくてもすぐに使えます。）";
constexpr const char* kQuitUnfinished = "インストールが終わっていませんが、終了していいですか？";
}  // namespace text

void Fail(const std::string& message) {
  Ui().Beep();
  Ui().Message(MessageKind::Error, message, Buttons::Ok);
}

// The folder of a path: everything before its last "/", the root for a top-level name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor once; Close reports what close(2) said.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

namespace failure {
constexpr const char* kOpen = "開けませんでした";
constexpr const char* kCreate = "作成できませんでした";
constexpr const char* kRead = "読み込めませんでした";
constexpr const char* kWrite = "書き込めませんでした";
constexpr const char* kClose = "閉じられませんでした";
constexpr const char* kSave = "保存できませんでした";
}  // namespace failure

[[noreturn]] void ThrowIo(const std::string& path, const char* failure, int error) {
  throw Error(setup::IoErrorText(path, failure, error));
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Both names reach one existing file: the same path once links are resolved, a hard link, or
// another spelling of the folder.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         SameInode(first, second);
}

// The folder box's first text: programs go apart from the user's data, so that removing them
// never removes a diary or a backup.
std::string DefaultFolder() { return (paths::Home() / ".local" / "lib").string(); }

// A delivered file by its name, looked up without regard to case as on the design's platform:
// this file system tells "VEL.txt" from the "VEL.TXT" an installation folder holds.
std::string SourcePath(const std::filesystem::path& folder, const char* name) {
  std::error_code error;
  const std::filesystem::path exact = folder / name;
  if (std::filesystem::exists(exact, error)) return exact.string();
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (ascii::SameFolded(it->path().filename().string(), name)) return it->path().string();
  }
  return exact.string();
}

// A new account has no per-user data folder yet: its missing levels are made private, as
// the desktop's base-folder rules ask.
void CreateMissingLevels(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (folder.empty() || std::filesystem::is_directory(folder, ignored)) return;
  CreateMissingLevels(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

// The folder as registered: a relative one would name a different folder for every program
// that reads the registration, so it is taken against this program's working folder.
std::string AbsoluteFolder(const std::string& folderText) {
  if (folderText.empty() || folderText.front() == '/') return folderText;
  std::error_code error;
  const std::filesystem::path working = std::filesystem::current_path(error);
  if (error) ThrowIo(folderText, failure::kOpen, error.value());
  std::string folder = (working / folderText).lexically_normal().string();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void WriteValue(Registry& registry, const char* name, const std::string& value) {
  try {
    errno = 0;
    registry.WriteString(name, value);
  } catch (const RegistryError& e) {
    const int error = errno ? errno : EIO;
    throw Error(std::string(e.what()) + "\n" +
                setup::IoErrorText(Registry::DefaultStorePath().string(), failure::kSave, error));
  }
}

}  // namespace

Installer::Installer(std::filesystem::path sourceFolder) : sourceFolder_(std::move(sourceFolder)) {}

std::string Installer::FormCreate() {
  installed_ = false;
  return DefaultFolder();
}

std::optional<std::string> Installer::BrowseButtonClick() {
  std::optional<std::string> chosen;
  RunGuarded([&] { chosen = Ui().FolderName(""); });
  return chosen;
}

bool Installer::OKButtonClick(const std::string& folderText) {
  bool done = false;
  RunGuarded([&] { done = Install(folderText); });
  return done;
}

bool Installer::Install(const std::string& folderText) {
  // Only the default folder gets its missing levels; a typed one must exist but for VEL.
  if (folderText == DefaultFolder()) CreateMissingLevels(folderText);
  installDir_ = AbsoluteFolder(folderText) + kInstallFolderName;
  exePath_ = installDir_ + kFileSet[0].target;
  const std::string linkPath = setup::LinkPath();
  for (const DeliveredFile& file : kFileSet) {
    if (!CopyOneFile(installDir_ + file.target, SourcePath(sourceFolder_, file.source))) {
      return false;
    }
  }
  if (!RegisterFileType()) {
    Fail(text::kInstallFailed);
    return false;
  }
  if (!CreateShortcut(exePath_, installDir_, linkPath)) {
    Fail(text::kInstallFailed);
    return false;
  }
  for (const std::string& problem : setup::CreateCommandLinks(installDir_)) {
    Ui().Beep();
    Ui().Message(MessageKind::Warning, problem, Buttons::Ok);
  }
  installed_ = true;
  Ui().Beep();
  Ui().Message(MessageKind::Information,
               std::string(text::kInstallDone) + (setup::RefreshesAtOnce() ? text::kAtOnce : ""),
               Buttons::Ok);
  return true;
}

bool Installer::CopyOneFile(const std::string& target, const std::string& source) {
  // Only the last level is created: a missing parent means a mistyped folder.
  const std::string folder = FolderOf(target);
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored) && ::mkdir(folder.c_str(), 0755) != 0) {
    Fail(text::kFolderFailed);
    return false;
  }
  // Installing from the installation folder itself: the file is in place, and opening it for
  // writing would empty the source.
  if (SameFile(source, target)) return true;
  if (std::filesystem::exists(target, ignored) &&
      Ui().Message(MessageKind::Warning, target + text::kAlreadyThere, Buttons::YesNo) ==
          Answer::No) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, NameOf(target) + text::kNotCopied, Buttons::Ok);
    return false;
  }

  // The source is opened first, so a missing one leaves the target as it was. The copy goes
  // through a temporary file renamed over the target: a failure leaves the old program whole,
  // and a running VEL keeps the file it was started from.
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) ThrowIo(source, failure::kOpen, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) ThrowIo(source, failure::kOpen, errno);
  AtomicFile out;
  if (!out.Open(target)) ThrowIo(target, failure::kCreate, errno);
  if (!out.CopyWhole(in.get())) ThrowIo(target, failure::kWrite, errno);
  if (int error = in.Close()) ThrowIo(source, failure::kClose, error);
  if (!out.Commit(info.st_mode & 0777)) ThrowIo(target, failure::kWrite, errno);
  return true;
}

bool Installer::RegisterFileType() {
  struct Row {
    const char* key;
    const char* name;
    std::string data;
  };
  const Row rows[] = {
      {setup::kExtensionKey, "", setup::kFileTypeName},
      {setup::kFileTypeKey, "", setup::kFileTypeDescription},
      {setup::kFileTypeKey, kInstDirValue, installDir_},
      {setup::kIconKey, "", exePath_ + setup::kIconSuffix},
      {setup::kOpenCommandKey, "", exePath_ + setup::kOpenCommandSuffix},
  };
  Registry registry;
  for (const Row& row : rows) {
    if (!registry.OpenKey(row.key, true)) {
      Fail(text::kRegistryFailed);
      return false;
    }
    WriteValue(registry, row.name, row.data);
  }
  setup::InstallMimeType();
  return true;
}

bool Installer::CreateShortcut(const std::string& exePath, const std::string& workFolder,
                               const std::string& linkPath) {
  return setup::SaveDesktopEntry(exePath, workFolder, linkPath);
}

bool Installer::FormCloseQuery() {
  if (installed_) return true;
  return Ui().Message(MessageKind::Warning, text::kQuitUnfinished, Buttons::YesNo) == Answer::Yes;
}

}  // namespace vel
