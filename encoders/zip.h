// The ZIP archives packed into the program: one member each, written out as
// a file of its own in the current folder when it is needed.
#pragma once

// Writes the first member whose stored name contains `member` (letter case
// ignored) to a file named exactly `member` in the current folder, never
// under the stored name or path. 1 when written; 0 otherwise, reported
// except when no member matches.
int extract_from_zip(const char* archivePath, const char* member);

// The program's RCDATA resource `resource` written to `archive` in the
// current folder, `member` extracted from it, the archive deleted. 0 when
// any step fails (reported); a failed extraction leaves the archive there.
int unpack_resource(const char* resource, const char* archive, const char* member);
