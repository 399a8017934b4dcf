// Opening an input file: only a regular file is read. A FIFO would block the
// run for ever, a device never ends, and a folder is no file; each is refused
// with its kind before a byte is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace nailscope {

// Opens `path` for reading if it is a regular file, and sets *size to its
// length. The file is opened without blocking and checked on the open
// descriptor, so nothing else can take its name between check and read.
// Null with *error set ("is a folder, not a file") otherwise.
FILE* open_regular_file(const std::string& path, uint64_t* size, std::string* error);

// Why a file of that stat mode cannot be read as an input, or empty for a
// regular file.
std::string not_regular_reason(uint32_t mode);

}  // namespace nailscope
