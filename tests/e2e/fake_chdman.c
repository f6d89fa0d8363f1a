/* A stand-in for chdman that the Windows build can start under Wine: it
 * appends its arguments, one [bracketed] word each, to $FAKE_CHDMAN_LOG,
 * reports progress as chdman does (CRs on stderr), writes a small file for
 * "createcd ... -o FILE" and fails the step named by $FAKE_CHDMAN_FAIL
 * ("createcd", "verify") with exit code 1, or "info" by leaving out the
 * SHA-1 line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* log = getenv("FAKE_CHDMAN_LOG");
    const char* fail = getenv("FAKE_CHDMAN_FAIL");
    if (log) {
        FILE* f = fopen(log, "ab");
        if (f) {
            for (int i = 1; i < argc; ++i) fprintf(f, "[%s]", argv[i]);
            fputc('\n', f);
            fclose(f);
        }
    }
    const char* step = argc > 1 ? argv[1] : "";
    const int failing = fail && strcmp(fail, step) == 0;
    if (strcmp(step, "createcd") == 0) {
        for (int i = 2; i + 1 < argc; ++i) {
            if (strcmp(argv[i], "-o") == 0) {
                FILE* out = fopen(argv[i + 1], "wb");
                if (out) {
                    fputs("partial", out);
                    fclose(out);
                }
            }
        }
        fputs(
            "Compressing, 0.0% complete... (ratio=100.0%)  \rCompressing, 50.0% complete..."
            " (ratio=40.0%)  \r",
            stderr);
        if (failing) {
            fputs("\nError writing the CHD\n", stderr);
            return 1;
        }
        fputs("Compression complete ... final ratio = 40.0%\n", stderr);
    } else if (strcmp(step, "verify") == 0) {
        fputs("Verifying, 50.0% complete... \r", stderr);
        if (failing) {
            puts("Error: Raw SHA1 in header = 0000");
            return 1;
        }
        puts("Overall SHA1 verification successful!");
    } else if (strcmp(step, "info") == 0 && !failing) {
        puts("SHA1:         0123456789abcdef0123456789abcdef01234567");
    }
    return 0;
}
