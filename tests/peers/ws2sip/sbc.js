'use strict';
// A scripted session border controller for the WS2SIP tests, on the `ws`
// package, written from the protocol: an HTTP upgrade (answered as the test
// says), then WebSocket text messages that carry XFL frames
// "<frame id=.. ack=..>commands</frame>", acknowledgements "<ack lrfId=.. />"
// and top-level WS2SIP commands.
//
// Run: node sbc.js [--tls CERT KEY]     Prints "listening PORT"; 127.0.0.1 only.
// Commands on stdin, one a line:
//   answer <status> [location]  the next upgrade is answered with this status
//                               (and Location header when given) instead of
//                               being accepted; "answer 101" accepts again
//   send <xml>                  a new numbered frame holding the commands
//   top <xml>                   a top-level text message
//   ack                         an acknowledgement of the last frame received
//   close <code>                closes the connection with that code
//   drop                        cuts the connection
// Reports on stdout: "upgrade <path> ua=<User-Agent>", "answered <status>",
// "connected", "recv <id> <ack> <body>", "ackrecv <n>", "text <message>",
// "closed <code>", and "done <command>" after each stdin line.

const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const server = args[0] === '--tls'
  ? https.createServer({ cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) })
  : http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
const out = (s) => console.log(s);

let nextAnswer = null; // {status, location}
let current = null;
let lastOutId = 0;
let lastInId = 0;

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  out(`upgrade ${req.url} ua=${req.headers['user-agent'] || ''}`);
  if (nextAnswer) {
    const a = nextAnswer;
    nextAnswer = null;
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
  const sp = line.indexOf(' ');
  const cmd = sp < 0 ? line : line.slice(0, sp);
  const arg = sp < 0 ? '' : line.slice(sp + 1);
  switch (cmd) {
    case 'answer': {
      const [status, location] = arg.split(' ');
      nextAnswer = Number(status) === 101 ? null : { status: Number(status), location };
      break;
    }
    case 'send':
      lastOutId++;
      if (current) current.send(`<frame id="${lastOutId}" ack="${lastInId}">${arg}</frame>`);
      break;
    case 'top':
      if (current) current.send(arg);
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
  out(`done ${cmd}`);
});

server.listen(0, '127.0.0.1', () => out(`listening ${server.address().port}`));
process.stdin.on('end', () => process.exit(0));
