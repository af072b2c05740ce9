// Logger files for the tests of the built import: days of one station in the
// logger's own layout, one file a day.
#ifndef QUILLON_TESTS_LOGGER_DAYS_H
#define QUILLON_TESTS_LOGGER_DAYS_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/temp_folder.h"

// Days 2020-10-FIRST to 2020-10-LAST (1 to 9), the first `seconds` seconds of
// each, one file a day named after its first record, in the logger's layout:
// the shipped recording's first line with its time and its Bx column
// changed. Bx differs by station.
inline void write_logger_days(const std::filesystem::path& dir, int station, int first, int last,
                              int seconds)
{
    std::filesystem::create_directories(dir);
    const std::string tmpl =
        slurp(QUILLON_SOURCE_DIR "/tests/data/lemi424-native/202010040000.TXT").substr(0, 151);
    for (int day = first; day <= last; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2020100%d0000.TXT", day);
        std::string text;
        for (int s = 0; s < seconds; ++s) {
            std::string l = tmpl;
            char head[32], bx[16];
            std::snprintf(head, sizeof head, "2020 10 %02d %02d %02d %02d", day, s / 3600,
                          s / 60 % 60, s % 60);
            std::snprintf(bx, sizeof bx, "%10.3f", 20000.0 + 1000 * station + 0.001 * s);
            l.replace(0, 19, head);
            l.replace(19, 10, bx);
            text += l + "\n";
        }
        std::ofstream(dir / name, std::ios::binary) << text;
    }
}

#endif
