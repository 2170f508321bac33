#pragma once
// Extraction of one member into the caller's buffer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/unzip32/Directory.h"
#include "archive/unzip32/UnZip32.h"
#include "platform/Secret.h"

namespace vel::unzip {

// Supplies passwords for an encrypted member, as the user typed them (UTF-8): the next one to
// try, or nullopt when there is none left (the user cancelled or ran out of tries). Told which
// one worked. Each is tried in the byte forms of FormsToTry.
class PasswordSource {
 public:
  virtual ~PasswordSource() = default;
  virtual std::optional<Secret> Next(const std::string& memberName) = 0;
  virtual void Worked(const Secret& password) = 0;
};

// 0 or one of the UNZIP_ERROR_ codes. Never writes more than bufferSize bytes.
int ExtractMember(const Directory& dir, const Member& member, unsigned char* buffer,
                  uint32_t bufferSize, PasswordSource& passwords);

// Hands the member's bytes to sink as UnZipExtractChunks describes; 0 or one of the codes.
int ExtractMemberChunks(const Directory& dir, const Member& member, UnZipChunkFn sink,
                        void* context, PasswordSource& passwords);

}  // namespace vel::unzip
