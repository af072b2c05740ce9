// The IAGA-2002 header records a data set carries in its comment: the
// comment text a record set gives, read back from it and through a real
// data-set header (whose comment holds line breaks and braces).
#include <gtest/gtest.h>

#include <string>

#include "bvxtool_testing.h"
#include "tools/cmd_iaga_header.h"

namespace {

// Returned by value, so each test can change its own copy. The set covers a record without a
// value, a comment with braces and a comment without text. The order of the records matters, since
// the checks index into it.
bt::iaga_header sample_records()
{
    bt::iaga_header h;
    h.records = {{"Format", "IAGA-2002"},
                 {"Source of Data", "United States Geological Survey (USGS)"},
                 {"IAGA CODE", "BOU"},
                 {"Reported", "HEZF"},
                 {"Data Interval Type", "filtered 1-minute (00:15-01:45)"},
                 {"Empty", ""}};
    h.comments = {"CONDITIONS OF USE: {public} domain", ""};
    h.columns = {"BOUH", "BOUE", "BOUZ", "BOUF"};
    return h;
}

TEST(iaga_header, CommentImageAndRoundTrip)
{
    const bt::iaga_header h = sample_records();
    const std::string text = bt::iaga_header_comment("made by hand", h);
    // Worked out by hand: label in 23 characters, value after; trailing
    // blanks dropped; the data header last.
    EXPECT_EQ(text, "made by hand\n"
                    "IAGA-2002 header records:\n"
                    "Format                 IAGA-2002\n"
                    "Source of Data         United States Geological Survey (USGS)\n"
                    "IAGA CODE              BOU\n"
                    "Reported               HEZF\n"
                    "Data Interval Type     filtered 1-minute (00:15-01:45)\n"
                    "Empty\n"
                    "# CONDITIONS OF USE: {public} domain\n"
                    "# \n"
                    "DATE       TIME         DOY     BOUH      BOUE      BOUZ      BOUF");
    // Writing out what was read must give the same text again, so nothing may be lost either way,
    // including the record without a value and the empty comment, whose line is just "# ".
    bt::iaga_header back;
    std::string free;
    ASSERT_TRUE(bt::iaga_header_read(text, back, &free));
    EXPECT_EQ(free, "made by hand");
    EXPECT_EQ(back.records, h.records);
    EXPECT_EQ(back.comments, (std::vector<std::string>{"CONDITIONS OF USE: {public} domain", ""}));
    EXPECT_EQ(back.columns, h.columns);
    EXPECT_EQ(bt::iaga_header_comment(free, back), text);

    // No free text; a comment without records.
    const std::string bare = bt::iaga_header_comment("", h);
    // rfind from position 0 is a prefix test: without free text the marker line comes first, with
    // no empty line before it.
    EXPECT_EQ(bare.rfind("IAGA-2002 header records:\n", 0), 0u);
    ASSERT_TRUE(bt::iaga_header_read(bare, back, &free));
    EXPECT_EQ(free, "");
    // Text after the marker on the same line makes it ordinary free text. As back still holds the
    // records of the read before, the check that it is empty shows that a failed read clears them.
    EXPECT_FALSE(
        bt::iaga_header_read("IAGA-2002 header records: mentioned in passing", back, &free));
    EXPECT_EQ(free, "IAGA-2002 header records: mentioned in passing");
    EXPECT_TRUE(back.records.empty());
}

TEST(iaga_header, LabelsMatchAsReadersMatchThem)
{
    bt::iaga_header h = sample_records();
    ASSERT_NE(h.find("IAGA Code"), nullptr);
    EXPECT_EQ(*h.find("  iaga   code "), "BOU");
    EXPECT_EQ(h.find("Station Name"), nullptr);
    // An existing label keeps its place and its first spelling and only the value changes; a new
    // label goes to the end.
    h.set("data interval type", "1-hour (00-59)");
    EXPECT_EQ(h.records[4],
              (std::pair<std::string, std::string>{"Data Interval Type", "1-hour (00-59)"}));
    h.set("Station Name", "Boulder");
    EXPECT_EQ(h.records.back().first, "Station Name");
    h.erase("FORMAT");
    EXPECT_EQ(h.records.front().first, "Source of Data");
    // The station code is cut off the front whatever its case. A name that does not start with it
    // stays whole, and so does one that is nothing but the code, as no element would be left.
    EXPECT_EQ(bt::iaga_column_element("BOUH", "BOU"), "H");
    EXPECT_EQ(bt::iaga_column_element("lloNUL", "LLO"), "NUL");
    EXPECT_EQ(bt::iaga_column_element("SVH", "BOU"), "SVH");
    EXPECT_EQ(bt::iaga_column_element("BOU", "BOU"), "BOU");
}

TEST(iaga_header, SurvivesADataSetHeader)
{
    btt::temp_dir d;
    // The free text closes one brace more than it opens, so a reader that merely paired braces
    // would end the comment too early.
    const std::string comment = bt::iaga_header_comment("filter: {x}}", sample_records());
    {
        // The block closes the data set before it is opened for reading.
        bvx o;
        ASSERT_TRUE(o.create(d / "S"));
        o.date.set("01.06.2021 00:00:00");
        o.sampling.us = 60000000;
        o.site = "BOU";
        o.comment = comment;
        o.add(1, 3, 0)->name = "H";
        ASSERT_TRUE(o.close());
    }
    ibvx h;
    ASSERT_TRUE(h.open(d / "S"));
    EXPECT_EQ(h.comment, comment);
    bt::iaga_header back;
    std::string free;
    ASSERT_TRUE(bt::iaga_header_read(h.comment, back, &free));
    EXPECT_EQ(free, "filter: {x}}");
    EXPECT_EQ(back.records, sample_records().records);
}

} // namespace
