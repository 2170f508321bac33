/*
 * Runs the ZIP writing and reading libraries in-process, and outside programs as child processes,
 * for the tests. The library callbacks are plain functions, so they reach their test through
 * file-level state: the writer's through a pointer that is set only while a run executes, the
 * reader's through a queue that lasts from one extraction to the next. Both password callbacks
 * take their answers from the front of a queue, so answers must be queued in the order the prompts
 * will come.
 */
#include "test_zip32_support.h"

#include <QProcess>
#include <QStringList>
#include <cstring>

namespace vel::test {

namespace {

ZipRun* current = nullptr;
std::deque<std::optional<std::string>> unzipAnswers;

int Print(const char* text, uint32_t size) {
  if (current) current->printed.append(text, size);
  return int(size);
}

// Returns 0 with a password in the buffer, 1 to refuse. A nullopt is used up like any other
// answer, so a later prompt gets the one after it. Long answers are cut to fit: with size 4,
// "abcdef" becomes "abc" and a terminator.
int AnswerPassword(std::deque<std::optional<std::string>>& answers, char* buffer, int size) {
  if (answers.empty()) return 1;
  auto answer = answers.front();
  answers.pop_front();
  if (!answer) return 1;
  std::strncpy(buffer, answer->c_str(), size_t(size) - 1);
  buffer[size - 1] = '\0';
  return 0;
}

int ZipPassword(char* buffer, int size, const char*, const char*) {
  ++current->passwordRequests;
  if (current->duringPrompt) current->duringPrompt();
  return AnswerPassword(current->passwords, buffer, size);
}

int UnzipPassword(void*, char* buffer, int size, const char*) {
  ++UnzipPasswords::requests;
  if (UnzipPasswords::duringPrompt) UnzipPasswords::duringPrompt();
  return AnswerPassword(unzipAnswers, buffer, size);
}

}  // namespace

int UnzipPasswords::requests = 0;
std::function<void()> UnzipPasswords::duringPrompt;

// Clears the hook and the count as well, so a test must set duringPrompt after this call, not
// before.
void UnzipPasswords::Install(std::deque<std::optional<std::string>> answers) {
  unzipAnswers = std::move(answers);
  requests = 0;
  duringPrompt = nullptr;
  UnZipSetPasswordCallback(UnzipPassword);
}

int ZipRun::Execute() {
  current = this;
  ZipCallbacks callbacks{Print, nullptr, ZipPassword, nullptr};
  ZpInit(&callbacks);
  ZipOptions options{};
  options.level = level;
  // The options and the file list point into this object's own strings, which must stay unchanged
  // until ZpArchive returns.
  options.rootFolder = root.empty() ? nullptr : root.data();
  options.recurse = recurse ? 1 : 0;
  options.encrypt = encrypt ? -1 : 0;
  options.aes = aes ? -1 : 0;
  options.deleteMembers = deleteMembers ? -1 : 0;
  options.repair = repair ? 2 : 0;
  options.quiet = quiet ? -1 : 0;
  options.noFolderEntries = -1;
  ZpSetOptions(&options);
  std::vector<char*> pointers;
  for (auto& name : names) pointers.push_back(name.data());
  ZipFileList list{int32_t(pointers.size()), archive.data(), pointers.data()};
  const int result = ZpArchive(list);
  current = nullptr;
  return result;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

Extracted ExtractMember(const std::string& archive, const std::string& member,
                        std::optional<uint32_t> bufferSize) {
  Extracted result;
  uint32_t size = 0;
  UnZipHandle handle = UnZipOpenArchive(nullptr, Quoted(archive).c_str(), 6389778);
  if (handle) {
    UnZipMemberInfo record{};
    if (UnZipFindFirst(handle, member.c_str(), &record) == 0) size = record.originalSize;
    UnZipCloseArchive(handle);
  }
  // Rounds up to a multiple of 128 strictly above the size: 0 gives 128, 127 gives 128, 128 gives
  // 256. A member that isn't found counts as size 0.
  const uint32_t capacity = bufferSize.value_or((size / 128 + 1) * 128);
  // Exactly the size given, so that a write past it shows under AddressSanitizer.
  std::vector<unsigned char> buffer(capacity);
  const std::string command =
      " -x -s --i -C   " + Quoted(archive) + "   \"/tmp/work/\"  " + Quoted(member);
  result.code =
      UnZipExtractMem(nullptr, command.c_str(), buffer.data(), capacity, nullptr, nullptr, nullptr);
  if (result.code == 0) {
    // A bufferSize below the member's size limits what is copied here.
    result.bytes.assign(reinterpret_cast<const char*>(buffer.data()), std::min(size, capacity));
  }
  return result;
}

std::vector<std::string> ListMembers(const std::string& archive, const std::string& pattern) {
  std::vector<std::string> names;
  UnZipHandle handle = UnZipOpenArchive(nullptr, Quoted(archive).c_str(), 6389778);
  // An archive that can't be opened gives the same empty list as a pattern without matches.
  if (!handle) return names;
  UnZipMemberInfo record{};
  for (int found = UnZipFindFirst(handle, pattern.c_str(), &record); found == 0;
       found = UnZipFindNext(handle, &record)) {
    names.emplace_back(record.name);
  }
  UnZipCloseArchive(handle);
  return names;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output, const std::string& workingDir) {
  QProcess process;
  QStringList args;
  for (const auto& a : arguments) args << QString::fromStdString(a);
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (!workingDir.empty()) process.setWorkingDirectory(QString::fromStdString(workingDir));
  process.start(QString::fromStdString(program), args);
  // A program that can't start or runs past 60 seconds gives -1 and leaves output untouched; a
  // crash also gives -1, but with its output filled in.
  if (!process.waitForFinished(60000)) return -1;
  if (output) *output = process.readAll().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace vel::test
