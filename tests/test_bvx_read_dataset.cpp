// Header files and data sets on disk: opening a header read-only, opening a
// data set for update, copying a header, and starting a data set from a
// template; round trips through the writing side.
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "child_process.h"
#include "datafile/bvx_place.h"
#include "datafile/bvx_status.h"
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class DataSet : public ::testing::Test {
protected:
    temp_folder tmp{"bvxread"};
    std::string dir = tmp.path().string();

    std::string path(const std::string& name) const { return dir + "/" + name; }

    static void put(const std::string& p, const std::string& bytes)
    {
        std::ofstream os(p, std::ios::binary | std::ios::trunc);
        os << bytes;
        ASSERT_TRUE(os.good()) << p;
    }
    static std::string get(const std::string& p)
    {
        std::ifstream is(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(is), {});
    }
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.insert(e.path().lexically_relative(dir).string());
        return names;
    }
};

const std::string kText = "[info] file{demo} sampling{2s} [channel] code{u2} channel{3} offset{1} "
                          "length{4} [channel] code{f4} channel{4} []";

// ---------------------------------------------------------------------------
// Opening a header file.

TEST_F(DataSet, OpenStatuses)
{
    struct {
        const char* what;
        bool exists;
        std::string bytes;
        int read_only; // ibvx::open
        int update;    // bvx::open
    } cases[] = {
        {"missing file", false, "", 3, 3},
        {"empty file", true, "", 4, 4},
        {"seven bytes", true, "#bvxTXT", 4, 4},
        {"type id alone", true, "#bvxTXT0", 18, 18},
        {"compressed type", true, "#bvxBZ20" + kText, 5, 7},
        {"type id in other case", true, "#bvxtxt0" + kText, 6, 6},
        {"other text", true, "hello, world\n", 6, 6},
        {"leading blank", true, " #bvxTXT0" + kText, 6, 6},
        {"sound header", true, "#bvxTXT0" + kText, 0, 0},
        {"malformed text", true, "#bvxTXT0[info] file{demo}", 18, 18},
        {"moved header", true, "#bvxTXT0[info] file{other} []", 19, 19},
        {"zero sampling", true, "#bvxTXT0[info] file{demo} sampling{0s} []", 20, 20},
    };
    for (const auto& c : cases) {
        fs::remove(path("demo.bvx"));
        if (c.exists) put(path("demo.bvx"), c.bytes);

        ibvx h;
        EXPECT_EQ(h.open(path("demo")), c.read_only == 0) << c.what;
        EXPECT_EQ(h.status, c.read_only) << c.what;
        EXPECT_EQ(h.mode, 0) << c.what;
        EXPECT_EQ(h.file, path("demo")) << c.what;
        EXPECT_EQ(h.chans.size(), c.read_only == 0 ? 2u : 0u) << c.what;

        bvx b;
        EXPECT_EQ(b.open(path("demo")), c.update == 0) << c.what;
        EXPECT_EQ(b.status, c.update) << c.what;
        EXPECT_EQ(b.mode, 1) << c.what;
        EXPECT_EQ(b.chans.size(), c.update == 0 ? 2u : 0u) << c.what;
    }
}

TEST_F(DataSet, OpenReadsTheHeaderWithItsChannels)
{
    put(path("demo.bvx"), "#bvxTXT0" + kText);
    ibvx h;
    ASSERT_TRUE(h.open(path("demo.bvx")));
    EXPECT_EQ(h.sampling.us, 2000000);
    EXPECT_EQ(h.length, 5);
    ASSERT_EQ(h.chans.size(), 2u);
    for (const chan* c : h.chans) {
        EXPECT_EQ(c->status, -8);
        EXPECT_EQ(c->mode, 0);
        EXPECT_FALSE(c->stream.is_open());
    }
    EXPECT_EQ(h.chans[0]->channel, 3);
    EXPECT_EQ(h.chans[0]->file, path(""));
    // No data file was touched.
    EXPECT_EQ(listing(), std::set<std::string>{"demo.bvx"});
}

TEST_F(DataSet, HeaderFileNames)
{
    struct {
        std::string name;
        std::string file;
    } names[] = {
        {"demo", "demo"},
        {"demo.bvx", "demo"},
        {"demo.BVX", "demo"},
        {"demo.bVx", "demo"},
        {"x.bvx.bvx", "x.bvx"},
        {".bvx", ".bvx"},
        {"a.bvx", "a"},
        {"demo.bvx2", "demo.bvx2"},
        {"demo.xbvx", "demo.xbvx"},
        {"d/x.bvx", "d/x"},
        {"", ""},
        {"BVX", "BVX"},
        {"/.bvx", "/"},
    };
    for (const auto& c : names) {
        ibvx h;
        h.bvxfile(c.name);
        EXPECT_EQ(h.file, c.file) << c.name;
    }

    // The header file opened is file + ".bvx", in lower case.
    struct {
        std::string name;
        std::string header;
        std::string base;
    } opens[] = {
        {"demo", "demo.bvx", "demo"},
        {"demo.BVX", "demo.bvx", "demo"},
        {"x.bvx.bvx", "x.bvx.bvx", "x.bvx"},
        {"demo.bvx2", "demo.bvx2.bvx", "demo.bvx2"},
    };
    for (const auto& c : opens) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        put(path(c.header), "#bvxTXT0[info] file{" + c.base + "} []");
        ibvx r;
        EXPECT_TRUE(r.open(path(c.name))) << c.name << " status " << r.status;
        EXPECT_EQ(r.file, path(c.base)) << c.name;
    }
}

TEST_F(DataSet, SecondOpenDeletesTheChannelsOfTheFirst)
{
    put(path("a.bvx"), "#bvxTXT0[info] file{a} [c] code{u2} [c] code{u3} [c] code{u4} []");
    put(path("b.bvx"), "#bvxTXT0[info] file{b} [c] code{f4} channel{8} []");
    put(path("c.bvx"), "#bvxTXT0[info] file{c} [c] code{f4} [c] code{F4} []");
    ibvx h;
    ASSERT_TRUE(h.open(path("a")));
    EXPECT_EQ(h.chans.size(), 3u);
    ASSERT_TRUE(h.open(path("b")));
    ASSERT_EQ(h.chans.size(), 1u);
    EXPECT_EQ(h.chans[0]->channel, 8);
    // A failed read keeps the channels read before the failure...
    EXPECT_FALSE(h.open(path("c")));
    EXPECT_EQ(h.status, 18);
    EXPECT_EQ(h.chans.size(), 1u);
    EXPECT_EQ(h.chans[0]->channel, -1);
    // ...until the next open.
    EXPECT_FALSE(h.open(path("missing")));
    EXPECT_EQ(h.status, 3);
    EXPECT_TRUE(h.chans.empty());
}

// ---------------------------------------------------------------------------
// Copying a header's description.

TEST_F(DataSet, CopyForm)
{
    put(path("src.bvx"), "#bvxTXT0[info] file{src} version{3} site{S} latitude{1} longitude{2} "
                         "height{3} comment*{c} date{02.03.2004 05:06:07.000008} sampling{5s} "
                         "[c] code{u3} channel{7} offset{9} length{2} name{n} unit{u} scale{2} "
                         "sensitivity{3} base{4} rotation{5} delay{6s} comment*{k} file{src.7} "
                         "[c] code{txt} []");
    ibvx src;
    ASSERT_TRUE(src.open(path("src")));

    ibvx h;
    h.mode = 2;
    h.init(path("dst"), src, false);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.file, path("dst"));
    EXPECT_EQ(h.mode, 2);
    EXPECT_EQ(h.length, 11);
    EXPECT_EQ(h.version, 3);
    EXPECT_EQ(h.site, "S");
    EXPECT_EQ(h.latitude, "1");
    EXPECT_EQ(h.longitude, "2");
    EXPECT_EQ(h.height, "3");
    EXPECT_EQ(h.comment, "c");
    EXPECT_EQ(h.date.us, src.date.us);
    EXPECT_EQ(h.sampling.us, 5000000);
    EXPECT_TRUE(h.chans.empty());

    h.init(path("dst.bvx"), src, true);
    EXPECT_EQ(h.file, path("dst.bvx")); // no extension handling here
    h.init(path("dst"), src, true);
    ASSERT_EQ(h.chans.size(), 4u); // added to the ones already there
    const chan& c = *h.chans[2];
    EXPECT_EQ(c.channel, 7);
    EXPECT_EQ(c.file, path("dst.7"));
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.offset, 0);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.name, "n");
    EXPECT_EQ(c.unit, "u");
    EXPECT_EQ(c.scale, 2.0);
    EXPECT_EQ(c.sensitivity, 3.0);
    EXPECT_EQ(c.base, 4.0);
    EXPECT_EQ(c.rotation, 5.0);
    EXPECT_EQ(c.delay.us, 6000000);
    EXPECT_EQ(c.comment, "k");
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.status, -8);
    EXPECT_EQ(h.chans[3]->channel, -1);
    EXPECT_EQ(h.chans[3]->file, path("dst.-1"));
    EXPECT_EQ(h.chans[3]->code, 4);
    // The source is left as it was.
    EXPECT_EQ(src.chans[0]->offset, 9);
    EXPECT_EQ(src.chans[0]->file, path("src.7"));

    // A header copied onto itself keeps its own channels and gets one more
    // per channel.
    h.init(path("dst"), h, true);
    EXPECT_EQ(h.chans.size(), 8u);
    EXPECT_EQ(h.chans[6]->channel, 7);
}

// ---------------------------------------------------------------------------
// Round trips through the writing side.

// Writes a data set with awkward values in every field.
void write_awkward(const std::string& base)
{
    bvx w;
    ASSERT_TRUE(w.create(base));
    w.version = -7;
    ASSERT_TRUE(w.date.set("29.02.2000 23:59:59.999999"));
    w.sampling.us = 93784500000; // 1d 2h 3m 4.5s
    w.length = 4242;             // recomputed on reading
    w.site = "  Mt.\t Ruapehu \n west  ";
    w.latitude = "}}{";
    w.longitude.assign(1, '{'); // (not = "{": g++ 12 -O3 warns falsely)
    w.height = "";
    w.comment = " line1\r\nline2 } end }}\n\t";

    chan* a = w.add(5, 0, -3);
    ASSERT_NE(a, nullptr);
    a->name = " N } a ";
    a->unit = "\xc2\xb5T";
    a->sensitivity = 1.23456789;
    a->scale = -1e-300;
    a->base = 123456789.0;
    a->rotation = -0.000012345678;
    a->delay.us = 1500;
    a->comment = "}";
    const double four[] = {1, 2, 3, 4};
    ASSERT_EQ(w.write(5, 4, four), 0);

    chan* b = w.add(-4, 1, 7);
    ASSERT_NE(b, nullptr);
    b->name = "\n\n";
    b->comment = "[channel]\n code{u2}\n[]";
    const double three[] = {1, 2, 3};
    ASSERT_EQ(w.write(-4, 3, three), 0);

    chan* c = w.add(0, 2, 0);
    ASSERT_NE(c, nullptr);
    c->rotation = 1e100;
    c->unit = "{}";

    chan* d = w.add(2147483647, 3, 100);
    ASSERT_NE(d, nullptr);
    d->base = -0.5;
    ASSERT_EQ(w.rewrite(2147483647, 2, three, 120), 0);

    ASSERT_NE(w.add(9, 4, 0), nullptr);
    ASSERT_TRUE(w.close());
}

TEST_F(DataSet, RoundTripOfEveryField)
{
    const std::string base = path("rt");
    write_awkward(base);

    ibvx r;
    ASSERT_TRUE(r.open(base + ".bvx")) << r.status;
    EXPECT_EQ(r.file, base);
    EXPECT_EQ(r.version, -7);
    EXPECT_EQ(r.date.getstr(6), "29.02.2000 23:59:59.999999");
    EXPECT_EQ(r.sampling.us, 93784500000);
    EXPECT_EQ(r.length, 122); // channel 2147483647: offset 100 + length 22
    EXPECT_EQ(r.site, "Mt. Ruapehu west");
    EXPECT_EQ(r.latitude, "}}{");
    EXPECT_EQ(r.longitude, "{");
    EXPECT_EQ(r.height, "");
    EXPECT_EQ(r.comment, " line1\r\nline2 } end }}\n\t");
    ASSERT_EQ(r.chans.size(), 5u);

    const chan& a = *r.chans[0];
    EXPECT_EQ(a.channel, 5);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.offset, -3);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.name, "N } a");
    EXPECT_EQ(a.unit, "\xc2\xb5T");
    EXPECT_EQ(a.sensitivity, 1.23457);
    EXPECT_EQ(a.scale, -1e-300);
    EXPECT_EQ(a.base, 123457000.0);
    EXPECT_EQ(a.rotation, -1.23457e-05);
    EXPECT_EQ(a.delay.us, 1500);
    EXPECT_EQ(a.comment, "}");
    EXPECT_EQ(a.file, base + ".5");

    const chan& b = *r.chans[1];
    EXPECT_EQ(b.channel, -4);
    EXPECT_EQ(b.code, 1);
    EXPECT_EQ(b.offset, 7);
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(b.comment, "[channel]\n code{u2}\n[]");
    EXPECT_EQ(b.file, base + ".-4");

    const chan& c = *r.chans[2];
    EXPECT_EQ(c.channel, 0);
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.rotation, 1e100);
    EXPECT_EQ(c.unit, "{}");

    const chan& d = *r.chans[3];
    EXPECT_EQ(d.channel, 2147483647);
    EXPECT_EQ(d.code, 3);
    EXPECT_EQ(d.offset, 100);
    EXPECT_EQ(d.length, 22);
    EXPECT_EQ(d.base, -0.5);
    EXPECT_EQ(d.file, base + ".2147483647");

    EXPECT_EQ(r.chans[4]->code, 4);
    EXPECT_EQ(r.chans[4]->channel, 9);
    for (const chan* ch : r.chans) {
        EXPECT_EQ(ch->status, -8);
        EXPECT_EQ(ch->scale == 1.0, ch != &a);
    }
}

TEST_F(DataSet, OpenThenAppendAndClose)
{
    const std::string base = path("rt");
    write_awkward(base);
    ASSERT_EQ(fs::file_size(base + ".-4"), 9u);
    ASSERT_FALSE(fs::exists(base + ".0")); // never written

    bvx u;
    ASSERT_TRUE(u.open(base)) << u.status;
    EXPECT_EQ(u.mode, 1);
    ASSERT_EQ(u.chans.size(), 5u);
    for (const chan* c : u.chans) {
        EXPECT_EQ(c->mode, 1);
        EXPECT_EQ(c->status, -8);
    }
    const double two[] = {4, 5};
    EXPECT_EQ(u.write(-4, 2, two), 0);
    EXPECT_EQ(u.write(0, 2, two), 0); // its data file is created now
    ASSERT_TRUE(u.close());

    // The "u3" samples 1..5 (scale 1, base 0) are stored as 8388608 + k - 1.
    const std::string bytes = get(base + ".-4");
    ASSERT_EQ(bytes.size(), 15u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x00\x00\x80", 3));
    EXPECT_EQ(bytes.substr(12, 3), std::string("\x04\x00\x80", 3));
    EXPECT_EQ(fs::file_size(base + ".0"), 8u);

    ibvx r;
    ASSERT_TRUE(r.open(base)) << r.status;
    ASSERT_EQ(r.chans.size(), 5u);
    EXPECT_EQ(r.chans[1]->offset, 7);
    EXPECT_EQ(r.chans[1]->length, 5);
    EXPECT_EQ(r.chans[2]->length, 2);
    // Values rounded once stay as they are.
    EXPECT_EQ(r.chans[0]->sensitivity, 1.23457);
    EXPECT_EQ(r.site, "Mt. Ruapehu west");
    EXPECT_EQ(r.comment, " line1\r\nline2 } end }}\n\t");
    EXPECT_EQ(r.length, 122);
}

TEST_F(DataSet, OpenRecreatesAMissingDataFileAndKeepsANegativeOffset)
{
    put(path("neg.bvx"), "#bvxTXT0[info] file{neg} [channel] code{u2} channel{1} offset{-5} "
                         "length{2} file{neg.1} []");
    bvx u;
    ASSERT_TRUE(u.open(path("neg")));
    EXPECT_EQ(u.length, 0);
    const double v[] = {0, 1, 2};
    ASSERT_EQ(u.write(1, 3, v), 0);
    ASSERT_TRUE(u.close());
    // The missing file was created afresh and the values written after the
    // two samples the header promised.
    const std::string bytes = get(path("neg.1"));
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(4), std::string("\xff\x7f\x00\x80\x01\x80", 6));

    ibvx r;
    ASSERT_TRUE(r.open(path("neg")));
    ASSERT_EQ(r.chans.size(), 1u);
    EXPECT_EQ(r.chans[0]->offset, -5);
    EXPECT_EQ(r.chans[0]->length, 5);
    EXPECT_EQ(r.length, 0);
}

TEST_F(DataSet, HeaderCannotReachOutsideItsFolder)
{
    fs::create_directory(path("sub"));
    // Nor may it be a header, this one or another.
    const char* names[] = {"../evil", "/tmp/evil", "..", ".", "x/y", "x\\y", "ds.bvx", "x.BVX"};
    for (const char* n : names) {
        put(path("sub/ds.bvx"), std::string("#bvxTXT0[info] file{ds} [channel] code{u2} "
                                            "channel{1} file{") +
                                    n + "} []");
        bvx u;
        EXPECT_FALSE(u.open(path("sub/ds"))) << n;
        EXPECT_EQ(u.status, 18) << n;
        const double v[] = {1};
        EXPECT_EQ(u.write(1, 1, v), 18) << n;
        EXPECT_FALSE(u.close()) << n;
        EXPECT_EQ(get(path("sub/ds.bvx")).substr(0, 8), "#bvxTXT0") << n;
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"sub", "sub/ds.bvx"}));

    // An empty name leaves the folder itself, which cannot take samples.
    put(path("sub/ds.bvx"), "#bvxTXT0[info] file{ds} [channel] code{u2} channel{1} file{} []");
    bvx u;
    ASSERT_TRUE(u.open(path("sub/ds")));
    EXPECT_EQ(u.chans[0]->file, path("sub/"));
    const double v[] = {1};
    EXPECT_EQ(u.write(1, 1, v), 9);
    EXPECT_EQ(listing(), (std::set<std::string>{"sub", "sub/ds.bvx"}));
}

// ---------------------------------------------------------------------------
// Starting a data set from a template.

TEST_F(DataSet, CreateFromTemplateInMemory)
{
    write_awkward(path("rt"));
    ibvx t;
    ASSERT_TRUE(t.open(path("rt")));

    bvx n;
    ASSERT_TRUE(n.create(path("copy"), t, true));
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(n.mode, 2);
    EXPECT_EQ(n.file, path("copy"));
    ASSERT_EQ(n.chans.size(), 5u);
    EXPECT_EQ(n.chans[3]->file, path("copy.2147483647"));
    for (const chan* c : n.chans) {
        EXPECT_EQ(c->offset, 0);
        EXPECT_EQ(c->length, 0);
        EXPECT_EQ(c->mode, 2);
        EXPECT_EQ(c->status, -8);
    }
    const auto before = listing();
    EXPECT_EQ(before.count("copy.bvx"), 0u); // nothing written yet
    ASSERT_TRUE(n.close());
    auto after = listing();
    after.erase("copy.bvx");
    EXPECT_EQ(after, before); // no data file for a channel without samples

    ibvx r;
    ASSERT_TRUE(r.open(path("copy")));
    EXPECT_EQ(r.version, -7);
    EXPECT_EQ(r.date.us, t.date.us);
    EXPECT_EQ(r.sampling.us, t.sampling.us);
    EXPECT_EQ(r.site, t.site);
    EXPECT_EQ(r.latitude, t.latitude);
    EXPECT_EQ(r.comment, t.comment);
    EXPECT_EQ(r.length, 0);
    ASSERT_EQ(r.chans.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const chan& a = *r.chans[i];
        const chan& b = *t.chans[i];
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.code, b.code);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.unit, b.unit);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.sensitivity, b.sensitivity);
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.delay.us, b.delay.us);
        EXPECT_EQ(a.comment, b.comment);
        EXPECT_EQ(a.offset, 0);
        EXPECT_EQ(a.length, 0);
    }
}

TEST_F(DataSet, CreateFromTemplateFile)
{
    write_awkward(path("rt"));
    const auto before = listing();

    bvx n;
    ASSERT_TRUE(n.create(path("plain"), path("rt.BVX"), false));
    EXPECT_EQ(n.mode, 2);
    EXPECT_TRUE(n.chans.empty());
    EXPECT_EQ(n.length, 122);
    EXPECT_EQ(n.site, "Mt. Ruapehu west");
    EXPECT_EQ(listing(), before); // the template's data files were not opened

    bvx m;
    ASSERT_TRUE(m.create(path("full"), path("rt"), true));
    ASSERT_EQ(m.chans.size(), 5u);
    EXPECT_EQ(m.chans[1]->file, path("full.-4"));
    EXPECT_EQ(m.chans[1]->comment, "[channel]\n code{u2}\n[]");
    const double v[] = {7};
    EXPECT_EQ(m.write(-4, 1, v), 0);
    ASSERT_TRUE(m.close());
    EXPECT_EQ(fs::file_size(path("full.-4")), 3u);

    ibvx r;
    ASSERT_TRUE(r.open(path("full")));
    ASSERT_EQ(r.chans.size(), 5u);
    EXPECT_EQ(r.chans[1]->length, 1);
    EXPECT_EQ(r.length, 1);
}

TEST_F(DataSet, CreateFromTemplateRefusals)
{
    put(path("bad.bvx"), "#bvxTXT0[info] file{bad} [channel] code{u2} [channel] code{x} []");
    ibvx failed;
    EXPECT_FALSE(failed.open(path("bad")));
    ASSERT_EQ(failed.status, 18);

    // A template in error.
    bvx n;
    EXPECT_FALSE(n.create(path("n"), failed, true));
    EXPECT_EQ(n.status, 16);
    EXPECT_TRUE(n.chans.empty());
    EXPECT_EQ(n.mode, 2);

    // A closed template (status 1) is in error as well.
    ibvx closed;
    bvx m;
    EXPECT_FALSE(m.create(path("m"), closed, false));
    EXPECT_EQ(m.status, 16);

    // A previous data set that cannot be closed.
    bvx o;
    EXPECT_FALSE(o.open(path("bad")));
    ASSERT_EQ(o.status, 18);
    put(path("good.bvx"), "#bvxTXT0[info] file{good} [channel] code{u2} []");
    EXPECT_FALSE(o.create(path("o"), path("good"), true));
    EXPECT_EQ(o.status, 16);

    // A template file that cannot be read leaves the object as it was.
    bvx p;
    EXPECT_FALSE(p.create(path("p"), path("bad"), true));
    EXPECT_EQ(p.status, 1);
    EXPECT_FALSE(p.create(path("p"), path("missing"), true));
    EXPECT_EQ(p.status, 1);
    ASSERT_TRUE(p.create(path("p")));
    EXPECT_TRUE(p.create(path("q"), path("missing"), true)); // still the open data set
    EXPECT_EQ(p.file, path("p"));
    EXPECT_EQ(p.status, 0);

    EXPECT_FALSE(fs::exists(path("n.bvx")));
    EXPECT_FALSE(fs::exists(path("m.bvx")));
    EXPECT_FALSE(fs::exists(path("o.bvx")));
    EXPECT_FALSE(fs::exists(path("q.bvx")));
}

TEST_F(DataSet, CreateFromATemplateClosesThePreviousDataSet)
{
    put(path("t.bvx"), "#bvxTXT0[info] file{t} site{T} [channel] code{u2} channel{2} []");
    bvx b;
    ASSERT_TRUE(b.create(path("first")));
    ASSERT_NE(b.add(1, 3, 0), nullptr);
    ASSERT_TRUE(b.create(path("second"), path("t"), true));
    // The first data set got its header; the second starts with the
    // template's channel only.
    ibvx r;
    ASSERT_TRUE(r.open(path("first")));
    ASSERT_EQ(r.chans.size(), 1u);
    EXPECT_EQ(r.chans[0]->channel, 1);
    ASSERT_EQ(b.chans.size(), 1u);
    EXPECT_EQ(b.chans[0]->channel, 2);
    EXPECT_EQ(b.site, "T");
}

// A FIFO or a device where a data file or the header belongs is refused at
// once: reading it could block for ever or never end. The reads run in a
// child that an alarm ends if it hangs.
TEST_F(DataSet, FifoOrDeviceIsNeitherDataFileNorHeader)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("zero"));
    for (const char* name : {"fifo", "zero"}) {
        put(path("ds.bvx"), std::string("#bvxTXT0[info] file{ds} [channel] code{u2} channel{1} "
                                        "length{2} file{") +
                                name + "} []");
        const child::result r = child::run({0, 0, 0, 10}, [&] {
            ibvx h;
            if (!h.open(path("ds"))) return 2;
            double v[2] = {0, 0};
            const int read = h.chans[0]->read(2, v, 0);
            // For update the file is neither read nor replaced by a new one.
            bvx u;
            if (!u.open(path("ds"))) return 3;
            const double w[] = {1};
            const int write = u.write(1, 1, w);
            return read == 9 && write == 9 && std::isnan(v[0]) ? 0 : 4;
        });
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(fs::symlink_status(path(name)).type(),
                  name[0] == 'f' ? fs::file_type::fifo : fs::file_type::symlink);
    }
    fs::remove(path("ds.bvx"));
    ASSERT_EQ(::mkfifo(path("ds.bvx").c_str(), 0600), 0);
    const child::result r = child::run({0, 0, 0, 10}, [&] {
        ibvx h;
        bvx u;
        return !h.open(path("ds")) && h.status == 3 && !u.open(path("ds")) && u.status == 3 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

TEST_F(DataSet, HeaderPathIsAFolder)
{
    fs::create_directory(path("d.bvx"));
    ibvx h;
    EXPECT_FALSE(h.open(path("d")));
    EXPECT_EQ(h.status, 3); // cannot be opened for reading, not "too short"
    bvx b;
    EXPECT_FALSE(b.open(path("d")));
    EXPECT_EQ(b.status, 3);
}

} // namespace

// ---------------------------------------------------------------------------
// A reader and a writer's replace.

namespace {

// Writes data set `name` into dir, channels X and Y (f4) of n samples
// holding x and y, and puts it in place as the writers do (all or nothing,
// new files under the old names).
void publish_set(const std::string& dir, const std::string& name, double x, double y, int n)
{
    bvxwork w;
    ASSERT_EQ(w.open(dir), 0);
    bvx ds;
    ASSERT_TRUE(ds.create(w.place(name)));
    ds.sampling.us = 1000000;
    ds.length = n;
    for (int k = 1; k <= 2; ++k) {
        chan* c = ds.add(k, 3, 0);
        ASSERT_NE(c, nullptr);
        c->name = k == 1 ? "X" : "Y";
        const std::vector<double> v(static_cast<std::size_t>(n), k == 1 ? x : y);
        ASSERT_EQ(ds.write(k, n, v.data()), 0);
    }
    ASSERT_TRUE(ds.close(0));
    ASSERT_EQ(w.publish(name), 0);
}

} // namespace

TEST_F(DataSet, AReaderNeverMixesTheDataSetItOpenedWithItsReplacement)
{
    publish_set(dir, "d", 1, 2, 5);
    ibvx h;
    ASSERT_TRUE(h.open(path("d")));
    std::vector<double> v(5);
    ASSERT_EQ(h.chans[0]->read(5, v.data(), 0), 0);
    EXPECT_EQ(v[4], 1);

    publish_set(dir, "d", 10, 20, 5); // replaced while h is open
    // Y was not opened yet: its file now is the new set's, which this header
    // did not name. X's file, open already, still is the old one.
    EXPECT_EQ(h.chans[1]->read(5, v.data(), 0), BVX_REPLACED);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[4]));
    ASSERT_EQ(h.chans[0]->read(5, v.data(), 0), 0);
    EXPECT_EQ(v[4], 1);
    // Opened afresh (a reader that keeps few files open), X is refused too.
    h.chans[0]->stream.close();
    EXPECT_EQ(h.chans[0]->read(5, v.data(), 0), BVX_REPLACED);
    EXPECT_EQ(bvx_channel_failure(*h.chans[0]),
              "the data set was replaced or changed while it was open; open it again");

    // Opened again, the header reads the new set whole.
    ASSERT_TRUE(h.open(path("d")));
    ASSERT_EQ(h.chans[1]->read(5, v.data(), 0), 0);
    EXPECT_EQ(v[0], 20);
}

TEST_F(DataSet, ADataFileMendedInPlaceIsStillTheDataSetsOwn)
{
    // Only a new file under the name counts as another data set's: the same
    // file truncated and written again (a repair) is read.
    put(path("d.bvx"),
        "#bvxTXT0[info] file{d} [channel] code{u2} channel{1} length{2} file{d.1} []");
    put(path("d.1"), std::string("\x00\x80", 2));
    ibvx h;
    ASSERT_TRUE(h.open(path("d")));
    std::vector<double> v(2);
    EXPECT_EQ(h.chans[0]->read(2, v.data(), 0), 14); // one of two samples
    put(path("d.1"), std::string("\x00\x80\x01\x80", 4));
    h.chans[0]->stream.close();
    h.chans[0]->status = -8;
    EXPECT_EQ(h.chans[0]->read(2, v.data(), 0), 0);
    EXPECT_EQ(v[1], 2);

    // A data file that was missing when the header was read and is there
    // now came with something else: refused.
    put(path("e.bvx"),
        "#bvxTXT0[info] file{e} [channel] code{u2} channel{1} length{1} file{e.1} []");
    ASSERT_TRUE(h.open(path("e")));
    put(path("e.1"), std::string("\x00\x80", 2));
    EXPECT_EQ(h.chans[0]->read(1, v.data(), 0), BVX_REPLACED);
}
