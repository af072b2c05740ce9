// The IAGA-2002 header records a data set carries in its comment.
//
// A data set made from an IAGA-2002 file (import-iaga2002), or from such a
// data set (filter), keeps the file's header records so that an export
// writes them back: latitude, longitude and elevation in the header fields
// of the same names, every other record in the comment. The comment then
// ends with the line "IAGA-2002 header records:" followed by one line per
// record, as the file held it from column 2 to 69 with the trailing blanks
// dropped: the label in the first 23 characters and the value after them,
// "# text" for a comment record, and the data-header record ("DATE TIME
// DOY" and the four column names) last. Anything before that line is free
// text (what was done to the data, say).
#ifndef QUILLON_TOOLS_CMD_IAGA_HEADER_H
#define QUILLON_TOOLS_CMD_IAGA_HEADER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bt {

struct iaga_header {
    // Header records in file order: label and value, both without leading
    // and trailing blanks (the label as the file spelt it).
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<std::string> comments; // texts of the comment records, in order
    std::vector<std::string> columns;  // the data-header column names (BOUH, LLONUL), or none

    // The value of the record whose label matches (letter case and runs of
    // blanks do not count), or nullptr.
    const std::string* find(std::string_view label) const;
    // Sets the value of the record whose label matches, or appends a record.
    void set(std::string_view label, const std::string& value);
    // Drops the record whose label matches, if any.
    void erase(std::string_view label);
};

// Labels compared as IAGA-2002 readers compare them: upper case, a run of
// blanks as one, no leading or trailing blanks.
std::string iaga_label_key(std::string_view label);

// The records a data-set comment carries; free receives the text before
// them (the whole comment when it carries none). False when it carries none.
bool iaga_header_read(const std::string& comment, iaga_header& out, std::string* free = nullptr);

// A comment of the free text followed by the records of h.
std::string iaga_header_comment(const std::string& free, const iaga_header& h);

// The element of a column name: the name without the IAGA code in front
// (BOUH with code BOU: H); the name itself when it does not start with it.
std::string iaga_column_element(const std::string& column, const std::string& code);

} // namespace bt

#endif
