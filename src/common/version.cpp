// The one copy of the version text that the shell, the tray, the updater and
// the pages' version query read.
#include "qbk_version.hpp"

extern const char qbk_version_text[sizeof(QBK_VERSION_LITERAL)] = QBK_VERSION_LITERAL;
