#include "day/Jpeg.h"

#include <csetjmp>
#include <cstdio>

// After <cstdio>, as it uses FILE without including it; before <jerror.h>, whose list of
// messages depends on the library's configuration.
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

namespace vel {
namespace {

// More than any photo needs; a header that asks for more is not decoded.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int number;
};

[[noreturn]] void Fail(j_common_ptr info) {
  auto* failure = reinterpret_cast<Failure*>(info->err);
  failure->number = info->err->msg_code;
  std::longjmp(failure->jump, 1);
}

// Warnings that the picture's data is missing or damaged; others (an unknown JFIF revision, a
// bad colour profile) leave the pixels whole.
bool DataIsDamaged(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void Warn(j_common_ptr info, int level) {
  if (level < 0 && DataIsDamaged(info->err->msg_code)) Fail(info);
}

void Quiet(j_common_ptr) {}

// No C++ object lives in this frame: longjmp skips destructors.
int Decode(jpeg_decompress_struct* info, Failure* failure, const unsigned char* data,
           unsigned long size) {
  if (setjmp(failure->jump)) return failure->number;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(info, data, size);
  jpeg_read_header(info, TRUE);
  jpeg_start_decompress(info);
  const JDIMENSION stride = info->output_width * info->output_components;
  JSAMPARRAY row =
      (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, stride, 1);
  while (info->output_scanline < info->output_height) jpeg_read_scanlines(info, row, 1);
  jpeg_finish_decompress(info);
  return 0;
}

// As Decode, the rows going where rows says.
int DecodePixels(jpeg_decompress_struct* info, Failure* failure, const unsigned char* data,
                 unsigned long size, const JpegRows* rows) {
  if (setjmp(failure->jump)) return failure->number;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(info, data, size);
  jpeg_read_header(info, TRUE);
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK)
    return kJpegOtherColours;
  info->out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(info);
  std::size_t stride = 0;
  unsigned char* first = (*rows)(int(info->output_width), int(info->output_height), stride);
  if (!first) {
    failure->number = JERR_OUT_OF_MEMORY;
    return failure->number;
  }
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = first + stride * info->output_scanline;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return 0;
}

// A decompressor whose failures come back as message numbers.
void Prepare(jpeg_decompress_struct& info, Failure& failure) {
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = Fail;
  failure.manager.emit_message = Warn;
  failure.manager.output_message = Quiet;
}

}  // namespace

int JpegPixels(std::string_view bytes, const JpegRows& rows) {
  jpeg_decompress_struct info{};
  Failure failure{};
  Prepare(info, failure);
  const int number =
      DecodePixels(&info, &failure, reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<unsigned long>(bytes.size()), &rows);
  jpeg_destroy_decompress(&info);
  return number;
}

int JpegErrorNumber(std::string_view bytes) {
  jpeg_decompress_struct info{};
  Failure failure{};
  Prepare(info, failure);
  const int number = Decode(&info, &failure, reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()));
  jpeg_destroy_decompress(&info);
  return number;
}

}  // namespace vel
