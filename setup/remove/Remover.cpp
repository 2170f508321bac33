#include "Remover.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/WorkDir.h"
#include "setup/common/Integration.h"
#include "setup/common/Registration.h"

namespace vel {
namespace {
constexpr const char* kQuestion = "VELの関連づけのすべてを削除しますか？";
constexpr const char* kDone = "削除は完了しました。再起動してください。";
constexpr const char* kAtOnce =
    "\n（メニューの VEL と .VEL ファイルの関連づけは、再起動しなくてもすでに消えています。）";

// A store left empty held only the registration that Install wrote; it goes, and its folder
// with it when nothing else is there. A store that holds other keys stays.
void RemoveEmptyStore() {
  const std::filesystem::path store = Registry::DefaultStorePath();
  std::error_code error;
  if (std::filesystem::file_size(store, error) != 0 || error) return;
  if (std::filesystem::remove(store, error))
    setup::RemoveEmptyFolders(store.parent_path(), paths::ConfigHome());
}

}  // namespace

Remover::Remover(std::filesystem::path programFolder) : programFolder_(std::move(programFolder)) {}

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
  std::vector<std::filesystem::path> installations{programFolder_};
  try {
    if (auto instDir = RegisteredInstDir()) installations.push_back(*instDir);
  } catch (const std::exception&) {
    // An unreadable registration leaves this folder's own links to go.
  }
  setup::RemoveCommandLinks(installations);
  Registry registry;
  registry.DeleteKey(setup::kExtensionKey);
  registry.DeleteKey(setup::kFileTypeKey);
  RemoveEmptyStore();
  setup::RemoveDesktopEntry(setup::LinkPath());
  setup::RemoveMimeType();
  Ui().Beep();
  Ui().Message(MessageKind::Information,
               std::string(kDone) + (setup::RefreshesAtOnce() ? kAtOnce : ""), Buttons::Ok);
}

}  // namespace vel
