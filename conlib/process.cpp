/*
 * Builds one argument for a command line: plain text is copied as it stands, other text goes out
 * in quotes with escapes.
 */
#include "conlib/process.h"

uint32_t proc_quote_arg(const char* arg, char* out, uint32_t cap) {
    bool plain = *arg != 0;
    for (const char* p = arg; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '"' || *p == '\n' || *p == '\v') plain = false;
    }
    uint32_t n = 0;
    auto put = [&](char c) {
        // Keeps one byte back for the terminator, so a `cap` of 0 or 1 refuses the first
        // character.
        if (n + 1 >= cap) return false;
        out[n++] = c;
        return true;
    };
    if (plain) {
        for (const char* p = arg; *p; ++p) {
            if (!put(*p)) return 0;
        }
        out[n] = 0;
        return n;
    }
    if (!put('"')) return 0;
    for (const char* p = arg;; ++p) {
        uint32_t slashes = 0;
        while (*p == '\\') {
            ++slashes;
            ++p;
        }
        // Backslashes count double only before a quote, the closing one too.
        const bool beforeQuote = *p == '"' || *p == 0;
        // For `a\"b` the one backslash becomes two and the quote adds its own, giving `a\\\"b`
        // inside the outer quotes.
        const uint32_t emit = beforeQuote ? slashes * 2 : slashes;
        for (uint32_t i = 0; i < emit; ++i) {
            if (!put('\\')) return 0;
        }
        if (*p == 0) break;
        if (*p == '"' && !put('\\')) return 0;
        if (!put(*p)) return 0;
    }
    if (!put('"')) return 0;
    out[n] = 0;
    return n;
}
