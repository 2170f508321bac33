#include "cli/DayJson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"

namespace vel::cli {
namespace {

constexpr const char* kHexKey = "hex";
constexpr const char* kBase64Key = "base64";
constexpr const char* kKindKey = "kind";
constexpr const char* kSizeKey = "size";

// ---- writing ----

void AppendQuoted(std::string& out, std::string_view text) {
  static const char kDigits[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kDigits[c >> 4]);
          out.push_back(kDigits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string Hex(std::string_view bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toHex()
      .toStdString();
}

std::string Base64(const void* data, std::size_t size) {
  return QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size))
      .toBase64()
      .toStdString();
}

// The text form only when it encodes back to the very same bytes: CP932 has characters
// with two codes, and those must not be folded into one.
std::optional<std::string> ExactText(const std::string& bytes) {
  auto text = cp932::ToUtf8(bytes);
  if (!text) return std::nullopt;
  auto back = cp932::FromUtf8(*text);
  if (!back || *back != bytes) return std::nullopt;
  return text;
}

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += "{"; }
  void Key(std::string_view key) {
    out_ += first_ ? "\n  " : ",\n  ";
    first_ = false;
    AppendQuoted(out_, key);
    out_ += ": ";
  }
  void End() { out_ += first_ ? "}\n" : "\n}\n"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- reading ----

[[noreturn]] void Fail(const std::string& message) { throw Error(message); }

std::string Quoted(const QString& name) { return "「" + name.toStdString() + "」"; }

[[noreturn]] void BadValue(const QString& name, const std::string& why) {
  Fail(Quoted(name) + " の値が正しくありません。" + why);
}

QJsonObject ObjectOf(const QString& name, const QJsonValue& value) {
  if (!value.isObject()) BadValue(name, "オブジェクトが必要です。");
  return value.toObject();
}

std::string FromHex(const QString& name, const QJsonValue& value) {
  const QString hex = value.toString();
  if (!value.isString() || hex.size() % 2 != 0) BadValue(name, "16 進の文字列が必要です。");
  for (QChar c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) {
      BadValue(name, "16 進の文字列が必要です。");
    }
  }
  return QByteArray::fromHex(hex.toLatin1()).toStdString();
}

QByteArray FromBase64(const QString& name, const QJsonValue& value) {
  auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!value.isString() || !decoded) BadValue(name, "base64 の文字列が必要です。");
  return *decoded;
}

std::int32_t Int32Of(const QString& name, const QJsonValue& value) {
  const double d = value.toDouble();
  if (!value.isDouble() || d != std::floor(d) || d < std::numeric_limits<std::int32_t>::min() ||
      d > std::numeric_limits<std::int32_t>::max()) {
    BadValue(name, "32 ビットの整数が必要です。");
  }
  return static_cast<std::int32_t>(d);
}

void ReadStringEntry(const QString& name, const QJsonValue& value, std::string& field) {
  if (value.isString()) {
    auto bytes = cp932::FromUtf8(value.toString().toStdString());
    if (!bytes) Fail(Quoted(name) + " に CP932 で表せない文字があります。");
    field = std::move(*bytes);
  } else if (value.isObject()) {
    field = FromHex(name, value.toObject().value(kHexKey));
  } else {
    BadValue(name, "文字列か {\"hex\": ...} が必要です。");
  }
}

void ReadPhotoEntry(const QString& name, const QJsonValue& value, TDayBook& book) {
  const QByteArray bmp = FromBase64(name, ObjectOf(name, value).value(kBase64Key));
  const std::string_view bytes(bmp.constData(), static_cast<std::size_t>(bmp.size()));
  if (!book.GetPhoto().LoadFromBmpFile(bytes)) BadValue(name, TBitmap::BmpProblem(bytes));
}

void ReadImageEntry(const QString& name, const QJsonValue& value, TDayBook& book) {
  const QJsonObject image = ObjectOf(name, value);
  const std::int32_t kind = Int32Of(name, image.value(kKindKey));
  const QByteArray bytes = FromBase64(name, image.value(kBase64Key));
  if (bytes.size() > std::numeric_limits<std::int32_t>::max())
    BadValue(name, "画像が大きすぎます。");
  const auto size = static_cast<std::int32_t>(bytes.size());
  if (image.contains(kSizeKey) && Int32Of(name, image.value(kSizeKey)) != size) {
    BadValue(name, "size が base64 の長さと合いません。");
  }
  book.SetImage(bytes.constData(), size, kind);
}

}  // namespace

std::string DayToJson(const TDayBook& book, bool hex) {
  std::string out;
  ObjectWriter object(out);
  for (const auto& entry : kDayStringEntries) {
    const std::string& bytes = book.*entry.field;
    if (bytes.empty()) continue;
    object.Key(entry.name);
    auto text = hex ? std::nullopt : ExactText(bytes);
    if (text) {
      AppendQuoted(out, *text);
    } else {
      out += "{\"hex\": ";
      AppendQuoted(out, Hex(bytes));
      out += "}";
    }
  }
  if (!book.GetPhoto().Empty()) {
    const std::string& bmp = book.GetPhoto().BmpFile();
    object.Key(kPhotoEntry);
    out += "{\"base64\": \"" + Base64(bmp.data(), bmp.size()) + "\"}";
  }
  if (book.ImageData()) {
    object.Key(kImageEntry);
    out += "{\"kind\": " + std::to_string(book.ImageKind()) +
           ", \"size\": " + std::to_string(book.ImageSize()) + ", \"base64\": \"" +
           Base64(book.ImageData(), static_cast<std::size_t>(book.ImageSize())) + "\"}";
  }
  object.End();
  return out;
}

void DayFromJson(std::string_view json, TDayBook& book) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
  if (error.error != QJsonParseError::NoError) {
    Fail("JSON を読めません。" + error.errorString().toStdString() + " (位置 " +
         std::to_string(error.offset) + ")");
  }
  if (!document.isObject()) Fail("JSON の一番外側がオブジェクトではありません。");
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString name = it.key();
    auto entry =
        std::find_if(kDayStringEntries.begin(), kDayStringEntries.end(),
                     [&](const DayStringEntry& e) { return name == QLatin1String(e.name); });
    if (entry != kDayStringEntries.end()) {
      ReadStringEntry(name, it.value(), book.*entry->field);
    } else if (name.toStdString() == kPhotoEntry) {
      ReadPhotoEntry(name, it.value(), book);
    } else if (name.toStdString() == kImageEntry) {
      ReadImageEntry(name, it.value(), book);
    } else {
      Fail("不明な項目" + Quoted(name) + "があります。");
    }
  }
}

}  // namespace vel::cli
