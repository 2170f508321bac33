#pragma once
// Qt's own dialogs (file dialogs, context menus) speak Japanese like the rest of VEL.
class QCoreApplication;

namespace vel {

// Loads qtbase_ja from Qt's translations folder into the application; false when missing.
bool LoadQtTranslations(QCoreApplication& app);

}  // namespace vel
