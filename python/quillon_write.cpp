#include "python/quillon_write.h"

write_result write_dataset(const std::string& path, const write_header&,
                           const std::vector<write_channel>&)
{
    return {99, path, "not yet", 0};
}
