// Raw deflate streams made with zlib for the tests.
#include "tests/support/raw_deflate.h"

#include <zlib.h>

std::vector<uint8_t> ZlibRawDeflate(const uint8_t* data, size_t size, int level, int strategy) {
  z_stream z = {};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) return {};
  std::vector<uint8_t> out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = (uInt)size;
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) out.clear();
  return out;
}
