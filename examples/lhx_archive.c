/* lhx_archive: archives what DIR holds (files, directories and symbolic
 * links, with their times and modes) into ARCHIVE, each member named by its
 * path below DIR. The members go in the order archivers use: a directory
 * before what it holds, the entries of a directory sorted by their names'
 * bytes. ARCHIVE is replaced only once it is complete; it should not be
 * inside DIR, where the walk would meet the archive being written.
 *     cc lhx_archive.c $(pkg-config --cflags --libs lhx) -o lhx_archive
 *     ./lhx_archive ARCHIVE DIR
 * The writer is the experimental part of lhx.h (LHX_EXPERIMENTAL): it may
 * change in any release. */
#define LHX_EXPERIMENTAL
#include <dirent.h>
#include <lhx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#define lstat stat /* no symbolic links: a directory is one to walk */
#endif

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* Adds DIR/NAME (NAME empty for DIR itself, which is not a member) and,
 * for a directory, everything below it. 0, or -1 once the writer failed. */
static int add_tree(lhx_writer *writer, const char *dir, const char *name) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s%s%s", dir, *name ? "/" : "", name) >= (int)sizeof path) {
        fprintf(stderr, "lhx_archive: %s/%s: the path is too long\n", dir, name);
        return 0;
    }
    if (*name && lhx_writer_add_path(writer, path, name) != 0) {
        const int code = lhx_writer_error_code(writer);
        if (code != LHX_ERR_USAGE && code != LHX_ERR_OPEN) return -1;              /* the writer has ended */
        fprintf(stderr, "lhx_archive: %s (left out)\n", lhx_writer_error(writer)); /* nothing was written */
        return 0;
    }
    if (*lhx_writer_warning(writer)) fprintf(stderr, "lhx_archive: %s\n", lhx_writer_warning(writer));
    struct stat facts;
    if (lstat(path, &facts) != 0 || !S_ISDIR(facts.st_mode)) return 0;
    DIR *listing = opendir(path);
    if (listing == NULL) {
        perror(path);
        return 0;
    }
    char **names = NULL;
    size_t count = 0, room = 0;
    for (struct dirent *e; (e = readdir(listing)) != NULL;) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        if (count == room) {
            room = room ? room * 2 : 16;
            char **more = realloc(names, room * sizeof *names);
            if (more == NULL) break;
            names = more;
        }
        char *child = malloc(strlen(name) + strlen(e->d_name) + 2);
        if (child == NULL) break;
        sprintf(child, "%s%s%s", name, *name ? "/" : "", e->d_name);
        names[count++] = child;
    }
    closedir(listing);
    qsort(names, count, sizeof *names, by_name); /* strcmp: the bytes of the names */
    int status = 0;
    for (size_t i = 0; i < count; ++i) {
        if (status == 0) status = add_tree(writer, dir, names[i]);
        free(names[i]);
    }
    free(names);
    return status;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
        return 2;
    }
    lhx_writer_options options = LHX_WRITER_OPTIONS_INIT; /* -lh5-, level 6, header level 2, UTF-8 names */
    options.method = LHX_METHOD_LH7;
    lhx_writer *writer = lhx_writer_open_path(argv[1], &options);
    if (writer == NULL) {
        fputs("lhx_archive: out of memory\n", stderr);
        return 1;
    }
    if (lhx_writer_error_code(writer) != LHX_OK) { /* a writer that failed to open fails every call */
        fprintf(stderr, "lhx_archive: %s\n", lhx_writer_error(writer));
        lhx_writer_free(writer);
        return 1;
    }
    const int status = add_tree(writer, argv[2], "") == 0 && lhx_writer_close(writer) == 0 ? 0 : 1;
    if (status != 0) fprintf(stderr, "lhx_archive: %s\n", lhx_writer_error(writer));
    lhx_writer_free(writer); /* unclosed, the new file is removed and ARCHIVE left as it was */
    return status;
}
