/*
 * Defines the constants declared in Words.h by expanding the same two tables again, this time with
 * macros that use the texts. The header has to come first: a const at namespace scope has internal
 * linkage unless an earlier extern declaration makes it external, and other source files could not
 * link to it.
 */
#include "SPP/Words.h"

namespace SPP {
namespace W {

// Adjacent literals are joined at compile time, so the second column of the table must be a string
// literal.
#define SPP_DEF_TAG(c, t)                                                                          \
  const Utils::ConstString T##c(t);                                                                \
  const Utils::ConstString H##c("<" t);
#define SPP_DEF_ATTR(c, a)                                                                         \
  const Utils::ConstString A##c(" " a "=\"");                                                      \
  const std::string N##c(a);
SPP_TAGS(SPP_DEF_TAG)
SPP_ATTRS(SPP_DEF_ATTR)
#undef SPP_DEF_TAG
#undef SPP_DEF_ATTR

const Utils::ConstString FSubscriptionChanged("<subscription-changed />");
const Utils::ConstString FVMDeleteAll("<vm-delete-all />");
const Utils::ConstString FRecDeleteAll("<rec-delete-all />");
const Utils::ConstString ESMS("</sms>");

const Utils::ConstString StNew("new");
const Utils::ConstString StStarted("started");
const Utils::ConstString StRinging("ringing");
const Utils::ConstString StEstablished("established");
const Utils::ConstString StFinished("finished");

} // namespace W
} // namespace SPP
