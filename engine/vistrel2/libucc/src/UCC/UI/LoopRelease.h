#pragma once

// Objects of the chat io_context (HTTP loaders, with their connections and
// timers) are referenced from the UI thread too; their last reference must
// go on the io_context, where their timers' waits complete. A reference the
// UI thread is done with is moved there, never copied, so that no copy can
// outlive the one posted on the UI thread.

#include "Exception/RefObj.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace UCC {
namespace UI {

template <class T> void releaseOnLoop(RefObj::Ptr<T>& p, boost::asio::io_context& io) {
  if (!p) return;
  boost::asio::post(io, [q = std::move(p)] {});
}

} // namespace UI
} // namespace UCC
