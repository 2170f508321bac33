/*
 * Lets the user browse older texts of one day and choose one. Rows of the list and entries of
 * versions_ share one order, so a row number is also the index of its version. Each change of row
 * runs ShowChosen, which fills the viewer and switches the restore button. The dialog restores
 * nothing itself: once it is accepted, the caller reads Chosen().
 */
#include "views/HistoryDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/Fonts.h"

namespace vel {

// The parameter is moved from before the body runs, so the body must read versions_.
THistoryForm::THistoryForm(const QString& day, std::vector<Version> versions, QWidget* owner)
    : QDialog(owner), versions_(std::move(versions)) {
  setObjectName(QStringLiteral("HistoryForm"));
  setWindowTitle(QStringLiteral("以前の版"));
  setFont(SystemFont(12));
  resize(520, 420);

  Caption = new QLabel(versions_.empty() ? day + QStringLiteral(" の日記に以前の版はありません。")
                                         : day + QStringLiteral(" の日記の以前の版 :"),
                       this);
  VersionList = new QListWidget(this);
  VersionList->setObjectName(QStringLiteral("VersionList"));
  for (const Version& version : versions_) VersionList->addItem(version.label);
  DiaryView = new QPlainTextEdit(this);
  DiaryView->setObjectName(QStringLiteral("DiaryView"));
  DiaryView->setReadOnly(true);

  RestoreButton = new QPushButton(QStringLiteral("元に戻す"), this);
  RestoreButton->setObjectName(QStringLiteral("RestoreButton"));
  RestoreButton->setEnabled(false);
  CloseButton = new QPushButton(QStringLiteral("閉じる"), this);
  CloseButton->setObjectName(QStringLiteral("CloseButton"));
  // Enter presses this button by default, which rejects the dialog.
  CloseButton->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(RestoreButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Caption);
  layout->addWidget(VersionList, 1);
  layout->addWidget(DiaryView, 2);
  layout->addLayout(buttons);

  connect(VersionList, &QListWidget::currentRowChanged, this, &THistoryForm::ShowChosen);
  connect(RestoreButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
  // Must follow the connects: the change from row -1 to 0 is what fills the viewer and enables
  // RestoreButton.
  if (!versions_.empty()) VersionList->setCurrentRow(0);
}

int THistoryForm::Chosen() const { return VersionList->currentRow(); }

void THistoryForm::ShowChosen() {
  const int row = Chosen();
  // With no current row, -1, the viewer is emptied and nothing can be restored.
  const bool chosen = row >= 0 && row < int(versions_.size());
  DiaryView->setPlainText(chosen ? versions_[std::size_t(row)].diary : QString());
  RestoreButton->setEnabled(chosen);
}

}  // namespace vel
