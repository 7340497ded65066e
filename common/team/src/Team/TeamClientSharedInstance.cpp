/*
 * Holds the single client pointer behind get() and set(), null until the first set().
 */
#include "Team/TeamClientSharedInstance.h"

namespace Team {

TeamClient* TeamClientSharedInstance::c_pxClient = nullptr;

} // namespace Team
