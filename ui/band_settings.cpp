// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_settings.cpp - band.conf: read line by line, checked whole, and
// written through a new file so that a crash never leaves half of one.
#include "ui/band_settings.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "core/shared.h"
#include "core/spot_server.h"
#include "decoder/band/band.h"

namespace {

constexpr size_t LINE_LEN = 256;

// Cuts trailing space in place and returns a pointer into the same buffer.
char *Trim(char *s)
{
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    char *end = s + strlen(s);
    while (end > s && isspace(static_cast<unsigned char>(end[-1])))
        *--end = '\0';
    return s;
}

// A whole decimal number within lo .. hi.
bool Parse_Int(const char *text, int32_t lo, int32_t hi, int32_t *out)
{
    char *end = nullptr;
    errno = 0;
    // The errno check catches values beyond long, and *end catches trailing characters. For
    // example "12x" fails, and "0" fails for decoders because lo is 1.
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Letters, digits and '/' only, upper-cased; "" is allowed (no call).
bool Parse_Call(const char *text, char *out)
{
    size_t n = strlen(text);
    // Needs room for the terminator. out is written as the call is checked, so a rejected call can
    // leave it half written; Load then discards read as a whole.
    if (n >= CALL_LEN)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c) && c != '/')
            return false;
        out[i] = static_cast<char>(toupper(c));
    }
    out[n] = '\0';
    return true;
}

// Takes one key = value into *s: false when the key is unknown or the
// value unusable.
bool Take_Value(const char *key, const char *value, band_view_settings_t *s)
{
    // A key given twice takes its later value.
    if (strcmp(key, "decoders") == 0)
        return Parse_Int(value, 1, BAND_MAX_SIGNALS, &s->max_signals);
    if (strcmp(key, "own_call") == 0)
        return Parse_Call(value, s->own_call);
    if (strcmp(key, "spots") == 0) {
        // Only the exact words on and off are taken.
        if (strcmp(value, "on") != 0 && strcmp(value, "off") != 0)
            return false;
        s->spots = strcmp(value, "on") == 0;
        return true;
    }
    if (strcmp(key, "port") == 0)
        return Parse_Int(value, BAND_PORT_MIN, BAND_PORT_MAX, &s->port);
    return false;
}

}  // namespace

band_view_settings_t Band_Settings_Defaults(void)
{
    band_view_settings_t s = {};
    s.max_signals = BAND_DEFAULT_SIGNALS;
    s.own_call[0] = '\0';
    s.spots = false;
    s.port = SPOT_SERVER_PORT;
    return s;
}

// A missing file counts as success, with the defaults. Any other failure returns 0 with settings
// left at the defaults, and read is applied only when every line passed.
int Band_Settings_Load(const char *path, band_view_settings_t *settings)
{
    *settings = Band_Settings_Defaults();
    FILE *fp = fopen(path, "r");
    if (fp == nullptr) {
        if (errno == ENOENT)
            return 1;
        fprintf(stderr, "velkador: %s: %s: the band view's defaults are used\n", path, strerror(errno));
        return 0;
    }
    band_view_settings_t read = Band_Settings_Defaults();
    char line[LINE_LEN];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof(line), fp) != nullptr) {
        number++;
        // No newline before EOF means the line ran past LINE_LEN - 1 bytes.
        if (strchr(line, '\n') == nullptr && !feof(fp)) {
            fprintf(stderr, "velkador: %s: line %d is too long\n", path, number);
            ok = false;
            break;
        }
        char *text = Trim(line);
        // Only whole lines starting with # are comments; a # after a value is part of the value.
        if (text[0] == '\0' || text[0] == '#')
            continue;
        char *eq = strchr(text, '=');
        if (eq == nullptr) {
            fprintf(stderr, "velkador: %s: line %d is not key = value\n", path, number);
            ok = false;
            break;
        }
        *eq = '\0';
        const char *key = Trim(text);
        const char *value = Trim(eq + 1);
        if (!Take_Value(key, value, &read)) {
            fprintf(stderr, "velkador: %s: line %d: unknown key or bad value: %s = %s\n", path, number,
                    key, value);
            ok = false;
        }
    }
    // ferror tells a read error apart from a clean end of file, which both end the loop.
    if (ok && ferror(fp)) {
        fprintf(stderr, "velkador: %s: cannot be read\n", path);
        ok = false;
    }
    fclose(fp);
    if (!ok) {
        fprintf(stderr, "velkador: %s: the band view's defaults are used\n", path);
        return 0;
    }
    *settings = read;
    return 1;
}

// Writes all four keys in the form Load reads back; returns 1 when written, 0 with the error
// printed.
int Band_Settings_Save(const char *path, const band_view_settings_t &s)
{
    char text[LINE_LEN];
    snprintf(text, sizeof(text),
             "# The band view's settings, written by velkador when they change.\n"
             "decoders = %d\nown_call = %s\nspots = %s\nport = %d\n",
             s.max_signals, s.own_call, s.spots ? "on" : "off", s.port);
    // GLib writes a new file beside it and renames it over the old one.
    GError *error = nullptr;
    if (!g_file_set_contents(path, text, -1, &error)) {
        fprintf(stderr, "velkador: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    return 1;
}
