'use strict';
// A scripted XFL server on the `ws` package, written from the protocol:
// numbered XML frames "<frame id=.. ack=..>...</frame>" inside WebSocket text
// messages, acknowledgements "<ack lrfId=.. />", and a session that outlives
// its connections (unacknowledged frames are sent again on the next one;
// frames seen before are not delivered again).
//
// Run: node xfl-peer.js        Prints "listening PORT"; 127.0.0.1 only.
// Commands on stdin, one a line:
//   send <body>        a new numbered frame (queued until acknowledged)
//   send0 <body>       the same with ack 0: a frame written before the
//                      client's latest frames arrived (they crossed)
//   frag <n> <body>    the same, sent in n WebSocket fragments
//   raw <id> <ack> <body>  a frame with these numbers, not queued
//   text <anything>    a text message as it is
//   ack                an acknowledgement of the last frame received
//   ackn <n>           an acknowledgement of frame n
//   drop               cuts the connection without a closing handshake
//   close <code>       closes with that status code
// Reports on stdout: "connected <n>", "recv <id> <ack> <body>",
// "deliver <body>" (new frame) or "dup <id>" (seen before), "ackrecv <n>",
// "queued <count>" after each change of the send queue, "closed".

const readline = require('readline');
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
let current = null;
let connections = 0;
let lastOutId = 0;
let lastInId = 0;
let queue = []; // [{id, text}]

const out = (s) => console.log(s);

function release(ack) {
  const before = queue.length;
  queue = queue.filter((f) => f.id > ack);
  if (queue.length !== before) out(`queued ${queue.length}`);
}

function frameText(id, ack, body) {
  return `<frame id="${id}" ack="${ack}">${body}</frame>`;
}

function sendFragments(ws, text, n) {
  const buf = Buffer.from(text);
  const step = Math.max(1, Math.ceil(buf.length / n));
  for (let i = 0; i < buf.length; i += step) {
    const last = i + step >= buf.length;
    ws.send(buf.subarray(i, i + step), { binary: false, fin: last });
  }
}

wss.on('connection', (ws) => {
  if (current) current.terminate();
  current = ws;
  connections++;
  out(`connected ${connections}`);
  for (const f of queue) ws.send(f.text);
  ws.on('error', () => {});
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString();
    let m;
    if ((m = /^<ack lrfId="(\d+)" ?\/>$/.exec(text))) {
      out(`ackrecv ${m[1]}`);
      release(Number(m[1]));
      ws.send(`<ack lrfId="${lastInId}" />`);
      return;
    }
    if ((m = /^<frame id="(\d+)" ack="(\d+)">([\s\S]*)<\/frame>$/.exec(text))) {
      const id = Number(m[1]);
      out(`recv ${id} ${m[2]} ${m[3]}`);
      release(Number(m[2]));
      if (id === 0) return;
      if (id <= lastInId) {
        out(`dup ${id}`);
        return;
      }
      lastInId = id;
      out(`deliver ${m[3]}`);
      return;
    }
    out(`unknown ${text}`);
  });
  ws.on('close', (code) => {
    if (current === ws) current = null;
    out(`closed ${code}`);
  });
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const sp = line.indexOf(' ');
  const cmd = sp < 0 ? line : line.slice(0, sp);
  const arg = sp < 0 ? '' : line.slice(sp + 1);
  let m;
  switch (cmd) {
    case 'send': {
      const f = { id: ++lastOutId, text: frameText(lastOutId, lastInId, arg) };
      queue.push(f);
      out(`queued ${queue.length}`);
      if (current) current.send(f.text);
      break;
    }
    case 'send0': {
      const f = { id: ++lastOutId, text: frameText(lastOutId, 0, arg) };
      queue.push(f);
      out(`queued ${queue.length}`);
      if (current) current.send(f.text);
      break;
    }
    case 'frag':
      if ((m = /^(\d+) ([\s\S]*)$/.exec(arg))) {
        const f = { id: ++lastOutId, text: frameText(lastOutId, lastInId, m[2]) };
        queue.push(f);
        out(`queued ${queue.length}`);
        if (current) sendFragments(current, f.text, Number(m[1]));
      }
      break;
    case 'raw':
      if ((m = /^(\d+) (\d+) ([\s\S]*)$/.exec(arg)) && current)
        current.send(frameText(m[1], m[2], m[3]));
      break;
    case 'text':
      if (current) current.send(arg);
      break;
    case 'ack':
      if (current) current.send(`<ack lrfId="${lastInId}" />`);
      break;
    case 'ackn':
      if (current) current.send(`<ack lrfId="${Number(arg)}" />`);
      break;
    case 'drop':
      if (current) current.terminate();
      break;
    case 'close':
      if (current) current.close(Number(arg));
      break;
  }
  out(`done ${cmd}`);
});

wss.on('listening', () => out(`listening ${wss.address().port}`));
process.stdin.on('end', () => process.exit(0));
