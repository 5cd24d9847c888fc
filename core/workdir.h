// SPDX-License-Identifier: GPL-3.0-or-later
// core/workdir.h - the working directory ~/.velkador: the first start's copy
// of the installed examples, the record of what was copied ("copied-examples"),
// and the refresh of a window description the user never changed when a newer
// installation brings another. Owns that record; start-up only.
#ifndef VELKADOR_CORE_WORKDIR_H
#define VELKADOR_CORE_WORKDIR_H

#include <cstddef>

// The record's name inside the working directory.
constexpr const char *COPIED_RECORD_NAME = "copied-examples";

// The installation's examples, <prefix>/share/examples/velkador, for the
// program at <prefix>/bin/velkador. 0, with the reason on stderr when
// report is set, when the program's location cannot be read or is too short.
int Examples_Dir(char *dir, size_t len, bool report);

// Creates work_dir from the examples, or gives an existing one the example
// files it lacks, and records what was copied. Ends the process when the
// examples cannot be located or the copy cannot be started.
void Bootstrap_Working_Dir(const char *examples, const char *work_dir);

// Records, for every example file whose copy in work_dir is identical, its
// checksum and the program's version. 1 when the record was written.
int Record_Copied_Files(const char *examples, const char *work_dir);

// The copy of the window description in work_dir is replaced by the
// installed one when the record shows the user never changed it, the
// installed one differs, and this program is not older than the one that
// made the copy. 1 when it was replaced (said on stderr in one line).
int Refresh_Window_Description(const char *examples, const char *work_dir);

// "1.10.2" against "1.9": <0, 0 or >0 as strcmp, numbers compared as numbers.
int Compare_Versions(const char *a, const char *b);

#endif
