'use strict';
// A WebSocket server for the client's tests, on the `ws` package (so the
// other side of every test is an independent RFC 6455 implementation).
//
// Run: node ws-server.js [--tls CERT KEY]
// Prints "listening PORT" once ready; 127.0.0.1 only, port chosen by the OS.
//
// Behaviour of a ws connection:
// - every message is echoed back with its type; a binary message is first
//   described by a text message "got <length> <sha256 hex>";
// - text "close <code>": the server closes with that code;
// - text "ping <payload>": the server pings; the client's pong is reported
//   back as text "pong <payload>";
// - text "send <n>": the server sends n pattern bytes (byte i = (i*131+7)&255)
//   in one binary message;
// - a ping from the client is answered by ws itself; "pinged <payload>" follows.
// Paths under /raw/ are answered by hand, to check how the client treats
// upgrade responses that ws would never send:
//   /raw/greet     101 plus two text frames ("hello", "world") in one write
//   /raw/status200 a 200 answer
//   /raw/badaccept a 101 with a Sec-WebSocket-Accept not computed from the key
//   /raw/noaccept  a 101 without Sec-WebSocket-Accept
//   /raw/connlist  a 101 with "Connection: keep-alive, Upgrade"
//   /raw/redirect  a 302 with a Location

const fs = require('fs');
const http = require('http');
const https = require('https');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const args = process.argv.slice(2);
let server;
if (args[0] === '--tls') {
  server = https.createServer({ cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) });
} else {
  server = http.createServer();
}
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });

function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 131 + 7) & 255;
  return b;
}

function textFrame(s) {
  const p = Buffer.from(s);
  return Buffer.concat([Buffer.from([0x81, p.length]), p]);
}

function rawAnswer(socket, path, key) {
  const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
  const up = 'Upgrade: websocket\r\n';
  const conn = 'Connection: Upgrade\r\n';
  let head;
  switch (path) {
    case '/raw/greet':
      head = 'HTTP/1.1 101 Switching Protocols\r\n' + up + conn + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`;
      socket.write(Buffer.concat([Buffer.from(head), textFrame('hello'), textFrame('world')]));
      return;
    case '/raw/status200':
      head = 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n';
      break;
    case '/raw/badaccept':
      head = 'HTTP/1.1 101 Switching Protocols\r\n' + up + conn +
        'Sec-WebSocket-Accept: ' + crypto.createHash('sha1').update('x' + GUID).digest('base64') + '\r\n\r\n';
      break;
    case '/raw/noaccept':
      head = 'HTTP/1.1 101 Switching Protocols\r\n' + up + conn + '\r\n';
      break;
    case '/raw/connlist':
      head = 'HTTP/1.1 101 Switching Protocols\r\n' + up + 'Connection: keep-alive, Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`;
      break;
    case '/raw/redirect':
      head = 'HTTP/1.1 302 Found\r\nLocation: ws://127.0.0.1/elsewhere\r\n\r\n';
      break;
    default:
      head = 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n';
  }
  socket.write(head);
}

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => {});
  if (req.url.startsWith('/raw/')) {
    rawAnswer(socket, req.url, req.headers['sec-websocket-key'] || '');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

wss.on('connection', (ws) => {
  ws.on('error', () => {});
  ws.on('ping', (data) => ws.send('pinged ' + data.toString()));
  ws.on('pong', (data) => ws.send('pong ' + data.toString()));
  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      const sha = crypto.createHash('sha256').update(data).digest('hex');
      ws.send(`got ${data.length} ${sha}`);
      ws.send(data, { binary: true });
      return;
    }
    const text = data.toString();
    let m;
    if ((m = /^close (\d+)$/.exec(text))) {
      ws.close(Number(m[1]));
    } else if ((m = /^ping (.*)$/.exec(text))) {
      ws.ping(m[1]);
    } else if ((m = /^send (\d+)$/.exec(text))) {
      ws.send(pattern(Number(m[1])), { binary: true });
    } else {
      ws.send(text);
    }
  });
  ws.on('close', (code) => console.log(`closed ${code}`));
});

server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
