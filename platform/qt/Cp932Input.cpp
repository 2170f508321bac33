#include "Cp932Input.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <optional>

#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/Secret.h"

namespace vel {

// Qt names the paste action of some standard menus; others are known by their shortcut.
bool IsPasteAction(const QAction* action) {
  if (action->objectName() == QLatin1String("edit-paste")) return true;
  const QString shortcut =
      QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
  return action->text().endsWith(shortcut);
}

namespace {

std::size_t Bytes(const QString& text) { return cp932::ByteLength(text.toStdString()); }

// Control characters (Backspace, Enter, Tab, Ctrl+letter) are editing keys, not text.
bool IsTyping(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

QString ClipboardText() { return QApplication::clipboard()->text(); }

// X11's middle-click paste: the text of the selection, where the platform has one.
std::optional<QString> SelectionPaste(const QEvent* event) {
  if (event->type() != QEvent::MouseButtonRelease) return std::nullopt;
  if (static_cast<const QMouseEvent*>(event)->button() != Qt::MiddleButton) return std::nullopt;
  const QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard->supportsSelection()) return std::nullopt;
  return clipboard->text(QClipboard::Selection);
}

class InputGuard;
using MenuMaker = std::function<void(const InputGuard*, QContextMenuEvent*)>;

class InputGuard : public QObject {
 public:
  // Whether text may replace selected in a field whose text is now current.
  using Rule =
      std::function<bool(const QString& current, const QString& selected, const QString& text)>;

  InputGuard(QObject* owner, std::function<QString()> current, std::function<QString()> selected,
             MenuMaker menu, Rule accepts)
      : QObject(owner),
        current_(std::move(current)),
        selected_(std::move(selected)),
        menu_(std::move(menu)),
        accepts_(std::move(accepts)) {}

  // Whether the text may go in, replacing the selection or not; beeps when it may not.
  bool Allow(const QString& text, bool replacesSelection = true) const {
    const QString replaced = replacesSelection ? selected_() : QString();
    if (accepts_(current_(), replaced, text)) return true;
    RunGuarded([] { Ui().Beep(); });
    return false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The selection goes in at the click, after the edits drop their own selection.
    if (const auto selection = SelectionPaste(event)) return !Allow(*selection, false);
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) return !Allow(ClipboardText());
        if (IsTyping(key->text())) return !Allow(key->text());
        return false;
      }
      case QEvent::InputMethod: {
        auto* im = static_cast<QInputMethodEvent*>(event);
        if (!im->commitString().isEmpty() && !Allow(im->commitString())) {
          // Drop the composition too, so nothing half-typed stays behind.
          QInputMethodEvent cleared;
          QCoreApplication::sendEvent(watched, &cleared);
          return true;
        }
        return false;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop goes in beside the selection, unless it moves that selection.
        const bool moved = drop->source() == watched && drop->dropAction() == Qt::MoveAction;
        if (drop->mimeData()->hasText() && !Allow(drop->mimeData()->text(), moved)) {
          drop->ignore();
          return true;
        }
        return false;
      }
      case QEvent::ContextMenu:
        if (menu_) {
          menu_(this, static_cast<QContextMenuEvent*>(event));
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  std::function<QString()> current_;
  std::function<QString()> selected_;
  MenuMaker menu_;
  Rule accepts_;
};

// The standard context menu, with its paste action checked like a typed paste.
void ShowMenu(QMenu* menu, const QPoint& at, const InputGuard* guard,
              const std::function<void()>& paste) {
  for (QAction* action : menu->actions()) {
    if (!IsPasteAction(action)) continue;
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    QObject::connect(action, &QAction::triggered, menu, [guard, paste] {
      if (guard->Allow(ClipboardText())) paste();
    });
  }
  menu->exec(at);
  delete menu;
}

}  // namespace

bool AcceptsInsertion(const QString& current, const QString& selected, const QString& text,
                      int maxBytes) {
  if (!cp932::CanHold(text.toStdString())) return false;
  if (maxBytes <= 0) return true;
  const std::size_t after = Bytes(current) - Bytes(selected) + Bytes(text);
  return after <= static_cast<std::size_t>(maxBytes);
}

namespace {

void GuardLineEdit(QLineEdit* edit, InputGuard::Rule accepts) {
  QPointer<QLineEdit> e(edit);
  auto* guard = new InputGuard(
      edit, [e] { return e ? e->text() : QString(); },
      [e] { return e ? e->selectedText() : QString(); },
      [e](const InputGuard* g, QContextMenuEvent* ev) {
        if (e)
          ShowMenu(e->createStandardContextMenu(), ev->globalPos(), g, [e] {
            if (e) e->paste();
          });
      },
      std::move(accepts));
  edit->installEventFilter(guard);
}

}  // namespace

void GuardCp932Input(QLineEdit* edit, int maxBytes) {
  GuardLineEdit(edit,
                [maxBytes](const QString& current, const QString& selected, const QString& text) {
                  return AcceptsInsertion(current, selected, text, maxBytes);
                });
}

bool PasswordAccepts(const QString& current, const QString& selected, const QString& text) {
  // Only the characters count, not where they go.
  QString after = current;
  if (!selected.isEmpty()) after.remove(after.indexOf(selected), selected.size());
  after += text;
  QByteArray utf8 = after.toUtf8();
  const bool fits = PasswordFits(Secret(std::string_view(utf8.constData(), utf8.size())));
  WipeBytes(utf8.data(), utf8.size());
  return fits;
}

void GuardPasswordInput(QLineEdit* edit) { GuardLineEdit(edit, &PasswordAccepts); }

void GuardCp932Input(QPlainTextEdit* edit) {
  QPointer<QPlainTextEdit> e(edit);
  // No byte limit here, so the text around the insertion does not matter.
  auto none = [] { return QString(); };
  auto* guard = new InputGuard(
      edit, none, none,
      [e](const InputGuard* g, QContextMenuEvent* ev) {
        if (e)
          ShowMenu(e->createStandardContextMenu(ev->pos()), ev->globalPos(), g, [e] {
            if (e) e->paste();
          });
      },
      [](const QString&, const QString&, const QString& text) {
        return AcceptsInsertion({}, {}, text, 0);
      });
  // Keys reach the edit itself; menus and drops reach its viewport.
  edit->installEventFilter(guard);
  edit->viewport()->installEventFilter(guard);
}

QWidget* Cp932ItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) GuardCp932Input(line);
  if (onEditor) onEditor(editor);
  return editor;
}

}  // namespace vel
