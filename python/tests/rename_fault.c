/* Loaded ahead of the C library (LD_PRELOAD) into a child of the storage
 * tests, it makes renames fail or stop the process as a file system or a
 * kill would, where no real one can be had at will:
 *
 * RENAME_FAULT_FLAGS=<mask>:<errno>  renameat2 with any of the flags of
 *     the mask fails with errno (3:22, every flag failing with EINVAL, is a
 *     file system that cannot be asked to keep a name free or to exchange
 *     two names);
 * RENAME_FAULT_PLAIN=<n>:<errno>[,<n>:<errno>...]  each plain rename
 *     chosen by its number fails with the errno given for it (2:5,3:28:
 *     the second fails with EIO and the third with ENOSPC);
 * RENAME_FAULT_KILL=<n>  the process is killed at the n-th plain rename,
 *     before it is done;
 * RENAME_FAULT_KILL_AFTER=<n>  the process is killed right after the n-th
 *     plain rename is done;
 * RENAME_FAULT_STOP=<n>  the process stops itself (SIGSTOP) at the n-th
 *     plain rename, before it is done, until it is sent SIGCONT;
 * RENAME_FAULT_PAUSE=<microseconds>  each plain rename waits that long
 *     before it is done, so that a kill at a random moment often lands
 *     between two renames;
 * RENAME_FAULT_KILL_UNLINK=<prefix>:<n>  the process is killed at the n-th
 *     removal (unlinkat) of a name starting with prefix, before it is done;
 * RENAME_FAULT_KILL_MKDIR=<n>  the process is killed right after its n-th
 *     folder made (mkdirat);
 * RENAME_FAULT_LOG=<file>  each step of a rewrite (a rename of either kind,
 *     an unlinkat, a mkdirat, an openat that truncates, on a name without
 *     a '/', and an fsync) is numbered and written to the file, a line
 *     each: "<n> <call> <name> <flags>" (a rename names its source and
 *     target, an fsync "-"), so that a test can choose steps to kill at;
 * RENAME_FAULT_KILL_STEP=<n>  the process is killed at its n-th step,
 *     before it is done;
 * RENAME_FAULT_KILL_STEP_AFTER=<n>  killed right after its n-th step.
 *
 * Calls are counted from the first, in this process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static unsigned steps = 0;

static int is_step_name(const char* name)
{
  return name != NULL && strchr(name, '/') == NULL;
}

static void kill_if_chosen(const char* variable, unsigned n)
{
  const char* at = getenv(variable);
  if (at != NULL && (unsigned)atoi(at) == n)
    kill(getpid(), SIGKILL);
}

/* Numbers a step, logs it, and kills the process when it is the one chosen
 * to be killed at; its number, for step_done. */
static unsigned step(const char* call, const char* name, const char* target, unsigned flags)
{
  const unsigned n = ++steps;
  const char* log = getenv("RENAME_FAULT_LOG");
  if (log != NULL) {
    char line[1200];
    const int size = snprintf(line, sizeof line, "%u %s %s%s%s %u\n", n, call, name,
                              target != NULL ? " " : "", target != NULL ? target : "", flags);
    /* Straight to the system: the log's own open is no step. */
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, log,
                                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (size > 0 && write(fd, line, (size_t)size < sizeof line ? (size_t)size : sizeof line - 1) < 0)
        errno = 0;
      close(fd);
    }
  }
  kill_if_chosen("RENAME_FAULT_KILL_STEP", n);
  return n;
}

static void step_done(unsigned n)
{
  kill_if_chosen("RENAME_FAULT_KILL_STEP_AFTER", n);
}

static int parse_pair(const char* name, unsigned* first, int* second)
{
  const char* text = getenv(name);
  return text != NULL && sscanf(text, "%u:%d", first, second) == 2;
}

/* The errno the list of n:errno pairs in the variable gives the n-th call;
 * 0 when it chooses no such call. */
static int chosen_failure(const char* name, unsigned n)
{
  const char* text = getenv(name);
  while (text != NULL && *text != '\0') {
    unsigned at;
    int error;
    if (sscanf(text, "%u:%d", &at, &error) != 2)
      return 0;
    if (at == n)
      return error;
    text = strchr(text, ',');
    if (text != NULL)
      ++text;
  }
  return 0;
}

static unsigned plain_renames = 0;

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags)
{
  unsigned mask;
  int error;
  if (flags != 0 && parse_pair("RENAME_FAULT_FLAGS", &mask, &error) && (flags & mask) != 0) {
    errno = error;
    return -1;
  }
  const unsigned n = is_step_name(newpath) ? step("renameat2", oldpath, newpath, flags) : 0;
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  const int res = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (n != 0)
    step_done(n);
  return res;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath)
{
  const unsigned n = ++plain_renames;
  const unsigned at = is_step_name(newpath) ? step("renameat", oldpath, newpath, 0) : 0;
  const char* kill_at = getenv("RENAME_FAULT_KILL");
  if (kill_at != NULL && (unsigned)atoi(kill_at) == n)
    kill(getpid(), SIGKILL);
  const char* stop_at = getenv("RENAME_FAULT_STOP");
  if (stop_at != NULL && (unsigned)atoi(stop_at) == n)
    kill(getpid(), SIGSTOP);
  const char* pause = getenv("RENAME_FAULT_PAUSE");
  if (pause != NULL)
    usleep((useconds_t)atoi(pause));
  const int error = chosen_failure("RENAME_FAULT_PLAIN", n);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const int res = real(olddirfd, oldpath, newdirfd, newpath);
  const char* kill_after = getenv("RENAME_FAULT_KILL_AFTER");
  if (kill_after != NULL && (unsigned)atoi(kill_after) == n)
    kill(getpid(), SIGKILL);
  if (at != 0)
    step_done(at);
  return res;
}

static unsigned prefixed_unlinks = 0;

int unlinkat(int dirfd, const char* pathname, int flags)
{
  const char* setting = getenv("RENAME_FAULT_KILL_UNLINK");
  const char* colon = setting != NULL ? strrchr(setting, ':') : NULL;
  if (colon != NULL && strncmp(pathname, setting, (size_t)(colon - setting)) == 0 &&
      (unsigned)atoi(colon + 1) == ++prefixed_unlinks)
    kill(getpid(), SIGKILL);
  const unsigned n = is_step_name(pathname) ? step("unlinkat", pathname, NULL, (unsigned)flags) : 0;
  int (*real)(int, const char*, int) = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  const int res = real(dirfd, pathname, flags);
  if (n != 0)
    step_done(n);
  return res;
}

static unsigned folders_made = 0;

int mkdirat(int dirfd, const char* pathname, mode_t mode)
{
  const unsigned n = is_step_name(pathname) ? step("mkdirat", pathname, NULL, 0) : 0;
  int (*real)(int, const char*, mode_t) = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  const int res = real(dirfd, pathname, mode);
  const char* kill_at = getenv("RENAME_FAULT_KILL_MKDIR");
  if (kill_at != NULL && (unsigned)atoi(kill_at) == ++folders_made)
    kill(getpid(), SIGKILL);
  if (n != 0)
    step_done(n);
  return res;
}

int openat(int dirfd, const char* pathname, int flags, ...)
{
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
  }
  const unsigned n = (flags & O_TRUNC) != 0 && is_step_name(pathname)
                         ? step("openat", pathname, NULL, (unsigned)flags)
                         : 0;
  int (*real)(int, const char*, int, ...) =
      (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  const int res = real(dirfd, pathname, flags, mode);
  if (n != 0)
    step_done(n);
  return res;
}

/* The same call under its other name (offsets are 64 bits either way). */
int openat64(int dirfd, const char* pathname, int flags, ...) __attribute__((alias("openat")));

int fsync(int fd)
{
  const unsigned n = step("fsync", "-", NULL, 0);
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int res = real(fd);
  step_done(n);
  return res;
}
