'use strict';
// A scripted WebSocket gateway for the tunnel, connector and bandwidth tests,
// on the `ws` package (an RFC 6455 implementation independent of the
// client's). Upgrades are taken on any path that ends in "tcp.gw" (the TCP
// tunnel) or "bwm.gw" (the bandwidth meter); other paths get 404.
//
// tcp.gw: the client's first text frame must be "CONNECT host:port". The
//   gateway opens a TCP connection to that target (loopback only), answers
//   the text frame "CONNECTED" (or the answer set by "answer", or nothing
//   when "silent"), and then relays: binary frames to the target, target
//   bytes as binary frames. "FORWARD_MY_IP" is reported as an event.
// bwm.gw: the meter. "PING n" -> "PONG n" after pongDelayMs. "START_SEND"
//   from the client starts counting its binary payload bytes (read at
//   uploadRate bytes/s when set, by pausing the socket); "STOP_SEND" from
//   the client is answered "UPLOAD_STAT <bytes> <ms>" (bytes counted, ms
//   between the two commands). "UPLOAD_REQUEST" -> "START_SEND", binary
//   frames of chunk bytes paced by a token bucket at downloadRate bytes/s
//   for downloadMs, then "STOP_SEND".
//
// Run: node ws-gateway.js [--tls CERT KEY]
// Prints "LISTENING <port>" (127.0.0.1 only). JSON commands on stdin:
//   {"cmd":"answer","text":"..."}            the reply to CONNECT
//   {"cmd":"silent","on":bool}                no reply to CONNECT
//   {"cmd":"preBinary","hex":"..."}           a binary frame sent before the reply
//   {"cmd":"ping","hex":"..."}                a ping to every open connection
//   {"cmd":"text","text":"..."}               a text frame to every open connection
//   {"cmd":"binary","hex":"..."}              a binary frame to every open connection
//   {"cmd":"meter","pongDelayMs","uploadRate","downloadRate","downloadMs","chunk"}
//   {"cmd":"closeAll"}                        cut every connection
// Events: {"ev":"upgrade","conn","path","host"}, {"ev":"text","conn","text"},
//   {"ev":"binary","conn","len"} (tcp.gw only before CONNECTED),
//   {"ev":"relayStart","conn"} (the first binary frame relayed to the target),
//   {"ev":"forwarded","conn","target"}, {"ev":"targetFailed","conn","target","text"},
//   {"ev":"upload","conn","bytes","ms"}, {"ev":"download","conn","bytes","ms"},
//   {"ev":"ping","conn","hex"} (a ping from the client),
//   {"ev":"closed","conn","relayed","returned"}

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const { WebSocketServer } = require('ws');
const { emit, serveCommands } = require('../common/json-commands');

const args = process.argv.slice(2);
const tls = args[0] === '--tls';
const server = tls
  ? https.createServer({ cert: fs.readFileSync(args[1]), key: fs.readFileSync(args[2]) })
  : http.createServer();
server.on('request', (req, res) => {
  res.writeHead(404);
  res.end();
});

const settings = {
  answer: 'CONNECTED', silent: false, preBinary: null,
  pongDelayMs: 0, uploadRate: 0, downloadRate: 1000000, downloadMs: 1000, chunk: 16384,
};
let nextConn = 1;
const conns = new Map();
const wss = new WebSocketServer({ noServer: true, maxPayload: 4 << 20 });

server.on('upgrade', (req, socket, head) => {
  const path = req.url.split('?')[0];
  const kind = path.endsWith('tcp.gw') ? 'tcp' : path.endsWith('bwm.gw') ? 'bwm' : null;
  if (!kind) {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const conn = { id: nextConn++, ws, kind, target: null, relayed: 0, returned: 0 };
    conns.set(conn.id, conn);
    emit({ ev: 'upgrade', conn: conn.id, path: req.url, host: req.headers.host || '' });
    ws.on('close', () => {
      conns.delete(conn.id);
      if (conn.target) conn.target.destroy();
      if (conn.timer) clearTimeout(conn.timer);
      emit({ ev: 'closed', conn: conn.id, relayed: conn.relayed, returned: conn.returned });
    });
    ws.on('ping', (d) => emit({ ev: 'ping', conn: conn.id, hex: d.toString('hex') }));
    ws.on('error', (e) => console.error(`ws-gateway: conn ${conn.id}: ${e.message}`));
    ws.on('message', (data, isBinary) => {
      if (kind === 'tcp') onTunnelMessage(conn, data, isBinary);
      else onMeterMessage(conn, data, isBinary);
    });
  });
});

// ------------------------------------------------------------ tcp.gw
function onTunnelMessage(conn, data, isBinary) {
  if (isBinary) {
    if (conn.target && conn.connected) {
      if (conn.relayed === 0) emit({ ev: 'relayStart', conn: conn.id });
      conn.relayed += data.length;
      conn.target.write(data);
    } else {
      emit({ ev: 'binary', conn: conn.id, len: data.length });
    }
    return;
  }
  const text = data.toString('utf8');
  emit({ ev: 'text', conn: conn.id, text });
  if (text === 'FORWARD_MY_IP') return;
  const m = /^CONNECT (.+):(\d+)$/.exec(text);
  if (!m || conn.target) return;
  const host = m[1];
  const port = Number(m[2]);
  if (settings.preBinary) conn.ws.send(Buffer.from(settings.preBinary, 'hex'), { binary: true });
  if (settings.silent) return;
  if (host !== '127.0.0.1' && host !== 'localhost') {
    // Only loopback targets: anything else is answered as a refused target.
    emit({ ev: 'targetFailed', conn: conn.id, target: text.slice(8), text: 'not a loopback target' });
    conn.ws.close();
    return;
  }
  const sock = net.connect({ host: '127.0.0.1', port });
  conn.target = sock;
  sock.setNoDelay(true);
  sock.on('connect', () => {
    conn.connected = true;
    emit({ ev: 'forwarded', conn: conn.id, target: `${host}:${port}` });
    conn.ws.send(settings.answer, { binary: false });
  });
  sock.on('data', (d) => {
    conn.returned += d.length;
    conn.ws.send(d, { binary: true });
  });
  sock.on('error', (e) => {
    if (!conn.connected) emit({ ev: 'targetFailed', conn: conn.id, target: `${host}:${port}`, text: e.message });
  });
  sock.on('close', () => conn.ws.close());
}

// ------------------------------------------------------------ bwm.gw
function onMeterMessage(conn, data, isBinary) {
  if (isBinary) {
    if (conn.upload) {
      conn.upload.bytes += data.length;
      const rate = settings.uploadRate;
      if (rate > 0) {
        // Read no faster than the rate: pause until the bytes so far are due.
        const due = (conn.upload.bytes / rate) * 1000;
        const ahead = due - (Date.now() - conn.upload.start);
        if (ahead > 1) {
          conn.ws.pause();
          setTimeout(() => conn.ws.resume(), ahead);
        }
      }
    }
    return;
  }
  const text = data.toString('utf8');
  emit({ ev: 'text', conn: conn.id, text });
  let m;
  if ((m = /^PING (\d+)$/.exec(text))) {
    const reply = `PONG ${m[1]}`;
    if (settings.pongDelayMs > 0) setTimeout(() => conn.ws.send(reply), settings.pongDelayMs);
    else conn.ws.send(reply);
  } else if (text === 'START_SEND') {
    conn.upload = { start: Date.now(), bytes: 0 };
  } else if (text === 'STOP_SEND' && conn.upload) {
    const ms = Math.max(1, Date.now() - conn.upload.start);
    emit({ ev: 'upload', conn: conn.id, bytes: conn.upload.bytes, ms });
    conn.ws.send(`UPLOAD_STAT ${conn.upload.bytes} ${ms}`);
    conn.upload = null;
  } else if (text === 'UPLOAD_REQUEST') {
    startDownload(conn);
  }
}

// Token bucket: every 10 ms the bucket gains rate/100 bytes (at most one
// second's worth); whole chunks leave while the bucket holds them.
function startDownload(conn) {
  conn.ws.send('START_SEND');
  const start = Date.now();
  let tokens = 0;
  let last = start;
  let bytes = 0;
  const chunk = Buffer.alloc(settings.chunk, 0x5a);
  const tick = () => {
    if (conn.ws.readyState !== 1) return;
    const now = Date.now();
    if (now - start >= settings.downloadMs) {
      conn.ws.send('STOP_SEND');
      emit({ ev: 'download', conn: conn.id, bytes, ms: now - start });
      return;
    }
    tokens = Math.min(tokens + ((now - last) * settings.downloadRate) / 1000, settings.downloadRate);
    last = now;
    while (tokens >= chunk.length) {
      conn.ws.send(chunk, { binary: true });
      tokens -= chunk.length;
      bytes += chunk.length;
    }
    conn.timer = setTimeout(tick, 10);
  };
  tick();
}

// ------------------------------------------------------------ control
server.on('error', (e) => {
  console.error(`ws-gateway: listen failed: ${e.message}`);
  process.exit(1);
});
server.listen(0, '127.0.0.1', () => {
  console.log(`LISTENING ${server.address().port}`);
});

function everyOpen(fn) {
  for (const c of conns.values()) if (c.ws.readyState === 1) fn(c);
}

serveCommands({
  answer(c) { settings.answer = String(c.text); },
  silent(c) { settings.silent = !!c.on; },
  preBinary(c) { settings.preBinary = c.hex ? String(c.hex) : null; },
  ping(c) { everyOpen((x) => x.ws.ping(Buffer.from(String(c.hex || ''), 'hex'))); },
  text(c) { everyOpen((x) => x.ws.send(String(c.text))); },
  binary(c) { everyOpen((x) => x.ws.send(Buffer.from(String(c.hex), 'hex'), { binary: true })); },
  meter(c) {
    for (const k of ['pongDelayMs', 'uploadRate', 'downloadRate', 'downloadMs', 'chunk'])
      if (c[k] !== undefined) settings[k] = Number(c[k]);
  },
  closeAll() { for (const x of conns.values()) x.ws.terminate(); },
});
