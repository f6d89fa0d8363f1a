/*
 * Implements file reads on POSIX descriptors and background jobs with one pthread per job. Each
 * started job goes into a single list guarded by a mutex; a finished one stays there until a later
 * os_run_later, or the list's destructor, joins its thread and frees it.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "device/aspi.h"
#include "vdrive/os.h"

namespace vd {

struct OsFile {
    int fd;
};

namespace {

struct Job {
    void (*run)(void*);
    void* arg;
    pthread_t thread;
    std::atomic<bool> done;
};

struct Jobs {
    std::mutex mu;
    std::vector<Job*> list;
    // Unloading waits for the jobs still running: they run this library's code.
    ~Jobs() {
        for (Job* j : list) {
            pthread_join(j->thread, nullptr);
            delete j;
        }
    }
};

Jobs& jobs() {
    static Jobs j;
    return j;
}

void* job_main(void* p) {
    Job* j = static_cast<Job*>(p);
    j->run(j->arg);
    // The thread's last use of j: once os_run_later sees the flag, it may join and delete the job.
    j->done.store(true, std::memory_order_release);
    return nullptr;
}

}  // namespace

OsFile* os_file_open(const char* path, bool* not_a_file) {
    if (not_a_file) *not_a_file = false;
    // Opening a pipe for reading waits for a writer; non-blocking it doesn't.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    // Checks the opened descriptor rather than the path, so the answer holds for the very file
    // that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (not_a_file) *not_a_file = true;
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return new OsFile{fd};
}

bool os_file_read_at(OsFile* file, uint64_t offset, void* data, uint32_t length, uint32_t* got) {
    uint32_t done = 0;
    while (done < length) {
        // pread may return less than asked, so the loop goes on from what is done. It takes its
        // own offset and leaves the descriptor's position alone.
        ssize_t n = ::pread(file->fd, static_cast<char*>(data) + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return false;
        }
        // End of file counts as success, with *got below length.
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

bool os_run_later(void (*job)(void*), void* arg) {
    Jobs& js = jobs();
    std::lock_guard<std::mutex> lock(js.mu);
    // Finished jobs are joined here, so that a long run of pending requests
    // holds no thread stacks.
    for (size_t i = 0; i < js.list.size();) {
        Job* j = js.list[i];
        if (!j->done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        pthread_join(j->thread, nullptr);
        delete j;
        // i stays put, as the next job has moved into this slot.
        js.list.erase(js.list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Job* j = new Job{job, arg, {}, {false}};
    if (pthread_create(&j->thread, nullptr, job_main, j) != 0) {
        delete j;
        return false;
    }
    // Listed only after pthread_create has filled in j->thread, which the later join needs.
    js.list.push_back(j);
    return true;
}

}  // namespace vd
