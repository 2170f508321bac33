#pragma once
/* The writing ZIP library: add or replace, delete and repair members of a ZIP archive.
   One run: ZpInit (callbacks), ZpSetOptions (options), ZpArchive (file list). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIP32_API __attribute__((visibility("default")))

/* Text the library reports while it works; returns the number of bytes taken. */
typedef int (*Zip32PrintFn)(const char* text, uint32_t size);
/* Asked for an archive comment; returns the comment pointer it is given. */
typedef char* (*Zip32CommentFn)(char** comment);
/* Asked for the password of an encrypted write: fills buffer (at most size bytes with its NUL)
   and returns 0, or returns non-zero when there is no password. Asked twice per run
   (entry, then confirmation). */
typedef int (*Zip32PasswordFn)(char* buffer, int size, const char* prompt, const char* name);

typedef struct {
  Zip32PrintFn print;
  Zip32CommentFn comment;
  Zip32PasswordFn password;
  void* reserved; /* stays null */
} ZipCallbacks;

/* Flags hold 0 (off) or -1 (on). A field no option sets stays 0. */
typedef struct {
  char* dateText;   /* -t / -tt date, NUL-terminated */
  char* rootFolder; /* file names are looked up relative to it; ends in "/" */
  char* tempFolder; /* folder for the library's work files */
  int32_t useTempFolder;
  int32_t unused16;
  int32_t encrypt;         /* -e, -P: encrypt the members written */
  int32_t systemFiles;     /* -S */
  int32_t volumeLabel;     /* -$ */
  int32_t noExtraFields;   /* -X */
  int32_t noFolderEntries; /* -D */
  int32_t beforeDate;      /* -tt */
  int32_t afterDate;       /* -t */
  int32_t verbose;         /* -v */
  int32_t quiet;           /* -q */
  int32_t crlfToLf;        /* -ll */
  int32_t lfToCrlf;        /* -l */
  int32_t junkPaths;       /* -j */
  int32_t grow;            /* -g */
  int32_t dosNames;        /* -k */
  int32_t moveFiles;       /* -m */
  int32_t deleteMembers;   /* -d: delete the listed members */
  int32_t update;          /* -u */
  int32_t freshen;         /* -f */
  int32_t junkSfx;         /* -J */
  int32_t latestTime;      /* -o */
  int32_t comment;         /* -z */
  int32_t adjustOffsets;   /* -A */
  int32_t privileges;      /* -! */
  int32_t aes;             /* -E: encrypt the members written with AES-256 (AE-2), not the
                              traditional cipher; implies encrypt */
  int32_t recurse;         /* 1 for -r, 2 for -R */
  int32_t repair;          /* 1 for -F, 2 for -FF */
  char level;              /* compression level '0' to '9' */
} ZipOptions;

typedef struct {
  int32_t count;     /* number of file names, at most 1024 */
  char* archivePath; /* NUL-terminated */
  char** fileNames;  /* count pointers to NUL-terminated names (patterns with * and ?) */
} ZipFileList;

/* Results of ZpArchive besides 0. A failed run leaves an existing archive as it was. */
enum {
  ZIP32_ERROR_ARGUMENTS = 1,         /* no archive path, more than 1024 names, a bad level,
                                        or a run started from within a callback */
  ZIP32_ERROR_OPEN = 2,              /* the archive cannot be opened (missing when deleting
                                        or repairing, not a regular file, no access, read-only)
                                        or its folder cannot be locked */
  ZIP32_ERROR_NOT_ZIP = 3,           /* the archive is not a ZIP file (or too damaged to
                                        update: repair it); repair found nothing to salvage */
  ZIP32_ERROR_READ_FILE = 4,         /* a file to add cannot be read */
  ZIP32_ERROR_WRITE = 5,             /* the new archive cannot be written or put in place */
  ZIP32_ERROR_PASSWORD = 6,          /* no password: no callback, or the callback refused */
  ZIP32_ERROR_PASSWORD_EMPTY = 7,    /* the password given is empty */
  ZIP32_ERROR_PASSWORD_MISMATCH = 8, /* the confirmation differs from the password */
  ZIP32_ERROR_NO_MATCH = 9,          /* delete: no member matches the names given */
  ZIP32_ERROR_MEMORY = 10
};

/* A change watch: a host that keeps what a run replaces. Once a run that adds or deletes is
   sure to write (the archive read, the password given), and before the archive changes, it is
   told under the archive's lock, after any rollback, which stored members the run replaces or
   deletes (count may be 0); when the run ends it is told whether the archive was written,
   still under the lock. A repair tells, as deleted, the members a sound directory lists that
   it drops as damaged; with a damaged directory it tells none. */
typedef struct {
  const char* member; /* the name as stored */
  const char* file;   /* the file that replaces it; null when it is deleted or replaced by a
                         member of the member source */
} ZipChange;
typedef struct {
  void (*before)(void* context, const char* archivePath, const ZipChange* changes, int32_t count);
  void (*after)(void* context, int written);
  void* context;
} ZipChangeWatch;

/* The next add run also copies members of the archive at sourcePath as they are stored
   (header, data and data descriptor: never recompressed, decrypted or encrypted, their names
   and times kept), replacing members of the same names as files do; the files listed are added
   as usual, and a run may list none. The members are the count names given (exactly as
   stored), or every member when members is null. Taken by that run; a null sourcePath: none.
   A source that cannot be read fails the run (ZIP32_ERROR_OPEN, or ZIP32_ERROR_NOT_ZIP for
   one that is no archive), and so does a name it lacks (ZIP32_ERROR_READ_FILE). Returns
   non-zero. */
ZIP32_API int ZpSetMemberSource(const char* sourcePath, const char* const* members, int32_t count);
/* Fills a 60-byte block; bytes 56, 57, 58 are the major, minor and patch number. */
ZIP32_API void ZpVersion(unsigned char* block60);
/* Both take a copy of what they are given and return non-zero (0 for a null pointer). */
ZIP32_API int ZpInit(const ZipCallbacks* callbacks);
ZIP32_API int ZpSetOptions(const ZipOptions* options);
/* The watch for the runs that follow (null: none); returns non-zero. */
ZIP32_API int ZpSetChangeWatch(const ZipChangeWatch* watch);
/* Runs the command; 0 on success, else a ZIP32_ERROR_ code. The callbacks are called on this
   thread while it runs.
   - add (neither deleteMembers nor repair): each file matching a listed name (wildcards * and
     ?, case-sensitive) in the root folder, with recurse also in its subfolders, is stored
     under its path relative to the root folder, replacing a member of that name (compared
     without regard to ASCII case); never folder entries. Names that match no file are
     skipped; a run that adds nothing succeeds and leaves an empty archive where none was.
   - deleteMembers: removes the members matching the listed names (compared as above).
     Deleting the last member leaves an empty archive, not no file.
   - repair (1 or 2, treated alike): rebuilds the archive from every member whose data is
     intact, found by scanning the file; when the central directory is sound, only from the
     members it lists (deleted and replaced ones may still lie in the file).
   - encrypt: asks the password twice (entry, confirmation) before writing anything. With
     aes, each member gets a random salt, AES-256 in CTR mode and a 10-byte authentication
     code (method 99 with the 0x9901 extra field, AE-2: no CRC); else the traditional cipher.
   tempFolder is not used. A run changes the archive in place (new members where the old
   directory stood, then the directory) under a rollback journal "<archive>.vel-journal", written
   and synced before the archive changes and removed once the archive is synced; it writes a
   whole new archive next to the old one, synced, renamed over it and the folder synced, when
   the archive is new or hard-linked, nothing of it stays, or dead space would pass a quarter
   of it. ZIP64 records are written only where the plain ones cannot hold a value. A link is
   followed: its target is written, the link stays. Runs on one archive wait for each other
   (an advisory lock only this user can take, see WriteLock); each first undoes a killed
   run's half-done write from its journal and removes its temporary files. A read-only
   archive is refused. */
ZIP32_API int ZpArchive(ZipFileList list);
/* The system error (errno) that made the last run fail, as far as one did: ENOSPC for a full
   disk, EACCES for a folder without write access...; 0 after a success or a failure of
   another kind (a damaged archive, no password). */
ZIP32_API int ZpLastSystemError(void);

#ifdef __cplusplus
}
#endif
