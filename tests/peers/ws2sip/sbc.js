'use strict';
// A scripted session border controller for the WS2SIP tests, on the `ws`
// package, written from the protocol: an HTTP upgrade (answered as the test
// says), then WebSocket text messages that carry XFL frames
// "<frame id=.. ack=..>commands</frame>", acknowledgements "<ack lrfId=.. />"
// and top-level WS2SIP commands.
//
// Run: node sbc.js [--tls CERT KEY] [--host ADDRESS]   Prints "listening PORT";
// on 127.0.0.1 unless another loopback address (::1) is given.
// Commands on stdin, one a line:
//   answer <status> [location]  the next upgrade is answered with this status
//                               (and Location header when given) instead of
//                               being accepted; several lines answer the
//                               next upgrades in turn; "answer 101" drops
//                               the answers not yet used
//   send <xml>                  a new numbered frame holding the commands
//   top <xml>                   a top-level text message
//                               (in both, the two characters \n stand for a
//                               line feed, so that SDP bodies fit on a line)
//   ack                         an acknowledgement of the last frame received
//   close <code>                closes the connection with that code
//   drop                        cuts the connection
//   refuse on|off               while on, every upgrade request is cut
//                               without an answer (reconnects fail)
//   big <bytes>                 a top-level text message of that many bytes
//   resend <id>                 sends again the numbered frame sent as <id>
//   greet <xml>                 a top-level text message sent to every new
//                               connection; several lines are used in turn,
//                               one per connection; "greet off" drops them
// Several commands joined by " && " on one line run at once, in order (so
// that their messages leave together, before the client can answer the
// first); one "done" line names the first.
// Reports on stdout: "upgrade <path> ua=<User-Agent>" followed by
// "upgrade-at <ms>" (milliseconds of a monotonic clock), "refused",
// "answered <status>",
// "connected", "recv <id> <ack> <body>", "ackrecv <n>", "text <message>",
// "closed <code>", and "done <command>" after each stdin line.

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
let tls = null;
let host = '127.0.0.1';
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--host') { host = args[i + 1]; i += 1; }
}
const server = tls ? https.createServer(tls) : http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
const out = (s) => console.log(s);

const nextAnswers = []; // {status, location}, oldest first
let current = null;
let lastOutId = 0;
let lastInId = 0;
let refusing = false;
const sent = new Map(); // frame id -> text, for "resend"
const greetings = []; // top-level messages for new connections, in turn
let nextGreeting = 0;

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  out(`upgrade ${req.url} ua=${req.headers['user-agent'] || ''}`);
  out(`upgrade-at ${Number(process.hrtime.bigint() / 1000000n)}`);
  if (refusing) {
    socket.destroy();
    out('refused');
    return;
  }
  if (nextAnswers.length) {
    const a = nextAnswers.shift();
    let text = `HTTP/1.1 ${a.status} Scripted\r\n`;
    if (a.location !== undefined) text += `Location: ${a.location}\r\n`;
    text += 'Content-Length: 0\r\n\r\n';
    socket.write(text);
    out(`answered ${a.status}`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

wss.on('connection', (ws) => {
  if (current) current.terminate();
  current = ws;
  out('connected');
  if (greetings.length) {
    ws.send(greetings[nextGreeting % greetings.length]);
    nextGreeting++;
  }
  ws.on('error', () => {});
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString();
    let m;
    if ((m = /^<ack lrfId="(\d+)" ?\/>$/.exec(text))) {
      out(`ackrecv ${m[1]}`);
      return;
    }
    if ((m = /^<frame id="(\d+)" ack="(\d+)">([\s\S]*)<\/frame>$/.exec(text))) {
      if (Number(m[1]) > lastInId) lastInId = Number(m[1]);
      out(`recv ${m[1]} ${m[2]} ${m[3].replace(/\n/g, '\\n')}`);
      return;
    }
    out(`text ${text}`);
  });
  ws.on('close', (code) => {
    if (current === ws) current = null;
    out(`closed ${code}`);
  });
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const parts = line.split(' && ');
  parts.forEach(run);
  const first = parts[0];
  const sp = first.indexOf(' ');
  out(`done ${sp < 0 ? first : first.slice(0, sp)}`);
});

function run(line) {
  const sp = line.indexOf(' ');
  const cmd = sp < 0 ? line : line.slice(0, sp);
  const raw = sp < 0 ? '' : line.slice(sp + 1);
  const arg = raw.replace(/\\n/g, '\n');
  switch (cmd) {
    case 'answer': {
      const [status, location] = arg.split(' ');
      if (Number(status) === 101) nextAnswers.length = 0;
      else nextAnswers.push({ status: Number(status), location });
      break;
    }
    case 'send': {
      lastOutId++;
      const text = `<frame id="${lastOutId}" ack="${lastInId}">${arg}</frame>`;
      sent.set(lastOutId, text);
      if (current) current.send(text);
      break;
    }
    case 'resend':
      if (current && sent.has(Number(arg))) current.send(sent.get(Number(arg)));
      break;
    case 'refuse':
      refusing = arg === 'on';
      break;
    case 'big':
      if (current) current.send('<message>' + 'x'.repeat(Math.max(0, Number(arg) - 19)) + '</message>');
      break;
    case 'top':
      if (current) current.send(arg);
      break;
    case 'greet':
      if (arg === 'off') { greetings.length = 0; nextGreeting = 0; }
      else greetings.push(arg);
      break;
    case 'ack':
      if (current) current.send(`<ack lrfId="${lastInId}" />`);
      break;
    case 'close':
      if (current) current.close(Number(arg));
      break;
    case 'drop':
      if (current) current.terminate();
      break;
  }
}

server.listen(0, host, () => out(`listening ${server.address().port}`));
process.stdin.on('end', () => process.exit(0));
