#pragma once
// The zip command driver: turns one zip command line ("options, archive path, root folder,
// file names") into the records the writing library takes, runs it, and routes the library's
// callbacks to the user (password dialog, notice window).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip32/Zip32.h"

namespace vel {

// The records of one run together with the texts they point to; they live as long as the run.
class ZipRun {
 public:
  ZipRun();
  ZipRun(const ZipRun&) = delete;
  ZipRun& operator=(const ZipRun&) = delete;

  ZipOptions Options{};
  ZipFileList FileList{};

  // Stores a text the records point to and returns its lasting copy.
  char* Keep(std::string text);
  // Appends one file name to FileList (names beyond the limit are dropped).
  void AddFileName(std::string name);

 private:
  std::deque<std::string> texts_;
  std::vector<char*> names_;
};

inline constexpr int kMaxZipFileNames = 1024;

// Runs one command; returns the library's result (0 = success). Raises vel::Error when an
// option is wrong; the library is then not run.
int RunZip(const std::string& CommandLine);
// Whether the password the next RunZip asks, if it asks one, protects the archive for the
// first time: the user then types it twice.
void AskNewZipPassword(bool isNew);
// major * 100 + minor * 10 + patch of the writing library.
int ZipVersionNumber();
// Cuts the next token (quoted or up to a space) off Rest.
void CutToken(std::string& Rest, std::string& Token);
// Fills Run from the command line; sets the run's encrypt, quiet and password state.
// -e encrypts with the traditional cipher, -E with AES-256 (which only 7-Zip and other
// modern tools read; -E implies -e), -P PASSWORD gives the password instead of asking.
void ParseZipCommand(const std::string& CommandLine, ZipRun& Run);

int ZipPrintCallback(const char* Text, uint32_t Size);
char* ZipCommentCallback(char** Comment);
int ZipPasswordCallback(char* Buffer, int Size, const char* Prompt, const char* Name);

// Forgets the password, encrypt and quiet state of the last run (the start of every run).
void ResetZipRunState();
// Why the last run stopped when it told that itself (a password over the limit), once.
std::optional<std::string> TakeZipRunRefusal();
// Drops library output not yet moved to the notice window; the program calls it at exit.
void ClearZipPendingOutput();
const std::string& ZipPendingOutput();

// For tests: the command line of the last RunZip.
const std::string& LastZipCommandLine();

}  // namespace vel
