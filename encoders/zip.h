// The ZIP archives packed into the program: one member each, written out as
// a file of its own when it is needed.
#pragma once

#include <cstdint>

#include "conlib/files.h"

// Writes the first member whose stored name contains `member` (letter case
// ignored) to a file named exactly `member` in the current folder, never
// under the stored name or path. 1 when written; 0 otherwise, reported
// except when no member matches.
int extract_from_zip(const char* archivePath, const char* member);

// The program's RCDATA resource `resource` written to `archive` in the
// current folder, `member` extracted from it, the archive deleted. 0 when
// any step fails (reported); a failed extraction leaves the archive there.
int unpack_resource(const char* resource, const char* archive, const char* member);

// 1 when `path` holds exactly the bytes of `member` of the archive packed as
// resource `resource`: a copy is taken for the packed one only then, whatever
// its name. Reports nothing; a missing or different file is 0.
int packed_file_current(const char* resource, const char* member, const char* path);

// `member` of the archive packed as resource `resource`, read in memory
// (no temporary archive), put in `path`'s place in one step (replace_file).
// 1 when done; 0 after the reason has been reported.
int unpack_member(const char* resource, const char* member, const char* path);

// The full path of library `name` in the folder of the packed libraries
// (lib_folder: the current folder on Windows, the user's private folder
// elsewhere). 0 when it can't be had (reported).
constexpr uint32_t kLibraryPathSize = 1024;
int library_path(const char* name, char* out, uint32_t cap);

// Makes library `name` ready at `path` (library_path's answer) from the
// archive packed as resource `resource`. On Windows a copy in the current
// folder is the user's choice and is taken; otherwise it is unpacked through
// the temporary archive `archive`. Elsewhere only the packed library is
// taken: `path` is rewritten whenever it holds anything else. A library
// that must be written is announced, named by `label` ("LAME MP3 Library").
// 1 when ready; 0 after the reason has been reported.
int provide_packed_library(const char* resource, const char* archive, const char* name,
                           const char* path, const char* label);

// Both steps above for library `name`: its path into `path` (cap
// kLibraryPathSize) and the library ready there. 1 when ready; 0 after the
// reason has been reported.
int prepare_packed_library(const char* resource, const char* archive, const char* name,
                           const char* label, char* path);

// Loads the library at `path` (a full path: no other file of its name can
// stand in for it); null after "Error: Cannot load LABEL (NAME)".
void* load_library_at(const char* path, const char* name, const char* label);
