// The converter out of memory: one line and status 1, never an abort. A day
// file of 1 GiB (sparse, so it costs no disk) cannot be loaded under an
// address-space limit of 512 MiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "testsupport/temp_folder.h"

namespace {

TEST(quillon_limits, OutOfMemoryIsOneLineAndStatusOne)
{
    if (QUILLON_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    temp_folder dir("quillon-limits");
    const std::filesystem::path in = dir.path() / "in", out = dir.path() / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    const std::string day = (in / "20200101.dat").string();
    {
        std::ofstream(day).put('\n');
    }
    std::filesystem::resize_file(day, std::uintmax_t{1} << 30);
    const child::result r = child::program(
        {512u << 20, 0, 0, 60}, {QUILLON_EXE, in.string() + "/", out.string() + "/", "stn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillon: out of memory\n");
    EXPECT_EQ(r.out, "0% ..........\nReading: " + day + "\n");
}

} // namespace
