#pragma once
// The day record holds CP932 bytes with CR LF line ends; widgets hold Unicode with LF. This is
// the one place where the two meet.
//
// Unedited fields keep their bytes: a record may hold bytes that do not decode (they are shown
// as U+FFFD) or that decode to text which would encode differently. LoadText puts the bytes
// into a control and remembers them together with the text the control then shows.
// RecordText gives those original bytes back while the control's text still equals what was
// shown at loading, and FromWidgetText of the current text once it differs. So a day stored
// without edits is written back byte for byte. Clearing a control from code needs no care:
// its text then differs from what was loaded (or both are empty, and so are the bytes).
#include <QString>
#include <string>

class QLineEdit;
class QObject;
class QPlainTextEdit;
class QTableWidgetItem;

namespace vel {

// CP932 bytes (CR LF) to widget text (LF). Bytes that do not decode become U+FFFD, one per
// byte; nothing throws.
QString ToWidgetText(const std::string& cp932);
// Widget text (LF) to CP932 bytes (CR LF). Input guards keep characters CP932 cannot hold
// out of the widgets; any that still arrive (such as the U+FFFD of an edited undecodable
// field) become "?".
std::string FromWidgetText(const QString& text);

void LoadText(QLineEdit* edit, const std::string& cp932);
void LoadText(QPlainTextEdit* edit, const std::string& cp932);
void LoadText(QTableWidgetItem* item, const std::string& cp932);

std::string RecordText(const QLineEdit* edit);
std::string RecordText(const QPlainTextEdit* edit);
std::string RecordText(const QTableWidgetItem* item);

// The memory behind LoadText and RecordText, for any other kind of control: remember the
// bytes with the text the control shows after loading them, and the bytes to store for the
// text it shows now.
void RememberLoaded(QObject* control, const std::string& cp932, const QString& shown);
std::string RecordTextOf(const QObject* control, const QString& current);

}  // namespace vel
