/*
 * Compresses reply text into pieces that can be joined into one body. A PieceCoder holds either a
 * zlib deflate stream or a zstd context, set up in the constructor and reset by Code for each
 * piece. For gzip, each piece is raw deflate ended by a full flush and carries its text's CRC-32.
 * A body is then GzipHeader, the pieces in order, and GzipEnd with the CRC joined through
 * CombineCrc and the total size. For zstd, each piece is a whole frame. CoderPool lends coders out
 * under a mutex, and takes each one back when its Borrowed pointer lets go.
 */
#include "prom/coded_piece.hpp"

#include <zlib.h>
#include <zstd.h>

#include <limits>

namespace prom {

PieceCoder::PieceCoder(Coding coding, int level) : coding_(coding) {
  if (coding == Coding::kGzip) {
    // When the set-up fails, z_ stays null, so ok() reports false.
    auto* z = new z_stream{};
    // Window bits -15: raw deflate, the gzip framing is written around the joined pieces.
    if (deflateInit2(z, level != 0 ? level : kGzipLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
      z_ = z;
    } else {
      delete z;
    }
  } else if (coding == Coding::kZstd) {
    zstd_ = ZSTD_createCCtx();
    // A failure to set any of these parameters frees the context, so a coder is either fully
    // configured or not usable.
    if (zstd_ != nullptr &&
        (ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, level != 0 ? level : kZstdLevel)) ||
         ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1)) ||
         ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_contentSizeFlag, 1)))) {
      ZSTD_freeCCtx(zstd_);
      zstd_ = nullptr;
    }
  }
}

PieceCoder::~PieceCoder() {
  if (z_ != nullptr) {
    deflateEnd(z_);
    delete z_;
  }
  // zstd accepts a null context here.
  ZSTD_freeCCtx(zstd_);
}

// Only one of the two is ever set, according to the coding; for any other coding neither is set.
bool PieceCoder::ok() const noexcept { return z_ != nullptr || zstd_ != nullptr; }

bool PieceCoder::Code(std::string_view text, CodedPiece& out) {
  // The size is recorded even when coding then fails.
  out.size = text.size();
  out.crc = 0;
  if (zstd_ != nullptr) {
    const std::size_t bound = ZSTD_compressBound(text.size());
    std::size_t written = 0;
    // The buffer is sized to zstd's worst case, so one call writes the whole frame. On error the
    // string is cut to empty.
    out.bytes.resize_and_overwrite(bound, [&](char* p, std::size_t n) {
      written = ZSTD_compress2(zstd_, p, n, text.data(), text.size());
      return ZSTD_isError(written) ? 0 : written;
    });
    if (ZSTD_isError(written)) {
      // Resetting the session lets the next piece start a fresh frame.
      ZSTD_CCtx_reset(zstd_, ZSTD_reset_session_only);
      return false;
    }
    // This drops the unused capacity left over from the worst-case bound.
    out.bytes.shrink_to_fit();
    return true;
  }
  if (z_ == nullptr) return false;
  // The CRC covers the uncompressed text, which is what the gzip trailer needs.
  out.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  // Resetting discards earlier history, so this piece never refers to data in another piece.
  if (deflateReset(z_) != Z_OK) return false;
  out.bytes.clear();
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  std::size_t left = text.size();
  for (;;) {
    // Input in pieces zlib's counters can hold; the last one flushed.
    const auto take = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max() / 2));
    z_->avail_in = take;
    left -= take;
    const int flush = left == 0 ? Z_FULL_FLUSH : Z_NO_FLUSH;
    do {
      // The flush ends with an empty stored block: room for it beyond deflate's bound.
      const std::size_t room = deflateBound(z_, z_->avail_in) + 64;
      const std::size_t before = out.bytes.size();
      int rc = Z_OK;
      out.bytes.resize_and_overwrite(before + room, [&](char* p, std::size_t) {
        z_->next_out = reinterpret_cast<Bytef*>(p + before);
        z_->avail_out = static_cast<uInt>(room);
        rc = deflate(z_, flush);
        // The string keeps only the bytes deflate actually wrote in this round.
        return before + room - z_->avail_out;
      });
      // Z_BUF_ERROR only means no progress was possible in this call, so the loop goes on instead
      // of failing.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Done with this input when it is all taken and, after a flush, room was left over.
    } while (z_->avail_in != 0 || (flush == Z_FULL_FLUSH && z_->avail_out == 0));
    if (left == 0) break;
  }
  out.bytes.shrink_to_fit();
  return true;
}

void CoderPool::Release::operator()(PieceCoder* c) const {
  // Taking ownership first means the coder is deleted unless it is kept.
  std::unique_ptr<PieceCoder> owned(c);
  const std::lock_guard lock(pool->mu_);
  auto& idle = c->coding() == Coding::kGzip ? pool->gzip_ : pool->zstd_;
  // When keep_ idle coders are already held, this one is destroyed as owned leaves scope.
  if (idle.size() < pool->keep_) idle.push_back(std::move(owned));
}

CoderPool::Borrowed CoderPool::Acquire(Coding coding) {
  // Codings other than gzip and zstd always get null.
  if (coding != Coding::kGzip && coding != Coding::kZstd) return Borrowed(nullptr, Release{this});
  {
    const std::lock_guard lock(mu_);
    auto& idle = coding == Coding::kGzip ? gzip_ : zstd_;
    if (!idle.empty()) {
      // The lock covers only the idle list; a new coder is built after it is released.
      Borrowed coder(idle.back().release(), Release{this});
      idle.pop_back();
      return coder;
    }
  }
  // A new coder uses the default level of its coding.
  auto made = std::make_unique<PieceCoder>(coding);
  if (!made->ok()) return Borrowed(nullptr, Release{this});
  return Borrowed(made.release(), Release{this});
}

std::size_t CoderPool::idle(Coding coding) const {
  const std::lock_guard lock(mu_);
  return (coding == Coding::kGzip ? gzip_ : zstd_).size();
}

std::string_view GzipHeader() noexcept {
  // Magic, deflate, no flags, no time, no extra flags, Unix.
  static constexpr char kHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
  return {kHeader, sizeof kHeader};
}

std::string GzipEnd(std::uint32_t crc, std::uint64_t size) {
  // A fixed-Huffman block marked last holding only its end code, then CRC-32 and the size modulo
  // 2^32, little-endian.
  std::string end = {'\x03', '\x00'};
  // The bytes are written low byte first. Taking four bytes of size keeps it modulo 2^32: a size
  // of 0x100000005 is written as 05 00 00 00.
  for (int i = 0; i < 4; ++i) end.push_back(static_cast<char>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) end.push_back(static_cast<char>(size >> (8 * i)));
  return end;
}

std::uint32_t CombineCrc(std::uint32_t a, std::uint32_t b, std::uint64_t b_size) noexcept {
  // zlib derives the CRC of the joined text from b's length alone, without seeing the text again.
  return static_cast<std::uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(b_size)));
}

std::string_view EmptyZstdFrame() {
  // The frame is compressed once, on the first call, by a function-local static, and reused by
  // every later call.
  static const std::string kFrame = [] {
    std::string f(ZSTD_compressBound(0), '\0');
    const std::size_t n = ZSTD_compress(f.data(), f.size(), nullptr, 0, 1);
    f.resize(ZSTD_isError(n) ? 0 : n);
    return f;
  }();
  return kFrame;
}

}  // namespace prom
