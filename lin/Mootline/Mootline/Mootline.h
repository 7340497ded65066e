#pragma once

// The platform operations the UI scripts' natives reach: the languages the
// system reports.

#include "UIValue/Value.h"

namespace os {

// The system's language and user locale as script strings.
sciter::value osLanguage();
sciter::value osUserLocale();

} // namespace os
