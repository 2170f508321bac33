/*
 * Loads the whole log into memory and decodes it front to back, each field read advancing one
 * shared cursor.
 */
#include "CrashLog.h"

#include <fstream>
#include <iterator>

namespace vel::crash {
namespace {

struct Reader {
  std::string data;
  size_t at = 0;
  bool ok = true;
  uint64_t Number() {
    if (data.size() - at < 8) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    // Bytes 01 02 and then six zeros give 0x0201, 513, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + size_t(i)]);
    at += 8;
    return v;
  }
  std::string Bytes() {
    const uint64_t size = Number();
    // Subtracting avoids the wrap that at + size could have with a huge length.
    if (!ok || data.size() - at < size) {
      ok = false;
      return {};
    }
    std::string bytes = data.substr(at, size_t(size));
    at += size_t(size);
    return bytes;
  }
};

}  // namespace

std::vector<Record> ReadLog(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  Reader reader{std::string(std::istreambuf_iterator<char>(in), {})};
  std::vector<Record> records;
  while (reader.ok && reader.at < reader.data.size()) {
    Record record;
    record.op = static_cast<Op>(reader.data[reader.at++]);
    // All five fields are read whatever the op; an empty string still takes eight bytes.
    record.path = reader.Bytes();
    record.path2 = reader.Bytes();
    record.inode = reader.Number();
    record.offset = reader.Number();
    record.bytes = reader.Bytes();
    // A record cut short is dropped and ends the loop; those before it are kept.
    if (reader.ok) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace vel::crash
