// The floor that quillon is measured against: lists the input folder as the
// converter does, reads every day file whole, and writes as many bytes as the
// converter writes for it, in one write per file. No parsing, no encoding.
//
//   floor_quillon INPUT_DIR OUTPUT_DIR SIZES
//
// SIZES holds lines "STEM BYTES": the bytes the converter wrote for the day
// file STEM (header and the three data files together).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_quillon INPUT_DIR OUTPUT_DIR SIZES\n");
        return 2;
    }
    std::string in = argv[1], out = argv[2];
    if (in.empty() || in.back() != '/') in += '/';
    if (out.empty() || out.back() != '/') out += '/';
    std::map<std::string, std::size_t> sizes;
    if (std::FILE* f = std::fopen(argv[3], "r")) {
        char stem[256];
        unsigned long long n = 0;
        while (std::fscanf(f, "%255s %llu", stem, &n) == 2) sizes[stem] = n;
        std::fclose(f);
    }
    DIR* d = ::opendir(in.c_str());
    if (d == nullptr) {
        std::fprintf(stderr, "floor_quillon: %s: %s\n", in.c_str(), std::strerror(errno));
        return 1;
    }
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strlen(n) != 12 ||
            (std::strcmp(n + 9, "dat") != 0 && std::strcmp(n + 9, "DAT") != 0))
            continue;
        int fd = ::open((in + n).c_str(), O_RDONLY);
        if (fd < 0) return 1;
        struct stat st;
        ::fstat(fd, &st);
        std::size_t want = static_cast<std::size_t>(st.st_size) + 1;
        const std::string stem(n, 8);
        const std::size_t out_bytes = sizes.count(stem) ? sizes[stem] : 0;
        if (want < out_bytes) want = out_bytes;
        if (cap < want) {
            buf.reset(new char[want]);
            cap = want;
        }
        std::size_t size = 0;
        for (ssize_t r; (r = ::read(fd, buf.get() + size, cap - size)) > 0;)
            size += static_cast<std::size_t>(r);
        ::close(fd);
        int o = ::open((out + stem + ".floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || ::write(o, buf.get(), out_bytes) != static_cast<ssize_t>(out_bytes)) return 1;
        ::close(o);
    }
    ::closedir(d);
    return 0;
}
