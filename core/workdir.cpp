// SPDX-License-Identifier: GPL-3.0-or-later
// core/workdir.cpp - the working directory's first-start copy, the record of
// what was copied, and the refresh of an unchanged window description.
//
// The record is a key file beside the copies: the version of the program that
// copied, and for each file copied intact its SHA-256 at that time. A copy
// whose checksum still matches the record was never edited; only such a copy
// of the window description is ever replaced, so the user's own changes stay.
#include "core/workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "core/shared.h"

extern char **environ;

namespace {

constexpr const char *EXAMPLES_TAIL = "/share/examples/velkador";
constexpr size_t BINARY_TAIL_LEN = 13;  // strlen("/bin/velkador")
constexpr const char *UI_FILE_NAME = "velkador.glade";
constexpr const char *RECORD_GROUP = "copied";
constexpr const char *RECORD_VERSION_KEY = "version";
constexpr const char *RECORD_HEADER =
    " Written by velkador: the example files it copied into this directory,\n"
    " with their SHA-256 at the time. A copy of velkador.glade that still\n"
    " matches was never edited and is replaced when a newer velkador installs\n"
    " another one; an edited copy is kept. Without this file every copy is kept.";

const char *Program_Version(void)
{
    const char *space = strchr(VERSION_LINE, ' ');
    return space != nullptr ? space + 1 : VERSION_LINE;
}

void Join_Path(char *out, size_t len, const char *dir, const char *name)
{
    Strlcpy(out, dir, len);
    Strlcat(out, "/", len);
    Strlcat(out, name, len);
}

// SHA-256 of a file's content, in hex, or null when it cannot be read.
gchar *File_Checksum(const char *path)
{
    gchar *data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path, &data, &len, nullptr))
        return nullptr;
    gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar *>(data), len);
    g_free(data);
    return sum;
}

bool Is_Regular_File(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Copies one example file to dest, which must not exist yet (O_EXCL): a file
// the user already has is never touched. 1 when the copy is complete.
int Copy_Missing_File(const char *src, const char *dest)
{
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        perror(src);
        return 0;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return 0;  // only plain files are examples
    }
    int out = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        if (errno != EEXIST)
            perror(dest);
        close(in);
        return 0;
    }

    int ok = 1;
    char buf[8192];
    for (;;) {
        ssize_t got = read(in, buf, sizeof(buf));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror(src);
            ok = 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t n = write(out, buf + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                perror(dest);
                ok = 0;
                break;
            }
            done += n;
        }
        if (!ok)
            break;
    }
    close(in);
    if (close(out) != 0) {
        perror(dest);
        ok = 0;
    }
    // A half-written copy would pass for the user's own file next time.
    if (!ok)
        unlink(dest);
    return ok;
}

// A working directory that exists (made by hand, say, to hold a velkadorrc)
// gets the example files it lacks; cp -r would put a copy of the examples
// directory inside it instead, and the UI file would stay missing.
void Fill_Working_Dir(const char *examples, const char *work_dir)
{
    DIR *dir = opendir(examples);
    if (dir == nullptr) {
        perror(examples);
        return;  // building the window then reports the missing UI file
    }
    for (const struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char src[PATH_BUF_LEN];
        char dest[PATH_BUF_LEN];
        Join_Path(src, sizeof(src), examples, entry->d_name);
        Join_Path(dest, sizeof(dest), work_dir, entry->d_name);
        Copy_Missing_File(src, dest);
    }
    closedir(dir);
}

GKeyFile *Load_Record(const char *work_dir)
{
    char path[PATH_BUF_LEN];
    Join_Path(path, sizeof(path), work_dir, COPIED_RECORD_NAME);
    GKeyFile *record = g_key_file_new();
    // A damaged record is as good as none: every copy is then kept.
    if (!g_key_file_load_from_file(record, path, G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
        g_key_file_free(record);
        record = g_key_file_new();
    }
    return record;
}

int Save_Record(GKeyFile *record, const char *work_dir)
{
    char path[PATH_BUF_LEN];
    Join_Path(path, sizeof(path), work_dir, COPIED_RECORD_NAME);
    g_key_file_set_comment(record, nullptr, nullptr, RECORD_HEADER, nullptr);
    g_key_file_set_string(record, RECORD_GROUP, RECORD_VERSION_KEY, Program_Version());
    GError *error = nullptr;
    if (!g_key_file_save_to_file(record, path, &error)) {
        fprintf(stderr, "velkador: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    return 1;
}

// Puts src in place of dest in one step: a copy beside dest, then a rename,
// so that dest is never half written.
int Replace_File(const char *src, const char *dest)
{
    char temp[PATH_BUF_LEN];
    Strlcpy(temp, dest, sizeof(temp));
    Strlcat(temp, ".new", sizeof(temp));
    unlink(temp);
    if (!Copy_Missing_File(src, temp))
        return 0;
    if (rename(temp, dest) != 0) {
        perror(dest);
        unlink(temp);
        return 0;
    }
    return 1;
}

}  // namespace

int Compare_Versions(const char *a, const char *b)
{
    while (*a != '\0' || *b != '\0') {
        char *end_a = nullptr, *end_b = nullptr;
        unsigned long na = strtoul(a, &end_a, 10);
        unsigned long nb = strtoul(b, &end_b, 10);
        if (na != nb)
            return na < nb ? -1 : 1;
        a = *end_a == '.' ? end_a + 1 : end_a;
        b = *end_b == '.' ? end_b + 1 : end_b;
        // Anything but numbers and dots ends the comparison.
        if ((*a != '\0' && (*a < '0' || *a > '9')) || (*b != '\0' && (*b < '0' || *b > '9')))
            break;
    }
    return 0;
}

int Examples_Dir(char *dir, size_t len, bool report)
{
    char exe_path[PATH_BUF_LEN];
    ssize_t n = readlink("/proc/self/exe", exe_path, sizeof(exe_path) - 1);
    if (n <= 0) {
        if (report) {
            fprintf(stderr, "velkador: cannot read velkador binary's location.\n");
            perror("/proc/self/exe");
        }
        return 0;
    }
    exe_path[n] = '\0';
    if (static_cast<size_t>(n) <= BINARY_TAIL_LEN) {
        if (report)
            fprintf(stderr, "velkador: cannot create file path to examples/velkador.\n");
        return 0;
    }
    // The prefix is the path without its last 13 characters, /bin/velkador.
    exe_path[static_cast<size_t>(n) - BINARY_TAIL_LEN] = '\0';
    Strlcpy(dir, exe_path, len);
    Strlcat(dir, EXAMPLES_TAIL, len);
    return 1;
}

void Bootstrap_Working_Dir(const char *examples, const char *work_dir)
{
    struct stat st;
    if (stat(work_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        fprintf(stderr, "velkador: first start: adding the example files %s lacks from %s\n",
                work_dir, examples);
        Fill_Working_Dir(examples, work_dir);
        Record_Copied_Files(examples, work_dir);
        return;
    }

    fprintf(stderr, "velkador: first start: setting up %s from %s\n", work_dir, examples);
    // cp runs directly, without a shell, so the home path is never parsed.
    char cp[] = "cp";
    char recursive[] = "-r";
    char examples_arg[PATH_BUF_LEN];
    char work_dir_arg[PATH_BUF_LEN];
    Strlcpy(examples_arg, examples, sizeof(examples_arg));
    Strlcpy(work_dir_arg, work_dir, sizeof(work_dir_arg));
    char *argv[] = {cp, recursive, examples_arg, work_dir_arg, nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ);
    if (err != 0) {
        errno = err;
        fprintf(stderr, "velkador: cannot create velkador's working directory.\n");
        perror(examples);
        exit(-1);
    }
    // The copy's own outcome is not judged here: if the UI file is still
    // missing, building the window reports it.
    int status;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    Record_Copied_Files(examples, work_dir);
}

int Record_Copied_Files(const char *examples, const char *work_dir)
{
    DIR *dir = opendir(examples);
    if (dir == nullptr)
        return 0;
    GKeyFile *record = Load_Record(work_dir);
    int recorded = 0;
    for (const struct dirent *entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char src[PATH_BUF_LEN];
        char copy[PATH_BUF_LEN];
        Join_Path(src, sizeof(src), examples, entry->d_name);
        Join_Path(copy, sizeof(copy), work_dir, entry->d_name);
        if (!Is_Regular_File(src))
            continue;
        gchar *src_sum = File_Checksum(src);
        gchar *copy_sum = File_Checksum(copy);
        if (src_sum != nullptr && copy_sum != nullptr && strcmp(src_sum, copy_sum) == 0) {
            g_key_file_set_string(record, RECORD_GROUP, entry->d_name, copy_sum);
            recorded++;
        }
        g_free(src_sum);
        g_free(copy_sum);
    }
    closedir(dir);
    int ok = recorded > 0 ? Save_Record(record, work_dir) : 0;
    g_key_file_free(record);
    return ok;
}

int Refresh_Window_Description(const char *examples, const char *work_dir)
{
    char installed[PATH_BUF_LEN];
    char copy[PATH_BUF_LEN];
    Join_Path(installed, sizeof(installed), examples, UI_FILE_NAME);
    Join_Path(copy, sizeof(copy), work_dir, UI_FILE_NAME);

    GKeyFile *record = Load_Record(work_dir);
    gchar *copied_sum = g_key_file_get_string(record, RECORD_GROUP, UI_FILE_NAME, nullptr);
    gchar *copied_by = g_key_file_get_string(record, RECORD_GROUP, RECORD_VERSION_KEY, nullptr);
    gchar *copy_sum = copied_sum != nullptr ? File_Checksum(copy) : nullptr;
    gchar *installed_sum = copy_sum != nullptr ? File_Checksum(installed) : nullptr;

    int replaced = 0;
    const bool unchanged = copy_sum != nullptr && strcmp(copy_sum, copied_sum) == 0;
    const bool newer = installed_sum != nullptr && strcmp(installed_sum, copied_sum) != 0 &&
                       (copied_by == nullptr || Compare_Versions(Program_Version(), copied_by) >= 0);
    if (unchanged && newer && Replace_File(installed, copy)) {
        g_key_file_set_string(record, RECORD_GROUP, UI_FILE_NAME, installed_sum);
        Save_Record(record, work_dir);
        fprintf(stderr, "velkador: %s was as velkador %s copied it; replaced by the one installed now\n",
                copy, copied_by != nullptr ? copied_by : "?");
        replaced = 1;
    }
    g_free(copied_sum);
    g_free(copied_by);
    g_free(copy_sum);
    g_free(installed_sum);
    g_key_file_free(record);
    return replaced;
}
