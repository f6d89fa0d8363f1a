// Resources linked into a POSIX executable (see cmake/Resources.cmake). A
// program that embeds any has one generated, constant table of them, ended
// by an entry without a name; resource_to_file searches it. A program that
// embeds none has no table.
#pragma once

struct ConResource {
    const char* name;
    const char* type;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const ConResource kLinkedResources[];
