/*
 * Holds keys and values in memory and rewrites the whole text store after a change. The
 * constructor loads the file once; OpenKey then selects the current key, on which the value
 * methods work. Lookups use names folded to one ASCII case, while the spelling as written is kept
 * beside them for saving. Methods that change something copy the old state first and put it back
 * when Save fails, so a failed change does not linger in memory.
 */
#include "Registry.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "Paths.h"
#include "platform/AsciiText.h"
#include "platform/FileWrite.h"

namespace vel {
namespace {

// "\A\B" form: one leading backslash, none trailing.
std::string NormalizeKey(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (k.empty() || k.front() != '\\') k.insert(k.begin(), '\\');
  return k;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The store is read line by line, so a line break inside a value must not appear as such. It
    // is written as a backslash and n, and a real backslash is doubled to keep the two apart.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Reads a quoted text starting at pos; advances pos past its closing quote.
bool Unquote(const std::string& line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // Undoes Quote: the character after a backslash is taken as it is, except n. An escaped quote
    // therefore does not end the text.
    if (c == '\\' && pos + 1 < line.size()) {
      c = line[++pos];
      if (c == 'n') c = '\n';
    }
    out += c;
  }
  return false;
}

}  // namespace

std::filesystem::path Registry::DefaultStorePath() {
  return paths::ConfigHome() / "VEL" / "registry";
}

Registry::Registry(std::filesystem::path storePath) : storePath_(std::move(storePath)) { Load(); }

void Registry::Load() {
  std::ifstream in(storePath_, std::ios::binary);
  // A store that cannot be opened, as before the first save, leaves the registry empty rather than
  // failing.
  if (!in) return;
  std::string line;
  Key* key = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      std::string path = NormalizeKey(line.substr(1, line.size() - 2));
      // The pointer stays valid while later headers add keys, because std::map does not move its
      // elements. A repeated header goes on filling the same key.
      key = &keys_[ascii::Folded(path)];
      key->path = path;
      continue;
    }
    if (!key || line.empty()) continue;
    std::size_t pos = 0;
    std::string name, data;
    // The @ sign stands for the default value, so name stays empty.
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, pos, name)) {
      continue;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    if (!Unquote(line, pos, data)) continue;
    key->values[ascii::Folded(name)] = {name, data};
  }
}

bool Registry::Save() const {
  std::error_code ec;
  // The error code is not examined here: without the folder the temporary file cannot be created,
  // and Open reports that.
  std::filesystem::create_directories(storePath_.parent_path(), ec);
  std::ostringstream out;
  for (const auto& [folded, key] : keys_) {
    out << '[' << key.path << "]\n";
    for (const auto& [foldedName, value] : key.values) {
      out << (value.first.empty() ? std::string("@") : Quote(value.first)) << '='
          << Quote(value.second) << '\n';
    }
    out << '\n';
  }
  const std::string text = out.str();
  AtomicFile file;
  return file.Open(storePath_) && file.Write(text) && file.Commit();
}

bool Registry::OpenKey(const std::string& key, bool canCreate) {
  const std::string path = NormalizeKey(key);
  if (keys_.count(ascii::Folded(path))) {
    current_ = ascii::Folded(path);
    return true;
  }
  if (!canCreate) return false;
  const auto before = keys_;
  // Adds every level from the outermost down: for \VEL\Settings the first pass cuts at position 4
  // and adds \VEL, the second finds no further backslash and adds the whole path. Levels already
  // present keep their spelling and values.
  for (std::size_t pos = 1; pos != std::string::npos;) {
    pos = path.find('\\', pos + 1);
    std::string part = path.substr(0, pos);
    Key& k = keys_[ascii::Folded(part)];
    if (k.path.empty()) k.path = part;
  }
  if (!Save()) {
    keys_ = before;
    return false;
  }
  current_ = ascii::Folded(path);
  return true;
}

void Registry::CloseKey() { current_.reset(); }

bool Registry::ValueExists(const std::string& name) const {
  if (!current_) return false;
  auto it = keys_.find(*current_);
  return it != keys_.end() && it->second.values.count(ascii::Folded(name));
}

std::string Registry::ReadString(const std::string& name) const {
  if (!current_) return {};
  auto it = keys_.find(*current_);
  if (it == keys_.end()) return {};
  auto v = it->second.values.find(ascii::Folded(name));
  return v == it->second.values.end() ? std::string() : v->second.second;
}

void Registry::WriteString(const std::string& name, const std::string& value) {
  if (!current_ || !keys_.count(*current_)) {
    throw RegistryError("レジストリーに値 " + name + " を書き込めません。");
  }
  Key& key = keys_[*current_];
  // Copying this key's values is enough to undo the change, as no other key is touched.
  const auto before = key.values;
  key.values[ascii::Folded(name)] = {name, value};
  if (!Save()) {
    key.values = before;
    throw RegistryError("レジストリーに値 " + (name.empty() ? std::string("(既定)") : name) +
                        " を書き込めません。");
  }
}

bool Registry::KeyExists(const std::string& key) const {
  return keys_.count(ascii::Folded(NormalizeKey(key))) > 0;
}

bool Registry::DeleteKey(const std::string& key) {
  const std::string folded = ascii::Folded(NormalizeKey(key));
  const auto before = keys_;
  bool found = false;
  for (auto it = keys_.begin(); it != keys_.end();) {
    // The added backslash limits the prefix match to real subkeys: deleting \VEL takes
    // \VEL\Settings with it but leaves \VELX.
    if (it->first == folded || it->first.rfind(folded + "\\", 0) == 0) {
      it = keys_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  if (!found) return false;
  if (!Save()) {
    keys_ = before;
    return false;
  }
  // The current key may have been in the deleted branch; with it reset, reads give empty text and
  // WriteString throws until another key is opened.
  if (current_ && !keys_.count(*current_)) current_.reset();
  return true;
}

void WriteUserSetting(const std::string& name, const std::string& value) {
  // A fresh instance loads the stored keys first, so the rewrite of the whole file carries the
  // other settings along.
  Registry registry;
  if (!registry.OpenKey(kUserSettingsKey, true)) throw RegistryError("設定を保存できません。");
  registry.WriteString(name, value);
}

}  // namespace vel
