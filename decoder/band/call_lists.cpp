// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/call_lists.cpp - the call lists and the structure of a call
// (see calls.h).
//
// The known-calls list has one call a line ('#' starts a comment). The
// country list has a header line per country, eight fields each ended by
// ':' (name, zones, continent, position, time offset, main prefix), then
// indented lines of prefixes and, with '=', whole calls, separated by ','
// and ended by ';'; each may carry zone or position overrides in (), [],
// <>, {} or ~~, which we do not need. Both are kept as sorted arrays of
// fixed-size keys searched by bisection: no allocation per look-up, and
// safe to read from any number of threads.
#include "decoder/band/calls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t LINE_LEN = 1024;  // longer lines are not understood

struct list_key_t {
    char text[CALL_LEN];
    int32_t country;  // index into countries; unused in the known-calls list
};

bool Key_Less(const list_key_t &a, const list_key_t &b) { return strcmp(a.text, b.text) < 0; }

const list_key_t *Find_Key(const std::vector<list_key_t> &keys, const char *text)
{
    list_key_t probe{};
    snprintf(probe.text, sizeof(probe.text), "%s", text);
    auto it = std::lower_bound(keys.begin(), keys.end(), probe, Key_Less);
    return (it != keys.end() && strcmp(it->text, text) == 0) ? &*it : nullptr;
}

bool Is_Call_Char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; }
bool Is_Letter(char c) { return c >= 'A' && c <= 'Z'; }
bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// Copies an entry upper-cased into out when it is 1..CALL_LEN-1 call
// characters; 0 otherwise.
int Take_Key(const char *begin, size_t len, char *out)
{
    if (len == 0 || len >= CALL_LEN)
        return 0;
    for (size_t i = 0; i < len; i++) {
        char c = begin[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (!Is_Call_Char(c))
            return 0;
        out[i] = c;
    }
    out[len] = '\0';
    return 1;
}

// Opens a list for reading: null when there is no path or no such file
// (silently: the lists are optional), or when it cannot be used (reported).
FILE *Open_List(const char *path)
{
    if (path == nullptr || *path == '\0')
        return nullptr;
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        if (errno != ENOENT)
            fprintf(stderr, "velkador: %s: %s: not used\n", path, strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "velkador: %s: not a regular file: not used\n", path);
        fclose(file);
        return nullptr;
    }
    if (st.st_size > CALLS_MAX_FILE_BYTES) {
        fprintf(stderr, "velkador: %s: %lld bytes, more than %ld: not used\n", path,
                static_cast<long long>(st.st_size), CALLS_MAX_FILE_BYTES);
        fclose(file);
        return nullptr;
    }
    return file;
}

// The next line without its end into line (LINE_LEN bytes): 1 for a line,
// 0 at the end. A line too long, or one past CALLS_MAX_FILE_BYTES (a file
// that grows while read), is returned empty with *odd set.
int Read_Line(FILE *file, char *line, long *read_bytes, bool *odd)
{
    *odd = false;
    if (*read_bytes > CALLS_MAX_FILE_BYTES || fgets(line, LINE_LEN, file) == nullptr)
        return 0;
    size_t len = strlen(line);
    *read_bytes += static_cast<long>(len);
    if (len > 0 && line[len - 1] == '\n') {
        line[--len] = '\0';
    } else if (!feof(file)) {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n')
            (*read_bytes)++;
        *odd = true;
        line[0] = '\0';
        return 1;
    }
    if (len > 0 && line[len - 1] == '\r')
        line[--len] = '\0';
    return 1;
}

void Report_Odd(const char *path, size_t odd)
{
    if (odd > 0)
        fprintf(stderr, "velkador: %s: %zu line%s not understood, skipped\n", path, odd,
                odd == 1 ? "" : "s");
}

}  // namespace

struct call_lists_t {
    std::vector<list_key_t> master;
    std::vector<list_key_t> prefixes;
    std::vector<list_key_t> whole_calls;
    std::vector<std::string> countries;
    size_t longest_prefix = 0;
};

namespace {

void Load_Master(call_lists_t *lists, const char *path)
{
    FILE *file = Open_List(path);
    if (file == nullptr)
        return;
    char line[LINE_LEN];
    long read_bytes = 0;
    bool odd_line;
    size_t odd = 0;
    while (Read_Line(file, line, &read_bytes, &odd_line)) {
        const char *begin = line + strspn(line, " \t");
        size_t len = strcspn(begin, " \t");
        list_key_t key{};
        if (!odd_line && (len == 0 || *begin == '#')) {
            continue;
        } else if (odd_line || begin[len + strspn(begin + len, " \t")] != '\0') {
            odd++;
        } else if (len < 3 || !Take_Key(begin, len, key.text)) {
            odd++;
        } else {
            lists->master.push_back(key);
        }
    }
    fclose(file);
    Report_Odd(path, odd);
    if (lists->master.empty()) {
        fprintf(stderr, "velkador: %s: no calls in it: not used\n", path);
        return;
    }
    std::sort(lists->master.begin(), lists->master.end(), Key_Less);
}

// Takes one entry of a country's list ("DL", "=DL0ABC/P", "AA0(4)[7]").
// 0 when it is not understood.
int Add_Cty_Entry(call_lists_t *lists, const char *begin, size_t len, int32_t country)
{
    char clean[LINE_LEN];
    size_t n = 0;
    char closing = '\0';
    for (size_t i = 0; i < len; i++) {
        char c = begin[i];
        if (closing != '\0') {
            if (c == closing)
                closing = '\0';
            continue;
        }
        switch (c) {
        case '(': closing = ')'; break;
        case '[': closing = ']'; break;
        case '<': closing = '>'; break;
        case '{': closing = '}'; break;
        case '~': closing = '~'; break;
        case ' ': case '\t': break;
        default: clean[n++] = c;
        }
    }
    if (closing != '\0')
        return 0;
    clean[n] = '\0';
    bool whole = clean[0] == '=';
    list_key_t key{};
    key.country = country;
    if (!Take_Key(clean + (whole ? 1 : 0), n - (whole ? 1 : 0), key.text))
        return 0;
    if (whole) {
        lists->whole_calls.push_back(key);
    } else {
        lists->prefixes.push_back(key);
        lists->longest_prefix = std::max(lists->longest_prefix, strlen(key.text));
    }
    return 1;
}

void Load_Cty(call_lists_t *lists, const char *path)
{
    FILE *file = Open_List(path);
    if (file == nullptr)
        return;
    char line[LINE_LEN];
    long read_bytes = 0;
    bool odd_line;
    size_t odd = 0;
    int32_t country = -1;  // the country whose entries follow; -1 between countries
    while (Read_Line(file, line, &read_bytes, &odd_line)) {
        if (odd_line) {
            odd++;
            continue;
        }
        if (line[strspn(line, " \t")] == '\0')
            continue;
        if (line[0] != ' ' && line[0] != '\t') {
            // A header: the name is everything before the first ':'.
            int fields = 0;
            for (const char *p = line; *p; p++)
                fields += *p == ':';
            const char *colon = strchr(line, ':');
            if (fields < 8 || colon == line) {
                odd++;
                country = -1;
                continue;
            }
            lists->countries.emplace_back(line, static_cast<size_t>(colon - line));
            country = static_cast<int32_t>(lists->countries.size() - 1);
            continue;
        }
        if (country < 0) {
            odd++;
            continue;
        }
        bool line_odd = false;
        const char *p = line;
        while (*p) {
            size_t len = strcspn(p, ",;");
            const char *end = p + len;
            if (len > strspn(p, " \t") && !Add_Cty_Entry(lists, p, len, country))
                line_odd = true;
            if (*end == ';')
                country = -1;
            if (*end == '\0')
                break;
            p = end + 1;
        }
        odd += line_odd;
    }
    fclose(file);
    Report_Odd(path, odd);
    if (lists->prefixes.empty()) {
        fprintf(stderr, "velkador: %s: no prefixes in it: not used\n", path);
        lists->whole_calls.clear();
        lists->countries.clear();
        return;
    }
    std::sort(lists->prefixes.begin(), lists->prefixes.end(), Key_Less);
    std::sort(lists->whole_calls.begin(), lists->whole_calls.end(), Key_Less);
}

// A suffix that says how or where a station works, not which country.
bool Is_Operating_Suffix(const char *part)
{
    static const char *const SUFFIXES[] = {"P", "M", "MM", "AM", "QRP", "A"};
    for (const char *s : SUFFIXES)
        if (strcmp(part, s) == 0)
            return true;
    return Is_Digit(part[0]) && part[1] == '\0';
}

// A home call: a prefix (one or two letters, or a digit and one or two
// letters), one or two digits, and one to four letters. No prefix begins
// with Q (the Q codes), and a report such as 5NN is no call.
bool Is_Home_Call(const char *s)
{
    size_t len = strlen(s);
    if (len < 3 || len > 8)
        return false;
    size_t i = len;
    while (i > 0 && Is_Letter(s[i - 1]))
        i--;
    size_t suffix = len - i;
    size_t digits_end = i;
    while (i > 0 && Is_Digit(s[i - 1]) && digits_end - i < 2)
        i--;
    size_t digits = digits_end - i;
    size_t prefix = i;
    if (suffix < 1 || suffix > 4 || digits < 1 || prefix < 1 || prefix > 3 || s[0] == 'Q')
        return false;
    bool letters_only = Is_Letter(s[0]) && (prefix < 2 || Is_Letter(s[1])) && prefix <= 2;
    bool digit_first = Is_Digit(s[0]) && prefix >= 2 && Is_Letter(s[1]) &&
                       (prefix < 3 || Is_Letter(s[2]));
    if (!letters_only && !digit_first)
        return false;
    return !(len >= 3 && strcmp(s + len - 3, "5NN") == 0);
}

// A portable prefix: up to four letters and digits with a letter among them.
bool Is_Portable_Prefix(const char *s)
{
    size_t len = strlen(s);
    if (len < 1 || len > 4 || s[0] == 'Q')
        return false;
    bool letter = false;
    for (size_t i = 0; i < len; i++) {
        if (!Is_Letter(s[i]) && !Is_Digit(s[i]))
            return false;
        letter = letter || Is_Letter(s[i]);
    }
    return letter;
}

// Splits word into its home call and the portable prefix that names where
// it is worked from ("" when none). 0 when word is no call by its structure.
int Split_Call(const char *word, char *home, char *where)
{
    size_t len = strlen(word);
    if (len < 3 || len >= CALL_LEN)
        return 0;
    char parts[3][CALL_LEN];
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i < len && !Is_Call_Char(word[i]))
            return 0;
        if (i == len || word[i] == '/') {
            if (i == start || count == 3)
                return 0;
            memcpy(parts[count], word + start, i - start);
            parts[count][i - start] = '\0';
            count++;
            start = i + 1;
        }
    }
    if (count > 1 && Is_Operating_Suffix(parts[count - 1]))
        count--;
    where[0] = '\0';
    if (count == 1) {
        if (!Is_Home_Call(parts[0]))
            return 0;
        strcpy(home, parts[0]);
        return 1;
    }
    if (count != 2)
        return 0;
    // The home call is the part that is a whole call, the longer if both are.
    int h;
    bool first = Is_Home_Call(parts[0]), second = Is_Home_Call(parts[1]);
    if (first && second)
        h = strlen(parts[1]) > strlen(parts[0]) ? 1 : 0;
    else if (first || second)
        h = first ? 0 : 1;
    else
        return 0;
    if (!Is_Portable_Prefix(parts[1 - h]))
        return 0;
    strcpy(home, parts[h]);
    strcpy(where, parts[1 - h]);
    return 1;
}

}  // namespace

call_lists_t *Calls_Load_Lists(const char *master_path, const char *cty_path)
{
    call_lists_t *lists = new (std::nothrow) call_lists_t;
    if (lists == nullptr) {
        fprintf(stderr, "velkador: no memory for the call lists\n");
        return nullptr;
    }
    try {
        Load_Master(lists, master_path);
        Load_Cty(lists, cty_path);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "velkador: no memory for the call lists\n");
        delete lists;
        return nullptr;
    }
    return lists;
}

void Calls_Free_Lists(call_lists_t *lists) { delete lists; }

size_t Calls_Master_Count(const call_lists_t *lists)
{
    return lists != nullptr ? lists->master.size() : 0;
}

size_t Calls_Cty_Count(const call_lists_t *lists)
{
    return lists != nullptr ? lists->prefixes.size() + lists->whole_calls.size() : 0;
}

int Calls_In_Master(const call_lists_t *lists, const char *call)
{
    return lists != nullptr && strlen(call) < CALL_LEN && Find_Key(lists->master, call) != nullptr;
}

const char *Calls_Country(const call_lists_t *lists, const char *call)
{
    if (lists == nullptr || lists->prefixes.empty() || strlen(call) >= CALL_LEN)
        return nullptr;
    if (const list_key_t *whole = Find_Key(lists->whole_calls, call))
        return lists->countries[whole->country].c_str();
    char home[CALL_LEN], where[CALL_LEN];
    if (!Split_Call(call, home, where))
        return nullptr;
    if (const list_key_t *whole = Find_Key(lists->whole_calls, home); whole && where[0] == '\0')
        return lists->countries[whole->country].c_str();
    // The longest prefix of the list that begins the call.
    char probe[CALL_LEN];
    snprintf(probe, sizeof(probe), "%s", where[0] ? where : home);
    for (size_t n = std::min(strlen(probe), lists->longest_prefix); n > 0; n--) {
        probe[n] = '\0';
        if (const list_key_t *prefix = Find_Key(lists->prefixes, probe))
            return lists->countries[prefix->country].c_str();
    }
    return nullptr;
}

int Calls_Is_Call(const call_lists_t *lists, const char *word)
{
    char home[CALL_LEN], where[CALL_LEN];
    if (!Split_Call(word, home, where))
        return 0;
    if (lists != nullptr && !lists->prefixes.empty() && Calls_Country(lists, word) == nullptr)
        return 0;
    return 1;
}
