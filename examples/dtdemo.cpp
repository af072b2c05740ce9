// Parses a date-time text given on the command line and prints it back in the
// library's layouts: a small demonstration of the DT library.
#include <cstdio>
#include <string>

#include "datetime/dts.h"

int main(int argc, char** argv)
{
    std::string text = argc > 1 ? argv[1] : "9 mar 2020 12:34:56.7895";
    DT::date d;
    if (!d.set(text)) {
        std::fprintf(stderr, "dtdemo: not a date-time: %s\n", text.c_str());
        return 1;
    }
    std::printf("text:         %s\n", text.c_str());
    std::printf("microseconds: %lld\n", static_cast<long long>(d.us));
    std::printf("truncated:    %s\n", d.getstr(3).c_str());
    std::printf("rounded:      %s\n", d.rgetstr(3).c_str());
    std::printf("full:         %s\n", d.getstr(6).c_str());
    return 0;
}
