#pragma once
// A fresh per-user home for each test: its own XDG folders, a distribution folder with the
// delivered files, and a parent folder to install into.
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace vel::test {

struct SetupHome {
  SetupHome();  // points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME here
  std::filesystem::path Home() const { return root / "home"; }
  // ~/.local/bin, where the command links go.
  std::filesystem::path Commands() const { return Home() / ".local/bin"; }
  std::filesystem::path Config() const { return root / "config"; }
  std::filesystem::path Data() const { return root / "data"; }
  std::filesystem::path Dist() const { return root / "dist"; }
  std::filesystem::path Parent() const { return root / "parent"; }
  // Parent()/VEL, where an installation into Parent() goes.
  std::filesystem::path InstallDir() const { return Parent() / "VEL"; }
  std::string DesktopEntry() const;  // the entry's path

  // A registration value, or nullopt when its key is missing.
  static std::optional<std::string> Value(const std::string& key, const std::string& name);

  TempDir root;
};

// The delivered files: source name, installed name, contents.
struct Delivered {
  const char* source;
  const char* target;
};
inline constexpr Delivered kDelivered[] = {{"VEL", "VEL"},
                                           {"Purgo", "Purgo"},
                                           {"vel-cli", "vel-cli"},
                                           {"VEL.txt", "VEL.TXT"},
                                           {"Vel.hlp", "Vel.hlp"},
                                           {"Vel.cnt", "Vel.cnt"},
                                           {"libzip32.so", "libzip32.so"},
                                           {"libunzip32.so", "libunzip32.so"}};
inline constexpr int kDeliveredCount = static_cast<int>(std::size(kDelivered));
std::string ContentsOf(const char* source);

}  // namespace vel::test
