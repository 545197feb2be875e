// Decoders of gzip and zstd bodies for the tests, strict about what a reply must be.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "prom/negotiate.hpp"

// One gzip member, decoded whole: anything after its trailer, a bad CRC or length fails.
inline std::string Gunzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  std::vector<char> buf(1 << 16);
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "not one complete gzip member";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&z);
  return out;
}

// Every frame of a zstd stream, checksums checked; a stream that ends inside a frame fails.
inline std::string Unzstd(const std::string& in) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  std::vector<char> buf(ZSTD_DStreamOutSize());
  std::size_t left = 1;
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    left = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(left)) {
      ADD_FAILURE() << ZSTD_getErrorName(left);
      break;
    }
    out.append(buf.data(), output.pos);
  }
  // Drain what the decoder still holds.
  while (!ZSTD_isError(left) && left != 0) {
    ZSTD_outBuffer output{buf.data(), buf.size(), 0};
    left = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(left) || output.pos == 0) break;
    out.append(buf.data(), output.pos);
  }
  EXPECT_EQ(left, 0u) << "the zstd stream ends inside a frame";
  ZSTD_freeDCtx(d);
  return out;
}

inline std::string Decode(prom::Coding coding, const std::string& body) {
  return coding == prom::Coding::kGzip ? Gunzip(body) : coding == prom::Coding::kZstd ? Unzstd(body) : body;
}
