// Resources linked into a POSIX executable (see cmake/Resources.cmake). Each
// generated source holds one ConResourceLink, which chains itself into the
// list that resource_to_file searches.
#pragma once

struct ConResourceLink {
    const char* name;
    const char* type;
    const unsigned char* begin;
    const unsigned char* end;
    ConResourceLink* next;
    ConResourceLink(const char* n, const char* t, const unsigned char* b, const unsigned char* e);
};
