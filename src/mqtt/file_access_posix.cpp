/*
 * Judges by mode bits from stat, which follows symbolic links; its failure means false.
 */
#include <sys/stat.h>

#include "mqtt/file_access.h"

namespace zorvane {

bool OthersMayRead(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace zorvane
