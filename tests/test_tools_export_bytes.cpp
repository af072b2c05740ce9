// bvxtool export of one data set, byte for byte: the shipped sample days (as
// quillon converts them), the logger's sample recording (as import-lemi424
// converts it) and a few edge headers, each exported to CSV, IAGA-2002 and
// miniSEED in several ways. Everything a run leaves
// (status, standard output and error, every file it writes) is pinned by a
// digest taken from the program before exports read through the series
// reader: reading a data set as a series changes no byte.
//
// With BVXTOOL_REFERENCE naming another bvxtool, each run is also made with
// that program and the two compared byte for byte (the first difference is
// shown), and the digests are printed, for pinning a deliberate change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bvxtool_testing.h"
#include "child_process.h"

using btt::slurp;
using btt::spit;

namespace {

// Little-endian samples; a missing one as its type's code.
std::string f4(const std::vector<double>& v)
{
    std::string s;
    for (const double x : v) {
        const float f = std::isnan(x) ? 2e38f : static_cast<float>(x);
        char b[4];
        std::memcpy(b, &f, 4);
        s.append(b, 4);
    }
    return s;
}

std::string uint(const std::vector<std::int64_t>& v, int width)
{
    std::string s;
    for (std::int64_t x : v) {
        if (x < 0) x = (std::int64_t{1} << (8 * width)) - 1;
        for (int i = 0; i < width; ++i) s += static_cast<char>((x >> (8 * i)) & 0xff);
    }
    return s;
}

struct channel_text {
    std::string fields; // the section's lines after [channel]
    std::string file, bytes;
};

// A header written by hand: the [info] fields, then the channel sections;
// a channel without bytes has no data file.
void hand_set(const std::string& dir, const std::string& name, const std::string& info,
              const std::vector<channel_text>& chans)
{
    std::string h = "#bvxTXT0\n[info]\n file{" + name + "}\n" + info;
    for (const channel_text& c : chans) {
        h += "[channel]\n" + c.fields + " file{" + c.file + "}\n";
        if (!c.bytes.empty()) spit(dir + "/" + c.file, c.bytes);
    }
    spit(dir + "/" + name + ".bvx", h + "[]\n");
}

// The edge headers: every sample type and mapping, samples before the
// date, a txt channel, an empty channel without a data file and one
// without a name, across midnight; a sampling below a second off the
// 100 us grid; minute data with D in degrees, Z in uT, a name twice and
// a channel far from the others.
void write_edge_sets(const std::string& dir)
{
    std::vector<double> x, sub1, sub2, te;
    std::vector<std::int64_t> y, z, e1, sub3;
    for (int i = 0; i < 20; ++i) x.push_back(i % 7 ? 20778.96 + i * 0.013 : btt::missing);
    for (int i = 0; i < 20; ++i) y.push_back(i % 5 ? 32767 + i * 3 : -1);
    for (int i = 0; i < 10; ++i) z.push_back(8388607 + i * 1000 - 5000);
    for (int i = 0; i < 15; ++i)
        e1.push_back(std::int64_t{2147483647} + (i % 2 ? i * 100000 : -i * 7));
    for (int i = 0; i < 8; ++i) te.push_back(1.5 * i);
    hand_set(dir, "mixed",
             " date{09.03.2020 23:59:50}\n sampling{1s}\n site{stn}\n latitude{45.125}\n"
             " longitude{-3.5}\n height{120}\n",
             {{" channel{1}\n name{X}\n unit{nT}\n code{f4}\n offset{0}\n length{20}\n", "mixed.1",
               f4(x)},
              {" channel{2}\n name{Y}\n unit{nT}\n code{u2}\n offset{-5}\n length{20}\n"
               " scale{0.5}\n base{1000}\n",
               "mixed.2", uint(y, 2)},
              {" channel{3}\n name{Z, total}\n unit{nT}\n code{u3}\n offset{3}\n length{10}\n"
               " scale{0.01}\n",
               "mixed.3", uint(z, 3)},
              {" channel{4}\n name{E1}\n unit{mV}\n code{u4}\n offset{0}\n length{15}\n"
               " scale{0.001}\n sensitivity{2}\n base{-3}\n",
               "mixed.4", uint(e1, 4)},
              {" channel{5}\n name{T}\n unit{degC}\n code{txt}\n offset{0}\n length{0}\n",
               "mixed.5", ""},
              {" channel{6}\n name{}\n unit{}\n code{f4}\n offset{0}\n length{0}\n", "mixed.6", ""},
              {" channel{7}\n name{TE}\n unit{degC}\n code{f4}\n offset{2}\n length{8}\n"
               " scale{0.25}\n base{10}\n",
               "mixed.7", f4(te)}});
    for (int i = 0; i < 50; ++i) sub1.push_back(std::sin(i / 5.0) * 100);
    for (int i = 0; i < 30; ++i) sub2.push_back(i * 0.1);
    for (int i = 0; i < 50; ++i) sub3.push_back(30000 + i);
    hand_set(dir, "subsec", " date{01.01.2021 00:00:00.000050}\n sampling{0.1s}\n site{SUB}\n",
             {{" channel{1}\n name{X}\n unit{nT}\n code{f4}\n offset{0}\n length{50}\n", "subsec.1",
               f4(sub1)},
              {" channel{2}\n name{Y}\n unit{nT}\n code{f4}\n offset{10}\n length{30}\n",
               "subsec.2", f4(sub2)},
              {" channel{3}\n name{Z}\n unit{nT}\n code{u2}\n offset{0}\n length{50}\n", "subsec.3",
               uint(sub3, 2)}});
    hand_set(dir, "minute", " date{31.12.2020 23:58:00}\n sampling{60s}\n site{9 Tihany}\n",
             {{" channel{1}\n name{H}\n unit{nT}\n code{f4}\n offset{0}\n length{4}\n", "minute.1",
               f4({1, 2, 3, 4})},
              {" channel{2}\n name{D}\n unit{deg}\n code{f4}\n offset{0}\n length{4}\n", "minute.2",
               f4({0.1, 0.2, btt::missing, 0.4})},
              {" channel{3}\n name{Z}\n unit{uT}\n code{f4}\n offset{0}\n length{4}\n", "minute.3",
               f4({45.1, 45.2, 45.3, 88.9})},
              {" channel{4}\n name{F}\n unit{nT}\n code{f4}\n offset{3000}\n length{2}\n",
               "minute.4", f4({50000, 1e6})},
              {" channel{5}\n name{H}\n unit{nT}\n code{f4}\n offset{1}\n length{2}\n", "minute.5",
               f4({7, 8})}});
}

// 64-bit FNV-1a.
std::uint64_t fnv(const std::string& s, std::uint64_t h = 14695981039346656037ULL)
{
    for (const unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::string replaced(std::string s, const std::string& what, const std::string& by)
{
    for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += by.size())
        s.replace(p, what.size(), by);
    return s;
}

// Everything one run of an export leaves: status, output, messages (the
// test's folder as "#") and the files written into its output folder work
// ("@" in args). The run is this process's export command, or the program
// given.
std::string bundle(const char* program, const std::string& dataset,
                   const std::vector<std::string>& args, const std::string& root,
                   const std::string& work)
{
    btt::fs::remove_all(work);
    btt::fs::create_directory(work);
    bvxtool_args argv = {dataset};
    for (const std::string& a : args) argv.push_back(replaced(a, "@", work));
    btt::result r;
    if (program == nullptr) {
        r = btt::run(cmd_export, argv);
    } else {
        argv.insert(argv.begin(), {program, "export"});
        const child::result c = child::program({0, 0, 0, 60}, argv);
        r = {c.status, c.out, c.err};
    }
    std::string b = "status " + std::to_string(r.rc) + "\nout " + std::to_string(r.out.size()) +
                    "\n" + r.out + "\nerr\n" + replaced(r.err, root, "#");
    std::map<std::string, std::string> files;
    for (const auto& e : btt::fs::directory_iterator(work))
        files[e.path().filename()] = slurp(e.path().string());
    for (const auto& [name, bytes] : files)
        b += "\nfile " + name + " " + std::to_string(bytes.size()) + "\n" + bytes;
    return b;
}

struct pinned {
    const char* dataset; // in the folder of data sets
    std::vector<std::string> args;
    std::uint64_t digest;
};

TEST(export_bytes, OneDataSetAsBeforeByteForByte)
{
    btt::temp_dir dir;
    const std::string sets = dir / "sets";
    btt::fs::create_directory(sets);
    const auto q = child::program(
        {0, 0, 0, 60},
        {QUILLON_EXE, std::string(QUILLON_SOURCE_DIR) + "/samples/lemi", sets, "STN"});
    ASSERT_EQ(q.status, 0) << q.err;
    const auto imp = btt::run(cmd_import_lemi424,
                              {std::string(QUILLON_SOURCE_DIR) + "/tests/data/lemi424-native",
                               "--out", sets, "--station", "NM1"});
    ASSERT_EQ(imp.rc, 0) << imp.err;
    write_edge_sets(sets);

    const std::vector<std::string> csv = {"--format", "csv"};
    const std::vector<std::string> iaga = {"--format", "iaga2002",  "--out",
                                           "@",        "--comment", "hello"};
    const std::vector<std::string> mseed = {"--format", "miniseed", "--out", "@/x.mseed"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const std::vector<std::string> codes = {"--station", "ABC",   "--code", "1=LFN",
                                            "--code",    "2=LFE", "--code", "3=LFZ"};
    const std::vector<pinned> runs = {
        {"STN_20200309", csv, 0x85546057ef94f293ULL},
        {"STN_20200311", with(csv, {"--channels", "3,X"}), 0x67f06288be4b3ed5ULL},
        {"STN_20200310", iaga, 0xde1d84f3ad79641bULL},
        {"STN_20200312", with(mseed, {"--record-length", "512"}), 0xdf03c1503549d732ULL},
        {"STN_20200309", with(mseed, {"--float"}), 0x02d2a3935052adeaULL},
        {"NM1_20201004", csv, 0xb576fdebea623d35ULL},
        {"NM1_20201004", iaga, 0x7ab19f8cd9bc2496ULL},
        {"NM1_20201004", mseed, 0xbb124edab11e018eULL},
        {"NM1_20201004", with(mseed, {"--float", "--channels", "battery,E1,TE"}),
         0x8ecae31142971063ULL},
        {"mixed", csv, 0x1316d114bb6068b1ULL},
        {"mixed", with(csv, {"--channels", "3,1,T,6"}), 0xf6202f68885a6f7cULL},
        {"mixed", with(iaga, {"--elements", "X=1,Y=2,Z=3"}), 0x54975103116a3e7fULL},
        {"mixed", with(mseed, with(codes, {"--channels", "1,2,3,7", "--code", "7=LKI"})),
         0xad9c1a35828f9aa5ULL},
        {"mixed", with(mseed, codes), 0x57871987672a3a41ULL},
        {"subsec", csv, 0xf12df03b402d6571ULL},
        {"subsec", with(mseed, {"--code", "X=HFN", "--code", "Y=HFE", "--code", "Z=HFZ"}),
         0x3a5606ef21ec0bc1ULL},
        {"subsec", iaga, 0x1397bdf941ffac5dULL},
        {"minute", csv, 0x16519b6bbd081427ULL},
        {"minute", with(iaga, {"--iaga-code", "abc", "--data-type", "definitive"}),
         0xa9bdbe2f9bd318d9ULL},
        {"minute",
         with(mseed, {"--station", "TIH", "--code", "1=MFH", "--code", "2=MFD", "--code", "3=MFZ",
                      "--code", "4=MFF", "--code", "5=MF2"}),
         0x6ca37f38aae45f42ULL},
    };
    const char* reference = std::getenv("BVXTOOL_REFERENCE");
    for (const pinned& p : runs) {
        std::string label = p.dataset;
        for (const std::string& a : p.args) label += " " + a;
        SCOPED_TRACE(label);
        const std::string ours =
            bundle(nullptr, sets + "/" + p.dataset, p.args, dir.path(), dir / "w");
        if (reference != nullptr) {
            const std::string theirs =
                bundle(reference, sets + "/" + p.dataset, p.args, dir.path(), dir / "w");
            std::printf("        {\"%s\", ..., 0x%016llxULL},\n", label.c_str(),
                        static_cast<unsigned long long>(fnv(theirs)));
            const auto m = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
            EXPECT_TRUE(m.first == ours.end() && m.second == theirs.end())
                << "first difference at byte " << (m.first - ours.begin()) << ":\n"
                << std::string(m.first,
                               ours.begin() +
                                   std::min<std::size_t>(ours.size(), m.first - ours.begin() + 200))
                << "\nreference:\n"
                << std::string(m.second, theirs.begin() +
                                             std::min<std::size_t>(
                                                 theirs.size(), m.second - theirs.begin() + 200));
        }
        EXPECT_EQ(fnv(ours), p.digest);
    }
}

} // namespace
