// Adding, replacing and deleting members through libzip, which writes the new archive to a
// temporary file beside the old one and renames it over the old one only when complete.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/unzip32/ZipFormat.h"
#include "archive/zip32/AtomicFile.h"
#include "archive/zip32/Run.h"

namespace vel::zip {

namespace fs = std::filesystem;

namespace {

// 80 characters and the NUL, as the program's password dialog gives them.
constexpr int kPasswordBufferSize = 81;

struct FileToAdd {
  std::string path;
  std::string memberName;
  bool operator<(const FileToAdd& other) const { return memberName < other.memberName; }
};

// A member name never climbs out of the folder it is extracted to, and never starts at "/".
std::string CleanMemberName(const std::string& relative) {
  std::string clean;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t slash = std::min(relative.find('/', at), relative.size());
    const std::string part = relative.substr(at, slash - at);
    if (!part.empty() && part != "." && part != "..") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    at = slash + 1;
  }
  return clean;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links, as reading the file will
}

void CollectName(const Run& run, const std::string& name, std::vector<FileToAdd>& files) {
  const size_t slash = name.rfind('/');
  const std::string folderPart = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string prefix = (folderPart.empty() || folderPart[0] != '/') ? run.rootFolder : "";
  const fs::path folder = prefix + folderPart;
  const fs::path scanFolder = folder.empty() ? fs::path(".") : folder;
  auto add = [&](const fs::path& file, const std::string& relative) {
    std::string member = CleanMemberName(folderPart + relative);
    if (run.junkPaths) member = fs::path(member).filename().string();
    if (!member.empty()) files.push_back({file.string(), member});
  };
  auto matches = [&](const fs::path& file) {
    return zipfmt::MatchName(pattern, file.filename().string(), false, true);
  };
  std::error_code ec;
  if (run.recurse != 0) {
    fs::recursive_directory_iterator it(scanFolder, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (IsRegularFile(it->path()) && matches(it->path())) {
        add(it->path(), it->path().lexically_relative(scanFolder).generic_string());
      }
    }
  } else if (zipfmt::HasWildcard(pattern)) {
    fs::directory_iterator it(scanFolder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (IsRegularFile(it->path()) && matches(it->path())) {
        add(it->path(), it->path().filename().string());
      }
    }
  } else if (IsRegularFile(scanFolder / pattern)) {
    add(scanFolder / pattern, pattern);
  }
}

std::vector<FileToAdd> CollectFiles(const Run& run) {
  std::vector<FileToAdd> files;
  for (const auto& name : run.names) CollectName(run, name, files);
  std::stable_sort(files.begin(), files.end());
  files.erase(
      std::unique(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.memberName == b.memberName; }),
      files.end());
  return files;
}

// Asks for the password and its confirmation. Nothing of either is kept beyond `password`.
int AskPassword(const Run& run, std::string& password) {
  if (!run.callbacks.password) return ZIP32_ERROR_PASSWORD;
  char first[kPasswordBufferSize] = {};
  char second[kPasswordBufferSize] = {};
  int result = 0;
  const char* archive = run.archivePath.c_str();
  if (run.callbacks.password(first, kPasswordBufferSize, "Enter password: ", archive) != 0) {
    result = ZIP32_ERROR_PASSWORD;
  } else if ((first[kPasswordBufferSize - 1] = '\0', first[0] == '\0')) {
    result = ZIP32_ERROR_PASSWORD_EMPTY;
  } else if (run.callbacks.password(second, kPasswordBufferSize, "Verify password: ", archive) !=
             0) {
    result = ZIP32_ERROR_PASSWORD;
  } else if ((second[kPasswordBufferSize - 1] = '\0', strcmp(first, second) != 0)) {
    result = ZIP32_ERROR_PASSWORD_MISMATCH;
  } else {
    password = first;
  }
  explicit_bzero(first, sizeof first);
  explicit_bzero(second, sizeof second);
  return result;
}

int OpenErrorCode(int zipError) {
  switch (zipError) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
      return ZIP32_ERROR_NOT_ZIP;
    case ZIP_ER_MEMORY:
      return ZIP32_ERROR_MEMORY;
    default:
      return ZIP32_ERROR_OPEN;
  }
}

int CloseErrorCode(int zipError) {
  switch (zipError) {
    case ZIP_ER_READ:
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT:
    case ZIP_ER_CHANGED:
      return ZIP32_ERROR_READ_FILE;
    case ZIP_ER_MEMORY:
      return ZIP32_ERROR_MEMORY;
    default:
      return ZIP32_ERROR_WRITE;
  }
}

std::string ZipErrorText(int zipError) {
  zip_error_t error;
  zip_error_init_with_code(&error, zipError);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

int Open(const Run& run, int flags, Archive& archive) {
  int error = 0;
  archive.reset(zip_open(run.archivePath.c_str(), flags, &error));
  if (archive) return 0;
  run.Report("zip error: " + run.archivePath + ": " + ZipErrorText(error) + "\n");
  return OpenErrorCode(error);
}

int Close(const Run& run, Archive& archive) {
  if (zip_close(archive.get()) == 0) {
    archive.release();
    return 0;
  }
  const int error = zip_error_code_zip(zip_get_error(archive.get()));
  run.Report("zip error: " + std::string(zip_strerror(archive.get())) + "\n");
  return CloseErrorCode(error);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string RawName(zip_t* za, zip_uint64_t index) {
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
  return name ? name : "";
}

// The member a name means: the same bytes, else the same but for ASCII case.
zip_int64_t Locate(zip_t* za, const std::string& name) {
  const zip_int64_t exact = zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW);
  return exact >= 0 ? exact : zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
}

zip_uint64_t LiveMembers(zip_t* za) {
  zip_uint64_t live = 0;
  zip_stat_t st;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0) ++live;
  }
  return live;
}

int StageFile(const Run& run, zip_t* za, const FileToAdd& file, const std::string& password) {
  // Catch an unreadable file now rather than deep inside zip_close.
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    run.Report("zip error: cannot read " + file.path + ": " + strerror(errno) + "\n");
    return ZIP32_ERROR_READ_FILE;
  }
  close(fd);
  zip_source_t* source = zip_source_file(za, file.path.c_str(), 0, 0);
  if (!source) return ZIP32_ERROR_READ_FILE;
  zip_int64_t index = Locate(za, file.memberName);
  if (index >= 0) {
    if (zip_file_replace(za, zip_uint64_t(index), source, 0) != 0 ||
        (RawName(za, zip_uint64_t(index)) != file.memberName &&
         zip_file_rename(za, zip_uint64_t(index), file.memberName.c_str(), ZIP_FL_ENC_GUESS) !=
             0)) {
      zip_source_free(source);
      return ZIP32_ERROR_WRITE;
    }
  } else {
    index = zip_file_add(za, file.memberName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      return ZIP32_ERROR_WRITE;
    }
  }
  const auto at = zip_uint64_t(index);
  const zip_int32_t method = run.level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  if (zip_set_file_compression(za, at, method, zip_uint32_t(run.level)) != 0) {
    return ZIP32_ERROR_WRITE;
  }
  if (run.encrypt && zip_file_set_encryption(za, at, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0) {
    return ZIP32_ERROR_WRITE;
  }
  return 0;
}

// "  adding: NAME (deflated 42%)" for each member written, read back from the new archive.
void ReportAdded(const Run& run, const std::vector<FileToAdd>& files) {
  if (run.quiet || !run.callbacks.print) return;
  int error = 0;
  Archive archive(zip_open(run.archivePath.c_str(), ZIP_RDONLY, &error));
  if (!archive) return;
  for (const auto& file : files) {
    zip_stat_t st;
    std::string detail;
    if (zip_stat(archive.get(), file.memberName.c_str(), ZIP_FL_ENC_RAW, &st) == 0) {
      uint64_t stored = st.comp_size;
      if (st.encryption_method != ZIP_EM_NONE && stored >= zipfmt::kEncryptionHeaderSize) {
        stored -= zipfmt::kEncryptionHeaderSize;
      }
      const int saved = st.size == 0 || stored >= st.size ? 0 : int(100 - stored * 100 / st.size);
      detail = st.comp_method == ZIP_CM_STORE ? " (stored " : " (deflated ";
      detail += std::to_string(saved) + "%)";
    }
    run.Report("  adding: " + file.memberName + detail + "\n");
  }
}

}  // namespace

int WriteEmptyArchive(const std::string& path) {
  std::string end;
  zipfmt::Put32(end, zipfmt::kEndSig);
  end.append(zipfmt::kEndSize - 4, '\0');
  AtomicFile file;
  if (!file.Open(path) || !file.Write(end.data(), end.size()) || !file.Commit()) {
    return ZIP32_ERROR_WRITE;
  }
  return 0;
}

int RunAdd(const Run& run) {
  const std::vector<FileToAdd> files = CollectFiles(run);
  if (files.empty()) {
    // Nothing new to store: the archive keeps what it holds, and a new one starts empty.
    run.Report("  nothing to add\n");
    if (!Exists(run.archivePath)) return WriteEmptyArchive(run.archivePath);
    Archive archive;
    return Open(run, ZIP_RDONLY, archive);
  }
  std::string password;
  if (run.encrypt) {
    if (const int result = AskPassword(run, password); result != 0) return result;
  }
  Archive archive;
  int result = Open(run, ZIP_CREATE, archive);
  for (size_t i = 0; result == 0 && i < files.size(); ++i) {
    result = StageFile(run, archive.get(), files[i], password);
  }
  if (result == 0) result = Close(run, archive);
  // libzip keeps its own copy of the password until the archive is gone.
  archive.reset();
  explicit_bzero(password.data(), password.size());
  if (result == 0) ReportAdded(run, files);
  return result;
}

int RunDelete(const Run& run) {
  Archive archive;
  if (const int result = Open(run, 0, archive); result != 0) return result;
  zip_t* za = archive.get();
  std::set<zip_uint64_t> doomed;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (const auto& name : run.names) {
    if (!zipfmt::HasWildcard(name)) {
      if (const zip_int64_t index = Locate(za, name); index >= 0)
        doomed.insert(zip_uint64_t(index));
      continue;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
      const std::string member = RawName(za, zip_uint64_t(i));
      if (zipfmt::MatchName(name, member, true, IsValidUtf8(member)))
        doomed.insert(zip_uint64_t(i));
    }
  }
  if (doomed.empty()) {
    run.Report("zip warning: nothing matched, nothing deleted\n");
    return ZIP32_ERROR_NO_MATCH;
  }
  for (zip_uint64_t index : doomed) {
    run.Report("deleting: " + RawName(za, index) + "\n");
    if (zip_delete(za, index) != 0) return ZIP32_ERROR_WRITE;
  }
  // libzip would remove the file altogether; an empty diary is still a diary.
  if (LiveMembers(za) == 0) {
    archive.reset();
    return WriteEmptyArchive(run.archivePath);
  }
  return Close(run, archive);
}

}  // namespace vel::zip
