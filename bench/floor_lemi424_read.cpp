// The floor that import-lemi424 is measured against: reads every input file
// whole, in 1 MiB reads, and counts its lines. No parsing, no output.
//
//   floor_lemi424_read FILE_OR_DIR...
//
// Prints the number of lines and bytes read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds to lines and bytes, so the totals run on over several files; after a failure they may
// include part of the file. The size of buf sets the size of each read and must not be zero, or
// the first read would look like the end of the file.
bool read_file(const std::string& path, std::vector<char>& buf, long long& lines, long long& bytes)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            ::close(fd);
            return false;
        }
        if (r == 0) break;
        bytes += r;
        const char* p = buf.data();
        const char* end = p + r;
        // Counts newlines, so a line split between two reads counts once and a last line without a
        // newline is not counted: "a\nb" gives 1.
        while ((p = static_cast<const char*>(
                    std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // One buffer of 1048576 bytes serves all files, so allocation is not repeated per file.
    std::vector<char> buf(1 << 20);
    long long lines = 0, bytes = 0;
    for (int i = 1; i < argc; ++i) {
        std::string in = argv[i];
        struct stat st;
        if (::stat(in.c_str(), &st) != 0) {
            std::fprintf(stderr, "floor_lemi424_read: %s: %s\n", in.c_str(), std::strerror(errno));
            return 1;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            DIR* d = ::opendir(in.c_str());
            if (!d) return 1;
            // Names of the form YYYYMMDDhhmm.TXT have 12 + 4 = 16 characters; the length test also
            // drops "." and "..". The order of the entries doesn't affect the totals.
            while (const dirent* e = ::readdir(d))
                if (std::strlen(e->d_name) == 16) files.push_back(in + "/" + e->d_name);
            ::closedir(d);
        } else {
            files.push_back(in);
        }
        for (auto& f : files)
            if (!read_file(f, buf, lines, bytes)) {
                std::fprintf(stderr, "floor_lemi424_read: %s: %s\n", f.c_str(),
                             std::strerror(errno));
                return 1;
            }
    }
    std::printf("%lld lines, %lld bytes\n", lines, bytes);
    return 0;
}
