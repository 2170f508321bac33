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

std::string MimePackageText() {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
             "  <mime-type type=\"") +
         kMimeType +
         "\">\n"
         "    <comment>VEL diary</comment>\n"
         "    <comment xml:lang=\"ja\">VEL 日記</comment>\n"
         "    <sub-class-of type=\"application/zip\"/>\n"
         "    <glob pattern=\"*.VEL\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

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

void RefreshMimeDatabase() { RunTool("update-mime-database", paths::DataHome() / "mime"); }
void RefreshDesktopDatabase() { RunTool("update-desktop-database", ProgramsFolder()); }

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
         "Categories=Office;\n";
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

void InstallMimeType() {
  const std::filesystem::path package = MimePackagePath();
  int error = CreateFolders(package.parent_path());
  if (error)
    throw Error(IoErrorText(package.parent_path().string(), "作成できませんでした", error));
  error = WriteFileWhole(package, MimePackageText(), kPublicFileMode);
  if (error) throw Error(IoErrorText(package.string(), "保存できませんでした", error));
  RefreshMimeDatabase();
}

void RemoveMimeType() {
  std::error_code ignored;
  if (std::filesystem::remove(MimePackagePath(), ignored)) RefreshMimeDatabase();
}

}  // namespace vel::setup
