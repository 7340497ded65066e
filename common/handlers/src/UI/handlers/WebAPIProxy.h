#pragma once

// The native side of the scripts' web-API calls: a script method of the tray
// document takes one request object, whose "params" become the parameters
// of one web-services call; the answer comes back later, on the GTK main
// thread, to the request's "response" function, and a renewed token pair
// first to its "token_changed" function. Everything a call needs travels
// with the call: the proxy keeps no state.

#include "ServicesAPI.h"
#include "UIEngine/Engine.h"

#include <boost/shared_ptr.hpp>

namespace sciter {
class value;
}

class WebAPIProxy {
public:
  virtual ~WebAPIProxy();

  // GTK main thread. True when `name` with exactly `argc` arguments is one
  // of the proxy's methods, with the method's answer in `result`.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  // The handler pair of one call. Made on the GTK main thread; its members
  // may run and be released on any thread: they only post the request, the
  // answer and the tokens back to the main thread, where the request object
  // is read, called and let go.
  static tvrq::web::Callbacks createHandler(const sciter::value& request);

  // One wrapper per script method: the facade's answer (true: started, the
  // response follows; false: nothing started, no callback ever).
  sciter::value UIAuthorize(const sciter::value& request);
  sciter::value UIGetSubscription(const sciter::value& request);
  sciter::value UIGetSharedConfig(const sciter::value& request);
  sciter::value UIGetCountryCode(const sciter::value& request);
  sciter::value UIGetEquipment(const sciter::value& request);
  sciter::value UIGetInvitationText(const sciter::value& request);
  sciter::value UISearchPhoneNumber(const sciter::value& request);
  sciter::value UILookupPhoneNumber(const sciter::value& request);
  sciter::value UIGetAvailableRates(const sciter::value& request);
  sciter::value UIGetWall(const sciter::value& request);
  sciter::value UIGetUser(const sciter::value& request);
  sciter::value UIGetRecording(const sciter::value& request);
  sciter::value UIGetCustomerService(const sciter::value& request);
  sciter::value UIUpdateSubscription(const sciter::value& request);
  sciter::value UIGetShortURL(const sciter::value& request);
  sciter::value UIGetIdentity();
  sciter::value UISetIdentity(const sciter::value& identity);
  sciter::value UIPostVote(const sciter::value& request);
  sciter::value UIBindPhoneNumber(const sciter::value& request);
  sciter::value UISendInvitation(const sciter::value& request);
  sciter::value UISendCredentials(const sciter::value& request);
  sciter::value UICheckMeetingPassword(const sciter::value& request);
  sciter::value UICreatePoll(const sciter::value& request);
  sciter::value UIGetSoftphoneCountries(const sciter::value& request);
  sciter::value UIGetEnabledRates(const sciter::value& request);
  sciter::value UICreateAdhocReference(const sciter::value& request);
  sciter::value UIGetAdhocRefList(const sciter::value& request);
  sciter::value UIGetAdhocSubscription(const sciter::value& request);
  sciter::value UIGetSubscriptionsAvatar(const sciter::value& request);

protected:
  // The facade of the calls: the application's SDK object's. Without one
  // (the SDK not initialised) a method starts nothing and answers false.
  virtual boost::shared_ptr<tvrq::web::ServicesAPI> services() const;

private:
  template <class P, class M>
  sciter::value start(const char* method, const sciter::value& request, const P& params, M call);
};
