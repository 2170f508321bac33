/*
 * Converts between record bytes and widget text and picks the bytes a field gives back. LoadText
 * leaves two values on the control or cell itself: the source bytes and the text shown. RecordText
 * compares the current text with the second and returns the first on a match, otherwise a fresh
 * encoding.
 */
#include "TextBridge.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidgetItem>
#include <QVariant>

#include "platform/Cp932.h"

namespace vel {
namespace {

constexpr const char* kLoadedBytes = "velLoadedBytes";
constexpr const char* kLoadedText = "velLoadedText";
// Item data roles for the same memory on grid cells.
constexpr int kBytesRole = Qt::UserRole + 0x7e1;
constexpr int kTextRole = Qt::UserRole + 0x7e2;

QByteArray AsBytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }
std::string FromBytes(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

// Encodes the whole string at once if it can; otherwise goes character by character, so one that
// fails costs a single "?" and the rest survives.
std::string EncodeLeniently(const std::string& utf8) {
  if (auto whole = cp932::FromUtf8(utf8)) return *whole;
  std::string out;
  const QString text = QString::fromStdString(utf8);
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is tried as one piece: U+1F600 fills two QChars, so i moves by 2 and one
    // "?" results, not two.
    const qsizetype width = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    if (auto piece = cp932::FromUtf8(text.mid(i, width).toStdString()))
      out += *piece;
    else
      out += '?';
    i += width;
  }
  return out;
}

}  // namespace

QString ToWidgetText(const std::string& cp932) {
  return QString::fromStdString(text::CrLfToLf(cp932::ToUtf8Lenient(cp932)));
}

std::string FromWidgetText(const QString& text) {
  return EncodeLeniently(text::LfToCrLf(text.toStdString()));
}

void RememberLoaded(QObject* control, const std::string& cp932, const QString& shown) {
  control->setProperty(kLoadedBytes, AsBytes(cp932));
  control->setProperty(kLoadedText, shown);
}

std::string RecordTextOf(const QObject* control, const QString& current) {
  const QVariant text = control->property(kLoadedText);
  // The property is invalid on a control never loaded, which is then encoded afresh. An edit typed
  // back to the loaded text matches again.
  if (text.isValid() && text.toString() == current)
    return FromBytes(control->property(kLoadedBytes).toByteArray());
  return FromWidgetText(current);
}

void LoadText(QLineEdit* edit, const std::string& cp932) {
  edit->setText(ToWidgetText(cp932));
  // Read back from the widget, which may alter its input (a QLineEdit cuts at maxLength);
  // remembering the input instead would make that look like an edit.
  RememberLoaded(edit, cp932, edit->text());
}

void LoadText(QPlainTextEdit* edit, const std::string& cp932) {
  edit->setPlainText(ToWidgetText(cp932));
  RememberLoaded(edit, cp932, edit->toPlainText());
}

void LoadText(QTableWidgetItem* item, const std::string& cp932) {
  item->setText(ToWidgetText(cp932));
  item->setData(kBytesRole, AsBytes(cp932));
  item->setData(kTextRole, item->text());
}

std::string RecordText(const QLineEdit* edit) { return RecordTextOf(edit, edit->text()); }

std::string RecordText(const QPlainTextEdit* edit) {
  return RecordTextOf(edit, edit->toPlainText());
}

std::string RecordText(const QTableWidgetItem* item) {
  const QVariant text = item->data(kTextRole);
  if (text.isValid() && text.toString() == item->text())
    return FromBytes(item->data(kBytesRole).toByteArray());
  return FromWidgetText(item->text());
}

}  // namespace vel
