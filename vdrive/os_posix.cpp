#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device/aspi.h"
#include "vdrive/os.h"

namespace vd {

struct OsFile {
    int fd;
};

OsFile* os_file_open(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return new OsFile{fd};
}

bool os_file_read_at(OsFile* file, uint64_t offset, void* data, uint32_t length, uint32_t* got) {
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(file->fd, static_cast<char*>(data) + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return false;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    *got = done;
    return true;
}

bool os_file_size(OsFile* file, uint64_t* size) {
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

void os_file_close(OsFile* file) {
    if (!file) return;
    ::close(file->fd);
    delete file;
}

void os_signal_event(void* event) {
    AspiEvent* e = static_cast<AspiEvent*>(event);
    if (e && e->signal) e->signal(e);
}

}  // namespace vd
