'use strict';
// Draws the application's pictures as PNG files: the application icon
// (windows, the desktop entry, the archive's images/app-icon-N.png) and the
// six tray pictures, a ring for the meeting state (grey: none, blue: idle,
// green: own media active), each also with a red badge for waiting
// messages. Run with node from the repository root:
//   node data/icons/draw.js
// It writes data/icons/hicolor/<N>x<N>/apps/*.png and ui/images/app-icon-N.png.
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const top = path.join(__dirname, '..', '..');

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
                        chunk('IEND', Buffer.alloc(0))]);
}

// Shapes in a unit square (0..1); each returns whether a point is inside.
const disc = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r, w) => (x, y) => {
  const d = Math.sqrt((x - cx) ** 2 + (y - cy) ** 2);
  return d <= r + w / 2 && d >= r - w / 2;
};
const segment = (x1, y1, x2, y2, w) => (x, y) => {
  const dx = x2 - x1, dy = y2 - y1;
  const t = Math.max(0, Math.min(1, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)));
  return (x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2 <= (w / 2) ** 2;
};
const roundedSquare = (m, r) => (x, y) => {
  const cx = Math.min(Math.max(x, m + r), 1 - m - r), cy = Math.min(Math.max(y, m + r), 1 - m - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
};

// Layers painted in order: [shape, [r, g, b]]; 4x4 samples a pixel.
function render(size, layers) {
  const out = Buffer.alloc(size * size * 4);
  const n = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n) / size, y = (py + (sy + 0.5) / n) / size;
          let c = null;
          for (const [shape, colour] of layers) if (shape(x, y)) c = colour;
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      }
      const o = (py * size + px) * 4;
      if (a) { out[o] = Math.round(r / a); out[o + 1] = Math.round(g / a); out[o + 2] = Math.round(b / a); }
      out[o + 3] = Math.round((255 * a) / (n * n));
    }
  }
  return out;
}

const WHITE = [255, 255, 255];
const BLUE = [0x1f, 0x6f, 0xd1];
const STATES = { None: [0x8a, 0x96, 0xa3], Idle: BLUE, Active: [0x2e, 0x9d, 0x4a] };
const BADGE = [0xd2, 0x3c, 0x3c];

function appIcon() {
  return [[roundedSquare(0.04, 0.2), BLUE], [ring(0.46, 0.46, 0.25, 0.1), WHITE],
          [segment(0.6, 0.6, 0.78, 0.78, 0.11), WHITE]];
}

function trayPicture(state, badge) {
  const c = STATES[state];
  const layers = [[disc(0.46, 0.5, 0.33), WHITE], [ring(0.46, 0.5, 0.27, 0.14), c],
                  [segment(0.62, 0.66, 0.86, 0.9, 0.15), c], [disc(0.46, 0.5, 0.12), c]];
  if (badge) layers.push([disc(0.78, 0.22, 0.22), WHITE], [disc(0.78, 0.22, 0.17), BADGE]);
  return layers;
}

function write(file, data) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

for (const size of [16, 22, 24, 32, 48, 64, 128, 256]) {
  const icon = png(size, render(size, appIcon()));
  write(path.join(top, 'data/icons/hicolor', `${size}x${size}`, 'apps', 'quorivox.png'), icon);
  if ([16, 24, 32, 48, 64, 128, 256].includes(size))
    write(path.join(top, 'ui/images', `app-icon-${size}.png`), icon);
}
for (const size of [16, 22, 24, 32, 48]) {
  for (const state of Object.keys(STATES)) {
    for (const badge of [false, true]) {
      const name = 'Quorivox' + state + (badge ? 'Message' : '');
      write(path.join(top, 'data/icons/hicolor', `${size}x${size}`, 'apps', name + '.png'),
            png(size, render(size, trayPicture(state, badge))));
    }
  }
}
