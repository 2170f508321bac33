#pragma once
// The one reader of a ZIP archive's structure: the end record (and the ZIP64 end record and
// its locator), the central directory, and bytes in front of the archive. Reading, updating
// and repair all take an archive's shape from here, so that what reads can be written and
// repaired, and what one refuses as damaged the others refuse too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zipformat/ZipFormat.h"

namespace vel::zipfmt {

// One record of the central directory, with ZIP64 values already applied.
struct Entry {
  std::string name;  // as stored
  uint16_t madeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t externalAttributes = 0;
  uint64_t compressedSize = 0;
  uint64_t originalSize = 0;
  uint64_t localHeaderOffset = 0;  // in the file: bytes in front of the archive included
  size_t recordAt = 0;             // the record's bytes within Structure::central
  size_t recordSize = 0;
  // Where the stored header offset sits within the record: the plain field, or 8 bytes
  // inside the ZIP64 extra field when the plain one is full.
  size_t offsetFieldAt = central::kLocalHeaderOffset;
  bool utf8() const;
  // Whether it holds a plain file: no folder, link or device, as the attributes of the system
  // that wrote it say.
  bool regularFile() const;
};

// Parses the central record at p (available bytes from there). False when it is not a whole,
// sound record (a ZIP64 value the record promises and lacks makes it unsound).
bool ParseCentralRecord(const unsigned char* p, size_t available, Entry& entry);

struct Structure {
  uint64_t fileSize = 0;
  uint64_t leading = 0;       // what every stored offset is short by (bytes in front)
  uint64_t centralStart = 0;  // in the file; member data ends here
  uint64_t centralSize = 0;
  uint64_t endAt = 0;  // the plain end record
  bool zip64End = false;
  std::string comment;
  std::string central;  // the directory's bytes
  std::vector<Entry> entries;
  // Two members whose names are equal but for ASCII case: one name stored twice, which every
  // reader takes differently. Reads and writes call the archive damaged; repair keeps the copy
  // the directory lists last.
  bool duplicateNames = false;
};

enum class StructureStatus { Ok, NotArchive, Damaged, ReadFailed };

// Reads the structure of the archive open at fd. NotArchive: no end record, or one of a
// spanned archive. Damaged: the end records and the directory disagree (records that do not
// fill the directory's stated size exactly, a count that differs from the records, a
// directory outside the file, members in front of the archive that it leaves out). May throw
// std::bad_alloc.
StructureStatus ReadStructure(int fd, uint64_t fileSize, Structure& out);

}  // namespace vel::zipfmt
