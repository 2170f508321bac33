#include "Remover.h"

#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "setup/common/Integration.h"
#include "setup/common/Registration.h"

namespace vel {
namespace {
constexpr const char* kQuestion = "VELの関連づけのすべてを削除しますか？";
constexpr const char* kDone = "削除は完了しました。再起動してください。";
}  // namespace

bool Remover::OKButtonClick() {
  bool done = false;
  RunGuarded([&] {
    if (Ui().Message(MessageKind::Warning, kQuestion, Buttons::YesNo) != Answer::Yes) return;
    Remove();
    done = true;
  });
  return done;
}

// Nothing here is examined: whatever is missing or refuses to go ends the same way. The
// installation folder and the diaries in it stay.
void Remover::Remove() {
  Registry registry;
  registry.DeleteKey(setup::kExtensionKey);
  registry.DeleteKey(setup::kFileTypeKey);
  setup::RemoveDesktopEntry(setup::LinkPath());
  setup::RemoveMimeType();
  Ui().Beep();
  Ui().Message(MessageKind::Information, kDone, Buttons::Ok);
}

}  // namespace vel
