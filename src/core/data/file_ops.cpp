/*
 * Forwards each file-system call unchanged to POSIX, the C library's rename or QDir's recursive
 * removal. Return values pass straight back, so callers read errno themselves.
 */
#include "data/file_ops.h"

#include <QDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int FileOps::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

ssize_t FileOps::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

int FileOps::fsync(int fd) {
    return ::fsync(fd);
}

int FileOps::close(int fd) {
    return ::close(fd);
}

int FileOps::rename(const char* from, const char* to) {
    return std::rename(from, to);
}

bool FileOps::removeTree(const QString& directory) {
    return QDir(directory).removeRecursively();
}
