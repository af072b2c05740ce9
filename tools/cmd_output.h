// Output files of the subcommands, and the few path helpers they need.
#ifndef QUILLON_TOOLS_CMD_OUTPUT_H
#define QUILLON_TOOLS_CMD_OUTPUT_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace bt {

// Output: a file by name ("-" standard output), buffered; errors are kept.
// A regular file or a new name is written under a temporary name in the same
// folder and renamed over the final name by a close() that succeeds, so a run
// that fails or is killed leaves no partial file under that name and keeps the
// file that was there. Standard output, devices and FIFOs are written
// directly.

class output {
public:
    output() = default;
    ~output();
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    // False with reason set when the file cannot be created.
    bool open(const std::string& path, std::string& reason);
    void write(const char* p, std::size_t n)
    {
        if (n > sizeof buf_ - used_) flush_buf();
        if (n > sizeof buf_) {
            raw(p, n);
            return;
        }
        std::copy(p, p + n, buf_ + used_);
        used_ += n;
    }
    void put(std::string_view s) { write(s.data(), s.size()); }
    void put(char c)
    {
        if (used_ == sizeof buf_) flush_buf();
        buf_[used_++] = c;
    }
    // Room for at least n bytes in one piece; commit(k) after writing k.
    char* reserve(std::size_t n)
    {
        if (n > sizeof buf_ - used_) flush_buf();
        return buf_ + used_;
    }
    void commit(std::size_t n) { used_ += n; }
    // A write has failed: the caller stops producing and closes.
    bool failed() const { return err_ != 0; }
    // Flushes and closes, then puts the file in place; false with reason set
    // on any write error (the temporary file is then removed).
    bool close(std::string& reason);
    // Closes and drops what was written to a temporary file (a failed run);
    // also done on destruction without a close().
    void discard();
    const std::string& name() const { return name_; }

private:
    void flush_buf();
    void raw(const char* p, std::size_t n);

    std::FILE* f_ = nullptr;
    bool own_ = false;
    int err_ = 0;
    std::string name_;
    std::string temp_, final_; // temporary and final path, when renamed at close
    std::size_t used_ = 0;
    char buf_[1 << 16];
};

// Whether output::open writes path as a file of its own, under a temporary
// name (an existing regular file, also through a link, or a new name), and
// not as it is ("-", a device, a FIFO, a name under /dev or /proc).
bool names_regular_file(const std::string& path);

bool is_directory(const std::string& path);
std::string path_join(const std::string& dir, const std::string& name);
std::string base_name(const std::string& path);

} // namespace bt

#endif
