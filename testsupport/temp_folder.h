// A fresh folder for one test, removed with everything in it at the end of
// its scope.
#ifndef QUILLON_TESTSUPPORT_TEMP_FOLDER_H
#define QUILLON_TESTSUPPORT_TEMP_FOLDER_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

class temp_folder {
public:
    explicit temp_folder(const char* prefix)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The bytes of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every entry of a folder (dot files too: work folders and lock files must be
// gone after a run) by name, with the bytes of its files ("<dir>" for a
// folder, "<special>" for a FIFO or device, which are never opened).
using folder_files = std::map<std::string, std::string>;
inline folder_files snapshot(const std::filesystem::path& dir)
{
    folder_files f;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        f[e.path().filename()] = e.is_directory()      ? "<dir>"
                                 : e.is_regular_file() ? slurp(e.path())
                                                       : "<special>";
    return f;
}

#endif
