#pragma once
// The reading library's entry points as the archive operations call them. Tests replace single
// entries to reach answers a sound library never gives (a busy library, a failed close).
#include <string>

#include "archive/unzip32/UnZip32.h"

namespace vel {

struct UnZipCalls {
  decltype(&::UnZipCheckArchive) CheckArchive = &::UnZipCheckArchive;
  decltype(&::UnZipOpenArchive) OpenArchive = &::UnZipOpenArchive;
  decltype(&::UnZipFindFirst) FindFirst = &::UnZipFindFirst;
  decltype(&::UnZipFindNext) FindNext = &::UnZipFindNext;
  decltype(&::UnZipCloseArchive) CloseArchive = &::UnZipCloseArchive;
  decltype(&::UnZipGetRunning) GetRunning = &::UnZipGetRunning;
  decltype(&::UnZipExtractChunks) ExtractChunks = &::UnZipExtractChunks;
};

// The entries in use; a default-constructed UnZipCalls puts back the library's own.
UnZipCalls& UnZipLibrary();

// For tests: the extraction text of the last ExtractDayToStream.
const std::string& LastExtractionCommand();

// The message for an extraction result other than 0.
const char* ExtractionErrorMessage(int code);

}  // namespace vel
