/*
 * Puts zlib, bzip2, liblzma and zstd behind one streaming interface for unpacking members.
 * Decompressor::For picks the decoder by method number; the caller then repeats Run, which moves
 * the input and output pointers past what it used and made. The returned Step says whether to go
 * on, the data ended, or decoding failed. Decoder state is kept between calls, so an object serves
 * a single member.
 */
#include "archive/zipformat/Methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/zipformat/ZipFormat.h"

namespace vel::zipfmt {

namespace {

// zlib and bzip2 count in unsigned int: pieces of at most this much.
constexpr size_t kMaxPiece = 1u << 30;

// Negative window bits select raw deflate, without zlib header or checksum, so damage that still
// decodes goes unnoticed here.
class Inflater : public Decompressor {
 public:
  Inflater() { ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
  ~Inflater() override {
    if (ok_) inflateEnd(&zs_);
  }
  bool Ok() const { return ok_; }
  Step Run(const unsigned char*& in, size_t& inSize, unsigned char*& out, size_t& outSize,
           bool /*last*/) override {
    zs_.next_in = const_cast<unsigned char*>(in);
    zs_.avail_in = uInt(std::min(inSize, kMaxPiece));
    zs_.next_out = out;
    zs_.avail_out = uInt(std::min(outSize, kMaxPiece));
    // Taken after the cap, so the differences below are what this call really moved. Of 3 GiB of
    // input at most 1 GiB is offered; the rest waits for the next Run.
    const size_t inBefore = zs_.avail_in, outBefore = zs_.avail_out;
    const int r = inflate(&zs_, Z_NO_FLUSH);
    Advance(in, inSize, inBefore - zs_.avail_in, out, outSize, outBefore - zs_.avail_out);
    if (r == Z_STREAM_END) return Step::End;
    if (r == Z_MEM_ERROR) return Step::NoMemory;
    // Z_BUF_ERROR only means no progress for lack of input or space. A cut-off stream therefore
    // stays Going, and the caller must notice that its input has run out.
    if (r == Z_OK || r == Z_BUF_ERROR) return Step::Going;
    return Step::Broken;
  }
  static void Advance(const unsigned char*& in, size_t& inSize, size_t taken, unsigned char*& out,
                      size_t& outSize, size_t made) {
    in += taken;
    inSize -= taken;
    out += made;
    outSize -= made;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

class Bunzipper : public Decompressor {
 public:
  Bunzipper() { ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  ~Bunzipper() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  bool Ok() const { return ok_; }
  Step Run(const unsigned char*& in, size_t& inSize, unsigned char*& out, size_t& outSize,
           bool /*last*/) override {
    bz_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    bz_.avail_in = unsigned(std::min(inSize, kMaxPiece));
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = unsigned(std::min(outSize, kMaxPiece));
    const size_t inBefore = bz_.avail_in, outBefore = bz_.avail_out;
    const int r = BZ2_bzDecompress(&bz_);
    Inflater::Advance(in, inSize, inBefore - bz_.avail_in, out, outSize, outBefore - bz_.avail_out);
    if (r == BZ_STREAM_END) return Step::End;
    if (r == BZ_MEM_ERROR) return Step::NoMemory;
    // bzip2 reports a lack of input as BZ_OK, so a cut-off stream stays Going here too.
    return r == BZ_OK ? Step::Going : Step::Broken;
  }

 private:
  bz_stream bz_{};
  bool ok_ = false;
};

// XZ members hold a whole .xz stream; LZMA members a short header of their own (version,
// properties' size, properties), then a raw LZMA1 stream.
class Unxz : public Decompressor {
 public:
  // An .xz stream.
  Unxz() { ok_ = lzma_stream_decoder(&xz_, UINT64_MAX, 0) == LZMA_OK; }
  // An LZMA member of size bytes; the raw decoder starts once its header has come.
  Unxz(uint64_t size, bool endMarker) : lzma_(true), size_(size), endMarker_(endMarker) {
    ok_ = true;
  }
  // Valid also when no decoder was started, because xz_ begins as LZMA_STREAM_INIT.
  ~Unxz() override { lzma_end(&xz_); }
  bool Ok() const { return ok_; }
  Step Run(const unsigned char*& in, size_t& inSize, unsigned char*& out, size_t& outSize,
           bool /*last*/) override {
    if (lzma_ && !started_) {
      const Step header = TakeHeader(in, inSize);
      // Going without started_ means the header is still incomplete and all input was taken.
      if (header != Step::Going || !started_) return header;
    }
    xz_.next_in = in;
    xz_.avail_in = inSize;
    xz_.next_out = out;
    xz_.avail_out = outSize;
    const lzma_ret r = lzma_code(&xz_, LZMA_RUN);
    Inflater::Advance(in, inSize, inSize - xz_.avail_in, out, outSize, outSize - xz_.avail_out);
    if (r == LZMA_STREAM_END) return Step::End;
    if (r == LZMA_MEM_ERROR) return Step::NoMemory;
    return r == LZMA_OK || r == LZMA_BUF_ERROR ? Step::Going : Step::Broken;
  }

 private:
  static constexpr size_t kHeaderSize = 4;

  Step TakeHeader(const unsigned char*& in, size_t& inSize) {
    // The first size test must come first: Wanted reads bytes 2 and 3, which exist only once four
    // bytes are in. A properties size of 5 makes a header of 4 + 5 = 9 bytes. Bytes after it stay
    // in the input for the decoder.
    while (inSize > 0 && (header_.size() < kHeaderSize || header_.size() < Wanted())) {
      header_.push_back(char(*in++));
      --inSize;
    }
    if (header_.size() < kHeaderSize || header_.size() < Wanted()) return Step::Going;
    const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
    lzma_options_lzma* options = nullptr;
    // The extended LZMA1 filter can be told the unpacked size, which the member's own header does
    // not carry.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, h + kHeaderSize, Get16(h + 2)) != LZMA_OK)
      return Step::Broken;
    options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The declared size ends a stream without an end marker; one with a marker may end so too.
    options->ext_flags = endMarker_ ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    // The size is passed in two halves: 5 GiB, 0x140000000, becomes low 0x40000000 and high 1.
    options->ext_size_low = uint32_t(size_);
    options->ext_size_high = uint32_t(size_ >> 32);
    const lzma_ret r = lzma_raw_decoder(&xz_, filters);
    // liblzma allocated the options with malloc, as no allocator was given, so they are released
    // here before either outcome is returned.
    free(options);
    if (r == LZMA_MEM_ERROR) return Step::NoMemory;
    if (r != LZMA_OK) return Step::Broken;
    started_ = true;
    return Step::Going;
  }
  size_t Wanted() const {
    const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
    return kHeaderSize + Get16(h + 2);
  }

  lzma_stream xz_ = LZMA_STREAM_INIT;
  bool ok_ = false;
  bool lzma_ = false;
  bool started_ = false;
  uint64_t size_ = 0;
  bool endMarker_ = false;
  std::string header_;
};

class Unzstd : public Decompressor {
 public:
  Unzstd() : zs_(ZSTD_createDStream()) {}
  ~Unzstd() override { ZSTD_freeDStream(zs_); }
  bool Ok() const { return zs_ != nullptr; }
  Step Run(const unsigned char*& in, size_t& inSize, unsigned char*& out, size_t& outSize,
           bool last) override {
    ZSTD_inBuffer input{in, inSize, 0};
    ZSTD_outBuffer output{out, outSize, 0};
    const size_t r = ZSTD_decompressStream(zs_, &output, &input);
    // Both positions started at 0, so they are the byte counts used and made, even when the call
    // failed.
    Inflater::Advance(in, inSize, input.pos, out, outSize, output.pos);
    if (ZSTD_isError(r)) {
      return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? Step::NoMemory : Step::Broken;
    }
    // 0: a frame ended; a member holds one frame, or frames back to back.
    if (r == 0 && inSize == 0 && last) return Step::End;
    // Also reached at a frame's end when input remains or may still come; the next call then
    // begins the next frame.
    return Step::Going;
  }

 private:
  ZSTD_DStream* zs_;
};

// Turns a decoder whose library failed to start into null, so callers of For need only one check.
template <class T, class... Args>
std::unique_ptr<Decompressor> Made(Args... args) {
  auto decompressor = std::make_unique<T>(args...);
  if (!decompressor->Ok()) return nullptr;
  return decompressor;
}

}  // namespace

// Names more methods than can be read, and still gives text for an unknown number: 42 becomes
// "method 42".
std::string MethodName(uint16_t method) {
  switch (method) {
    case kMethodStored:
      return "Stored";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case kMethodDeflated:
      return "Deflate";
    case 9:
      return "Deflate64";
    case kMethodBzip2:
      return "BZip2";
    case kMethodLzma:
      return "LZMA";
    case kMethodZstd:
      return "Zstandard";
    case kMethodXz:
      return "XZ";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "method " + std::to_string(method);
  }
}

// Keep in step with Decompressor::For, with one difference: stored members are readable but have
// no decompressor. AES is not listed, since the method underneath stands in the extra field.
bool CanReadMethod(uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflated:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
      return true;
    default:
      return false;
  }
}

// Only LZMA uses flags and size; size must be the unpacked size, as it can end the stream.
std::unique_ptr<Decompressor> Decompressor::For(uint16_t method, uint16_t flags, uint64_t size) {
  switch (method) {
    case kMethodDeflated:
      return Made<Inflater>();
    case kMethodBzip2:
      return Made<Bunzipper>();
    case kMethodLzma:
      return Made<Unxz>(size, bool(flags & kFlagLzmaEndMarker));
    case kMethodXz:
      return Made<Unxz>();
    case kMethodZstd:
      return Made<Unzstd>();
    default:
      return nullptr;
  }
}

}  // namespace vel::zipfmt
