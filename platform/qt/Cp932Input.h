#pragma once
// What the user sees must be exactly what is stored, so characters that CP932 cannot hold are
// refused where they are typed, pasted, dropped or composed, with a beep. A paste or drop that
// holds even one such character is refused whole: dropping characters silently would store a
// text the user never saw. The same goes for text that would break a byte limit.
#include <QStyledItemDelegate>
#include <functional>

class QAction;
class QLineEdit;
class QPlainTextEdit;

namespace vel {

// Guards a line edit; maxBytes > 0 also limits its text to that many CP932 bytes.
void GuardCp932Input(QLineEdit* edit, int maxBytes = 0);
void GuardCp932Input(QPlainTextEdit* edit);

// Whether text may be put into a field whose text is now `current`, replacing `selected`,
// under a limit of maxBytes CP932 bytes (0: none).
bool AcceptsInsertion(const QString& current, const QString& selected, const QString& text,
                      int maxBytes);

// Guards a password field: it takes any character (AES passwords are UTF-8), up to what
// PasswordFits allows; typing stops there.
void GuardPasswordInput(QLineEdit* edit);
bool PasswordAccepts(const QString& current, const QString& selected, const QString& text);

// Whether an action of a standard context menu is its paste action.
bool IsPasteAction(const QAction* action);

// Item delegate whose in-place editors are guarded like line edits.
class Cp932ItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  // Called with every editor made, after it is guarded.
  std::function<void(QWidget*)> onEditor;
};

}  // namespace vel
