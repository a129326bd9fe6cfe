/*
 * lhx.h: reading LHA (.lzh) archives.
 *
 * liblhx opens an archive, walks its members (entries) in archive order and
 * hands out each member's decoded bytes in pieces of the caller's size. It
 * decodes every method the lhx program decodes (-lh0-, -lh1-, -lh4- to -lh7-,
 * -lhx-, -lz4-, -lz5-, -lzs-, and PMarc's -pm0- to -pm2-), reads member headers of levels 0 to 3, finds
 * the archive inside a self-extracting program, and checks every member's
 * length and CRC-16 as its last byte is read.
 *
 * The reading loop:
 *
 *     lhx_reader *reader = lhx_open_path("a.lzh", NULL);    // NULL: the default options
 *     const lhx_entry *entry;
 *     int status;
 *     while ((status = lhx_next(reader, &entry)) == 1) {
 *         char buffer[65536];
 *         ptrdiff_t n;
 *         while ((n = lhx_read(reader, buffer, sizeof buffer)) > 0) use(buffer, n);
 *         if (n < 0) break;                   // lhx_error(reader) says why
 *     }
 *     if (status < 0) puts(lhx_error(reader));
 *     lhx_close(reader);
 *
 * Memory is constant whatever the archive: one 128 KiB input buffer and the
 * current member's decoder (at most about 1.2 MiB, for -lhx-). The archive is
 * read front to back, once; a member's body is skipped without decoding when
 * the caller does not read it.
 *
 * Failures are values: a function that fails returns -1 (or NULL), and
 * lhx_error() and lhx_error_code() tell what failed, with the one-line message
 * the lhx program prints (without its "lhx: " prefix). Nothing is global: any
 * number of readers may be used at once, each by one thread at a time.
 *
 * Stability: every declaration in this header is stable, but for the part
 * behind LHX_EXPERIMENTAL at its end. Functions may be added in later minor
 * versions; none changes its signature or meaning while the SONAME stays
 * liblhx.so.2. Entries are opaque, read through accessors, and the two structs
 * the caller fills (lhx_options, lhx_io) carry their own size, so that fields
 * can be added to either without breaking a caller built before.
 *
 * Growable structs: lhx_options and lhx_io begin with struct_size, which the
 * caller sets to the size of the struct it was built with, through
 * lhx_options_init() / LHX_OPTIONS_INIT or lhx_io_init() / LHX_IO_INIT. The
 * library reads only the fields that fit in that size and takes the others
 * as their defaults; a later version only ever adds fields at the end. A
 * struct_size smaller than this first growable version's (2.0.0) struct, 0
 * for a struct merely zeroed included, is LHX_ERR_USAGE.
 *
 * Strings: paths and names are UTF-8 where the archive's names can be decoded
 * (see lhx_options.names), and NUL-terminated. A string returned by an
 * accessor lives as long as its entry: until the next lhx_next() or
 * lhx_close() on the reader.
 */
#ifndef LHX_H
#define LHX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Export ------------------------------------------------------------ */

#if defined(_WIN32)
#if defined(LHX_BUILDING_SHARED)
#define LHX_API __declspec(dllexport)
#elif defined(LHX_STATIC)
#define LHX_API
#else
#define LHX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LHX_API __attribute__((visibility("default")))
#else
#define LHX_API
#endif

/* ---- Version ----------------------------------------------------------- */

#define LHX_VERSION_MAJOR 2
#define LHX_VERSION_MINOR 0
#define LHX_VERSION_PATCH 0
#define LHX_VERSION_NUMBER (LHX_VERSION_MAJOR * 10000 + LHX_VERSION_MINOR * 100 + LHX_VERSION_PATCH)
#define LHX_VERSION_STRING "2.0.0"

/*! lhx_version_number() : the LHX_VERSION_NUMBER of the library actually
 *  loaded. A caller compares it with the macro to catch a header that does
 *  not match the library. */
LHX_API unsigned lhx_version_number(void);
/*! lhx_version_string() : the LHX_VERSION_STRING of the library loaded. */
LHX_API const char *lhx_version_string(void);

/* ---- Types ------------------------------------------------------------- */

/*! A reader of one archive. Opaque; made by lhx_open_*, freed by lhx_close. */
typedef struct lhx_reader lhx_reader;
/*! One member's header, parsed once. Opaque; owned by its reader. */
typedef struct lhx_entry lhx_entry;

/* How member names are decoded into text (lhx_options.names). */
enum {
    /* The default: a UTF-16 name of the header, else ASCII, the code page the
       header states, UTF-8, then by the header's system (MS-DOS and others:
       CP932, CP437; Mac: CP932, MacRoman; Unix: EUC-JP, CP932, Latin-1;
       Amiga: Latin-1), as lhx(1) --names=auto. */
    LHX_NAMES_AUTO = 0,
    LHX_NAMES_UTF8 = 1,    /* UTF-8 only, else the stored bytes */
    LHX_NAMES_CP932 = 2,   /* CP932 (Shift-JIS) only, else the stored bytes */
    LHX_NAMES_RAW = 3,     /* the stored bytes, always */
    LHX_NAMES_EUC_JP = 4,  /* EUC-JP only, else the stored bytes */
    LHX_NAMES_LATIN1 = 5,  /* Latin-1 as Windows-1252, always */
    LHX_NAMES_CP437 = 6,   /* CP437, always */
    LHX_NAMES_MACROMAN = 7 /* MacRoman, always */
    /* Every value but LHX_NAMES_RAW takes a UTF-16 name of the header first. */
};

/* What is done with a file that begins like an executable program (lhx_options.executables). */
enum {
    LHX_EXECUTABLES_SEARCH = 0, /* look for the archive attached to it (the default) */
    LHX_EXECUTABLES_AS_DATA = 1 /* read it from its first byte, as any archive */
};

/*! Options of a reader; NULL stands for the defaults. Set struct_size (see
 *  "Growable structs" above) with lhx_options_init() or LHX_OPTIONS_INIT,
 *  then the fields wanted; the reader copies what it needs. */
typedef struct lhx_options {
    size_t struct_size; /* sizeof(lhx_options) as the caller was built */
    int names;          /* LHX_NAMES_*; default LHX_NAMES_AUTO */
    int executables;    /* LHX_EXECUTABLES_*; default LHX_EXECUTABLES_SEARCH */
    const char *name;   /* the archive as messages name it ("setup.exe: no LHA archive
                           found ..."); NULL: the path given to lhx_open_path, else "archive" */
    unsigned threads;   /* the threads a reader decodes with (0: one per core, at most 8;
                           above 64: 64). From 6 on, a member whose compressed body holds
                           4 MiB or more is decoded in pieces on them behind lhx_read;
                           the input's callbacks are still called on the caller's thread
                           alone. The bytes, failures and order are the same whatever
                           the count. Default 0. */
    int amiga_archive;  /* nonzero: the caller declares the archive an Amiga archive, so
                           a level-0 member without a mark of another system is an Amiga
                           member (lhx_entry_amiga_protection()), as lhx(1) --amiga.
                           Default 0: only by the OS byte 'A', or inside an AmigaOS program. */
} lhx_options;

/*! LHX_OPTIONS_INIT : an initializer of an lhx_options with its struct_size
 *  and every field at its default: lhx_options o = LHX_OPTIONS_INIT; */
#define LHX_OPTIONS_INIT \
    { sizeof(lhx_options), 0, 0, NULL, 0, 0 }

/*! lhx_options_init() : sets *options to LHX_OPTIONS_INIT, the defaults with
 *  struct_size set. NULL is accepted and ignored. */
LHX_API void lhx_options_init(lhx_options *options);

/*! Input through the caller's functions, for lhx_open_callbacks(). Set
 *  struct_size with lhx_io_init() or LHX_IO_INIT, as for lhx_options.
 *  read:  copies up to size bytes into buffer; returns how many (at least 1),
 *         0 at the end of the input, -1 when the input cannot be read.
 *  skip:  passes over up to count bytes without reading them; returns how
 *         many it passed (fewer only at the end of the input or where it cannot
 *         skip further: the rest is then read), -1 on failure. May be NULL:
 *         bytes are then read and dropped, so a pipe works.
 *  seek:  moves to an absolute offset from the start of the input; 0 on
 *         success, -1 on failure. May be NULL. Only the search for an archive
 *         inside an executable program needs it (with size); without it such
 *         a file fails to open unless options->executables is
 *         LHX_EXECUTABLES_AS_DATA.
 *  size:  the input's total length in bytes, or -1 when unknown. May be NULL.
 *  The functions are called only from within lhx_* calls on the reader. */
typedef struct lhx_io {
    size_t struct_size; /* sizeof(lhx_io) as the caller was built */
    ptrdiff_t (*read)(void *user, void *buffer, size_t size);
    int64_t (*skip)(void *user, uint64_t count);
    int (*seek)(void *user, uint64_t offset);
    int64_t (*size)(void *user);
} lhx_io;

/*! LHX_IO_INIT : an initializer of an lhx_io with its struct_size and no
 *  functions: lhx_io io = LHX_IO_INIT; io.read = my_read; */
#define LHX_IO_INIT \
    { sizeof(lhx_io), NULL, NULL, NULL, NULL }

/*! lhx_io_init() : sets *io to LHX_IO_INIT. NULL is accepted and ignored. */
LHX_API void lhx_io_init(lhx_io *io);

/* Member kinds (lhx_entry_kind). */
enum {
    LHX_FILE = 0,      /* has bytes to read */
    LHX_DIRECTORY = 1, /* has none */
    LHX_LINK = 2       /* a symbolic link; lhx_entry_link_target() names its target */
};

/* Error codes (lhx_error_code, lhx_error_name). The values never change.
   LHX_ERR_NO_ARCHIVE was LHX_ERR_NOT_FOUND before 2.0.0; the old name is gone. */
enum {
    LHX_OK = 0,
    LHX_ERR_OPEN = 1,        /* the file could not be opened (the message gives the system's reason) */
    LHX_ERR_NO_ARCHIVE = 2,  /* an executable program without an archive attached */
    LHX_ERR_IO = 3,          /* the input could not be read */
    LHX_ERR_FORMAT = 4,      /* the archive is damaged: a header or a member's data; or it is none */
    LHX_ERR_UNSUPPORTED = 5, /* the member's method is not decoded */
    LHX_ERR_CHECK = 6,       /* the member's length or CRC-16 differs from its header */
    LHX_ERR_USAGE = 7,       /* a call out of order, or a bad argument */
    LHX_ERR_MEMORY = 8       /* out of memory */
};

/* ---- Opening and closing ----------------------------------------------- */

/*! lhx_open_path() : opens the archive file at path (UTF-8 on Windows).
 *  lhx_open_memory() : reads the archive from size bytes at data, which must
 *      stay valid and unchanged until lhx_close().
 *  lhx_open_callbacks() : reads the archive through io (copied) with user
 *      handed to every call; io->read is required.
 *  options may be NULL for the defaults. An options or io whose struct_size
 *  is too small (see "Growable structs") fails the opening with
 *  LHX_ERR_USAGE.
 *  Each returns a reader, NULL only when memory runs out. A reader whose
 *  opening failed (no such file, an executable with no archive attached)
 *  is returned all the same: its first lhx_next() returns -1, and
 *  lhx_error() says why. An input that begins with no member header that
 *  passes every check (method identifier, checksum or header CRC, sizes
 *  within the input) fails with LHX_ERR_FORMAT, "NAME: not an LHA
 *  archive"; an empty input, or one of only an end marker or padding, is
 *  an archive of no members. Opening reads only the archive's first bytes (for
 *  an executable, the search reads its first 256 KiB and headers beyond). */
LHX_API lhx_reader *lhx_open_path(const char *path, const lhx_options *options);
LHX_API lhx_reader *lhx_open_memory(const void *data, size_t size, const lhx_options *options);
LHX_API lhx_reader *lhx_open_callbacks(const lhx_io *io, void *user, const lhx_options *options);

/*! lhx_close() : closes the archive and frees the reader with its entries and
 *  strings. NULL is accepted. */
LHX_API void lhx_close(lhx_reader *reader);

/* ---- Walking the members ----------------------------------------------- */

/*! lhx_next() : moves to the next member, skipping what is left of the
 *  current one without decoding it, and parses its header.
 *  Returns 1 and sets *entry (valid until the next lhx_next() or lhx_close()),
 *  0 at the end of the archive, -1 on failure. A failure here ends the reader:
 *  every later call fails with the same error. */
LHX_API int lhx_next(lhx_reader *reader, const lhx_entry **entry);

/*! lhx_read() : copies the current member's next decoded bytes into buffer,
 *  at most size. Returns how many (> 0; fewer than size is no sign of the
 *  end), 0 once every byte was read and the member check passed (the number
 *  of bytes and their CRC-16 agree with the header), -1 on failure. A
 *  directory or link has no bytes: 0 at once. Any size from 1 byte works;
 *  memory does not depend on it. A size of 0 (or a NULL buffer) is
 *  LHX_ERR_USAGE. A member that a classic Mac OS archiver wrapped in a
 *  MacBinary header (OS byte 'm', levels 1 to 3) gives its data fork only, as
 *  extraction writes it: then fewer bytes than lhx_entry_size(), while the
 *  member check still covers every byte decoded.
 *  A failure in a member's data (damaged data, an unsupported method, the
 *  member check) stays with the member: every later lhx_read() of it fails
 *  the same way, and lhx_next() may go on to the next member. A failure to
 *  read the input ends the reader. */
LHX_API ptrdiff_t lhx_read(lhx_reader *reader, void *buffer, size_t size);

/*! lhx_check() : decodes what is left of the current member without handing
 *  it out and runs the member check. 0 when it passes (or the member has no
 *  bytes), -1 on failure, as lhx_read(). */
LHX_API int lhx_check(lhx_reader *reader);

/*! lhx_skip() : leaves the rest of the current member undecoded; the next
 *  lhx_next() passes over its body (seeking where the input can). 0, or -1
 *  when there is no current member. lhx_next() does the same by itself. */
LHX_API int lhx_skip(lhx_reader *reader);

/* ---- Failures ---------------------------------------------------------- */

/*! lhx_error() : the last failure's one-line message, as the lhx program
 *  prints it after "lhx: " (it may hold bytes of the archive's names;
 *  control bytes are shown as \xNN). "" when nothing failed; for a NULL
 *  reader, a message saying so. Valid until the next call on the reader. */
LHX_API const char *lhx_error(const lhx_reader *reader);
/*! lhx_error_code() : the last failure's LHX_ERR_* code; LHX_OK when
 *  nothing failed. */
LHX_API int lhx_error_code(const lhx_reader *reader);
/*! lhx_error_name() : a short stable name of an error code, the word after
 *  LHX_ERR_ in lower case: "ok", "open", "no_archive", "io", "format",
 *  "unsupported", "check", "usage", "memory"; "unknown" for any other value.
 *  The lhx program's --json output names failures the same way. The string
 *  is static. */
LHX_API const char *lhx_error_name(int code);

/* ---- Entries ----------------------------------------------------------- */
/* A header field that the archive damaged is reported as absent here (NULL,
 * -1 or 0 as each says); the failure itself is raised by the call that needs
 * the field (lhx_read() of a member whose method is unknown, for example). */

/*! lhx_entry_path() : the member's path as zipfile and tarfile give one:
 *  the directory levels and the file name joined with '/', every ':' as
 *  "_drv_", a directory ending in '/', a link's path without its target. It
 *  is the path the lhx program prints with '/' for its '\\', and the --json
 *  listing's "path"; failure messages name members as the program prints
 *  them. A name may hold a NUL byte (level 2 and 3 store names with a
 *  length): the string then ends early, and lhx_entry_path_size() gives the
 *  whole length. */
LHX_API const char *lhx_entry_path(const lhx_entry *entry);
/*! lhx_entry_path_size() : the length of lhx_entry_path() in bytes, NUL
 *  bytes within it included. */
LHX_API size_t lhx_entry_path_size(const lhx_entry *entry);
/*! lhx_entry_raw_name() : the name bytes as stored, before decoding: the
 *  directory name (0xFF between levels, as stored) followed by the file
 *  name, or the level-0/1 name up to its first NUL. *size gets the length
 *  (size may be NULL); the bytes are followed by a NUL not counted. */
LHX_API const char *lhx_entry_raw_name(const lhx_entry *entry, size_t *size);
/*! lhx_entry_kind() : LHX_FILE, LHX_DIRECTORY or LHX_LINK. */
LHX_API int lhx_entry_kind(const lhx_entry *entry);
/*! lhx_entry_link_target() : a link's target as the program's path line
 *  shows it after " -> ", decoded like the path and with '/' between its
 *  levels as the path; NULL for other kinds. */
LHX_API const char *lhx_entry_link_target(const lhx_entry *entry);
/*! lhx_entry_method() : the method identifier as stored, five characters
 *  such as "-lh5-", also when lhx does not know or decode the method. */
LHX_API const char *lhx_entry_method(const lhx_entry *entry);
/*! lhx_entry_size() : the original size, the member's length once decoded. */
LHX_API uint64_t lhx_entry_size(const lhx_entry *entry);
/*! lhx_entry_compressed_size() : the size of the member's body in the
 *  archive; negative when the header cannot give it (-1), or when its
 *  sizes contradict each other (a level-1 header whose extended headers
 *  are larger than its stated total gives the difference, as -l shows it). */
LHX_API int64_t lhx_entry_compressed_size(const lhx_entry *entry);
/*! lhx_entry_mtime() : 1 and the modification time in *seconds (since
 *  1970-01-01 UTC) when the header gives one, else 0. MS-DOS times (levels 0
 *  and 1 without a Unix time) are read in the local time zone. */
LHX_API int lhx_entry_mtime(const lhx_entry *entry, int64_t *seconds);
/*! lhx_entry_crc16() : the CRC-16 of the original bytes as the header states
 *  it (0 to 65535); -1 when the header cannot give it. */
LHX_API int32_t lhx_entry_crc16(const lhx_entry *entry);
/*! lhx_entry_header_level() : 0, 1, 2 or 3. */
LHX_API int lhx_entry_header_level(const lhx_entry *entry);
/*! lhx_entry_os() : the header's operating-system identifier byte ('M' MS-DOS,
 *  'U' Unix, 'w' Windows, ...); 0 for level 0, which has none, and -1 when
 *  the header cannot give it. */
LHX_API int lhx_entry_os(const lhx_entry *entry);
/*! lhx_entry_dos_attributes() : the MS-DOS attribute byte (0x01 read-only,
 *  0x02 hidden, 0x04 system, 0x08 volume label, 0x10 directory, 0x20 archive);
 *  -1 when the header cannot give it, and for an Amiga member (OS byte 'A', or
 *  level 0 inside an AmigaOS program), whose byte holds protection bits. */
LHX_API int lhx_entry_dos_attributes(const lhx_entry *entry);
/*! lhx_entry_unix_mode() : 1 and the Unix mode (type and permission bits) in
 *  *mode when the header has one (extended header 0x50, or a level-0 Unix
 *  area), else 0; 0 for an OS-9/68k member (OS byte 'K'), whose 0x50 holds
 *  OS-9 attributes. */
LHX_API int lhx_entry_unix_mode(const lhx_entry *entry, uint32_t *mode);
/*! lhx_entry_unix_owner() : 1 and the numeric user and group ids when the
 *  header has them (extended header 0x51, or a level-0 Unix area), else 0.
 *  uid or gid may be NULL. */
LHX_API int lhx_entry_unix_owner(const lhx_entry *entry, uint32_t *uid, uint32_t *gid);

/* ---- What else a header records --------------------------------------- */
/* Each is absent (-1, 0 or NULL, as each says) where the header
 * records nothing, and also where the bytes of the field are cut short; none
 * ever fails. Strings stay valid until the next lhx_next() or lhx_close().
 * The names are those of the --json listing of lhx(1) and of Python's
 * LhaInfo. */

/*! lhx_entry_amiga_protection() : an Amiga member's protection bits, 0 to
 *  255 (bit 7 h, 6 s, 5 p, 4 a set when on; 3 r, 2 w, 1 e, 0 d set when
 *  denied); -1 for every other member. An Amiga member is one of OS byte 'A',
 *  or a level-0 member inside an AmigaOS program or of an archive declared
 *  one (lhx_options.amiga_archive), unless it carries the mark of another
 *  system. */
LHX_API int lhx_entry_amiga_protection(const lhx_entry *entry);
/*! lhx_entry_amiga_flags() : the same as AmigaOS lists it, 8 characters in
 *  the order "hsparwed", '-' where a flag is off or an operation denied
 *  ("----rwed" for 0); NULL for other members. */
LHX_API const char *lhx_entry_amiga_flags(const lhx_entry *entry);
/*! lhx_entry_comment() : the member's comment (an Amiga file note) as stored,
 *  from the name field after its NUL (levels 0 and 1), extended header 0x3F or
 *  0x71, or a PMarc member's extension area, up to its first NUL; *size gets
 *  its length (size may be NULL). NULL when there is none. */
LHX_API const char *lhx_entry_comment(const lhx_entry *entry, size_t *size);
/*! lhx_entry_comment_text() : the comment decoded as the member's names are,
 *  in UTF-8; NULL when there is none or the decoding chosen (lhx_options.names)
 *  leaves the stored bytes. */
LHX_API const char *lhx_entry_comment_text(const lhx_entry *entry);
/*! lhx_entry_unix_user(), lhx_entry_unix_group() : the owner's names of
 *  extended headers 0x53 and 0x52, decoded as the member's names are; NULL
 *  when not stored. */
LHX_API const char *lhx_entry_unix_user(const lhx_entry *entry);
LHX_API const char *lhx_entry_unix_group(const lhx_entry *entry);
/*! lhx_entry_os9_attributes() : OS-9 attributes, 0 to 255 (bit 7 directory,
 *  6 non-sharable, 5 to 3 public execute, write, read, 2 to 0 owner execute,
 *  write, read); -1 when not stored. */
LHX_API int lhx_entry_os9_attributes(const lhx_entry *entry);
/*! lhx_entry_os9_flags() : the same as 8 characters "dsewrewr", '-' where a
 *  bit is clear; NULL when not stored. */
LHX_API const char *lhx_entry_os9_flags(const lhx_entry *entry);
/*! lhx_entry_os2_attributes() : the OS/2 attributes of extended header 0x7F,
 *  0 to 65535; -1 when there is no such header of 16 data bytes. */
LHX_API int32_t lhx_entry_os2_attributes(const lhx_entry *entry);
/*! lhx_entry_os2_created(), lhx_entry_os2_accessed() : 1 and the OS/2
 *  creation or last-access time of 0x7F in *seconds (since 1970 UTC); 0 when
 *  there is none (a value 0 means none). */
LHX_API int lhx_entry_os2_created(const lhx_entry *entry, int64_t *seconds);
LHX_API int lhx_entry_os2_accessed(const lhx_entry *entry, int64_t *seconds);
/*! lhx_entry_windows_created(), lhx_entry_windows_modified(),
 *  lhx_entry_windows_accessed() : 1 and a Windows time of extended header
 *  0x41 in *intervals (100-nanosecond intervals since 1601-01-01 UTC, as
 *  FILETIME); 0 when there is none (a value 0 means none). */
LHX_API int lhx_entry_windows_created(const lhx_entry *entry, uint64_t *intervals);
LHX_API int lhx_entry_windows_modified(const lhx_entry *entry, uint64_t *intervals);
LHX_API int lhx_entry_windows_accessed(const lhx_entry *entry, uint64_t *intervals);
/*! lhx_entry_mac_type(), lhx_entry_mac_creator() : a Mac file's type and
 *  creator from its MacBinary header, 4 MacRoman bytes followed by a NUL.
 *  Known only once the member's first bytes are read (lhx_read()); NULL
 *  before, and for members that are not MacBinary files. */
LHX_API const char *lhx_entry_mac_type(const lhx_entry *entry);
LHX_API const char *lhx_entry_mac_creator(const lhx_entry *entry);
/*! lhx_entry_mac_finder_flags() : the Finder flags, 0 to 65535; -1 as above. */
LHX_API int32_t lhx_entry_mac_finder_flags(const lhx_entry *entry);
/*! lhx_entry_mac_created(), lhx_entry_mac_modified() : 1 and the Mac's
 *  creation or modification time in *seconds since 1904-01-01 on the Mac's
 *  own clock (no time zone); 0 as above. */
LHX_API int lhx_entry_mac_created(const lhx_entry *entry, uint32_t *seconds);
LHX_API int lhx_entry_mac_modified(const lhx_entry *entry, uint32_t *seconds);

/* ---- Sidecars for Amiga emulators -------------------------------------- */
/* FS-UAE keeps an Amiga file's protection bits and comment in a file
 * NAME.uaem beside the host file NAME, as lhx(1) --amiga-meta=uaem writes it;
 * these give what an extraction of the caller's needs for the same. */

/*! lhx_entry_uaem_path() : an Amiga member's path as the emulator names its
 *  host files: the stored name bytes, each as ISO-8859-1 (in UTF-8), with '%'
 *  and two hexadecimal digits for the bytes no host name may hold, a final
 *  dot or space, the third letter of a Windows device name and the last
 *  letter of a name ending in ".uaem"; '/' between components, a directory
 *  ending in '/'. NULL for every other member, whose path is
 *  lhx_entry_path(). */
LHX_API const char *lhx_entry_uaem_path(const lhx_entry *entry);
/*! lhx_entry_uaem_line() : the sidecar's one line, line feed included, into
 *  buffer as snprintf does (at most size - 1 bytes and a NUL; buffer may be
 *  NULL when size is 0); returns its whole length, or 0 when the member needs
 *  no sidecar (no comment, and no Amiga protection other than 0): then a
 *  NAME.uaem left from before is stale. file_mtime: the written file's
 *  modification time (seconds since 1970 UTC), for a member whose header
 *  gives no time. */
LHX_API size_t lhx_entry_uaem_line(const lhx_entry *entry, int64_t file_mtime, char *buffer, size_t size);

/* ---- Experimental ------------------------------------------------------ */
/* Declared only where LHX_EXPERIMENTAL is defined before this header is
 * included. What is here may change or go in any release, a patch release
 * included, and is no part of the stable ABI: its functions are exported
 * under the symbol version LHX_EXPERIMENTAL, never under LHX_2, so that a
 * program using one fails to load, rather than misbehaves, against a library
 * whose experimental part changed. Writing archives starts here. */
#ifdef LHX_EXPERIMENTAL

/* ---- Writing archives (experimental) ----------------------------------- */
/* A writer makes one archive, member after member, in the order of the calls:
 *
 *     lhx_writer *writer = lhx_writer_open_path("a.lzh", NULL);
 *     lhx_writer_add_path(writer, "notes.txt", NULL);      // a file from disk
 *     lhx_new_entry entry = LHX_NEW_ENTRY_INIT;            // or bytes of one's own
 *     entry.path = "data/log.txt";
 *     entry.mtime = time(NULL);
 *     lhx_writer_begin(writer, &entry);
 *     lhx_writer_write(writer, text, length);              // as many pieces as wanted
 *     lhx_writer_end(writer);
 *     if (lhx_writer_close(writer) != 0) puts(lhx_writer_error(writer));
 *     lhx_writer_free(writer);
 *
 * Each member is header level 2 by default, its bytes compressed with -lh5-
 * and stored as they are (-lh0-) when that is not smaller; a file's
 * header is written before its body and rewritten once the body is complete,
 * so the size need not be known in advance and memory stays bounded: the
 * encoder (about 1.5 MiB), a 64 KiB buffer and the paths written so far
 * (through a write function without seek, up to 256 KiB more of the member
 * being written; beyond, a temporary file). A file member of more than 64 KiB whose bytes are pushed with
 * lhx_writer_write() cannot be read again: when its compressed body is not
 * smaller, it keeps that body (every reader reads it). A file added with
 * lhx_writer_add_path() or lhx_writer_add_bytes() is read again and stored.
 *
 * Failures: each function returns 0 on success and -1 on failure, and
 * lhx_writer_error() and lhx_writer_error_code() say what failed, as for a
 * reader. A failure of the call (a call out of order, a bad argument, a path
 * the archive cannot hold, a file that cannot be opened), whose code is
 * LHX_ERR_USAGE or LHX_ERR_OPEN, changes nothing: the writer goes on. Any
 * other failure (writing the archive, reading a file's bytes, a member of
 * another size than it announced: LHX_ERR_IO, LHX_ERR_MEMORY) ends the
 * writer: every later call fails with the same error, lhx_writer_close()
 * too, and what was written is dropped (the new file removed; through
 * callbacks, what was written stays the caller's to discard). */

/*! A writer of one archive. Opaque; made by lhx_writer_open_*, freed by
 *  lhx_writer_free. Used by one thread at a time. */
typedef struct lhx_writer lhx_writer;

/* Methods of a writer (lhx_writer_options.method). */
enum {
    LHX_METHOD_LH0 = 0, /* stored: the bytes as they are */
    LHX_METHOD_LH5 = 5, /* 8 KiB window, the default */
    LHX_METHOD_LH6 = 6, /* 32 KiB window */
    LHX_METHOD_LH7 = 7  /* 64 KiB window */
};

/* How names are written (lhx_writer_options.names), beside LHX_NAMES_UTF8
 * (the default; LHX_NAMES_AUTO is the same), LHX_NAMES_CP932 (CP932 where
 * every character of a member's names has a CP932 form, else UTF-8 for that
 * member) and LHX_NAMES_RAW (the path's bytes unchanged, no code page). */
enum {
    LHX_NAMES_UTF8_UTF16 = 100 /* UTF-8, and the names in UTF-16 as well */
};

/*! Options of a writer; NULL stands for the defaults. Set struct_size with
 *  lhx_writer_options_init() or LHX_WRITER_OPTIONS_INIT (see "Growable
 *  structs"), then the fields wanted. */
typedef struct lhx_writer_options {
    size_t struct_size; /* sizeof(lhx_writer_options) as the caller was built */
    int method;         /* LHX_METHOD_*; default LHX_METHOD_LH5 */
    int level;          /* the effort of compression, 1 (fastest) to 9 (smallest); default 6 */
    int header_level;   /* 0, 1 or 2; default 2 (level 0 has no room for code pages, owners or
                           long names; level 1 keeps the time in an extended header) */
    int names;          /* LHX_NAMES_UTF8, LHX_NAMES_CP932, LHX_NAMES_UTF8_UTF16 or
                           LHX_NAMES_RAW; default LHX_NAMES_UTF8 */
    unsigned threads;   /* the threads a member's bytes are compressed on (0: one per core,
                           at most 8; 1: the caller's thread alone; more than 64 count as
                           64); a member over 1 MiB is compressed in stretches of 1 MiB,
                           side by side. The archive's bytes are the same whatever the
                           count. Default 0. */
} lhx_writer_options;

/*! LHX_WRITER_OPTIONS_INIT : an initializer of an lhx_writer_options with its
 *  struct_size and every field at its default. */
#define LHX_WRITER_OPTIONS_INIT \
    { sizeof(lhx_writer_options), LHX_METHOD_LH5, 6, 2, LHX_NAMES_UTF8, 0 }

/*! lhx_writer_options_init() : sets *options to LHX_WRITER_OPTIONS_INIT.
 *  NULL is accepted and ignored. */
LHX_API void lhx_writer_options_init(lhx_writer_options *options);

/*! Output through the caller's functions, for lhx_writer_open_callbacks().
 *  Set struct_size with lhx_write_io_init() or LHX_WRITE_IO_INIT.
 *  write:    takes size bytes from data, all of them; returns 0, or -1 when
 *            the output cannot take them. Required.
 *  seek:     moves to an absolute offset of the output, at most its length
 *            so far; the next write lands there. 0 or -1.
 *  truncate: cuts the output to length bytes (at most its length so far)
 *            and moves there. 0 or -1.
 *  seek and truncate come together or not at all. With them, each header
 *  is rewritten in place once its body is complete. Without them (a pipe, a
 *  socket) each member is kept in a temporary file of the system's until
 *  it is complete and then handed to write in order: memory stays bounded,
 *  and the output never goes back.
 *  The functions are called only from within lhx_writer_* calls. */
typedef struct lhx_write_io {
    size_t struct_size; /* sizeof(lhx_write_io) as the caller was built */
    int (*write)(void *user, const void *data, size_t size);
    int (*seek)(void *user, uint64_t offset);
    int (*truncate)(void *user, uint64_t length);
} lhx_write_io;

/*! LHX_WRITE_IO_INIT : an initializer of an lhx_write_io with its struct_size
 *  and no functions. */
#define LHX_WRITE_IO_INIT \
    { sizeof(lhx_write_io), NULL, NULL, NULL }

/*! lhx_write_io_init() : sets *io to LHX_WRITE_IO_INIT. NULL is accepted and
 *  ignored. */
LHX_API void lhx_write_io_init(lhx_write_io *io);

/*! One member to write, for lhx_writer_begin(). Set struct_size with
 *  lhx_new_entry_init() or LHX_NEW_ENTRY_INIT; the writer copies what it
 *  needs during the call. */
typedef struct lhx_new_entry {
    size_t struct_size;      /* sizeof(lhx_new_entry) as the caller was built */
    const char *path;        /* UTF-8, '/' between levels; "." levels, leading separators
                                and a drive ("C:") are dropped, ".." is refused */
    int kind;                /* LHX_FILE, LHX_DIRECTORY or LHX_LINK; default LHX_FILE */
    int64_t mtime;           /* modification time, seconds since 1970-01-01 UTC; default 0 */
    int32_t mode;            /* permission bits (mode & 07777), or -1 (the default): 0644 for
                                files, 0755 for directories; links are always 0777 */
    const char *link_target; /* LHX_LINK: the target as the link holds it, '/' between levels */
    int64_t size;            /* LHX_FILE: the number of bytes that will be written, or -1 (the
                                default) when not known; unknown sizes stay below 4 GiB */
} lhx_new_entry;

/*! LHX_NEW_ENTRY_INIT : an initializer of an lhx_new_entry with its
 *  struct_size and every field at its default (a file of no path yet). */
#define LHX_NEW_ENTRY_INIT \
    { sizeof(lhx_new_entry), NULL, LHX_FILE, 0, -1, NULL, -1 }

/*! lhx_new_entry_init() : sets *entry to LHX_NEW_ENTRY_INIT. NULL is accepted
 *  and ignored. */
LHX_API void lhx_new_entry_init(lhx_new_entry *entry);

/*! lhx_writer_open_path() : a writer of a new archive at path (UTF-8 on
 *  Windows). The archive is written to a new file of a name of its own
 *  in the folder of path (".lhx-<pid>-<random>-0") and renamed
 *  over path by lhx_writer_close() only when complete: until then, and
 *  for ever when the writer fails or is freed unclosed, path is left as it
 *  was and the new file is removed.
 *  lhx_writer_open_callbacks() : a writer into the caller's functions (io is
 *  copied), with user handed to every call; io->write is required.
 *  options may be NULL for the defaults. Each returns a writer, NULL only
 *  when memory runs out. A writer whose opening failed (a folder that cannot
 *  be written, an option out of range, LHX_ERR_OPEN or LHX_ERR_USAGE) is
 *  returned all the same, failed: every call on it returns -1 and
 *  lhx_writer_error() says why. */
LHX_API lhx_writer *lhx_writer_open_path(const char *path, const lhx_writer_options *options);
LHX_API lhx_writer *lhx_writer_open_callbacks(const lhx_write_io *io, void *user, const lhx_writer_options *options);

/*! lhx_writer_open_append() : a writer that adds members to the archive at
 *  path (UTF-8 on Windows), or makes it when there is none. The new members
 *  wait in a scratch file; lhx_writer_close() then writes a new file beside
 *  path, named as lhx_writer_open_path() names it, with the old members
 *  byte for byte as they stand (whatever their method, level and extended
 *  headers), but for each whose stored path a new member has: the new one
 *  replaces it, after the old ones. Then come the new members and one end
 *  marker; the file takes path's permission bits and is renamed over path.
 *  Until then, and for ever when the writer fails or is freed unclosed,
 *  path is left as it was. Every header of the old archive is checked when
 *  the writer opens and again when it closes: a damaged one, or an archive
 *  inside a program ("<path>: an archive inside a program is not updated"),
 *  fails the opening as lhx_writer_open_path() fails, or the close. */
LHX_API lhx_writer *lhx_writer_open_append(const char *path, const lhx_writer_options *options);

/*! lhx_writer_add_path() : adds what is at path on disk (UTF-8 on Windows):
 *  a file with its bytes, a directory (only the directory itself, not what
 *  it holds), or a symbolic link as a link (not what it points to), with
 *  its time, mode and owner ids. The member is named archive_path, or path
 *  when archive_path is NULL (with its leading separators and drive
 *  dropped). A path that cannot be examined or opened, or is something
 *  else (a device, a pipe), fails the call (LHX_ERR_OPEN, LHX_ERR_USAGE)
 *  and changes nothing. Not inside an entry begun. 0 or -1. */
LHX_API int lhx_writer_add_path(lhx_writer *writer, const char *path, const char *archive_path);

/*! lhx_writer_set_compression() : the method (LHX_METHOD_*) and level (1 to
 *  9) of the members added or begun from now on, in place of the options'.
 *  A value out of range, or a call inside an entry begun, fails with
 *  LHX_ERR_USAGE and changes nothing. 0 or -1. */
LHX_API int lhx_writer_set_compression(lhx_writer *writer, int method, int level);

/*! lhx_writer_begin() : begins a member described by entry. A directory or a
 *  link is written here whole; a file takes its bytes from
 *  lhx_writer_write(). Every member begun is completed by lhx_writer_end().
 *  A path the archive cannot hold (empty, with "..", a level longer than 255
 *  bytes, a whole path longer than 1023 bytes or, at header level 0, 221),
 *  a kind unknown, or a link without a target fails the call with
 *  LHX_ERR_USAGE and changes nothing. A member whose path was written before
 *  is skipped: it is begun, its bytes are taken and dropped, and
 *  lhx_writer_warning() says so once it is ended. 0 or -1. */
LHX_API int lhx_writer_begin(lhx_writer *writer, const lhx_new_entry *entry);

/*! lhx_writer_add_bytes() : adds the member entry describes, whose bytes
 *  are the size bytes at data (entry->size is not used): begin, write and
 *  end in one call, but with the bytes at hand to be read again, a file
 *  whose compressed body would not be smaller is stored whatever its size.
 *  A directory or link takes no bytes (size 0). The failures of
 *  lhx_writer_begin(); not inside an entry begun. 0 or -1. */
LHX_API int lhx_writer_add_bytes(lhx_writer *writer, const lhx_new_entry *entry, const void *data, size_t size);

/*! lhx_writer_write() : size more bytes of the file member begun, from data
 *  (any size, 0 included). Outside a member, or for a directory or a link,
 *  LHX_ERR_USAGE: nothing changes. More bytes than the entry's size ends
 *  the writer (LHX_ERR_IO). 0 or -1. */
LHX_API int lhx_writer_write(lhx_writer *writer, const void *data, size_t size);

/*! lhx_writer_end() : completes the member begun: its body is finished and
 *  its header rewritten with its sizes and CRC-16. Fewer bytes than the
 *  entry's size ends the writer (LHX_ERR_IO). Outside a member,
 *  LHX_ERR_USAGE. 0 or -1. */
LHX_API int lhx_writer_end(lhx_writer *writer);

/*! lhx_writer_warning() : what the last member added or ended left to say,
 *  "" for nothing: a member skipped because a member of its path came
 *  before, a path some readers will not give back whole. Lines are joined
 *  by '\n'. Valid until the next call on the writer. */
LHX_API const char *lhx_writer_warning(const lhx_writer *writer);

/*! lhx_writer_close() : completes the archive: writes its end marker and,
 *  for lhx_writer_open_path(), writes the file out and renames it over the
 *  path. 0 on success. Inside a member begun and not ended, or a second
 *  time, LHX_ERR_USAGE and nothing changes; after a failure, that failure.
 *  The writer stays to be freed. */
LHX_API int lhx_writer_close(lhx_writer *writer);

/*! lhx_writer_free() : frees the writer. An archive not closed is dropped:
 *  a file of lhx_writer_open_path() is removed and the path left as it was.
 *  NULL is accepted. */
LHX_API void lhx_writer_free(lhx_writer *writer);

/*! lhx_writer_error() : the last failure's one-line message, "" when nothing
 *  failed; for a NULL writer, a message saying so. Valid until the next call
 *  on the writer.
 *  lhx_writer_error_code() : the last failure's LHX_ERR_* code, LHX_OK when
 *  nothing failed (LHX_ERR_USAGE for NULL). */
LHX_API const char *lhx_writer_error(const lhx_writer *writer);
LHX_API int lhx_writer_error_code(const lhx_writer *writer);

#endif /* LHX_EXPERIMENTAL */

#ifdef __cplusplus
}
#endif

#endif /* LHX_H */
