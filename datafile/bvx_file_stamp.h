// Inside the data-file library: which file a path names, as a reader found
// it, so that a later open can tell whether it still is that file.
#ifndef QUILLON_DATAFILE_BVX_FILE_STAMP_H
#define QUILLON_DATAFILE_BVX_FILE_STAMP_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

// Device, inode and time of birth of a file. A replace puts new files under
// the old names: new inodes, born later (the birth time tells a new file
// apart also when the file system hands out a freed inode number again). A
// file mended in place keeps its stamp. Where the file system keeps no birth
// time, device and inode alone decide.
struct file_stamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t born_ns = 0;
    bool operator==(const file_stamp&) const = default;
};

// The stamp of the file at path (dirfd AT_FDCWD), or of the open file fd
// (path ""); false when it cannot be had.
inline bool get_file_stamp(int fd, const char* path, file_stamp& s)
{
    struct statx x;
    if (::statx(fd, path, path[0] == 0 ? AT_EMPTY_PATH : 0, STATX_INO | STATX_BTIME, &x) != 0)
        return false;
    s.dev = (std::uint64_t{x.stx_dev_major} << 32) | x.stx_dev_minor;
    s.ino = x.stx_ino;
    s.born_ns =
        (x.stx_mask & STATX_BTIME) != 0
            ? static_cast<std::int64_t>(x.stx_btime.tv_sec) * 1000000000 + x.stx_btime.tv_nsec
            : 0;
    return true;
}

#endif
