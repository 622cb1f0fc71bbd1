// delayfs: a read-only FUSE pass-through file system that answers every request after a
// fixed delay, as a file server on a network does after its round trip, and serves
// requests concurrently (one thread per request in flight). For timing walks that keep
// several questions in flight against walks that ask one at a time.
//
// usage: delayfs SOURCE MOUNTPOINT [--delay-us=N] [FUSE options]
//   SOURCE is opened before mounting, so MOUNTPOINT may be SOURCE itself (the tree is then
//   seen through the delay at its own path). Default delay: 1000 us. Unmount with
//   `fusermount3 -u MOUNTPOINT`.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int gSource = -1;
static unsigned gDelayUs = 1000;

static void Delay(void) {
  const struct timespec wait = {gDelayUs / 1000000, (long)(gDelayUs % 1000000) * 1000};
  nanosleep(&wait, NULL);
}

// Paths relative to the source: "/" is the source itself.
static const char* Relative(const char* path) { return path[1] == 0 ? "." : path + 1; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->use_ino = 1;  // the source's inode numbers, so that walks can tell link cycles
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  Delay();
  return fstatat(gSource, Relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int ReadLink(const char* path, char* buffer, size_t size) {
  Delay();
  const ssize_t n = readlinkat(gSource, Relative(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = 0;
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  Delay();
  const int fd = openat(gSource, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    close(fd);
    return -errno;
  }
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)path, (void)offset, (void)flags;
  Delay();
  DIR* dir = (DIR*)(uintptr_t)fi->fh;
  rewinddir(dir);
  for (struct dirent* d; (d = readdir(dir)) != NULL;) {
    struct stat st = {0};
    st.st_ino = d->d_ino;
    st.st_mode = (mode_t)DTTOIF(d->d_type);
    if (fill(buffer, d->d_name, &st, 0, 0) != 0) break;
  }
  return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Delay();
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(gSource, Relative(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  Delay();
  const ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int StatFs(const char* path, struct statvfs* st) {
  (void)path;
  Delay();
  return fstatvfs(gSource, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .readlink = ReadLink,
    .open = Open,
    .read = Read,
    .release = Release,
    .statfs = StatFs,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .init = Init,
};

int main(int argc, char* argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [--delay-us=N] [FUSE options]\n", argv[0]);
    return 2;
  }
  gSource = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gSource < 0) {
    perror(argv[1]);
    return 2;
  }
  // FUSE sees the program name, the mount point and its own options.
  char** args = calloc((size_t)argc + 2, sizeof *args);
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (strncmp(argv[i], "--delay-us=", 11) == 0) {
      gDelayUs = (unsigned)strtoul(argv[i] + 11, NULL, 10);
    } else {
      args[n++] = argv[i];
    }
  }
  args[n++] = "-oro,default_permissions,fsname=delayfs";
  return fuse_main(n, args, &kOperations, NULL);
}
