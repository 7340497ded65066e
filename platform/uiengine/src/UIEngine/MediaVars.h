#pragma once

// Media variables in style sheets. The layout engine evaluates only the
// standard media features, so the layer rewrites every @media condition that
// names a variable before the sheet reaches it: a query whose variable terms
// hold keeps only its standard part ("all" when none is left), a query whose
// variable terms fail becomes "not all".
//
// Variable terms: a bare name that is neither a keyword nor a media type,
// "(name)", or "(name: value)". A bare or parenthesised name holds when the
// variable is true, a non-zero number or a non-empty text (an unknown name
// does not); "(name: value)" holds when the variable's text equals the value
// (case-insensitively, or numerically for numbers). Inside "(...)" only the
// names of set variables count as variables; other features are standard.

#include "UIValue/Value.h"

#include <string>
#include <string_view>

namespace sciter {
namespace engine {

// Returns the sheet with its variable conditions rewritten; `usesVariables`
// (optional) tells whether any condition named a variable.
std::string applyMediaVars(std::string_view css, const value& vars, bool* usesVariables = nullptr);

} // namespace engine
} // namespace sciter
