// IAGA-2002 element columns chosen by channel name (see cmd_iaga_elements.h).
#include "tools/cmd_iaga_elements.h"

#include <cmath>

#include "tools/cmd_channels.h"
#include "tools/cmd_iaga_header.h"

namespace bt {

namespace {

// Picks a series channel and a unit factor for each of the four element columns of an IAGA-2002
// file. choose_iaga_elements has three ways in (automatic, letters, ELEMENT=CHANNEL pairs) that
// meet in one loop of checks before the result is padded to four columns; carried_iaga_elements
// instead follows the column names of a carried data header. Both fill parallel vectors indexed by
// column, with -1 and a factor of 1 where nothing is recorded. Return codes separate a series that
// cannot deliver (1) from a malformed choice (2).
const char* const field_sets[] = {"XYZ", "HDZ", "HEZ", "DHZ"};

const char* const spec_usage = "--elements wants one of XYZ, HDZ, HEZ, DHZ, optionally followed "
                               "by F or G, as letters (XYZF) or as pairs (X=Bx,Y=By,Z=Bz)";

// Only ASCII letters change and blanks go, so the UTF-8 bytes of the degree and micro signs reach
// the comparisons intact.
std::string lowered(const std::string& s)
{
    std::string r;
    for (char c : s)
        if (c != ' ') r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return r;
}

// Units that are no magnetic field: such a channel never fills an element column.
bool not_a_field_unit(const std::string& unit)
{
    const std::string u = lowered(unit);
    // The degree literal is split before its c, which would otherwise be read as another digit of
    // the hex escape. A unit not listed here, an empty one included, counts as a possible field
    // unit.
    return u == "degc" ||
           u == "\xc2\xb0"
                "c" ||
           u == "k" || u == "v" || u == "mv" || u == "uv" || u == "\xc2\xb5v" || u == "%";
}

// Factor from the channel's unit to the unit IAGA-2002 writes the element in.
double unit_factor(char element, const std::string& unit)
{
    const std::string u = lowered(unit);
    // D is an angle, so its units are looked up apart from those of the other elements: 1.5 deg
    // becomes 90 minutes, and a radian is 10800 / pi, about 3437.75 minutes.
    if (element == 'D') {
        if (u == "deg" || u == "degree" || u == "degrees" || u == "\xc2\xb0") return 60.0;
        if (u == "rad" || u == "radian" || u == "radians") return 10800.0 / std::acos(-1.0);
        return 1.0; // minutes of arc
    }
    // The micro prefix has two UTF-8 spellings, the micro sign and the Greek letter mu; both are
    // accepted. 48.5 uT becomes 48500 nT, while an unknown unit passes unscaled.
    if (u == "ut" || u == "\xc2\xb5t" || u == "\xce\xbct") return 1000.0;
    if (u == "pt") return 0.001;
    return 1.0; // nT
}

bool valid_letters(const std::string& l)
{
    // The length is settled first, so l[3] is read only when there is a fourth letter.
    if (l.size() != 3 && l.size() != 4) return false;
    bool set = false;
    for (const char* s : field_sets) set = set || l.compare(0, 3, s) == 0;
    return set && (l.size() == 3 || l[3] == 'F' || l[3] == 'G');
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

int choose_iaga_elements(const bvx_series& s, const std::vector<std::size_t>& candidates,
                         const std::string* choice, iaga_elements& out, std::string& reason)
{
    const std::vector<bvx_series::channel>& ch = s.channels();
    // The first candidate of each element (a channel in volts or degrees
    // is none, whatever its name).
    auto by_element = [&](char e) -> int {
        for (const std::size_t k : candidates)
            if (field_element(ch[k].name) == e && !not_a_field_unit(ch[k].unit))
                return static_cast<int>(k);
        return -1;
    };
    std::string letters;
    std::vector<int> cols;
    if (choice == nullptr) {
        // The order of field_sets decides: with H, D, E and Z all present, HDZ wins over HEZ. The
        // channels gather in a local vector, so an incomplete set leaves nothing behind in cols.
        for (const char* set : field_sets) {
            std::vector<int> three;
            for (int k = 0; k < 3; ++k)
                if (const int c = by_element(set[k]); c >= 0) three.push_back(c);
            if (three.size() == 3) {
                letters = set;
                cols = three;
                break;
            }
        }
        if (cols.empty()) {
            reason = "no complete set of field elements among the channels (X, Y, Z or H, D, Z "
                     "or H, E, Z, by channel name); choose them with --elements";
            return 1;
        }
        // F is preferred to G, and having neither is no error here.
        for (const char e : {'F', 'G'})
            if (const int c = by_element(e); c >= 0) {
                letters += e;
                cols.push_back(c);
                break;
            }
    } else if (choice->find('=') == std::string::npos) {
        for (const char c : *choice) letters += upper(c);
        // The letters are checked before any channel is looked up, so a misspelt choice returns 2
        // even when channels are missing as well.
        if (!valid_letters(letters)) {
            reason = spec_usage;
            return 2;
        }
        for (const char e : letters) {
            const int c = by_element(e);
            if (c < 0) {
                reason = std::string("no channel is named as element ") + e + " (" + e + " or B" +
                         static_cast<char>(e - 'A' + 'a') + ")";
                return 1;
            }
            cols.push_back(c);
        }
    } else {
        std::size_t at = 0;
        // Each item is split at its first '=', which must follow exactly one letter. A trailing
        // comma leaves an empty last item, which has no '=' and returns 2.
        while (true) {
            const std::size_t comma = choice->find(',', at);
            const std::string item =
                choice->substr(at, comma == std::string::npos ? comma : comma - at);
            const std::size_t eq = item.find('=');
            if (eq != 1) {
                reason = spec_usage;
                return 2;
            }
            letters += upper(item[0]);
            // The lookup is given the whole series, so a pair may name a channel outside
            // candidates.
            const int c = find_channel(s, item.substr(2));
            if (c < 0) {
                reason = "no channel named or numbered \"" + item.substr(2) + "\"";
                return 1;
            }
            cols.push_back(c);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        // The set can be judged only once all pairs are read: "X=Bx,Z=Bz" gives XZ and is refused
        // here.
        if (!valid_letters(letters)) {
            reason = spec_usage;
            return 2;
        }
    }
    // Pairs bypass by_element, so samples, unit and double use are checked again here, for all
    // three ways in.
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const bvx_series::channel& c = ch[static_cast<std::size_t>(cols[k])];
        if (!c.samples) {
            reason = "channel " + c.name + " holds no samples (type txt)";
            return 1;
        }
        if (not_a_field_unit(c.unit)) {
            reason = "channel " + c.name + " (" + c.unit + ") is not a magnetic field element";
            return 1;
        }
        for (std::size_t j = 0; j < k; ++j)
            if (cols[j] == cols[k]) {
                reason = "channel " + c.name + " is chosen for two elements";
                return 1;
            }
    }
    // A set of three gets the letter F for its fourth column, and the resize gives that column
    // channel -1.
    if (letters.size() == 3) letters += 'F'; // not recorded: 88888.00
    cols.resize(4, -1);
    // out is written only from here on, so a failed choice leaves the caller's value untouched.
    // names ends up empty on this path.
    out.cols = cols;
    out.letters = letters;
    out.factors.clear();
    out.names.clear();
    for (std::size_t k = 0; k < 4; ++k)
        out.factors.push_back(
            cols[k] >= 0 ? unit_factor(letters[k], ch[static_cast<std::size_t>(cols[k])].unit)
                         : 1.0);
    return 0;
}

int carried_iaga_elements(const bvx_series& s, const std::vector<std::size_t>& candidates,
                          const std::vector<std::string>& columns, const std::string& code,
                          iaga_elements& out, std::string& reason)
{
    if (columns.size() != 4) {
        reason =
            "its IAGA-2002 data header names " + std::to_string(columns.size()) + " columns, not 4";
        return 1;
    }
    const std::vector<bvx_series::channel>& ch = s.channels();
    // Unlike in choose_iaga_elements, out is cleared before the search and may be partly filled
    // when 1 is returned for lack of channels.
    out = iaga_elements();
    bool any = false;
    for (const std::string& column : columns) {
        const std::string element = iaga_column_element(column, code);
        int found = -1;
        if (iaga_label_key(element) != "NUL") {
            // An exact name wins over one that differs in case or blanks, wherever the two stand
            // among the candidates. Within a pass the first match is kept.
            for (const std::size_t k : candidates)
                if (found < 0 && ch[k].samples && ch[k].name == element)
                    found = static_cast<int>(k);
            for (const std::size_t k : candidates)
                if (found < 0 && ch[k].samples &&
                    iaga_label_key(ch[k].name) == iaga_label_key(element))
                    found = static_cast<int>(k);
        }
        any = any || found >= 0;
        out.cols.push_back(found);
        // An element of more than one character gets a blank as its letter, so unit_factor treats
        // it as a field value and not as the angle D.
        out.letters += element.size() == 1 ? upper(element[0]) : ' ';
        out.factors.push_back(found >= 0
                                  ? unit_factor(element.size() == 1 ? upper(element[0]) : ' ',
                                                ch[static_cast<std::size_t>(found)].unit)
                                  : 1.0);
        out.names.push_back(column);
    }
    if (!any) {
        reason = "no channel carries an element its IAGA-2002 data header names";
        return 1;
    }
    return 0;
}

} // namespace bt
