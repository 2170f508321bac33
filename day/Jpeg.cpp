#include "day/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// Reads the header and starts decoding into 32-bit pixels; false for colours that are not
// converted (CMYK). Called where failures jump to.
bool StartPixels(jpeg_decompress_struct* info, const unsigned char* data, unsigned long size) {
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(info, data, size);
  jpeg_read_header(info, TRUE);
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) return false;
  info->out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(info);
  return true;
}

// As Decode, the rows going where rows says.
int DecodePixels(jpeg_decompress_struct* info, Failure* failure, const unsigned char* data,
                 unsigned long size, const JpegRows* rows) {
  if (setjmp(failure->jump)) return failure->number;
  if (!StartPixels(info, data, size)) return kJpegOtherColours;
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

// Columns decoded on each side of an area: the colour upsampling of a pixel reads its
// neighbours' samples, which a crop starting or ending at the pixel would not have.
constexpr int kAreaMargin = 16;

int ReadSize(jpeg_decompress_struct* info, Failure* failure, const unsigned char* data,
             unsigned long size, int* width, int* height) {
  if (setjmp(failure->jump)) return failure->number;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, size);
  jpeg_read_header(info, TRUE);
  *width = int(info->image_width);
  *height = int(info->image_height);
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK)
    return kJpegOtherColours;
  return 0;
}

// As DecodePixels for area only: the columns around it cropped away, the rows above skipped
// (their data is still read, as the rows below are with checkWhole).
int DecodeArea(jpeg_decompress_struct* info, Failure* failure, const unsigned char* data,
               unsigned long size, const JpegArea* area, const JpegRows* rows, bool checkWhole) {
  if (setjmp(failure->jump)) return failure->number;
  if (!StartPixels(info, data, size)) return kJpegOtherColours;
  const int pictureWidth = int(info->output_width), pictureHeight = int(info->output_height);
  if (area->left < 0 || area->top < 0 || area->width <= 0 || area->height <= 0 ||
      area->left + area->width > pictureWidth || area->top + area->height > pictureHeight) {
    failure->number = JERR_BAD_CROP_SPEC;
    return failure->number;
  }
  const int first = area->left > kAreaMargin ? area->left - kAreaMargin : 0;
  const int end = std::min(pictureWidth, area->left + area->width + kAreaMargin);
  JDIMENSION cropLeft = JDIMENSION(first), cropWidth = JDIMENSION(end - first);
  if (cropWidth < info->output_width) jpeg_crop_scanline(info, &cropLeft, &cropWidth);
  std::size_t stride = 0;
  unsigned char* out = (*rows)(area->width, area->height, stride);
  if (!out) {
    failure->number = JERR_OUT_OF_MEMORY;
    return failure->number;
  }
  JSAMPARRAY line = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                               info->output_width * 4, 1);
  const std::size_t skipBytes = std::size_t(area->left - int(cropLeft)) * 4;
  const std::size_t rowBytes = std::size_t(area->width) * 4;
  if (area->top > 0) jpeg_skip_scanlines(info, JDIMENSION(area->top));
  for (int y = 0; y < area->height; ++y) {
    jpeg_read_scanlines(info, line, 1);
    std::memcpy(out + stride * std::size_t(y), line[0] + skipBytes, rowBytes);
  }
  if (!checkWhole) return 0;
  // Skipping to the very end would not read the data that is left: all rows but the last are
  // skipped, the last decoded.
  const JDIMENSION remaining = info->output_height - info->output_scanline;
  if (remaining > 1) jpeg_skip_scanlines(info, remaining - 1);
  if (remaining > 0) jpeg_read_scanlines(info, line, 1);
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

int JpegSize(std::string_view bytes, int& width, int& height) {
  jpeg_decompress_struct info{};
  Failure failure{};
  Prepare(info, failure);
  width = height = 0;
  const int number = ReadSize(&info, &failure, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned long>(bytes.size()), &width, &height);
  jpeg_destroy_decompress(&info);
  return number;
}

int JpegAreaPixels(std::string_view bytes, const JpegArea& area, const JpegRows& rows,
                   bool checkWhole) {
  jpeg_decompress_struct info{};
  Failure failure{};
  Prepare(info, failure);
  const int number =
      DecodeArea(&info, &failure, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()), &area, &rows, checkWhole);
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
