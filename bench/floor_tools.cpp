// The floors that bench_tools.sh holds bvxtool against:
//   floor_tools read FILE...        reads every file through, 64 KiB at a time
//   floor_tools write BYTES FILE    writes BYTES bytes of text lines to FILE
// Nothing else: no header, no decoding, no formatting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
        std::vector<unsigned char> buf(1 << 16);
        unsigned long sum = 0;
        for (int i = 2; i < argc; ++i) {
            std::FILE* f = std::fopen(argv[i], "rb");
            if (f == nullptr) {
                std::perror(argv[i]);
                return 1;
            }
            std::size_t n;
            while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) sum += buf[n - 1];
            std::fclose(f);
        }
        std::printf("%lu\n", sum);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        long left = std::strtol(argv[2], nullptr, 10);
        std::FILE* f = std::fopen(argv[3], "wb");
        if (f == nullptr) {
            std::perror(argv[3]);
            return 1;
        }
        const char line[] = "2020-01-01T00:00:00Z,20761.028,1394.1306,45437.002\n";
        std::vector<char> buf(1 << 16);
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = line[i % (sizeof line - 1)];
        while (left > 0) {
            const std::size_t n =
                left < static_cast<long>(buf.size()) ? static_cast<std::size_t>(left) : buf.size();
            if (std::fwrite(buf.data(), 1, n, f) != n) return 1;
            left -= static_cast<long>(n);
        }
        return std::fclose(f) == 0 ? 0 : 1;
    }
    std::fputs("usage: floor_tools read FILE... | floor_tools write BYTES FILE\n", stderr);
    return 2;
}
