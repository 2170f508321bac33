#pragma once
/* The reading ZIP library: check and open an archive, enumerate its members, extract one
   member into the caller's buffer. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UNZIP32_API __attribute__((visibility("default")))

/* The 558-byte member record. */
#pragma pack(push, 1)
typedef struct {
  uint32_t originalSize;   /* offset 0: uncompressed size */
  uint32_t compressedSize; /* 4 */
  uint16_t ratio;          /* 8: compressed per mille of original */
  uint16_t dosDate;        /* 10 */
  uint16_t dosTime;        /* 12 */
  uint32_t crc;            /* 14 */
  uint32_t attributes;     /* 18: external attributes */
  uint16_t method;         /* 22: compression method */
  uint16_t flags;          /* 24: general purpose flags; bit 0 = encrypted */
  char name[513];          /* 26: member name as stored, NUL-terminated */
  char methodName[8];      /* 539: "Stored", "Deflate", ... NUL-terminated */
  char reserved[11];       /* 547 */
} UnZipMemberInfo;
#pragma pack(pop)

typedef void* UnZipHandle; /* 0 = none */

/* Asked for the password of an encrypted member: fills buffer (at most size bytes with its
   NUL) and returns 0, or returns non-zero when the user gives none. Host is what the
   program passed to UnZipOpenArchive / UnZipExtractMem. */
typedef int (*UnZipPasswordFn)(void* host, char* buffer, int size, const char* memberName);

/* Extraction results besides 0. */
enum {
  UNZIP_ERROR_DISK_FULL = 0x8005,
  UNZIP_ERROR_READ_ONLY = 0x8006,
  UNZIP_ERROR_SKIPPED = 0x8007,
  UNZIP_ERROR_FILE_TYPE = 0x8008,
  UNZIP_ERROR_METHOD = 0x8009,
  UNZIP_ERROR_PASSWORD = 0x800A,
  UNZIP_ERROR_VERSION = 0x800B,
  UNZIP_ERROR_CHECKSUM = 0x800C,
  UNZIP_ERROR_FILE_OPEN = 0x800D,
  UNZIP_ERROR_NEWER = 0x800E,
  UNZIP_ERROR_NOT_FOUND = 0x800F,
  UNZIP_ERROR_EXISTS = 0x8010,
  UNZIP_ERROR_TOO_MANY = 0x8011,
  UNZIP_ERROR_MAKE_FOLDER = 0x8012,
  UNZIP_ERROR_WRITE = 0x8013,
  UNZIP_ERROR_HUFFMAN = 0x8014,
  UNZIP_ERROR_COMMENT_HEADER = 0x8015,
  UNZIP_ERROR_HEADER_CRC = 0x8016,
  UNZIP_ERROR_HEADER = 0x8017,
  UNZIP_ERROR_ARCHIVE_OPEN = 0x8018,
  UNZIP_ERROR_NOT_ARCHIVE = 0x8019,
  UNZIP_ERROR_READ = 0x801A,
  UNZIP_ERROR_NOT_ARCHIVE2 = 0x801B,
  UNZIP_ERROR_COMMAND = 0x801C,
  UNZIP_ERROR_MEMORY = 0x801D,
  UNZIP_ERROR_GLOBAL_MEMORY = 0x801E,
  UNZIP_ERROR_BUSY = 0x801F
};

/* Version times 100 (6.00 is 600). */
UNZIP32_API uint16_t UnZipGetVersion(void);
UNZIP32_API int UnZipGetBackGroundMode(void);
UNZIP32_API int UnZipSetBackGroundMode(int mode);
/* Installs the password callback used by every later extraction. */
UNZIP32_API void UnZipSetPasswordCallback(UnZipPasswordFn callback);
/* Path wrapped in double quotes; non-zero = a usable archive. */
UNZIP32_API int UnZipCheckArchive(const char* quotedPath, int mode);
UNZIP32_API UnZipHandle UnZipOpenArchive(void* host, const char* quotedPath, uint32_t mode);
/* Pattern: wildcards * and ? or an exact member name; record may be null.
   0 = a member found; non-zero = none. */
UNZIP32_API int UnZipFindFirst(UnZipHandle archive, const char* pattern, UnZipMemberInfo* record);
UNZIP32_API int UnZipFindNext(UnZipHandle archive, UnZipMemberInfo* record);
UNZIP32_API int UnZipCloseArchive(UnZipHandle archive);
/* Non-zero while the library is busy with another caller. */
UNZIP32_API int UnZipGetRunning(void);
/* Command: -x -s --i -C "ARCHIVE" "ROOT/" "MEMBER". Writes the member's bytes into buffer;
   0 on success, else one of the codes above. The three trailing pointers are reserved. */
UNZIP32_API int UnZipExtractMem(void* host, const char* command, unsigned char* buffer,
                                uint32_t bufferSize, void* reserved1, void* reserved2,
                                void* reserved3);

#ifdef __cplusplus
}
#endif
