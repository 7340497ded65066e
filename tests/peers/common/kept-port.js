'use strict';
// The port a scripted server listens on: 0 (the system picks a free one)
// unless VX_PEER_PORT names one. The demo service sets it when it starts a
// server again after its end, so that the clients find the restarted
// server where the old one was.

function keptPort() {
  const text = process.env.VX_PEER_PORT || '';
  if (!text) return 0;
  const port = Number(text);
  if (!/^[0-9]{1,5}$/.test(text) || port < 1 || port > 65535) {
    console.error(`VX_PEER_PORT '${text}' is no port`);
    process.exit(2);
  }
  return port;
}

module.exports = { keptPort };
