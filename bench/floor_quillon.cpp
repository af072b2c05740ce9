// The floor that quillon is measured against: lists the input folder as the
// converter does, reads every day file whole, and creates the same four files
// per day file as the converter at the same sizes: the header NAME.bvx
// (created first and written last, as the data-file library does, here as
// plain text of the header's length) and the three data files NAME.1, .2, .3,
// each in one write. No parsing, no encoding, no work folder, no lock and no
// renames.
//
//   floor_quillon INPUT_DIR OUTPUT_DIR SIZES
//
// SIZES holds lines "STEM NAME HEADER DATA1 DATA2 DATA3": for the day file
// STEM, the name of the data set the converter made of it and the bytes of
// its header and of its three data files. A day file not listed there is
// read and makes nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct day_set {
    std::string name;
    std::size_t header = 0, data[3]{};
};

int fail(const std::string& path)
{
    std::fprintf(stderr, "floor_quillon: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
}

bool put(int fd, const char* p, std::size_t n)
{
    return ::write(fd, p, n) == static_cast<ssize_t>(n);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor_quillon INPUT_DIR OUTPUT_DIR SIZES\n");
        return 2;
    }
    std::string in = argv[1], out = argv[2];
    if (in.empty() || in.back() != '/') in += '/';
    if (out.empty() || out.back() != '/') out += '/';
    std::map<std::string, day_set> sets;
    std::size_t most = 0;
    if (std::FILE* f = std::fopen(argv[3], "r")) {
        char stem[256], name[256];
        day_set s;
        while (std::fscanf(f, "%255s %255s %zu %zu %zu %zu", stem, name, &s.header, &s.data[0],
                           &s.data[1], &s.data[2]) == 6) {
            s.name = name;
            sets[stem] = s;
            for (std::size_t n : {s.header, s.data[0], s.data[1], s.data[2]})
                if (most < n) most = n;
        }
        std::fclose(f);
    } else {
        return fail(argv[3]);
    }
    // What is written: header-like text lines (the data files' bytes do not
    // matter to the time of writing them).
    std::vector<char> bytes(most);
    const char line[] = " sensitivity{1}\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = line[i % (sizeof line - 1)];

    DIR* d = ::opendir(in.c_str());
    if (d == nullptr) return fail(in);
    std::vector<char> text;
    while (const dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strlen(n) != 12 ||
            (std::strcmp(n + 9, "dat") != 0 && std::strcmp(n + 9, "DAT") != 0))
            continue;
        const int fd = ::open((in + n).c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) return fail(in + n);
        text.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t size = 0;
        for (ssize_t r; (r = ::read(fd, text.data() + size, text.size() - size)) > 0;)
            size += static_cast<std::size_t>(r);
        ::close(fd);
        const auto it = sets.find(std::string(n, 8));
        if (it == sets.end()) continue;
        const day_set& s = it->second;
        const std::string base = out + s.name;
        const int h = ::open((base + ".bvx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (h < 0) return fail(base + ".bvx");
        for (int c = 0; c < 3; ++c) {
            const std::string path = base + "." + std::to_string(c + 1);
            const int o = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || !put(o, bytes.data(), s.data[c]) || ::close(o) != 0) return fail(path);
        }
        if (!put(h, bytes.data(), s.header) || ::close(h) != 0) return fail(base + ".bvx");
    }
    ::closedir(d);
    return 0;
}
