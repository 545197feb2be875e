#include "prom/gzip.hpp"

#include <zlib.h>

#include <algorithm>

#include "prom/large_alloc.hpp"

namespace prom {

namespace {
// Encoders hand over this much at a time: large enough that zlib sees long runs, small enough
// that the uncompressed text never piles up.
constexpr std::size_t kChunk = std::size_t{128} << 10;
}  // namespace

GzipPool::~GzipPool() {
  for (z_stream* z : idle_) {
    deflateEnd(z);
    delete z;
  }
}

void GzipPool::Release::operator()(z_stream_s* z) const {
  if (deflateReset(z) != Z_OK) {
    deflateEnd(z);
    delete z;
    return;
  }
  const std::lock_guard lock(pool->mu_);
  pool->idle_.push_back(z);
}

GzipPool::Lease GzipPool::Acquire() {
  {
    const std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      z_stream* z = idle_.back();
      idle_.pop_back();
      return Lease(z, Release{this});
    }
  }
  auto* z = new z_stream{};
  // Window bits 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z;
    return Lease(nullptr, Release{this});
  }
  return Lease(z, Release{this});
}

std::size_t GzipPool::idle() const {
  const std::lock_guard lock(mu_);
  return idle_.size();
}

GzipOutput::GzipOutput(GzipPool& pool, Output& down, std::size_t expected)
    : GzipOutput(pool.Acquire(), down, expected) {}

GzipOutput::GzipOutput(GzipPool::Lease z, Output& down, std::size_t expected)
    : Output(kChunk), z_(std::move(z)), down_(down) {
  buf.reserve(kChunk + 4096);
  if (expected > 0) {
    down_.buf.reserve(expected);
    AdviseHugePages(down_.buf.data(), down_.buf.capacity());
  }
}

void GzipOutput::Drain() {
  if (z_) Deflate(Z_NO_FLUSH);
  buf.clear();
  if (!down_.Step()) Stop();
}

void GzipOutput::Finish() {
  if (z_) Deflate(Z_FINISH);
  buf.clear();
  down_.Finish();
}

void GzipOutput::Deflate(int flush) {
  std::string& dest = down_.buf;
  z_->next_in = reinterpret_cast<Bytef*>(buf.data());
  z_->avail_in = static_cast<uInt>(buf.size());
  for (;;) {
    // Room for this piece's compressed form, so one call usually suffices.
    const std::size_t room = deflateBound(z_.get(), z_->avail_in) + 64;
    const std::size_t before = dest.size();
    if (dest.capacity() < before + room) dest.reserve(std::max(before + room, 2 * dest.capacity()));
    int rc = Z_OK;
    dest.resize_and_overwrite(before + room, [&](char* p, std::size_t) {
      z_->next_out = reinterpret_cast<Bytef*>(p + before);
      z_->avail_out = static_cast<uInt>(room);
      rc = deflate(z_.get(), flush);
      return before + room - z_->avail_out;
    });
    if (rc == Z_STREAM_END || rc == Z_STREAM_ERROR) return;
    if (flush == Z_NO_FLUSH && z_->avail_in == 0) return;
  }
}

}  // namespace prom
