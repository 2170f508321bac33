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

/* Extraction results besides 0. What this library reports them for:
   ARCHIVE_OPEN  the archive cannot be opened (missing, not a regular file, no access)
   NOT_ARCHIVE   no end of central directory record: not a ZIP file, or a truncated one
   HEADER        the central directory or a local header is broken, or a member's declared
                 position or compressed size lies outside the archive, or its declared size is
                 more than its compressed data can make
   NOT_FOUND     no member matches the name       COMMAND  the command text cannot be read
   METHOD        neither stored nor deflated, PKWARE's strong encryption, or an AES member
                 without a known 0x9901 field (vendor version, strength, inner method)
   DISK_FULL     the member is larger than the caller's buffer
   PASSWORD      no password callback, a cancelled prompt, or three wrong answers (a password
                 that passes the check byte but gives bad data twice, or the last one that did,
                 reports that data's HUFFMAN or CHECKSUM: the member is damaged)
   HUFFMAN       the deflated data is broken       CHECKSUM  the data does not have the
                 declared size or CRC, or an AES member's authentication code does not match
                 (changed data, or one wrong password in 65536 that passes the verifier)
   READ          reading the file failed
   MEMORY        an allocation failed              BUSY      another extraction is running */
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
/* Path wrapped in double quotes; non-zero = a usable archive. The mode is not used.
   The parsed central directory is cached per path while the file's size, times and inode
   stay the same, so the program's check-open-find-extract-close per day reads it once. */
UNZIP32_API int UnZipCheckArchive(const char* quotedPath, int mode);
/* Holds the read guard of the archive (path in double quotes) until UnZipReleaseArchive: a
   write a kill left half done is undone first, a write in place is waited for, and writers
   wait while it is held, in this process too (let it go before writing). Meanwhile the
   library's reads of that path take no guard of their own, so a command that reads many
   members pays for one. Null for an empty path or when memory ran out. */
typedef void* UnZipHold;
UNZIP32_API UnZipHold UnZipHoldArchive(const char* quotedPath);
UNZIP32_API void UnZipReleaseArchive(UnZipHold hold);
/* The mode is not used; host is kept for the password callback. */
UNZIP32_API UnZipHandle UnZipOpenArchive(void* host, const char* quotedPath, uint32_t mode);
/* Pattern: wildcards * and ? or an exact member name; record may be null. Names compare
   without regard to ASCII case, as day-file names do everywhere in VEL (a CP932 character's
   second byte is never folded; ? stands for one whole character). Members come in directory order.
   0 = a member found; non-zero = none (also for an unknown handle). */
UNZIP32_API int UnZipFindFirst(UnZipHandle archive, const char* pattern, UnZipMemberInfo* record);
UNZIP32_API int UnZipFindNext(UnZipHandle archive, UnZipMemberInfo* record);
UNZIP32_API int UnZipCloseArchive(UnZipHandle archive);
/* Non-zero while the library is busy with another caller. */
UNZIP32_API int UnZipGetRunning(void);
/* Command: -x -s --i -C "ARCHIVE" "ROOT/" "MEMBER". Writes the member's bytes into buffer,
   never more than bufferSize; 0 on success, else one of the codes above. The member is the
   one with exactly that name, else (with -C) one that differs only in ASCII case. The data
   is checked against its CRC before success is reported; for an encrypted member that is
   what tells a wrong password (the header's check byte lets 1 in 256 through). An AES member
   (method 99: AES-128, -192 or -256, AE-1 or AE-2) is tried with the same passwords; its
   verifier tells a wrong one, and its authentication code is checked before anything is
   decrypted (AE-1 also checks the CRC). The password
   that worked is kept in memory for the rest of the process and tried first; then the
   callback is asked, at most three times per extraction. The three trailing pointers are
   reserved. */
UNZIP32_API int UnZipExtractMem(void* host, const char* command, unsigned char* buffer,
                                uint32_t bufferSize, void* reserved1, void* reserved2,
                                void* reserved3);

/* Takes an extraction's bytes in order, at most 64 KiB a call; offset is where data lies in
   the member. Each pass over the member begins with a call at offset 0 with no bytes: bytes an
   earlier pass gave (a password that passed the check byte and then proved wrong) are to be
   forgotten. Returns 0 to go on, non-zero to stop the extraction. */
typedef int (*UnZipChunkFn)(void* context, uint64_t offset, const unsigned char* data,
                            uint32_t size);
/* As UnZipExtractMem, but the bytes go to sink as they are extracted, so memory does not grow
   with the member and no size limit applies. 0 once every byte was given and checked as
   UnZipExtractMem checks it; UNZIP_ERROR_SKIPPED when the sink stopped it (what was given is
   then unchecked); otherwise one of the codes above, possibly after some bytes were given. */
UNZIP32_API int UnZipExtractChunks(void* host, const char* command, UnZipChunkFn sink,
                                   void* context);

#ifdef __cplusplus
}
#endif
