/* lhx_extract: lists an archive's members (size, method, path) and writes
 * each file member into DIR under the last component of its path, so that
 * nothing lands outside DIR whatever the archive's names say.
 *     cc lhx_extract.c $(pkg-config --cflags --libs lhx) -o lhx_extract
 *     ./lhx_extract ARCHIVE DIR */
#include <lhx.h>
#include <stdio.h>
#include <string.h>

/* The path's last component; NULL where it is empty, "." or "..". */
static const char *file_name(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return *name && strcmp(name, ".") && strcmp(name, "..") ? name : NULL;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
        return 2;
    }
    /* Another major version has another ABI; an older minor one lacks what the header declares. */
    if (lhx_version_number() / 10000 != LHX_VERSION_MAJOR || lhx_version_number() < LHX_VERSION_NUMBER) {
        fprintf(stderr, "liblhx %s does not match its header, %s\n", lhx_version_string(), LHX_VERSION_STRING);
        return 2;
    }
    /* The initializer sets struct_size, which tells the library which fields this program has. */
    lhx_options options = LHX_OPTIONS_INIT;
    options.executables = LHX_EXECUTABLES_SEARCH; /* a self-extracting archive is searched: the default, spelled out */
    lhx_reader *reader = lhx_open_path(argv[1], &options);
    if (!reader) return 1; /* out of memory */
    const lhx_entry *entry;
    int status = 0, failed = 0;
    while (!failed && (status = lhx_next(reader, &entry)) == 1) {
        const char *path = lhx_entry_path(entry), *name = file_name(path);
        printf("%10llu  %s  %s\n", (unsigned long long)lhx_entry_size(entry), lhx_entry_method(entry), path);
        if (lhx_entry_kind(entry) != LHX_FILE || !name) continue; /* directories and links: listed only */
        char target[4096];
        if (snprintf(target, sizeof target, "%s/%s", argv[2], name) >= (int)sizeof target) {
            fprintf(stderr, "%s: path too long\n", path);
            failed = 1;
            break;
        }
        /* "x": an existing file, or a link planted in DIR, is never written through. */
        FILE *out = fopen(target, "wbx");
        if (!out) {
            perror(target);
            failed = 1;
            break;
        }
        char buffer[65536];
        ptrdiff_t n;
        while ((n = lhx_read(reader, buffer, sizeof buffer)) > 0 && fwrite(buffer, 1, (size_t)n, out) == (size_t)n) {
        }
        int written = fclose(out) == 0 && n <= 0; /* n > 0: fwrite failed */
        if (!written) perror(target);
        if (n < 0) fprintf(stderr, "%s: %s\n", path, lhx_error(reader)); /* damaged data, the member check */
        failed = !written || n < 0;
    }
    if (status < 0) {
        /* "open", "no_archive", "format", ...: the code's name, as lhx --json gives it */
        fprintf(stderr, "%s (%s)\n", lhx_error(reader), lhx_error_name(lhx_error_code(reader)));
        failed = 1;
    }
    lhx_close(reader);
    return failed;
}
