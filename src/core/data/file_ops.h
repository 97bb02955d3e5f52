#pragma once

#include <QString>

#include <sys/types.h>

// The file-system calls the store makes to write the library document and to wipe the
// library. The real ones are plain POSIX calls; tests derive from this to make a write, an
// fsync, a rename or a removal fail.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    // Removes a directory with everything in it; false when something could not be removed.
    virtual bool removeTree(const QString& directory);
};
