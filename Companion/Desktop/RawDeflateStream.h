#pragma once
// A zlib deflate stream without zlib's own header and checksum (the PNG
// encoder writes those itself), owned so that it is always ended.

#include <zlib.h>

#include <memory>

namespace companion {

struct RawDeflateStreamEnd {
  void operator()(z_stream* stream) const {
    deflateEnd(stream);
    delete stream;
  }
};
using RawDeflateStream = std::unique_ptr<z_stream, RawDeflateStreamEnd>;

// A new stream at `level`; nullptr when zlib cannot make one (out of memory).
inline RawDeflateStream newRawDeflateStream(int level) {
  RawDeflateStream stream(new z_stream{});
  if (deflateInit2(stream.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete stream.release();
    return nullptr;
  }
  return stream;
}

}  // namespace companion
