'use strict';
// A WebSocket client on the `ws` package, for the tests of our server-side
// WebSocket (an independent RFC 6455 implementation on the other end).
//
// Run: node ws-client.js URL SIZE...
// For each SIZE, in order: a text message "text <SIZE>" and a binary message
// of SIZE pattern bytes (byte i = (i*131+7)&255); the server must echo each
// one with its type. Then a text "bye", after whose echo the client closes
// with 1000 "done". Prints one line per step:
//   open
//   echo <text|binary> <size> ok|BAD
//   closed <code> <reason>
// and exits 0 when every echo was right and the close handshake completed
// (the server's close may carry no status code: 1005), 1 otherwise.

const { WebSocket } = require('ws');

const [url, ...sizes] = process.argv.slice(2);
const ws = new WebSocket(url, { perMessageDeflate: false });

function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 131 + 7) & 255;
  return b;
}

// What we sent, in order, and expect back the same way.
const expected = [];
for (const s of sizes) {
  const n = Number(s);
  expected.push({ binary: false, data: Buffer.from('text ' + n) });
  expected.push({ binary: true, data: pattern(n) });
}
expected.push({ binary: false, data: Buffer.from('bye') });

let good = true;
let next = 0;
const timer = setTimeout(() => {
  console.log('timeout');
  process.exit(1);
}, 15000);

ws.on('open', () => {
  console.log('open');
  for (const m of expected) ws.send(m.data, { binary: m.binary });
});

ws.on('message', (data, isBinary) => {
  const want = expected[next++];
  const ok = want !== undefined && want.binary === isBinary && Buffer.compare(want.data, data) === 0;
  if (!ok) good = false;
  console.log('echo ' + (isBinary ? 'binary' : 'text') + ' ' + data.length + ' ' + (ok ? 'ok' : 'BAD'));
  if (next === expected.length) ws.close(1000, 'done');
});

ws.on('error', (e) => {
  console.log('error ' + e.message);
  good = false;
});

ws.on('close', (code, reason) => {
  clearTimeout(timer);
  console.log('closed ' + code + ' ' + reason.toString());
  // 1006: the connection ended without a completed close handshake.
  process.exit(good && next === expected.length && code !== 1006 ? 0 : 1);
});
