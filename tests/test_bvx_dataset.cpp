// The data set writer: status values driven as call sequences, and files that
// cannot be written (a folder in their place, a missing folder, a full device).
#include "datafile/bvx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>
#include "testsupport/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class dataset : public ::testing::Test {
protected:
    temp_folder tmp{"bvx_set"};
    fs::path dir = tmp.path();
    std::string path = (dir / "ds").string(); // the data set's path, without ".bvx"
    std::string header() const { return read_file(path + ".bvx"); }
    std::string data(int ch) const { return path + "." + std::to_string(ch); }
    // The [channel] lines for offset, length and channel, as the header lists them.
    static std::string listed(int offset, int length, int ch)
    {
        return "[channel]\n offset{" + std::to_string(offset) + "}\n length{" +
               std::to_string(length) + "}\n channel{" + std::to_string(ch) + "}\n";
    }
};

const double v10[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(dataset, CreateWriteDestroy)
{
    {
        bvx d;
        EXPECT_EQ(d.status, 1);
        ASSERT_TRUE(d.create(path));
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.mode, 2);
        EXPECT_EQ(d.file, path);
        EXPECT_EQ(d.version, 100);
        EXPECT_EQ(d.sampling.us, 1000000);
        ASSERT_NE(d.add(1, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 10, v10), 0);
        EXPECT_EQ(d.chans[0]->position, 0); // the run's first index, not advanced
        EXPECT_EQ(d.write(1, 2, v10), 0);
        EXPECT_EQ(d.chans[0]->position, 10);
        EXPECT_EQ(d.chans[0]->length, 12);
    }
    EXPECT_NE(header().find(listed(0, 12, 1)), std::string::npos);
    EXPECT_EQ(fs::file_size(data(1)), 48u);
}

TEST_F(dataset, CreateRefusedAndRestarted)
{
    bvx d;
    EXPECT_FALSE(d.create((dir / "missing" / "ds").string()));
    EXPECT_EQ(d.status, 16);
    EXPECT_EQ(d.add(1, 3, 0), nullptr);
    fs::create_directory(path + ".bvx"); // a folder where the header goes
    EXPECT_FALSE(d.create(path));
    EXPECT_EQ(d.status, 16);
    fs::remove(path + ".bvx");

    // create on an open data set closes it first, with its header
    ASSERT_TRUE(d.create(path));
    ASSERT_NE(d.add(1, 0, 0), nullptr);
    EXPECT_EQ(d.write(1, 3, v10), 0);
    const std::string second = (dir / "two").string();
    ASSERT_TRUE(d.create(second));
    EXPECT_TRUE(d.chans.empty());
    EXPECT_NE(header().find(listed(0, 3, 1)), std::string::npos);
    EXPECT_EQ(fs::file_size(data(1)), 6u);
}

TEST_F(dataset, RemarksLeaveTheDataSetUsable)
{
    bvx d;
    ASSERT_TRUE(d.create(path));
    chan* c1 = d.add(1, 0, 100);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(d.add(1, 3, 0), nullptr); // same number again
    EXPECT_EQ(d.status, -23);
    EXPECT_EQ(d.chans.size(), 1u);
    // a new channel given nothing to write is not opened
    EXPECT_EQ(d.write(1, 0, v10), -8);
    EXPECT_FALSE(fs::exists(data(1)));
    // values before the channel's offset are dropped
    EXPECT_EQ(d.rewrite(1, 3, v10, 98), -13);
    EXPECT_EQ(c1->length, 1);
    EXPECT_EQ(d.rewrite(1, 2, v10, 50), -13); // nothing left to write: the remark stays
    // gap after the end filled with missing codes
    EXPECT_EQ(d.rewrite(1, 2, v10 + 5, 103), 0);
    EXPECT_EQ(c1->length, 5);
    EXPECT_EQ(c1->position, 105);
    EXPECT_EQ(d.write(1, 1, v10 + 7), 0);
    EXPECT_EQ(c1->length, 6);
    // remove: unknown number, then a remark makes a removal report false
    ASSERT_NE(d.add(2, 3, 0), nullptr);
    ASSERT_NE(d.add(3, 3, 0), nullptr);
    EXPECT_EQ(d.write(3, 2, v10), 0);
    EXPECT_FALSE(d.remove(9));
    EXPECT_EQ(d.status, -24);
    EXPECT_FALSE(d.remove(2)); // removed, but the remark stays
    EXPECT_EQ(d.status, -24);
    EXPECT_EQ(d.chans.size(), 2u);
    EXPECT_EQ(d.write(3, 1, v10), 0);
    EXPECT_TRUE(d.remove(3));               // removed with status 0: true
    EXPECT_EQ(fs::file_size(data(3)), 12u); // its data file stays
    EXPECT_TRUE(d.close(0));
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(d.close(0)); // closing twice: true, nothing done
    const std::string h = header();
    EXPECT_NE(h.find(" channels{1}\n"), std::string::npos);
    EXPECT_NE(h.find(listed(100, 6, 1)), std::string::npos);
    EXPECT_EQ(h.find("channel{3}"), std::string::npos);
    EXPECT_EQ(read_file(data(1)), std::string("\x01\x80\xff\xff\xff\xff\x04\x80\x05\x80\x06\x80"));
}

TEST_F(dataset, FailureIsStickyAndWritesNoHeader)
{
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        ASSERT_NE(d.add(1, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 10, v10), 0);
        EXPECT_EQ(d.write(5, 1, v10), 2); // no such channel
        EXPECT_EQ(d.add(6, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 1, v10), 2);
        EXPECT_EQ(d.rewrite(1, 1, v10, 0), 2);
        EXPECT_FALSE(d.remove(1));
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 2);
        EXPECT_EQ(d.chans.size(), 1u);
        // a new data set on the same object keeps the failed one's channels
        ASSERT_TRUE(d.create((dir / "next").string()));
        EXPECT_EQ(d.chans.size(), 1u);
        EXPECT_EQ(d.add(1, 3, 0), nullptr);
        EXPECT_EQ(d.status, -23);
    }
    // the failed data set got no header, but its samples reached the file
    EXPECT_EQ(header(), "");
    EXPECT_EQ(fs::file_size(data(1)), 40u);
    EXPECT_NE(read_file((dir / "next.bvx")), "");
}

TEST_F(dataset, CloseWithAnotherHeaderType)
{
    for (int type : {1, 2, -1}) {
        {
            bvx d;
            ASSERT_TRUE(d.create(path));
            ASSERT_NE(d.add(1, 3, 0), nullptr);
            EXPECT_FALSE(d.close(type));
            EXPECT_EQ(d.status, type == 1 ? 5 : 6);
            EXPECT_EQ(d.chans.size(), 1u);
            EXPECT_FALSE(d.close(0));
        }
        EXPECT_EQ(header(), "") << type; // not even the destructor writes it
    }
    // defaults set by init() alone (15) are not a data set to close
    bvx d;
    ASSERT_TRUE(d.create(path));
    d.init();
    EXPECT_FALSE(d.close(0));
    EXPECT_EQ(d.status, 15);
}

TEST_F(dataset, ChannelErrorsFailTheDataSet)
{
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        ASSERT_NE(d.add(1, 4, 0), nullptr); // "txt"
        EXPECT_EQ(d.write(1, 1, v10), 11);
        EXPECT_EQ(d.chans[0]->status, 11);
        EXPECT_FALSE(d.close(0));
    }
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        fs::create_directory(data(2)); // a folder in place of the data file
        ASSERT_NE(d.add(2, 3, 0), nullptr);
        EXPECT_EQ(d.rewrite(2, 1, v10, 0), 9);
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 9);
    }
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        chan* c = d.add(3, 3, 0);
        EXPECT_EQ(d.write(3, 2, v10), 0);
        c->status = 14;                    // a channel that failed on its own ...
        EXPECT_EQ(d.write(3, 1, v10), 14); // ... fails the data set at the next write
        EXPECT_EQ(d.status, 14);
    }
}

TEST_F(dataset, AddCopiesAChannel)
{
    bvx src;
    ASSERT_TRUE(src.create((dir / "src").string()));
    chan* s = src.add(4, 1, 50);
    s->name = "X";
    s->unit = "nT";
    s->scale = 0.5;
    s->comment = "c";
    bvx d;
    ASSERT_TRUE(d.create(path));
    chan* a = d.add(s, -1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->channel, 4);
    EXPECT_EQ(a->file, path + ".4");
    EXPECT_EQ(a->offset, 0);
    EXPECT_EQ(a->name, "X");
    EXPECT_EQ(a->code, 1);
    EXPECT_EQ(a->mode, 2);
    EXPECT_EQ(d.add(s, 4), nullptr);
    EXPECT_EQ(d.status, -23);
    chan* b = d.add(s, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->channel, 0);
    EXPECT_EQ(s->channel, 4); // the source is not changed
    EXPECT_EQ(s->offset, 50);
    // channels are found from the last to the first
    b->channel = 4;
    EXPECT_EQ(d.write(4, 1, v10), 0);
    EXPECT_EQ(b->length, 1);
    EXPECT_EQ(a->length, 0);
}

// Positions past the 32-bit range: 14, nothing written.
TEST_F(dataset, WriteBeyondThe32BitRange)
{
    bvx d;
    ASSERT_TRUE(d.create(path));
    chan* c = d.add(1, 3, std::numeric_limits<int>::max() - 3);
    EXPECT_EQ(d.write(1, 3, v10), 0);
    EXPECT_EQ(d.write(1, 1, v10), 14); // the index range ends
    EXPECT_EQ(c->status, 14);
    EXPECT_EQ(c->length, 3);
    bvx e;
    ASSERT_TRUE(e.create((dir / "e").string()));
    chan* f = e.add(1, 2, 0);
    EXPECT_EQ(e.write(1, 1, v10), 0);
    f->length = 536870911; // the next sample would end at byte 2^31
    EXPECT_EQ(e.write(1, 1, v10), 14);
    bvx g;
    ASSERT_TRUE(g.create((dir / "g").string()));
    chan* h = g.add(1, 0, 0);
    EXPECT_EQ(g.write(1, 1, v10), 0);
    h->length = -4;
    EXPECT_EQ(g.write(1, 1, v10), 14);
    EXPECT_EQ(h->position, -4);
    c->stream.close();
    f->stream.close();
    h->stream.close();
    EXPECT_EQ(fs::file_size(data(1)), 12u);
    EXPECT_EQ(fs::file_size((dir / "e.1")), 4u);
    EXPECT_EQ(fs::file_size((dir / "g.1")), 2u);
}

// ---------------------------------------------------------------------------
// Files that cannot be written: close never reports success.

TEST_F(dataset, DataFileOnAFullDevice)
{
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        fs::create_symlink("/dev/full", data(1));
        ASSERT_NE(d.add(1, 3, 0), nullptr);
        ASSERT_NE(d.add(2, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 10, v10), 0); // held back in the channel's window
        EXPECT_EQ(d.write(2, 10, v10), 0);
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 14);
        EXPECT_EQ(d.chans[0]->status, 14);
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.write(2, 1, v10), 14);
    }
    EXPECT_EQ(header(), ""); // no header for a data set that lost samples
    EXPECT_EQ(fs::file_size(data(2)), 40u);

    // a run larger than the window fails while it is written
    bvx d;
    ASSERT_TRUE(d.create(path));
    ASSERT_NE(d.add(1, 3, 0), nullptr);
    const std::vector<double> day(400000, 1.0);
    EXPECT_EQ(d.write(1, 400000, day.data()), 14);
    EXPECT_EQ(d.chans[0]->length, 0);
    EXPECT_FALSE(d.close(0));

    // removing such a channel reports the loss as well
    bvx r;
    ASSERT_TRUE(r.create(path));
    ASSERT_NE(r.add(1, 3, 0), nullptr);
    EXPECT_EQ(r.write(1, 10, v10), 0);
    EXPECT_FALSE(r.remove(1));
    EXPECT_EQ(r.status, 14);
    EXPECT_TRUE(r.chans.empty());
    EXPECT_FALSE(r.close(0));
}

TEST_F(dataset, HeaderThatCannotBeWritten)
{
    // a folder in the header's place after creation
    {
        bvx d;
        ASSERT_TRUE(d.create(path));
        ASSERT_NE(d.add(1, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 10, v10), 0);
        fs::remove(path + ".bvx");
        fs::create_directory(path + ".bvx");
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 17);
        EXPECT_FALSE(d.close(0));
        // the data files were closed first and hold their samples
        EXPECT_EQ(fs::file_size(data(1)), 40u);
    }
    // the folder itself is gone
    {
        const fs::path sub = dir / "sub";
        fs::create_directory(sub);
        bvx d;
        ASSERT_TRUE(d.create((sub / "ds").string()));
        fs::remove_all(sub);
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 17);
    }
    // a full device: the header opens, but its text does not get written
    {
        const std::string full = (dir / "full").string();
        fs::create_symlink("/dev/full", full + ".bvx");
        bvx d;
        ASSERT_TRUE(d.create(full));
        ASSERT_NE(d.add(1, 3, 0), nullptr);
        EXPECT_EQ(d.write(1, 10, v10), 0);
        EXPECT_FALSE(d.close(0));
        EXPECT_EQ(d.status, 17);
    }
}

// close() writes the header over whatever the file holds by then: the text
// alone, whether the file was left empty, filled by someone else (longer than
// the text), or removed.
TEST_F(dataset, HeaderHoldsTheTextAloneWhateverTheFileHeld)
{
    for (const char* meanwhile : {"", "something longer than any header\n", "removed"}) {
        SCOPED_TRACE(meanwhile);
        std::string text;
        {
            bvx d;
            ASSERT_TRUE(d.create(path));
            ASSERT_NE(d.add(1, 3, 0), nullptr);
            EXPECT_EQ(d.write(1, 10, v10), 0);
            if (std::string(meanwhile) == "removed") {
                fs::remove(path + ".bvx");
            } else {
                std::ofstream(path + ".bvx", std::ios::binary | std::ios::app)
                    << std::string(4000, 'x') << meanwhile;
                if (*meanwhile == 0) fs::resize_file(path + ".bvx", 0);
            }
            std::ostringstream os;
            d.wrs(os, 0);
            text = os.str();
            ASSERT_TRUE(d.close(0));
        }
        EXPECT_EQ(header(), text);
        EXPECT_EQ(text.rfind("#bvxTXT0\n[info]\n", 0), 0u);
    }
}

} // namespace
