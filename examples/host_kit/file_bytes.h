// Whole-file reads with the checks every input file gets: it exists, is a
// regular file, and its size lies in the range the caller accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

// Size of a regular file; throws a Failure naming the file otherwise.
uint64_t regular_file_size(const std::string& path);

// Reads a file of min_bytes..max_bytes; `what` names the kind of file in
// the message ("model image is empty").
std::vector<uint8_t> read_file(const std::string& path, uint64_t min_bytes, uint64_t max_bytes,
                               const char* what);

// Reads exactly `size` bytes (the file's full length) into *bytes, whose
// storage is reused from call to call.
void read_file_into(const std::string& path, uint64_t size, std::vector<uint8_t>* bytes);

}  // namespace nailscope
