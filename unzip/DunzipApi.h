/*
 * DunzipApi.h - the C interface of the unzip engine library.
 *
 * The library (Dunzip32.dll on Windows, libdunzip.so natively) exports the
 * entry `dunzip`, and `dunzip_version`, which tells which build it is. The
 * component TUnzipFile fills one DunzipRequest with its
 * current settings and the action code and hands it to that entry; the
 * library reads the settings, does the action, and writes its results back
 * into the same request. Both sides include this header; nothing else is
 * shared between them.
 *
 * Texts are NUL-terminated byte strings: the ANSI code page on Windows,
 * UTF-8 elsewhere. The library copies what it needs; no pointer it is given
 * is kept past the call.
 */
#ifndef DUNZIP_API_H
#define DUNZIP_API_H

#include <stdint.h>

#ifdef _WIN32
#define DUNZIP_CALL __stdcall
#else
#define DUNZIP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Action codes. The component refuses 0 and every code above 9. */
enum DunzipAction {
  DUNZIP_ACTION_COUNT = 1,   /* returnCount := number of members of zipFile */
  DUNZIP_ACTION_NEXT_ITEM = 2, /* itemInfo := the next member (first after COUNT) */
  DUNZIP_ACTION_FAULT_INFO = 3, /* itemInfo := why the session's last COUNT or EXTRACT
                                   failed (layout below) */
  DUNZIP_ACTION_NEXT_ITEM_UTF8 = 4, /* as NEXT_ITEM, with the name in UTF-8 whatever the
                                       caller's text: the exact name where the ANSI code
                                       page lacks some of its characters */
  DUNZIP_ACTION_EXTRACT = 8, /* extract the members fileSpec names into destination */
  DUNZIP_ACTION_END_SESSION = 9 /* release what `session` holds; always 0 */
};

/* Return codes of `dunzip`. Success is 0; every other value is a failure. */
enum DunzipResult {
  DUNZIP_OK = 0,
  DUNZIP_ERR_ARGUMENTS = 1,     /* bad request: unknown action, missing text, wrong structSize */
  DUNZIP_ERR_OPEN = 2,          /* the archive file cannot be opened or read */
  DUNZIP_ERR_FORMAT = 3,        /* not a ZIP archive, or its records are damaged or inconsistent */
  DUNZIP_ERR_UNSUPPORTED = 4,   /* a member uses a method or feature the engine does not handle */
  DUNZIP_ERR_ENCRYPTED = 5,     /* a member is encrypted */
  DUNZIP_ERR_CHECKSUM = 6,      /* a member's CRC-32 or size does not match its data */
  DUNZIP_ERR_WRITE = 7,         /* an output file or folder cannot be created or written */
  DUNZIP_ERR_UNSAFE_NAME = 8,   /* a member's name is not safe to write: it would land outside
                                   the destination or Windows would read it otherwise */
  DUNZIP_ERR_BOMB = 9,          /* overlapping members or an implausible compression ratio */
  DUNZIP_ERR_CANCELLED = 10,    /* a status report was answered with -1 */
  DUNZIP_ERR_NO_MORE_ITEMS = 11,/* NEXT_ITEM after the last member, or without a COUNT first */
  DUNZIP_ERR_NO_MATCH = 12,     /* EXTRACT: the file spec names no member */
  DUNZIP_ERR_MEMORY = 13,       /* out of memory */
  DUNZIP_ERR_SKIPPED = 14,      /* EXTRACT: a read-only file stands where a member is to be
                                   written and DUNZIP_SUB_OVERWRITE_RO is not set */
  DUNZIP_ERR_INTERNAL = 15      /* an unexpected failure inside the library */
};

/*
 * Options: bit i is member i of TUnzipFlag. Their effect on EXTRACT:
 *   FRESHEN     write a member only over an existing file older than the member
 *   UPDATE      write a member where no file stands or over an older file
 *   OVERWRITE   replace existing files; without it (and without FRESHEN or
 *               UPDATE) a member whose file exists is skipped. Skipping is
 *               not a failure.
 *   QUIET       accepted; the library never asks questions or shows messages
 *   TEST        decode and verify every selected member, write nothing;
 *               destination is not needed
 *   NO_DIRECTORY_NAMES  write every file straight into destination under
 *               its last name component; directory members are skipped
 *   RECURSE     lets '*' and '?' in the file spec match across '/'
 *   NO_DIRECTORY_ITEMS  directory members make no folder (the folders that
 *               files need are still made)
 *   DIAGNOSTIC  no effect
 *   LF2CRLF     not supported: EXTRACT fails with DUNZIP_ERR_UNSUPPORTED
 *   DECRYPT     no effect (there is no password); encrypted members fail
 *               with DUNZIP_ERR_ENCRYPTED
 * A file is older when its modification time is before the member's (the
 * NTFS or extended-timestamp time where stored, else the DOS time).
 */
#define DUNZIP_OPT_FRESHEN 0x0001u
#define DUNZIP_OPT_UPDATE 0x0002u
#define DUNZIP_OPT_OVERWRITE 0x0004u
#define DUNZIP_OPT_QUIET 0x0008u
#define DUNZIP_OPT_TEST 0x0010u
#define DUNZIP_OPT_NO_DIRECTORY_NAMES 0x0020u
#define DUNZIP_OPT_RECURSE 0x0040u
#define DUNZIP_OPT_NO_DIRECTORY_ITEMS 0x0080u
#define DUNZIP_OPT_DIAGNOSTIC 0x0100u
#define DUNZIP_OPT_LF2CRLF 0x0200u
#define DUNZIP_OPT_DECRYPT 0x0400u

/*
 * Sub-options: bit i is member i of TUnzipSubOption.
 *   OVERWRITE_RO  a read-only file that is to be replaced loses its read-only
 *                 attribute and is replaced; without it EXTRACT fails with
 *                 DUNZIP_ERR_SKIPPED before writing anything
 *   MINORCANCEL   a non-zero answer to a minor report cancels as well (without
 *                 it, minor answers are ignored)
 *   the others    no effect
 */
#define DUNZIP_SUB_OVERWRITE_RO 0x01u
#define DUNZIP_SUB_MINORCANCEL 0x02u
#define DUNZIP_SUB_EXTERNALPROG 0x04u
#define DUNZIP_SUB_EXTPROGCANCEL 0x08u
#define DUNZIP_SUB_IGNORELONGNAMES 0x10u
#define DUNZIP_SUB_MANGLELONGNAMES 0x20u

/*
 * A status report. Called on the thread that called `dunzip`, before
 * `dunzip` returns, even while workers inflate members on other threads.
 * `item` is the member's name (never NULL). Answer 0 to go on, -1 to cancel
 * the action (any non-zero answer counts as -1).
 *
 * Major reports: one per selected member, in central-directory order, each
 * once that member is complete (written, tested or skipped); `percent` is
 * the overall progress by uncompressed bytes, 0 to 100, never decreasing,
 * and exactly 100 on the last. A cancel stops the action promptly: members
 * in progress are removed, members already complete stay, and EXTRACT fails
 * with DUNZIP_ERR_CANCELLED.
 * Minor reports: within members of 1 MiB or more, about every 256 KiB of
 * output; `percent` is that member's own progress, 0 to 100. Minor reports
 * of members that run at the same time may interleave.
 */
typedef int32_t(DUNZIP_CALL *DunzipStatusFn)(void *context, const char *item, int32_t percent);

#define DUNZIP_SPEC_ALL_MEMBERS "\"\""

/*
 * The file spec of EXTRACT: names between double quotes, or runs of
 * non-blank characters, separated by blanks. A name without wildcards
 * selects exactly the member of that name (as NEXT_ITEM gives it); '*'
 * matches any run of characters and '?' one character, neither crossing a
 * '/' unless DUNZIP_OPT_RECURSE is set. On Windows names compare without
 * letter case; elsewhere with it. Empty names are dropped, so that an empty
 * or NULL spec and a spec of two double quotes alone ("") select every
 * member: extracting an empty archive with them succeeds and writes nothing,
 * and a damaged archive fails as it would for any spec. A spec that has
 * names but selects no member fails with DUNZIP_ERR_NO_MATCH; names that
 * match nothing are otherwise ignored. DUNZIP_SPEC_ALL_MEMBERS is the spec
 * that selects every member, whatever the archive holds.
 *
 * Safety: a selected member whose name is unsafe (absolute, drive letter,
 * UNC, "..", a colon, a device name, control or wildcard characters, a
 * trailing dot or blank) fails the action with DUNZIP_ERR_UNSAFE_NAME
 * before anything is written, as do a link standing on a member's path
 * inside destination, an encrypted member or an unsupported method.
 * Members are written to a temporary file in their folder and renamed into
 * place once verified, so a failed member leaves nothing.
 */

/*
 * itemInfo, the 310-byte record that NEXT_ITEM, NEXT_ITEM_UTF8 and FAULT_INFO
 * write. Every field's offset is named here once; integers are
 * little-endian, of the width in the comment (in bytes).
 *
 * After NEXT_ITEM (and NEXT_ITEM_UTF8):
 */
#define DUNZIP_ITEM_INFO_SIZE 310
#define DUNZIP_ITEM_INDEX_OFFSET 0             /* 4: index in the central directory, 0-based */
#define DUNZIP_ITEM_UNCOMPRESSED_SIZE_OFFSET 4 /* 8 */
#define DUNZIP_ITEM_COMPRESSED_SIZE_OFFSET 12  /* 8 */
#define DUNZIP_ITEM_CRC32_OFFSET 20            /* 4 */
#define DUNZIP_ITEM_METHOD_OFFSET 24           /* 2: 0 stored, 8 deflate, others as recorded */
#define DUNZIP_ITEM_DOS_TIME_OFFSET 26         /* 4: DOS date (high half) and time */
#define DUNZIP_ITEM_ATTRIBUTES_OFFSET 30       /* 4: external attributes (low byte: Windows') */
#define DUNZIP_ITEM_FLAGS_OFFSET 34            /* 2: general-purpose flags */
#define DUNZIP_ITEM_IS_DIRECTORY_OFFSET 36     /* 2: 1 when the member is a directory, else 0 */
/* The member's name, NUL-terminated, in the caller's text (in UTF-8 after
   NEXT_ITEM_UTF8); a name that does not fit in the 272 bytes left is cut
   short at a character boundary. */
#define DUNZIP_ITEM_NAME_OFFSET 38
/*
 * After FAULT_INFO, which describes the last COUNT or EXTRACT of the session
 * (the session that such an action starts, or was given). Fails with
 * DUNZIP_ERR_NO_MORE_ITEMS when there is no session. Texts are for people;
 * programs decide by the result codes.
 */
/* 4: that action's DunzipResult (0: it succeeded, and the text is empty). */
#define DUNZIP_FAULT_RESULT_OFFSET 0
/* What failed, NUL-terminated, in the caller's text, cut short at a
   character boundary: `member "NAME": WHAT` when the failure concerns one
   member (NAME itself shortened with "..." where it is long, control
   characters in it shown as \xNN and the characters that turn the text's
   direction, U+202E and the like, as \uXXXX), else WHAT alone; e.g. `member "a.txt":
   the local header's CRC-32 differs from the central directory's`. */
#define DUNZIP_FAULT_TEXT_OFFSET 38

typedef struct DunzipRequest {
  uint32_t structSize;  /* in: sizeof(DunzipRequest) */
  int32_t action;       /* in: a DunzipAction */
  const char *zipFile;  /* in: path of the archive */
  const char *fileSpec; /* in (EXTRACT): double-quoted names separated by blanks; * and ? are wildcards */
  const char *destination; /* in (EXTRACT): folder that members are written into; must exist;
                              NULL or empty fails with DUNZIP_ERR_ARGUMENTS unless testing */
  uint16_t options;     /* in: DUNZIP_OPT_* */
  uint8_t subOptions;   /* in: DUNZIP_SUB_* */
  void *statusContext;  /* in: handed back to the status functions */
  DunzipStatusFn majorStatus; /* in: one report per member; may be NULL */
  DunzipStatusFn minorStatus; /* in: reports within a member; may be NULL */
  int32_t returnCount;  /* out: COUNT's member count; EXTRACT's number of members written
                           (or tested), folders of directory members included */
  uint8_t itemInfo[DUNZIP_ITEM_INFO_SIZE]; /* out: NEXT_ITEM's and FAULT_INFO's record,
                                              layout above */
  void *session;        /* in/out: the library's state between actions on one
                           component (the member cursor); NULL at first, released by
                           END_SESSION, which the component sends when it is freed */
} DunzipRequest;

/*
 * dunzip: does `request->action`. Returns DUNZIP_OK (0) on success, else a
 * DunzipResult.
 *
 * The result is an int32_t, not the enum: the width and signedness of an
 * enum are the compiler's choice (and C++'s -fshort-enums or a fixed
 * underlying type change them), while this entry is called across a DLL
 * boundary by programs of other compilers and languages; and a caller built
 * before a result code was added must still receive it as a plain number.
 * The same holds for every field of the request.
 *
 * Every action reads structSize and action first: a request shorter than
 * this header's DunzipRequest, or an action that is none of the five below,
 * fails with DUNZIP_ERR_ARGUMENTS and nothing else is read or written. A
 * session that is not one of this library's (a stray pointer) is never
 * written through: COUNT, NEXT_ITEM and FAULT_INFO fail with
 * DUNZIP_ERR_ARGUMENTS, EXTRACT keeps no outcome there, END_SESSION only
 * sets it to NULL. Fields that an action does not name below are neither
 * read nor written.
 *
 * COUNT
 *   reads:   zipFile (NULL or empty: DUNZIP_ERR_ARGUMENTS), session.
 *   success: returnCount := the number of members (INT32_MAX at most); the
 *            session, made when NULL, holds the listing that NEXT_ITEM walks,
 *            from its first member; itemInfo is left as it was.
 *   failure: returnCount is left as it was; the session keeps the failure
 *            for FAULT_INFO, and is made for it when NULL (so END_SESSION is
 *            owed after a failure too); a listing of an earlier COUNT stays
 *            (but for DUNZIP_ERR_MEMORY, which may end it).
 *
 * NEXT_ITEM
 *   reads:   session.
 *   success: itemInfo := the listing's next member (NEXT_ITEM layout, all
 *            310 bytes written); the session's cursor moves on.
 *   failure: DUNZIP_ERR_NO_MORE_ITEMS after the last member, or without a
 *            session or a COUNT that succeeded; nothing is written.
 *
 * FAULT_INFO
 *   reads:   session.
 *   success: itemInfo := the outcome of the session's last COUNT or EXTRACT
 *            (FAULT_INFO layout, all 310 bytes written); what it tells stays
 *            in the session for the next FAULT_INFO.
 *   failure: DUNZIP_ERR_NO_MORE_ITEMS without a session; nothing is written.
 *
 * EXTRACT
 *   reads:   zipFile (NULL or empty: DUNZIP_ERR_ARGUMENTS), fileSpec,
 *            destination (not when options has DUNZIP_OPT_TEST), options,
 *            subOptions, statusContext, majorStatus, minorStatus (called
 *            during the action only, as DunzipStatusFn says), session.
 *   success: returnCount := the number of members written or tested, the
 *            folders of directory members included; a session, if one is
 *            given, forgets its last failure. No session is made.
 *   failure: returnCount := 0, also where members were complete before a
 *            cancel; the session keeps the failure as for COUNT (made when
 *            NULL). Its listing and cursor are left as they were.
 *
 * END_SESSION
 *   reads:   session.
 *   always:  frees the session, if any, and sets session := NULL; returns
 *            DUNZIP_OK.
 *
 * Thread-safety: calls with different sessions may run at the same time; a
 * session is for one thread at a time.
 */
typedef int32_t(DUNZIP_CALL *DunzipEntryFn)(DunzipRequest *request);

/*
 * The library's version: major << 48 | minor << 32 | patch << 16 | build,
 * the four parts of its version resource's file version (on Windows), so that
 * a later build compares greater. Builds before this entry existed lack it.
 * No arguments, no failure; any thread.
 */
#define DUNZIP_VERSION_OF(major, minor, patch, build)                                         \
  ((uint64_t)(major) << 48 | (uint64_t)(minor) << 32 | (uint64_t)(patch) << 16 |              \
   (uint64_t)(build))
typedef uint64_t(DUNZIP_CALL *DunzipVersionFn)(void);

#ifdef __cplusplus
}
#endif

#endif
