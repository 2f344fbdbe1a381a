/* LD_PRELOAD shim for bench/ome_grab_figures.sh: like ../shared/tools/slowdisk.c a disk of
   SLOWDISK_MBPS megabytes per second, but one disk for the whole process. slowdisk paces each call on
   its own, so four threads writing at once get four times the rate; here every write() or pwrite() of
   64 KiB or more to a regular file waits until the disk is free and then takes its time on it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t disk = PTHREAD_MUTEX_INITIALIZER;
static double busy_until;  /* CLOCK_MONOTONIC seconds */

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void pace(int fd, size_t n)
{
    static double mbps = -1;
    if (mbps < 0) { const char *s = getenv("SLOWDISK_MBPS"); mbps = s ? atof(s) : 0; }
    struct stat st;
    if (mbps <= 0 || n < 65536 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    pthread_mutex_lock(&disk);
    const double start = busy_until > now() ? busy_until : now();
    busy_until = start + (double)n / (mbps * 1e6);
    const double until = busy_until;
    pthread_mutex_unlock(&disk);
    const double wait = until - now();
    if (wait > 0) {
        struct timespec ts = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
        nanosleep(&ts, NULL);
    }
}

ssize_t write(int fd, const void *buf, size_t n)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (!real) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    pace(fd, n);
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    pace(fd, n);
    return real(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t off)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = (ssize_t (*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
    pace(fd, n);
    return real(fd, buf, n, off);
}
