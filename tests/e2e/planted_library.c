/* A library planted where the programs must not load one from: loading it
   runs its constructor, which leaves the file "planted-ran" in the current
   folder. It has none of the entry points the programs look up. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_ran(void) {
    int fd = open("planted-ran", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
