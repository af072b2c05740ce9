#include "lemi424/lemi424_read.h"

#include <cstdio>
#include <memory>

#include <dirent.h>

namespace lemi424 {

// Rounds down, where plain division would round toward zero: t = -1 gives day -1, not 0.
std::int64_t day_of(std::int64_t t)
{
    return t >= 0 ? t / day_seconds : -((-t + day_seconds - 1) / day_seconds);
}

std::string time_text(std::int64_t t)
{
    const std::int64_t d = day_of(t);
    const int s = static_cast<int>(t - d * day_seconds);
    int y, m, dd;
    civil_from_days(d, y, m, dd);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, dd, s / 3600, s / 60 % 60,
                  s % 60);
    return buf;
}

std::string day_stamp(std::int64_t day)
{
    int y, m, d;
    civil_from_days(day, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

bool logger_name(const char* n)
{
    // The length comes first so that the indexes below stay inside the string. The digits are not
    // checked as a date: 999999999999.TXT passes.
    if (std::strlen(n) != 16) return false;
    for (int i = 0; i < 12; ++i)
        if (n[i] < '0' || n[i] > '9') return false;
    return n[12] == '.' && (n[13] == 'T' || n[13] == 't') && (n[14] == 'X' || n[14] == 'x') &&
           (n[15] == 'T' || n[15] == 't');
}

std::int64_t stats::skipped_total() const
{
    std::int64_t n = too_long.count;
    for (auto& t : skipped) n += t.count;
    return n;
}

namespace {

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string base_name(const std::string& path)
{
    auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

} // namespace

std::string collect(const std::vector<std::string>& inputs, std::vector<source>& files)
{
    std::vector<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const std::string& path, const struct stat& sb) {
        // Device and inode tell files apart, not the path, so a file given directly, through its
        // folder or by a link is taken once.
        auto id = std::make_pair(sb.st_dev, sb.st_ino);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return; // named twice
        seen.push_back(id);
        source s;
        s.path = path;
        s.name = base_name(path);
        s.size = sb.st_size;
        files.push_back(std::move(s));
    };
    for (const std::string& in : inputs) {
        struct stat sb;
        if (::stat(in.c_str(), &sb) != 0) {
            return in + ": " + std::strerror(errno);
        }
        if (S_ISREG(sb.st_mode)) {
            add(in, sb);
            continue;
        }
        if (!S_ISDIR(sb.st_mode)) {
            return in + ": neither a file nor a folder";
        }
        std::vector<std::string> names;
        {
            // Closed however the listing ends (running out of memory, say).
            const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(in.c_str()), ::closedir);
            if (!dir) return in + ": " + std::strerror(errno);
            while (dirent* e = ::readdir(dir.get()))
                if (logger_name(e->d_name)) names.push_back(e->d_name);
        }
        // readdir promises no order; names of twelve digits sort by the time they spell.
        std::sort(names.begin(), names.end());
        if (names.empty()) {
            return in + ": no LEMI-424 files (named YYYYMMDDhhmm.TXT) in this folder";
        }
        for (const std::string& n : names) {
            std::string path = join(in, n);
            struct stat eb;
            if (::stat(path.c_str(), &eb) != 0) {
                return path + ": " + std::strerror(errno);
            }
            // stat follows links, so a link to a regular file passes; anything else under such a
            // name ends the collecting instead of being skipped.
            if (!S_ISREG(eb.st_mode)) {
                return path + ": " + (S_ISDIR(eb.st_mode) ? "a folder" : "not a file") +
                       " where a LEMI-424 file is expected";
            }
            add(path, eb);
        }
    }
    return "";
}

} // namespace lemi424
