#include "Integration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "Registration.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"

namespace vel::setup {
namespace {

constexpr int kToolTimeoutMs = 30000;

// A string value of a desktop entry: no line break may end the line early.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One Exec argument. Quoted only when a reserved character needs it, so that blanks, quotes,
// "$" or "%" in a folder name stay part of the path, while a plain path stays plain for
// launchers that take the first word as it stands (xdg-open without a known desktop).
std::string ExecArgument(const std::string& path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = path.find_first_of(kReserved) != std::string::npos;
  std::string out = quote ? "\"" : "";
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return quote ? out + "\"" : out;
}

constexpr const char* kMimeTool = "update-mime-database";
constexpr const char* kDesktopTool = "update-desktop-database";

// Refreshes a desktop cache when its tool is installed; the result is not examined, as a
// missing cache only delays what the desktop notices.
void RunTool(const char* tool, const std::filesystem::path& folder) {
  const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
  if (program.isEmpty()) return;
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, QStringList{QString::fromStdString(folder.string())});
  if (!process.waitForStarted(kToolTimeoutMs)) return;
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    process.waitForFinished(kToolTimeoutMs);
  }
}

void RefreshMimeDatabase() { RunTool(kMimeTool, paths::DataHome() / "mime"); }
void RefreshDesktopDatabase() { RunTool(kDesktopTool, ProgramsFolder()); }

int CreateFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

}  // namespace

std::string IoErrorText(const std::string& path, const std::string& failure, int error) {
  return path + " を" + failure + "。\n" + std::strerror(error);
}

std::string DesktopEntryText(const std::string& exePath, const std::string& workFolder,
                             const std::string& iconFile) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.0\n"
             "Name=VEL\n"
             "GenericName=Diary\n"
             "GenericName[ja]=日記\n"
             "Comment=Diary and day planner\n"
             "Comment[ja]=日記と一日の予定\n") +
         "Exec=" + EscapeValue(ExecArgument(exePath)) + " %f\n" +
         "Path=" + EscapeValue(workFolder) + "\n" + "Icon=" + EscapeValue(iconFile) + "\n" +
         "Terminal=false\n"
         "MimeType=" +
         kMimeType +
         ";\n"
         "Categories=Office;\n"
         // VEL's windows are of the class VEL (its application name), whatever its version.
         "StartupWMClass=VEL\n";
}

bool SaveDesktopEntry(const std::string& exePath, const std::string& workFolder,
                      const std::string& linkPath) {
  const std::filesystem::path icon = IconPath();
  if (CreateFolders(icon.parent_path()) == 0) WriteFileWhole(icon, IconSvg(), kPublicFileMode);
  const std::filesystem::path link(linkPath);
  if (link.has_parent_path() && CreateFolders(link.parent_path()) != 0) return false;
  if (WriteFileWhole(linkPath, DesktopEntryText(exePath, workFolder, icon.string()),
                     kPublicFileMode) != 0) {
    return false;
  }
  RefreshDesktopDatabase();
  return true;
}

void RemoveEmptyFolders(const std::filesystem::path& folder, const std::filesystem::path& top) {
  const auto normal = [](const std::filesystem::path& p) {
    const std::filesystem::path n = p.lexically_normal();
    return n.has_filename() ? n : n.parent_path();
  };
  const std::filesystem::path limit = normal(top);
  std::error_code ignored;
  for (std::filesystem::path level = normal(folder);; level = level.parent_path()) {
    const std::filesystem::path below = level.lexically_relative(limit);
    if (below.empty() || below == "." || *below.begin() == "..") return;
    // remove() refuses a folder that holds anything, which ends the walk.
    if (!std::filesystem::remove(level, ignored)) return;
  }
}

void RemoveDesktopEntry(const std::string& linkPath) {
  std::error_code ignored;
  // The desktop's own icon cache, when there is one, keeps its folder.
  if (std::filesystem::remove(IconPath(), ignored))
    RemoveEmptyFolders(IconPath().parent_path(), paths::DataHome());
  // A cache is refreshed only for a change, so a clean system stays untouched.
  if (std::filesystem::remove(linkPath, ignored)) RefreshDesktopDatabase();
}

bool RefreshesAtOnce() {
  return !QStandardPaths::findExecutable(QString::fromLatin1(kMimeTool)).isEmpty() &&
         !QStandardPaths::findExecutable(QString::fromLatin1(kDesktopTool)).isEmpty();
}

std::vector<std::string> CreateCommandLinks(const std::filesystem::path& installDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  const fs::path folder = CommandFolder();
  if (int error = CreateFolders(folder)) {
    problems.push_back(IoErrorText(folder.string(), "作成できませんでした", error));
    return problems;
  }
  for (const char* name : kCommandNames) {
    const fs::path link = folder / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(link, error);
    if (fs::exists(status) && !fs::is_symlink(status)) {
      problems.push_back(IoErrorText(link.string(), "リンクにできませんでした", EEXIST));
      continue;
    }
    // A new link renamed over the old one, so that the command never goes missing.
    const fs::path temporary = folder / (std::string(".") + name + ".vel-link");
    fs::remove(temporary, error);
    fs::create_symlink(installDir / name, temporary, error);
    if (!error) fs::rename(temporary, link, error);
    if (error) {
      const int reason = error.value();
      fs::remove(temporary, error);
      problems.push_back(IoErrorText(link.string(), "作成できませんでした", reason));
    }
  }
  return problems;
}

void RemoveCommandLinks(const std::vector<std::filesystem::path>& folders) {
  namespace fs = std::filesystem;
  for (const char* name : kCommandNames) {
    const fs::path link = CommandFolder() / name;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) continue;
    const fs::path target = fs::read_symlink(link, error).lexically_normal();
    for (const fs::path& folder : folders) {
      if (folder.empty() || target != (folder / name).lexically_normal()) continue;
      fs::remove(link, error);
      break;
    }
  }
}

void InstallMimeType() {
  const std::filesystem::path package = MimePackagePath();
  int error = CreateFolders(package.parent_path());
  if (error)
    throw Error(IoErrorText(package.parent_path().string(), "作成できませんでした", error));
  error = WriteFileWhole(package, MimePackageXml(), kPublicFileMode);
  if (error) throw Error(IoErrorText(package.string(), "保存できませんでした", error));
  RefreshMimeDatabase();
}

void RemoveMimeType() {
  std::error_code ignored;
  if (std::filesystem::remove(MimePackagePath(), ignored)) RefreshMimeDatabase();
}

}  // namespace vel::setup
