#pragma once
// A per-user stand-in for HKEY_CLASSES_ROOT: keys by full path ("\VEL_FILE\shell\open\command"),
// each with a default value (empty name) and named string values. Names compare without
// regard to ASCII case, as the Windows registry does. Every change is written to the store
// file at once, atomically.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace vel {

// VEL's own settings in the store, apart from the registration.
inline constexpr const char* kUserSettingsKey = "\\VEL\\Settings";

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Registry {
 public:
  // The store file: $XDG_CONFIG_HOME/VEL/registry.
  static std::filesystem::path DefaultStorePath();

  explicit Registry(std::filesystem::path storePath = DefaultStorePath());

  // Makes Key the current key. Without CanCreate a missing key fails; with it the key and
  // its missing parents are created and stored. False when the key cannot be opened.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  // Values of the current key; an empty name is the default value.
  bool ValueExists(const std::string& name) const;
  // Empty when the value is missing.
  std::string ReadString(const std::string& name) const;
  // Throws RegistryError when no key is open or the store cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  // Deletes a key with every key below it; false when it did not exist or the store could
  // not be written.
  bool DeleteKey(const std::string& key);
  bool KeyExists(const std::string& key) const;

 private:
  struct Key {
    std::string path;  // as first written
    std::map<std::string, std::pair<std::string, std::string>>
        values;  // folded name -> (name, data)
  };
  void Load();
  bool Save() const;

  std::filesystem::path storePath_;
  std::map<std::string, Key> keys_;  // folded path -> key
  std::optional<std::string> current_;
};

// Writes one value of VEL's own settings (kUserSettingsKey) in the default store; throws
// RegistryError when it cannot.
void WriteUserSetting(const std::string& name, const std::string& value);

}  // namespace vel
