// The IAGA-2002 header records a data set carries (see cmd_iaga_header.h).
#include "tools/cmd_iaga_header.h"

namespace bt {

namespace {

// Converts IAGA-2002 header records between an iaga_header and the text of a data-set comment.
// iaga_header_comment writes the free text, a marker line, the records, the comment records and
// the column names; iaga_header_read finds the marker and takes that layout apart again, so the
// 23-character label field must agree in both. Every label comparison goes through iaga_label_key,
// while the stored labels keep their own spelling.
const char* const marker = "IAGA-2002 header records:";

std::string trimmed(std::string_view s)
{
    // Text of blanks alone becomes empty; tabs are not trimmed.
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return "";
    return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

std::string padded(const std::string& s, std::size_t w)
{
    std::string r = s;
    if (r.size() < w) r.resize(w, ' ');
    return r;
}

} // namespace

std::string iaga_label_key(std::string_view label)
{
    std::string r;
    for (const char c : label) {
        if (c == ' ' || c == '\t') {
            // A blank is added only after a non-blank, so leading ones vanish and at most one is
            // left to drop at the end: "  Iaga   code " becomes "IAGA CODE".
            if (!r.empty() && r.back() != ' ') r += ' ';
            continue;
        }
        r += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

const std::string* iaga_header::find(std::string_view label) const
{
    const std::string key = iaga_label_key(label);
    // The first of several matching records wins. The pointer refers into records, so a later
    // append or erase may invalidate it.
    for (const auto& r : records)
        if (iaga_label_key(r.first) == key) return &r.second;
    return nullptr;
}

void iaga_header::set(std::string_view label, const std::string& value)
{
    const std::string key = iaga_label_key(label);
    for (auto& r : records)
        if (iaga_label_key(r.first) == key) {
            // Only the value is replaced; the record keeps its place and the spelling of its
            // label.
            r.second = value;
            return;
        }
    records.emplace_back(std::string(label), value);
}

void iaga_header::erase(std::string_view label)
{
    const std::string key = iaga_label_key(label);
    for (auto it = records.begin(); it != records.end(); ++it)
        if (iaga_label_key(it->first) == key) {
            // Erasing invalidates the iterator, so the loop has to end here; a second record with
            // the same label stays.
            records.erase(it);
            return;
        }
}

bool iaga_header_read(const std::string& comment, iaga_header& out, std::string* free)
{
    out = iaga_header();
    // The marker as a line of its own; the last one counts.
    const std::size_t n = std::string_view(marker).size();
    std::size_t at = std::string::npos;
    // A marker inside a longer line does not count, and taking the last full line leaves any
    // earlier block in the free text.
    for (std::size_t p = comment.find(marker); p != std::string::npos;
         p = comment.find(marker, p + 1))
        if ((p == 0 || comment[p - 1] == '\n') &&
            (p + n == comment.size() || comment[p + n] == '\n'))
            at = p;
    if (at == std::string::npos) {
        if (free != nullptr) *free = comment;
        return false;
    }
    // The newline before the marker is dropped too. free is assigned before the records are read,
    // so it must not point to comment itself.
    if (free != nullptr) *free = comment.substr(0, at > 0 ? at - 1 : 0);
    std::size_t p = comment.find('\n', at);
    while (p != std::string::npos) {
        // p stands on the newline ahead of the line, and e on the one after it; an e of npos marks
        // the last line and ends the loop.
        const std::size_t e = comment.find('\n', p + 1);
        const std::string_view line = std::string_view(comment).substr(
            p + 1, (e == std::string::npos ? comment.size() : e) - p - 1);
        p = e;
        if (line.empty()) continue;
        if (line[0] == '#') {
            out.comments.push_back(trimmed(line.substr(1)));
        } else if (iaga_label_key(line.substr(0, 4)) == "DATE") {
            std::string_view rest = line;
            // DATE TIME DOY, then the column names.
            std::vector<std::string> words;
            std::size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && rest[i] == ' ') ++i;
                const std::size_t j = rest.find(' ', i);
                const std::size_t end = j == std::string_view::npos ? rest.size() : j;
                if (end > i) words.emplace_back(rest.substr(i, end - i));
                i = end;
            }
            // With three words or fewer there are no column names, and the empty range avoids
            // stepping past the end.
            out.columns.assign(words.size() > 3 ? words.begin() + 3 : words.end(), words.end());
        } else {
            out.records.emplace_back(trimmed(line.substr(0, 23)),
                                     line.size() > 23 ? trimmed(line.substr(23)) : "");
        }
    }
    return true;
}

std::string iaga_header_comment(const std::string& free, const iaga_header& h)
{
    std::string r = free;
    // The marker must start a line of its own, or iaga_header_read would not find it.
    if (!r.empty() && r.back() != '\n') r += '\n';
    r += marker;
    for (const auto& rec : h.records) {
        // Padding puts the value at character 23, where the reader splits; a label has to fit in
        // that width to come back unchanged.
        std::string line = padded(rec.first, 23) + rec.second;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        r += '\n' + line;
    }
    for (const std::string& c : h.comments) r += "\n# " + c;
    if (!h.columns.empty()) {
        std::string line = "DATE       TIME         DOY     ";
        for (std::size_t k = 0; k < h.columns.size(); ++k)
            line += k + 1 < h.columns.size() ? padded(h.columns[k], 10) : h.columns[k];
        r += '\n' + line;
    }
    return r;
}

std::string iaga_column_element(const std::string& column, const std::string& code)
{
    // The column must be longer than the code, so the element is never empty: a column LON with
    // code LON stays LON. Case is ignored for the match, but the element keeps its own.
    if (!code.empty() && column.size() > code.size() &&
        iaga_label_key(column.substr(0, code.size())) == iaga_label_key(code))
        return column.substr(code.size());
    return column;
}

} // namespace bt
