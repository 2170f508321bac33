#pragma once
// What the installer's window does, apart from arranging its controls: every question and
// message goes through vel::Ui(), so a test can drive a whole installation.
#include <filesystem>
#include <optional>
#include <string>

namespace vel {

class Installer {
 public:
  // SourceFolder holds the delivered files (the distribution folder).
  explicit Installer(std::filesystem::path sourceFolder);

  // The folder box's first text: the per-user data folder.
  std::string FormCreate();
  // The folder the user chose in a chooser opened with no preset folder, or nullopt when the
  // chooser was cancelled.
  std::optional<std::string> BrowseButtonClick();
  // One installation from the folder box's text. True when it completed and the window is
  // to close; errors have been shown.
  bool OKButtonClick(const std::string& folderText);
  // Whether the window may close.
  bool FormCloseQuery();

  // False means the installation must stop, the user having been told why. Input/output
  // failures throw vel::Error.
  bool CopyOneFile(const std::string& target, const std::string& source);
  // False after a key that fails to open; a value that cannot be written throws vel::Error.
  bool RegisterFileType();
  // True exactly when the desktop entry was saved.
  bool CreateShortcut(const std::string& exePath, const std::string& workFolder,
                      const std::string& linkPath);

  bool Installed() const { return installed_; }
  const std::string& InstallDir() const { return installDir_; }
  const std::string& ExePath() const { return exePath_; }

 private:
  bool Install(const std::string& folderText);

  std::filesystem::path sourceFolder_;
  std::string installDir_;
  std::string exePath_;
  bool installed_ = false;
};

}  // namespace vel
