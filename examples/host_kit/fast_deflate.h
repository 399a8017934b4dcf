// A fast zlib stream for PNG rows: the run-length form of deflate. Greedy
// matches at distance 1 (a byte repeated) and at the distance of one pixel,
// 3 to 258 bytes long; everything else goes as literals, with Huffman codes
// built for each block of kDeflateBlockTokens tokens, or the block stored
// when that is smaller. About as small as zlib's level 1 with Z_RLE on
// filtered picture rows, in a fraction of its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nailscope {

// Tokens (literals and matches) per deflate block.
constexpr uint32_t kDeflateBlockTokens = 32768;
// Longest Huffman code of the distance alphabet and of the code-length
// alphabet (RFC 1951's limits), and of the literal/length alphabet: one
// bit under the format's 15, so that four literals always fit into the bit
// buffer between two writes (4 x 14 bits, plus 7 waiting).
constexpr uint32_t kDeflateMaxBits = 15;
constexpr uint32_t kDeflateMaxCodeLengthBits = 7;
constexpr uint32_t kDeflateMaxLiteralBits = 14;
// Pixel sizes that the encoder takes as a second match distance.
constexpr uint32_t kDeflateMaxPixelBytes = 4;

// Appends a complete zlib stream (header, deflate blocks, Adler-32) of
// data[0, size) to *out. pixel_bytes (1 to kDeflateMaxPixelBytes) is the
// second match distance; 1 looks for repeated bytes only. Returns false
// (and appends nothing) for a pixel_bytes out of range.
bool fast_zlib_stream(const uint8_t* data, size_t size, uint32_t pixel_bytes,
                      std::vector<uint8_t>* out);

// Huffman code lengths for freq[0, count), none above max_bits, as a
// complete prefix code (Kraft sum exactly 1) over the symbols of nonzero
// frequency; those of frequency 0 get length 0. With fewer than two such
// symbols, symbols are added so that two have length 1, as a deflate
// decoder needs. count at most 288; (1 << max_bits) >= count.
void huffman_code_lengths(const uint32_t* freq, uint32_t count, uint32_t max_bits,
                          uint8_t* lengths);

}  // namespace nailscope
